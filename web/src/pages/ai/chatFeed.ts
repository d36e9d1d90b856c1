// Between the core's events and the chat window: pieces of an answer wait for the next frame and are drawn
// together, and the list is written to storage when a turn ends and at most once a second while it runs,
// so an answer in many thousands of pieces costs a frame's work per frame, not per piece.
import type { ChatStreamEvent } from '../../commands';
import { applyChunks, withoutStreaming, type ChatMessage, type ChatState } from './chatModel';

export const STORE_EVERY_MS = 1000;

export interface FeedClock {
  // Runs `run` before the next frame is drawn; the result cancels it.
  frame(run: () => void): () => void;
  // Runs `run` after `ms`; the result cancels it.
  later(run: () => void, ms: number): () => void;
  now(): number;
}

export const browserClock: FeedClock = {
  frame(run) {
    const id = requestAnimationFrame(run);
    return () => cancelAnimationFrame(id);
  },
  later(run, ms) {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
  now: () => performance.now(),
};

const sameList = (a: readonly ChatMessage[], b: readonly ChatMessage[]) =>
  a.length === b.length && a.every((m, i) => m === b[i]);

export class ChatFeed {
  private pending: ChatStreamEvent[] = [];
  private cancelFrame?: () => void;
  private cancelStore?: () => void;
  // What storage holds: the list without its streaming entry, as last written (or as loaded).
  private stored: ChatMessage[];
  private storedAt = -Infinity;
  private closed = false;

  constructor(
    private state: ChatState,
    private readonly draw: (state: ChatState) => void,
    private readonly store: ((messages: ChatMessage[]) => void) | null,
    private readonly clock: FeedClock = browserClock,
  ) {
    this.stored = withoutStreaming(state.messages);
  }

  get current(): ChatState {
    return this.state;
  }

  // An event of this session. The end of a turn, or its failure, is drawn and stored at once with every
  // piece before it; pieces wait for the next frame.
  receive(event: ChatStreamEvent): void {
    if (this.closed) return;
    this.pending.push(event);
    if (event.done || typeof event.error === 'string') this.change((state) => state);
    else this.cancelFrame ??= this.clock.frame(() => {
      this.cancelFrame = undefined;
      this.change((state) => state);
    });
  }

  // A change of the window's own (a question, a refusal), after the events that came before it.
  change(how: (state: ChatState) => ChatState): void {
    if (this.closed) return;
    this.cancelFrame?.();
    this.cancelFrame = undefined;
    const events = this.pending;
    this.pending = [];
    const next = how(applyChunks(this.state, events));
    if (next === this.state) return;
    this.state = next;
    this.draw(next);
    this.storeWhenDue();
  }

  // The window leaves the session: pieces still waiting are dropped, and storage gets the list as it stands.
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.cancelFrame?.();
    this.pending = [];
    this.writeIfChanged();
  }

  private storeWhenDue(): void {
    if (sameList(withoutStreaming(this.state.messages), this.stored)) return;
    const now = this.clock.now();
    if (!this.state.isStreaming || now - this.storedAt >= STORE_EVERY_MS) this.writeIfChanged();
    else this.cancelStore ??= this.clock.later(() => {
      this.cancelStore = undefined;
      this.writeIfChanged();
    }, this.storedAt + STORE_EVERY_MS - now);
  }

  private writeIfChanged(): void {
    this.cancelStore?.();
    this.cancelStore = undefined;
    const list = withoutStreaming(this.state.messages);
    if (sameList(list, this.stored)) return;
    this.stored = list;
    this.storedAt = this.clock.now();
    this.store?.(list);
  }
}
