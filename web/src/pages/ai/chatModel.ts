// The chat of one AI session as a list of messages, and how each streamed piece of an answer changes it.
import type { ChatStreamEvent } from '../../commands';
import { readJson, writeJson } from '../../stores/storage';

export interface ChatMessage {
  role: 'user' | 'assistant' | 'tool';
  content: string;
  toolCall?: { name: string; arguments: string };
  toolCallDone?: boolean;
  toolResult?: { name: string; summary: string };
  isStreaming?: boolean;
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
// The core's refusal of a second question while the session's previous one is still being answered.
export const TURN_RUNNING_TEXT = '该会话的上一个问题仍在回答中，请等它结束后再提问。';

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
  return message;
}

export function loadChatMessages(sessionId: string): ChatMessage[] {
  const stored = readJson(chatKey(sessionId), 'session');
  if (!Array.isArray(stored)) return [];
  return stored.map(toMessage).filter((m): m is ChatMessage => m !== undefined);
}

export function saveChatMessages(sessionId: string, messages: ChatMessage[]): void {
  writeJson(chatKey(sessionId), messages.filter((m) => !m.isStreaming), 'session');
}

const withoutStreaming = (messages: ChatMessage[]) => messages.filter((m) => !m.isStreaming);
const errorEntry = (text: string): ChatMessage => ({ role: 'assistant', content: CHAT_ERROR_PREFIX + text });

// The question goes out: it is listed and an answer is awaited.
export function askQuestion(state: ChatState, text: string): ChatState {
  const messages = [...state.messages, { role: 'user' as const, content: text }];
  return { messages, isStreaming: true, buffer: '', sentFrom: messages };
}

// `ai_chat` was rejected. Text streamed so far stays on screen (no longer last, so without its caret) and
// is still not stored; a question refused because the session's previous one is still answered never
// started, so whatever arrived meanwhile was that other answer's and is taken back.
export function questionRejected(state: ChatState, error: string): ChatState {
  const base = error === TURN_RUNNING_TEXT && state.sentFrom ? state.sentFrom : state.messages;
  return { messages: [...base, errorEntry(error)], isStreaming: false, buffer: '' };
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
    const rest = withoutStreaming(messages);
    return { ...state, messages: answer ? [...rest, { role: 'assistant', content: answer }] : rest, isStreaming: false, buffer: '' };
  }
  if (isText(event.content)) {
    const buffer = state.buffer + event.content;
    return { ...state, messages: [...withoutStreaming(messages), { role: 'assistant', content: buffer, isStreaming: true }], buffer };
  }
  return state;
}
