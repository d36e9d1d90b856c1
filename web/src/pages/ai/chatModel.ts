// The chat of one AI session as a list of messages, and how each streamed piece of an answer changes it.
import { errorKind, type ChatStreamEvent } from '../../commands';
import { readJson, writeJson } from '../../stores/storage';
import { isKeyRefusal, serviceFailureText } from './aiFailure';
import { appendSegments, splitText, textSegments, trimSegments, withSegments } from './textSegments';

export interface ChatMessage {
  role: 'user' | 'assistant' | 'tool';
  content: string;
  toolCall?: { name: string; arguments: string };
  toolCallDone?: boolean;
  toolResult?: { name: string; summary: string };
  isStreaming?: boolean;
  // On an error entry: the service refused the key, and the bubble offers a new one.
  keyRefused?: boolean;
}

export interface ChatState {
  messages: ChatMessage[];
  // An answer of this window's own question is under way.
  isStreaming: boolean;
  buffer: string;
  // The list as it stood when the question went out, for a question the core refuses before answering.
  sentFrom?: ChatMessage[];
}

export const CHAT_MESSAGES_PREFIX = 'ai_chat_messages_';
export const CHAT_ERROR_PREFIX = '[错误] ';

export const emptyChat = (messages: ChatMessage[] = []): ChatState => ({ messages, isStreaming: false, buffer: '' });

const chatKey = (sessionId: string) => CHAT_MESSAGES_PREFIX + sessionId;

function isText(value: unknown): value is string {
  return typeof value === 'string';
}

// One stored entry in a usable form, or undefined; the stored list comes from this window only, but the
// storage may be damaged.
function toMessage(value: unknown): ChatMessage | undefined {
  if (!value || typeof value !== 'object') return undefined;
  const v = value as Record<string, unknown>;
  if (v.role !== 'user' && v.role !== 'assistant' && v.role !== 'tool') return undefined;
  if (v.isStreaming === true) return undefined;
  const message: ChatMessage = { role: v.role, content: isText(v.content) ? v.content : '' };
  const call = v.toolCall as Record<string, unknown> | undefined;
  if (call && isText(call.name)) message.toolCall = { name: call.name, arguments: isText(call.arguments) ? call.arguments : '' };
  if (v.toolCallDone === true) message.toolCallDone = true;
  const result = v.toolResult as Record<string, unknown> | undefined;
  if (result && isText(result.name)) message.toolResult = { name: result.name, summary: isText(result.summary) ? result.summary : '' };
  if (v.keyRefused === true) message.keyRefused = true;
  return message;
}

export function loadChatMessages(sessionId: string): ChatMessage[] {
  const stored = readJson(chatKey(sessionId), 'session');
  if (!Array.isArray(stored)) return [];
  return stored.map(toMessage).filter((m): m is ChatMessage => m !== undefined);
}

export function saveChatMessages(sessionId: string, messages: ChatMessage[]): void {
  writeJson(chatKey(sessionId), withoutStreaming(messages), 'session');
}

export const withoutStreaming = (messages: ChatMessage[]) => messages.filter((m) => !m.isStreaming);
function streamingEntry(messages: ChatMessage[]): ChatMessage | undefined {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].isStreaming) return messages[i];
  return undefined;
}
const errorEntry = (text: string, keyRefused = false): ChatMessage => ({
  role: 'assistant', content: CHAT_ERROR_PREFIX + text, ...(keyRefused ? { keyRefused } : {}),
});

// The question goes out: it is listed and an answer is awaited.
export function askQuestion(state: ChatState, text: string): ChatState {
  const messages = [...state.messages, { role: 'user' as const, content: text }];
  return { messages, isStreaming: true, buffer: '', sentFrom: messages };
}

// `ai_chat` was rejected. Text streamed so far stays on screen (no longer last, so without its caret) and
// is still not stored; a question refused because the session's previous one is still answered never
// started, so whatever arrived meanwhile was that other answer's and is taken back.
export function questionRejected(state: ChatState, error: unknown): ChatState {
  const base = errorKind(error) === 'busy' && state.sentFrom ? state.sentFrom : state.messages;
  return { messages: [...base, errorEntry(serviceFailureText(error), isKeyRefusal(error))], isStreaming: false, buffer: '' };
}

// Text streamed into the answer under way. The buffer grows by appending, and only the last of the streamed
// entry's blocks is rebuilt, so a long answer costs in proportion to what arrives.
function appendText(state: ChatState, text: string): ChatState {
  const streamed = streamingEntry(state.messages);
  const buffer = state.buffer + text;
  const segments = appendSegments(streamed ? textSegments(streamed) : splitText(state.buffer), text);
  const entry = withSegments({ role: 'assistant', content: buffer, isStreaming: true }, segments);
  return { ...state, messages: [...withoutStreaming(state.messages), entry], buffer };
}

// Several events in their order, as one frame draws them: the text of consecutive pieces is appended at once.
export function applyChunks(state: ChatState, events: readonly ChatStreamEvent[]): ChatState {
  let texts: string[] = [];
  const appendTexts = () => {
    if (texts.length) state = state.isStreaming ? appendText(state, texts.join('')) : state;
    texts = [];
  };
  for (const event of events) {
    if (isText(event.content) && !isText(event.error) && !event.toolCall && !event.toolResult && !event.done) {
      texts.push(event.content);
      continue;
    }
    appendTexts();
    state = applyChunk(state, event);
  }
  appendTexts();
  return state;
}

// One "ai-chat-chunk" of this session. Pieces count only while this window's own question is answered:
// an answer still running from before the page was left is not taken into the list.
export function applyChunk(state: ChatState, event: ChatStreamEvent): ChatState {
  if (!state.isStreaming) return state;
  const { messages } = state;
  if (isText(event.error)) {
    return { ...state, messages: [...withoutStreaming(messages), errorEntry(event.error)], isStreaming: false, buffer: '' };
  }
  if (event.toolCall) {
    const call = { name: String(event.toolCall.name), arguments: String(event.toolCall.arguments ?? '') };
    return { ...state, messages: [...withoutStreaming(messages), { role: 'assistant', content: '', toolCall: call }], buffer: '' };
  }
  if (event.toolResult) {
    const name = String(event.toolResult.name);
    const next = [...messages];
    for (let i = next.length - 1; i >= 0; i--) {
      const m = next[i];
      if (m.role === 'assistant' && m.toolCall?.name === name && !m.toolCallDone) {
        next[i] = { ...m, toolCallDone: true };
        break;
      }
    }
    next.push({ role: 'tool', content: '', toolResult: { name, summary: String(event.toolResult.summary ?? '') } });
    return { ...state, messages: next };
  }
  if (event.done) {
    const answer = state.buffer.trim();
    const streamed = streamingEntry(messages);
    const rest = withoutStreaming(messages);
    if (!answer) return { ...state, messages: rest, isStreaming: false, buffer: '' };
    // The blocks of the streamed text are kept for the answer, so that ending the turn redraws little.
    const final = withSegments({ role: 'assistant', content: answer },
      streamed ? trimSegments(textSegments(streamed)) : splitText(answer));
    return { ...state, messages: [...rest, final], isStreaming: false, buffer: '' };
  }
  if (isText(event.content)) return appendText(state, event.content);
  return state;
}
