// The AI chat: how streamed pieces build the message list, what is stored, and the controller and window
// against a bridge the test scripts (foreign sessions, refused questions, leaving the page).
import { h } from 'preact';
import { act } from 'preact/test-utils';
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatStreamEvent } from '../src/commands';
import {
  applyChunk, askQuestion, emptyChat, loadChatMessages, questionRejected, saveChatMessages,
  type ChatMessage, type ChatState,
} from '../src/pages/ai/chatModel';

vi.mock('../src/bridge', () => import('./support/scriptedBridge'));
const bridge = await import('./support/scriptedBridge');
const { useAiChat } = await import('../src/pages/ai/useAiChat');
const { ChatPanel } = await import('../src/pages/ai/ChatPanel');

const chunk = (over: Partial<ChatStreamEvent>): ChatStreamEvent => ({
  sessionId: 's1', content: null, toolCall: null, toolResult: null, done: false, error: null, ...over,
});
const run = (events: Partial<ChatStreamEvent>[], from: ChatState = askQuestion(emptyChat(), '问')) =>
  events.reduce((state, e) => applyChunk(state, chunk(e)), from);
const shown = (state: ChatState) => state.messages.slice(1);
const refusal = (text: string, kind: string) => Object.assign(new Error(text), { kind });

describe('streamed pieces', () => {
  it('joins the pieces into one trimmed answer at the end of the turn', () => {
    const during = run([{ content: '  你好' }, { content: '，带宽' }]);
    expect(shown(during)).toEqual([{ role: 'assistant', content: '  你好，带宽', isStreaming: true }]);
    const done = applyChunk(during, chunk({ done: true }));
    expect(shown(done)).toEqual([{ role: 'assistant', content: '你好，带宽' }]);
    expect(done.isStreaming).toBe(false);
    expect(done.buffer).toBe('');
  });

  it('adds nothing for a turn that ends with nothing streamed', () => {
    const done = run([{ done: true }]);
    expect(done.messages).toEqual([{ role: 'user', content: '问' }]);
    expect(done.isStreaming).toBe(false);
  });

  it('drops text streamed before a tool call and marks results from the most recent call back', () => {
    const state = run([
      { content: '我先查一下' },
      { toolCall: { name: 'query_metrics', arguments: '{"a":1}' } },
      { toolCall: { name: 'query_metrics', arguments: '{"a":2}' } },
      { toolResult: { name: 'query_metrics', summary: '已执行 query_metrics' } },
    ]);
    expect(shown(state)).toEqual([
      { role: 'assistant', content: '', toolCall: { name: 'query_metrics', arguments: '{"a":1}' } },
      { role: 'assistant', content: '', toolCall: { name: 'query_metrics', arguments: '{"a":2}' }, toolCallDone: true },
      { role: 'tool', content: '', toolResult: { name: 'query_metrics', summary: '已执行 query_metrics' } },
    ]);
    const second = applyChunk(state, chunk({ toolResult: { name: 'query_metrics', summary: '二' } }));
    expect(second.messages[1].toolCallDone).toBe(true);
  });

  it('ends the turn on an error event without the unfinished text', () => {
    const state = run([{ content: '半句' }, { error: 'AI 服务超时' }]);
    expect(shown(state)).toEqual([{ role: 'assistant', content: '[错误] AI 服务超时' }]);
    expect(state.isStreaming).toBe(false);
  });

  it('takes no piece while no question of this window is answered', () => {
    const idle = emptyChat([{ role: 'user', content: '旧' }]);
    for (const e of [{ content: '别人的' }, { done: true }, { toolCall: { name: 't', arguments: '' } }, { error: 'x' }])
      expect(applyChunk(idle, chunk(e))).toBe(idle);
  });

  it('keeps streamed text without storing it when the question fails, and takes back pieces of a refused one', () => {
    const failed = questionRejected(run([{ content: '部分' }]), 'AI 未配置');
    expect(shown(failed).map((m) => m.content)).toEqual(['部分', '[错误] AI 未配置']);
    saveChatMessages('s9', failed.messages);
    expect(loadChatMessages('s9').map((m) => m.content)).toEqual(['问', '[错误] AI 未配置']);

    // The session's earlier answer, still running in the core, streamed and ended meanwhile.
    const refused = questionRejected(run([{ content: '旧回答' }, { done: true }]), refusal('上一个问题仍在回答中', 'busy'));
    expect(refused.messages).toEqual([
      { role: 'user', content: '问' },
      { role: 'assistant', content: '[错误] 上一个问题仍在回答中' },
    ]);
    expect(refused.buffer).toBe('');
  });

  it.each([
    ['a refused key', refusal('TOKEN_EXPIRED: {"error": "token expired"}', 'keyExpired'),
      '[错误] AI 凭证已过期，请到设置页面刷新 Token。', true],
    ['a failed stream', refusal('API stream request failed (500 Internal Server Error): {"error":{"message":"upstream down"}}', 'serviceFailed'),
      '[错误] AI 服务返回 HTTP 500（服务器内部错误），请稍后重试。服务回复：upstream down', false],
    ['no connection', 'error sending request for url (http://127.0.0.1:9/v1/chat/completions)',
      '[错误] 无法连接到 AI 服务（地址不可达、连接被拒绝或超时），请检查 API 地址和网络', false],
  ])('shows %s in Chinese, never the raw payload, and keeps it so', (_, error, line, keyRefused) => {
    const failed = questionRejected(askQuestion(emptyChat(), '问'), error);
    expect(shown(failed)).toEqual([{ role: 'assistant', content: line, ...(keyRefused ? { keyRefused } : {}) }]);
    saveChatMessages('s8', failed.messages);
    expect(loadChatMessages('s8').at(-1)).toEqual(shown(failed)[0]);
  });
});

describe('stored list', () => {
  beforeEach(() => sessionStorage.clear());

  it.each<[string, string | null, ChatMessage[]]>([
    ['absent', null, []],
    ['not JSON', '{oops', []],
    ['not a list', '{"role":"user"}', []],
    ['with damaged and streaming entries', JSON.stringify([
      { role: 'user', content: '一' }, 7, { role: 'system', content: 'x' }, { role: 'assistant', content: '半', isStreaming: true },
      { role: 'assistant', toolCall: { name: 'realtime_snapshot', arguments: '{}' }, toolCallDone: true },
    ]), [
      { role: 'user', content: '一' },
      { role: 'assistant', content: '', toolCall: { name: 'realtime_snapshot', arguments: '{}' }, toolCallDone: true },
    ]],
  ])('reads a value %s', (_, stored, expected) => {
    if (stored !== null) sessionStorage.setItem('ai_chat_messages_s1', stored);
    expect(loadChatMessages('s1')).toEqual(expected);
  });
});

function Harness({ sessionId, enabled = true }: { sessionId: string | null; enabled?: boolean }) {
  const chat = useAiChat(sessionId);
  return <ChatPanel messages={chat.messages} isStreaming={chat.isStreaming} isEnabled={enabled} onSend={chat.sendMessage} onClose={() => undefined} />;
}

describe('controller and window', () => {
  let root: HTMLDivElement;
  let answer: { resolve: (v: unknown) => void; reject: (e: unknown) => void };

  beforeEach(() => {
    sessionStorage.clear();
    bridge.resetBridge();
    bridge.callCommand.mockImplementation(() => new Promise((resolve, reject) => (answer = { resolve, reject })));
    root = document.createElement('div');
    document.body.append(root);
  });

  afterEach(() => {
    render(null, root);
    root.remove();
  });

  const bubbles = () => [...root.querySelectorAll('.chat-bubble')].map((b) => [b.getAttribute('data-role'), b.textContent]);
  const field = () => root.querySelector('textarea')!;
  async function type(text: string, key = 'Enter', shiftKey = false) {
    await act(() => {
      field().value = text;
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(() => {
      field().dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }));
    });
  }
  // An event, and the frame that draws it.
  async function emit(payload: Partial<ChatStreamEvent>) {
    await act(() => bridge.emit('ai-chat-chunk', { ...chunk(payload) }));
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
  }

  it('sends the trimmed question, follows only its own session and stores the answer', async () => {
    await act(() => render(<Harness sessionId="s1" />, root));
    await type('   ');
    await type('第二行', 'Enter', true);
    expect(bridge.callCommand).not.toHaveBeenCalled();
    await type('  为什么慢？ ');
    expect(bridge.callCommand).toHaveBeenCalledWith('ai_chat', { sessionId: 's1', userMessage: '为什么慢？' });
    expect(field().value).toBe('');
    expect(field().disabled).toBe(true);
    expect(root.querySelector('.chat-waiting')?.textContent).toBe('正在分析…');

    await emit({ sessionId: 'other', content: '别的会话' });
    await emit({ content: '<b>延迟</b>' });
    expect(bubbles()).toEqual([['user', '为什么慢？'], ['assistant', '<b>延迟</b>']]);
    expect(root.querySelector('.chat-bubble b')).toBeNull();
    expect(root.querySelector('.chat-caret')).not.toBeNull();
    expect(JSON.parse(sessionStorage.getItem('ai_chat_messages_s1')!)).toEqual([{ role: 'user', content: '为什么慢？' }]);

    await emit({ content: '偏高。 ' });
    await emit({ done: true });
    expect(bubbles()).toEqual([['user', '为什么慢？'], ['assistant', '<b>延迟</b>偏高。']]);
    expect(root.querySelector('.chat-caret')).toBeNull();
    expect(JSON.parse(sessionStorage.getItem('ai_chat_messages_s1')!)).toHaveLength(2);
    expect(field().disabled).toBe(false);
  });

  it('draws a long answer as blocks with the caret in the last, and keeps the blocks when the turn ends', async () => {
    await act(() => render(<Harness sessionId="s1" />, root));
    await type('长一点');
    // Long enough for more than one group of blocks.
    const text = Array.from({ length: 8000 }, (_, i) => `第 ${i} 行：<i>时延</i> ${i} ms\n`).join('');
    for (let i = 0; i < text.length; i += 20_000) await emit({ content: (i ? '' : '  ') + text.slice(i, i + 20_000) });
    const blocks = () => [...root.querySelectorAll('.chat-bubble.assistant .chat-segment')];
    const streamed = blocks();
    expect(root.querySelectorAll('.chat-segment-group').length).toBeGreaterThan(1);
    expect(root.querySelector('.chat-bubble.assistant')!.textContent).toBe(`  ${text}`);
    expect(root.querySelector('.chat-bubble i')).toBeNull();
    expect(streamed.at(-1)!.querySelector('.chat-caret')).not.toBeNull();
    expect(root.querySelectorAll('.chat-caret')).toHaveLength(1);

    await emit({ done: true });
    expect(root.querySelector('.chat-bubble.assistant')!.textContent).toBe(text.trim());
    expect(root.querySelector('.chat-caret')).toBeNull();
    // The blocks between the two trimmed ends are the very nodes drawn while streaming.
    expect(blocks().slice(1, -1)).toEqual(streamed.slice(1, -1));
    expect(blocks().slice(1, -1).every((b, i) => b === streamed[i + 1])).toBe(true);
    expect(JSON.parse(sessionStorage.getItem('ai_chat_messages_s1')!).at(-1)).toEqual({ role: 'assistant', content: text.trim() });
  });

  it('shows a rejected question as an error line and refuses a second question while one is answered', async () => {
    await act(() => render(<Harness sessionId="s1" />, root));
    await type('一');
    await type('二');
    expect(bridge.callCommand).toHaveBeenCalledTimes(1);
    await act(async () => answer.reject('Session not found'));
    expect(bubbles()).toEqual([['user', '一'], ['assistant', '[错误] Session not found']]);
  });

  it('starts each session from its own stored list, and a late reply after leaving changes nothing', async () => {
    sessionStorage.setItem('ai_chat_messages_s2', JSON.stringify([{ role: 'user', content: '旧问题' }]));
    await act(() => render(<Harness sessionId="s1" />, root));
    await type('一');
    await act(() => render(<Harness sessionId="s2" />, root));
    expect(bubbles()).toEqual([['user', '旧问题']]);
    expect(field().disabled).toBe(false);
    await act(async () => answer.reject('late'));
    await emit({ sessionId: 's2', content: '不是这个窗口的问题' });
    expect(bubbles()).toEqual([['user', '旧问题']]);
    expect(JSON.parse(sessionStorage.getItem('ai_chat_messages_s1')!)).toEqual([{ role: 'user', content: '一' }]);
    await act(() => render(null, root));
    expect(JSON.parse(sessionStorage.getItem('ai_chat_messages_s2')!)).toEqual([{ role: 'user', content: '旧问题' }]);
  });

  // A question asked with a key in date stored, and the service's refusal of the key.
  async function askWithKey(blob: string) {
    localStorage.setItem('aiToken', blob);
    localStorage.setItem('aiTokenExpires', String(Math.floor(Date.now() / 1000) + 3600));
    localStorage.setItem('aiApiUrl', 'http://127.0.0.1:8888/v1');
    await act(() => render(<Harness sessionId="s1" />, root));
    await type('一');
  }
  const refuseKey = () =>
    act(async () => answer.reject(Object.assign(new Error('TOKEN_EXPIRED: {"error": "token expired"}'), { kind: 'keyExpired' })));

  it('offers a new key inside the bubble of a refused one', async () => {
    await askWithKey('blob:old');
    await refuseKey();
    expect(bubbles()).toEqual([['user', '一'], ['assistant', '[错误] AI 凭证已过期，请到设置页面刷新 Token。刷新 Token']]);
    expect(localStorage.getItem('aiToken')).toBeNull();

    const status = () => root.querySelector('.ai-key-refresh-status')?.textContent;
    const press = () => act(() => root.querySelector<HTMLButtonElement>('.ai-key-refresh-button')!.click());
    const calls: string[] = [];
    const answers: Record<string, unknown> = {
      ai_fetch_temp_token: { name: 'n', key: 'sk-new', id: 1, expires_at: 1_900_000_000 },
      ai_get_api_base_url: 'http://127.0.0.1:8888/v1', protect_secret: 'blob:new', ai_save_settings: null,
    };
    let fetchFails = true;
    bridge.callCommand.mockImplementation(async (name: string) => {
      calls.push(name);
      if (name === 'ai_fetch_temp_token' && fetchFails) throw '获取临时 token 失败 (HTTP 500 Internal Server Error): refused';
      return answers[name];
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    // Without a logged-in operator nothing is asked.
    await press();
    expect(status()).toBe('Token 刷新失败');
    expect(calls).toEqual([]);
    localStorage.setItem('username', 'A1001');
    await press();
    await vi.waitFor(() => expect(logged).toHaveBeenCalledWith('刷新 Token 失败:', expect.stringContaining('HTTP 500')));
    expect(status()).toBe('Token 刷新失败');
    fetchFails = false;
    calls.length = 0;
    await press();
    await vi.waitFor(() => expect(status()).toBe(' Token 刷新成功'));
    expect(calls).toEqual(['ai_fetch_temp_token', 'ai_get_api_base_url', 'protect_secret', 'ai_save_settings']);
    expect(localStorage.getItem('aiToken')).toBe('blob:new');
    logged.mockRestore();
    localStorage.clear();
  });

  it('keeps the key refreshed while the answer ran when the old one is refused', async () => {
    await askWithKey('blob:old');
    // Refreshed elsewhere (the settings page) while the answer runs; then the old key is refused.
    localStorage.setItem('aiToken', 'blob:new');
    await refuseKey();
    expect(bubbles()).toEqual([['user', '一'], ['assistant', '[错误] AI 凭证已过期，请到设置页面刷新 Token。刷新 Token']]);
    expect(localStorage.getItem('aiToken')).toBe('blob:new');
    expect(localStorage.getItem('aiApiUrl')).toBe('http://127.0.0.1:8888/v1');
    localStorage.clear();
  });

  it('offers nothing while disabled', async () => {
    await act(() => render(<Harness sessionId={null} enabled={false} />, root));
    expect(root.querySelector('.chat-empty')?.textContent).toBe('诊断完成后可开始对话');
    expect(root.querySelector('.chat-note')?.textContent).toBe('对话功能在诊断完成后启用');
    expect(field().placeholder).toBe('诊断完成后启用');
    expect(field().disabled).toBe(true);
  });
});
