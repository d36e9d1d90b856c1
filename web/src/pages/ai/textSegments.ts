// A long answer is drawn as a run of blocks of bounded size, so that the web view lays out only the blocks
// in sight and appending a piece re-lays out the last block alone. The blocks of a message are a rendering
// aid: they always join to its text, and are never stored.
import type { ChatMessage } from './chatModel';

export const SEGMENT_CHARS = 2048;

// Where the first segment of `text` (longer than a segment) ends: after its last line break in the second
// half of the window, else at the window's end, never between the halves of a surrogate pair.
function cutOf(text: string): number {
  const lineEnd = text.lastIndexOf('\n', SEGMENT_CHARS - 1);
  if (lineEnd >= SEGMENT_CHARS / 2) return lineEnd + 1;
  const code = text.charCodeAt(SEGMENT_CHARS - 1);
  return code >= 0xd800 && code <= 0xdbff ? SEGMENT_CHARS - 1 : SEGMENT_CHARS;
}

// `segments` with `text` appended. Only the last segment grows or is cut; the others stay as they were, so
// appending in pieces gives the same segments as splitting the whole text at once.
export function appendSegments(segments: readonly string[], text: string): string[] {
  const closed = segments.slice(0, -1);
  let open = (segments[segments.length - 1] ?? '') + text;
  while (open.length > SEGMENT_CHARS) {
    const cut = cutOf(open);
    closed.push(open.slice(0, cut));
    open = open.slice(cut);
  }
  if (open) closed.push(open);
  return closed;
}

export const splitText = (text: string): string[] => appendSegments([], text);

// The segments of a streamed answer once the answer is trimmed: the same strings but at its two ends, so
// the blocks already drawn are kept.
export function trimSegments(segments: readonly string[]): string[] {
  let first = 0;
  let last = segments.length - 1;
  while (first <= last && segments[first].trim() === '') first++;
  while (last >= first && segments[last].trim() === '') last--;
  if (first > last) return [];
  const kept = segments.slice(first, last + 1);
  kept[0] = kept[0].trimStart();
  kept[kept.length - 1] = kept[kept.length - 1].trimEnd();
  return kept;
}

const known = new WeakMap<ChatMessage, readonly string[]>();

// Records the segments a message was built with, so that drawing it does not split its text again.
export function withSegments(message: ChatMessage, segments: readonly string[]): ChatMessage {
  known.set(message, segments);
  return message;
}

export function textSegments(message: ChatMessage): readonly string[] {
  let segments = known.get(message);
  if (!segments) known.set(message, (segments = splitText(message.content)));
  return segments;
}
