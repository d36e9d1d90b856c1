// The chat controller of the AI page: the session's messages from session storage, the question sent
// through `ai_chat`, and the answer followed through "ai-chat-chunk" while the page is open.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { invoke, onEvent } from '../../commands';
import { watchKeyRefusal } from '../../stores/aiCredentials';
import { ChatFeed } from './chatFeed';
import {
  askQuestion, emptyChat, loadChatMessages, questionRejected, saveChatMessages, type ChatMessage, type ChatState,
} from './chatModel';

export interface AiChat {
  messages: ChatMessage[];
  isStreaming: boolean;
  sendMessage: (text: string) => void;
}

function openFeed(sessionId: string | null, draw: (state: ChatState) => void): ChatFeed {
  const state = emptyChat(sessionId ? loadChatMessages(sessionId) : []);
  return new ChatFeed(state, draw, sessionId ? (list) => saveChatMessages(sessionId, list) : null);
}

export function useAiChat(sessionId: string | null): AiChat {
  const [, setChat] = useState<ChatState | null>(null);
  // The feed of the session shown; it holds the list, and a closed one changes nothing any more.
  const feed = useRef<ChatFeed | null>(null);
  const shownFor = useRef(sessionId);
  feed.current ??= openFeed(sessionId, setChat);

  useEffect(() => {
    if (shownFor.current !== sessionId) {
      feed.current?.close();
      shownFor.current = sessionId;
      feed.current = openFeed(sessionId, setChat);
      setChat(feed.current.current);
    }
    if (!sessionId) return;
    const own = feed.current!;
    let live = true;
    let unlisten: (() => void) | undefined;
    onEvent('ai-chat-chunk', ({ payload }) => {
      if (live && payload?.sessionId === sessionId) own.receive(payload);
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
  }, [sessionId]);

  // Leaving the page: what waits is stored, and a late reply to the question changes nothing.
  useEffect(() => () => feed.current?.close(), []);

  const sendMessage = useCallback((text: string) => {
    const own = feed.current!;
    const id = shownFor.current;
    if (!id || own.current.isStreaming) return;
    own.change((state) => askQuestion(state, text));
    const keyRefused = watchKeyRefusal();
    invoke('ai_chat', { sessionId: id, userMessage: text }).catch((error) => {
      keyRefused(error);
      own.change((state) => questionRejected(state, error));
    });
  }, []);

  const { messages, isStreaming } = feed.current.current;
  return { messages, isStreaming, sendMessage };
}
