// A read a page needs at opening that the core refused: the page says what failed and to open it again,
// in the core's own Chinese words when it gave some, instead of going on with empty lists or defaults unsaid.
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../src/bridge', () => import('./support/scriptedBridge'));
const { answerFrom, callCommand, resetBridge } = await import('./support/scriptedBridge');
const { default: HomePage } = await import('../src/pages/home/HomePage');
const { default: LatencyPage } = await import('../src/pages/latency/LatencyPage');
const { default: TracePage } = await import('../src/pages/trace/TracePage');
const { SceneProvider } = await import('../src/stores/scene');
const { finishBackgroundTask } = await import('../src/stores/backgroundTasks');

let root: HTMLElement;
let answers: Record<string, () => unknown>;

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  answers = {};
  resetBridge();
  answerFrom(() => answers);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  finishBackgroundTask('latency');
  localStorage.clear();
  sessionStorage.clear();
  vi.restoreAllMocks();
});

async function show(page: preact.VNode) {
  await act(() => render(<SceneProvider>{page}</SceneProvider>, root));
}
const calls = (name: string) => callCommand.mock.calls.filter(([n]) => n === name);
const textOf = async (selector: string) => {
  await vi.waitFor(() => expect(root.querySelector(selector)).not.toBeNull());
  return root.querySelector(selector)!.textContent;
};

// The core's Chinese text is shown as it is, without its closing stop; anything else gives the page's reason.
const FAILURES: [string, unknown, string][] = [
  ['a library text', 'database is locked', '未能从程序读出默认站点'],
  ['the core text', new Error('设置数据库无法打开。'), '设置数据库无法打开'],
];

describe('default sites that could not be read', () => {
  it.each(FAILURES)('the health check says so with %s and runs no check', async (_, failure, reason) => {
    answers.get_default_latency_sites = () => Promise.reject(failure);
    answers.run_health_check = () => ({ totalScore: 90, networkScore: 10, qualityScore: 50, resourceScore: 30 });
    await show(<HomePage />);
    await act(() => (root.querySelector('.home-check-button') as HTMLButtonElement).click());
    expect(await textOf('.home-score-error')).toBe(`读取默认站点失败：${reason}，请重新打开本页`);
    expect(calls('run_health_check')).toEqual([]);
  });

  it.each(FAILURES)('the latency page says so at opening and at a start with %s', async (_, failure, reason) => {
    answers.get_default_latency_sites = () => Promise.reject(failure);
    await show(<LatencyPage />);
    const line = `读取默认站点失败：${reason}，请重新打开本页`;
    expect(await textOf('.test-message')).toBe(line);

    await act(() => (root.querySelector('.test-button.start') as HTMLButtonElement).click());
    await vi.waitFor(() => expect(calls('get_default_latency_sites')).toHaveLength(2));
    await vi.waitFor(() => expect(root.querySelector('.test-message')?.textContent).toBe(line));
    expect(calls('start_latency_test')).toEqual([]);
  });

  it('the latency page shows the sites once a later read succeeds', async () => {
    answers.get_default_latency_sites = () => Promise.reject('database is locked');
    await show(<LatencyPage />);
    await textOf('.test-message');
    await act(() => render(null, root));
    answers.get_default_latency_sites = () => ({ normal: [{ name: '百度', url: 'n.example', category: '门户' }], live: [] });
    await show(<LatencyPage />);
    await vi.waitFor(() => expect(root.textContent).toContain('百度'));
    expect(root.querySelector('.test-message')).toBeNull();
  });
});

describe('route settings that could not be read', () => {
  it.each([
    ['a library text', 'database is locked', '未能从程序读出已保存的设置，当前按默认值追踪'],
    ['the core text', new Error('设置数据库无法打开。'), '设置数据库无法打开'],
  ])('the trace page says so with %s and keeps the default hop limit', async (_, failure, reason) => {
    answers.get_route_probe_settings = () => Promise.reject(failure);
    answers.get_default_route_targets = () => ({ fastTarget: 'fast.example', probeTarget: 'probe.example' });
    await show(<TracePage />);
    expect(await textOf('.trace-settings-failed')).toBe(`读取路由追踪设置失败：${reason}，请重新打开本页`);
    expect(root.querySelector('.trace-limit')?.textContent).toBe('最大 30 跳');
  });

  it('the trace page says nothing when they were read', async () => {
    answers.get_route_probe_settings = () => ({ maxHops: 12, srcPortCount: 4, fastTimeoutMs: 900 });
    answers.get_default_route_targets = () => ({ fastTarget: 'fast.example', probeTarget: 'probe.example' });
    await show(<TracePage />);
    await vi.waitFor(() => expect(root.querySelector('.trace-limit')?.textContent).toBe('最大 12 跳'));
    expect(root.querySelector('.trace-settings-failed')).toBeNull();
  });
});
