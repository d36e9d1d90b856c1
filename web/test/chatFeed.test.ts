// How a streamed answer reaches the window: pieces are drawn once a frame, the list is stored when a turn
// ends and at most once a second while it runs, and a long answer is kept as blocks that join to its text.
import { describe, expect, it } from 'vitest';
import type { ChatStreamEvent } from '../src/commands';
import { ChatFeed, STORE_EVERY_MS, type FeedClock } from '../src/pages/ai/chatFeed';
import { askQuestion, emptyChat, type ChatMessage, type ChatState } from '../src/pages/ai/chatModel';
import { SEGMENT_CHARS, appendSegments, splitText, textSegments, trimSegments } from '../src/pages/ai/textSegments';

const chunk = (over: Partial<ChatStreamEvent>): ChatStreamEvent => ({
  sessionId: 's1', content: null, toolCall: null, toolResult: null, done: false, error: null, ...over,
});

// A clock the test moves: frames run when the test draws one, timers when their time comes.
function testClock() {
  let time = 0;
  let frames: (() => void)[] = [];
  let timers: { at: number; run: () => void }[] = [];
  const clock: FeedClock = {
    frame(run) {
      frames.push(run);
      return () => (frames = frames.filter((f) => f !== run));
    },
    later(run, ms) {
      const timer = { at: time + ms, run };
      timers.push(timer);
      return () => (timers = timers.filter((t) => t !== timer));
    },
    now: () => time,
  };
  return {
    clock,
    frame() {
      const due = frames;
      frames = [];
      for (const run of due) run();
    },
    waiting: () => frames.length,
    advance(ms: number) {
      const until = time + ms;
      for (;;) {
        const timer = timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
        if (!timer) break;
        timers = timers.filter((t) => t !== timer);
        time = timer.at;
        timer.run();
      }
      time = until;
    },
  };
}

function startFeed(messages: ChatMessage[] = []) {
  const time = testClock();
  const draws: ChatState[] = [];
  const stores: { at: number; list: ChatMessage[] }[] = [];
  const feed = new ChatFeed(emptyChat(messages), (s) => draws.push(s), (list) => stores.push({ at: time.clock.now(), list }),
    time.clock);
  return { feed, time, draws, stores };
}

const last = (state: ChatState) => state.messages[state.messages.length - 1];

describe('drawing', () => {
  it.each<[string, Partial<ChatStreamEvent>[][], string[]]>([
    ['pieces of one frame, drawn together', [[{ content: 'a' }, { content: 'b' }, { content: 'c' }]], ['abc']],
    ['pieces of two frames, drawn twice', [[{ content: 'a' }], [{ content: 'b' }, { content: 'c' }]], ['a', 'abc']],
    ['a frame without events, not drawn', [[{ content: 'a' }], []], ['a']],
    ['a tool call between pieces, in its place', [[{ content: '先' }, { toolCall: { name: 't', arguments: '{}' } }, { content: '后' }]],
      ['后']],
  ])('%s', (_, frames, shownText) => {
    const { feed, time, draws } = startFeed();
    feed.change((s) => askQuestion(s, '问'));
    draws.length = 0;
    for (const events of frames) {
      const drawn = draws.length;
      for (const e of events) feed.receive(chunk(e));
      expect(draws.length, 'nothing is drawn before the frame').toBe(drawn);
      time.frame();
      expect(draws.length).toBe(drawn + (events.length ? 1 : 0));
    }
    expect(draws.map((s) => last(s).content)).toEqual(shownText);
    expect(last(feed.current).isStreaming).toBe(true);
  });

  it.each<[string, Partial<ChatStreamEvent>, ChatMessage[]]>([
    ['the end of the turn', { done: true }, [{ role: 'user', content: '问' }, { role: 'assistant', content: '一二三' }]],
    ['a failure', { error: '超时' }, [{ role: 'user', content: '问' }, { role: 'assistant', content: '[错误] 超时' }]],
  ])('draws and stores the waiting pieces with %s, at once', (_, end, list) => {
    const { feed, time, draws, stores } = startFeed();
    feed.change((s) => askQuestion(s, '问'));
    draws.length = 0;
    for (const content of [' 一', '二', '三 ']) feed.receive(chunk({ content }));
    feed.receive(chunk(end));
    expect(draws).toHaveLength(1);
    expect(feed.current.messages).toEqual(list);
    expect(feed.current.isStreaming).toBe(false);
    expect(stores.at(-1)!.list).toEqual(list);
    expect(time.waiting(), 'no frame is left to draw').toBe(0);
  });

  it('applies the pieces that came before a change of its own first', () => {
    const { feed, draws } = startFeed();
    feed.change((s) => askQuestion(s, '问'));
    feed.receive(chunk({ content: '半句' }));
    // The question is refused while the piece still waits for its frame: the piece is the refused turn's.
    feed.change((s) => ({ ...s, isStreaming: false }));
    expect(draws.at(-1)!.messages.map((m) => m.content)).toEqual(['问', '半句']);
  });

  it('drops waiting pieces and changes nothing once closed', () => {
    const { feed, time, draws } = startFeed();
    feed.change((s) => askQuestion(s, '问'));
    feed.receive(chunk({ content: '迟到' }));
    feed.close();
    time.frame();
    feed.receive(chunk({ done: true }));
    feed.change((s) => ({ ...s, isStreaming: false }));
    expect(draws).toHaveLength(1);
  });
});

describe('storing', () => {
  // Each step: milliseconds after the previous, then an event or a question; the times the list is written.
  type Step = [number, Partial<ChatStreamEvent> | 'ask'];
  const tool = { toolCall: { name: 't', arguments: '{}' } };
  const result = { toolResult: { name: 't', summary: '已执行 t' } };
  it.each<[string, Step[], number[]]>([
    ['the question at once, pieces never, the answer at the end', [[0, 'ask'], [10, { content: 'a' }], [10, { content: 'b' }], [3000, { done: true }]],
      [0, 3020]],
    ['tool entries while streaming at most once a second', [[0, 'ask'], [100, tool], [100, result], [100, tool], [900, result], [100, { content: 'x' }]],
      [0, 1000, 2000]],
    ['a change after a quiet second at once', [[0, 'ask'], [1500, tool], [1500, result]], [0, 1500, 3000]],
    ['the end of the turn without waiting for the second', [[0, 'ask'], [200, tool], [100, { done: true }]], [0, 300]],
    ['an empty answer: nothing new to write', [[0, 'ask'], [5000, { done: true }]], [0]],
  ])('%s', (_, steps, times) => {
    const { feed, time, stores } = startFeed([{ role: 'user', content: '旧' }]);
    for (const [wait, step] of steps) {
      time.advance(wait);
      if (step === 'ask') feed.change((s) => askQuestion(s, '问'));
      else feed.receive(chunk(step));
      time.frame();
    }
    time.advance(10_000);
    expect(stores.map((s) => s.at)).toEqual(times);
    // Whatever was written last is the list without the unfinished answer.
    expect(stores.at(-1)!.list).toEqual(feed.current.messages.filter((m) => !m.isStreaming));
  });

  it('writes a change still waiting for its second when the window leaves', () => {
    const { feed, time, stores } = startFeed();
    feed.change((s) => askQuestion(s, '问'));
    time.advance(100);
    feed.receive(chunk(tool));
    time.frame();
    expect(stores).toHaveLength(1);
    feed.close();
    expect(stores.map((s) => s.list.length)).toEqual([1, 2]);
    time.advance(STORE_EVERY_MS);
    expect(stores).toHaveLength(2);
  });
});

describe('blocks of a long answer', () => {
  const line = (n: number) => `${'行'.repeat(n - 1)}\n`;
  it.each<[string, string, number[]]>([
    ['short text, one block', 'abc', [3]],
    ['empty text, none', '', []],
    ['text without line breaks, cut at the block size', 'x'.repeat(SEGMENT_CHARS * 2 + 5), [SEGMENT_CHARS, SEGMENT_CHARS, 5]],
    ['a line break in the second half: cut after it', line(1500) + 'y'.repeat(1000), [1500, 1000]],
    ['a line break in the first half only: cut at the size', line(100) + 'y'.repeat(3000), [SEGMENT_CHARS, 3100 - SEGMENT_CHARS]],
    ['a surrogate pair across the size: kept whole', `${'z'.repeat(SEGMENT_CHARS - 1)}😀tail`, [SEGMENT_CHARS - 1, 6]],
  ])('%s', (_, text, sizes) => {
    const blocks = splitText(text);
    expect(blocks.map((b) => b.length)).toEqual(sizes);
    expect(blocks.join('')).toBe(text);
  });

  it.each([1, 7, 100, 2049, 5000])('appending in pieces of %i gives the blocks of the whole', (size) => {
    const text = Array.from({ length: 9000 }, (_, i) => (i % 97 === 96 ? '\n' : i % 3 ? '时' : 'a')).join('');
    let blocks: string[] = [];
    for (let i = 0; i < text.length; i += size) blocks = appendSegments(blocks, text.slice(i, i + size));
    expect(blocks).toEqual(splitText(text));
  });

  it.each<[string, string[]]>([
    ['spaces at both ends', ['  a', 'b', 'c \n']],
    ['blocks of spaces only at the ends', [' \n ', '  x', 'y ', '\n\n']],
    ['nothing but spaces', [' ', '\n']],
  ])('trimmed with %s, they join to the trimmed text', (_, blocks) => {
    expect(trimSegments(blocks).join('')).toBe(blocks.join('').trim());
  });

  it('keeps the streamed blocks for the finished answer', () => {
    const { feed, time } = startFeed();
    feed.change((s) => askQuestion(s, '问'));
    const text = 'x'.repeat(SEGMENT_CHARS * 3);
    feed.receive(chunk({ content: `  ${text}` }));
    time.frame();
    const streamed = textSegments(last(feed.current));
    feed.receive(chunk({ done: true }));
    const final = textSegments(last(feed.current));
    expect(final.join('')).toBe(last(feed.current).content);
    expect(final.slice(1, -1)).toEqual(streamed.slice(1, -1));
    expect(final.slice(1, -1).every((b, i) => b === streamed[i + 1])).toBe(true);
  });
});
