// The chat controller of the AI page: the session's messages from session storage, the question sent
// through `ai_chat`, and the answer followed through "ai-chat-chunk" while the page is open.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../bridge';
import { invoke, onEvent } from '../../commands';
import {
  applyChunk, askQuestion, emptyChat, loadChatMessages, questionRejected, saveChatMessages, type ChatMessage,
  type ChatState,
} from './chatModel';

export interface AiChat {
  messages: ChatMessage[];
  isStreaming: boolean;
  sendMessage: (text: string) => void;
}

export function useAiChat(sessionId: string | null): AiChat {
  const [chat, setChat] = useState<ChatState>(() => emptyChat(sessionId ? loadChatMessages(sessionId) : []));
  // The state the handlers act on, current between two renders.
  const current = useRef(chat);
  const shownFor = useRef(sessionId);

  const update = useCallback((change: (state: ChatState) => ChatState) => {
    const next = change(current.current);
    if (next === current.current) return;
    current.current = next;
    setChat(next);
    if (shownFor.current) saveChatMessages(shownFor.current, next.messages);
  }, []);

  useEffect(() => {
    if (shownFor.current !== sessionId) {
      shownFor.current = sessionId;
      current.current = emptyChat(sessionId ? loadChatMessages(sessionId) : []);
      setChat(current.current);
    }
    if (!sessionId) return;
    let live = true;
    let unlisten: (() => void) | undefined;
    onEvent('ai-chat-chunk', ({ payload }) => {
      if (!live || payload?.sessionId !== sessionId) return;
      update((state) => applyChunk(state, payload));
    }).then(
      (stop) => {
        if (live) unlisten = stop;
        else stop();
      },
      (error) => console.error('ai-chat-chunk subscription failed', error),
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [sessionId, update]);

  // Leaving the page: a late reply to the question changes nothing either.
  useEffect(
    () => () => {
      shownFor.current = null;
    },
    [],
  );

  const sendMessage = useCallback(
    (text: string) => {
      const id = shownFor.current;
      if (!id || current.current.isStreaming) return;
      update((state) => askQuestion(state, text));
      invoke('ai_chat', { sessionId: id, userMessage: text }).catch((error) => {
        // A reply for a session no longer shown changes nothing.
        if (shownFor.current === id) update((state) => questionRejected(state, errorText(error)));
      });
    },
    [update],
  );

  return { messages: chat.messages, isStreaming: chat.isStreaming, sendMessage };
}
