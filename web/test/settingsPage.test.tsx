// The settings page against a core played by a mock of the bridge: a setting the core cannot give at
// opening is said on its own card while the others fill from their answers, and nothing the page timed
// outlives it.
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_AI, DEFAULT_ROUTE_PROBE, LOAD_FAILED_REASON, SAVE_AFTER_FAILED_READ } from '../src/pages/settings/settingsModel';

vi.mock('../src/bridge', () => import('./support/scriptedBridge'));
const { callCommand, resetBridge } = await import('./support/scriptedBridge');
const { default: SettingsPage } = await import('../src/pages/settings/SettingsPage');
const { SceneProvider } = await import('../src/stores/scene');

const FAILED = `读取设置失败：${LOAD_FAILED_REASON}，请重新打开本页`;

const answers: Record<string, () => unknown> = {
  get_default_latency_sites: () => ({ normal: [{ name: '百度', url: '127.0.0.1', category: '搜索' }], live: [] }),
  get_data_persistence_settings: () => ({ liveWriteIntervalSec: 2, resourceWriteIntervalSec: 30 }),
  get_route_probe_settings: () => ({ ...DEFAULT_ROUTE_PROBE, maxHops: 12 }),
  ai_load_settings: () => ({ ...DEFAULT_AI, model: 'held-model', maxTokens: 8192 }),
  list_platform_presets: () => [
    { id: 'douyin', displayName: '抖音', kind: 'process', processNames: ['douyin.exe'] },
    { id: 'rtmp_generic', displayName: 'RTMP', kind: 'port', processNames: [] },
  ],
  get_live_preset_overrides: () => ({ customProcessNames: { douyin: ['mine.exe'] } }),
};

// What each card shows of what the core gave, and what it shows with only its defaults.
const CARDS: Record<string, { read: string[]; defaults: string[] }> = {
  数据入库策略: { read: ['2', '30'], defaults: ['10', '6'] },
  'AI 诊断配置': { read: ['', '', 'held-model', '0.7', '8192', '5', '20'], defaults: ['', '', '', '0.7', '4096', '5', '20'] },
  路由追踪: { read: ['12', '1200', '8', '3', '50', '200', '500', '0.5'], defaults: ['30', '1200', '8', '3', '50', '200', '500', '0.5'] },
  直播预设进程名: { read: ['抖音', 'mine.exe'], defaults: [] },
};

// Each read at opening, with the card it fills.
const READS: [string, string][] = [
  ['get_data_persistence_settings', '数据入库策略'],
  ['get_route_probe_settings', '路由追踪'],
  ['ai_load_settings', 'AI 诊断配置'],
  ['list_platform_presets', '直播预设进程名'],
  ['get_live_preset_overrides', '直播预设进程名'],
];

let root: HTMLElement;
let failing: Record<string, unknown>;

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  failing = {};
  resetBridge();
  callCommand.mockImplementation(async (name: string) => {
    if (name in failing) throw failing[name];
    const answer = answers[name];
    if (!answer) throw `command ${name} not found`;
    return answer();
  });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  localStorage.clear();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const settle = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});

async function open() {
  await act(() => render(<SceneProvider><SettingsPage /></SceneProvider>, root));
  await settle();
}

function card(title: string): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>('.settings-card')].find((c) => c.querySelector('h3')?.textContent === title);
  if (!found) throw new Error(`no card ${title}`);
  return found;
}
const loadFailure = (title: string) => card(title).querySelector('.settings-load-failed')?.textContent;
function shown(title: string): string[] {
  const section = card(title);
  if (title === '直播预设进程名') {
    return [...section.querySelectorAll('.settings-preset strong, .settings-chip.custom')].map((e) => e.textContent ?? '');
  }
  return [...section.querySelectorAll<HTMLInputElement>('.settings-field input, .settings-field select')].map((e) => e.value);
}

describe('settings read at opening', () => {
  it('fills every core-held card from its answer, with no failure said', async () => {
    await open();
    for (const [title, { read }] of Object.entries(CARDS)) {
      expect.soft(shown(title), title).toEqual(read);
      expect.soft(loadFailure(title), title).toBeUndefined();
    }
    expect(root.querySelector('.settings-loading')).toBeNull();
  });

  it.each(READS)('says on its card that %s failed, the others as read', async (command, title) => {
    failing[command] = 'database is locked';
    await open();
    expect(loadFailure(title)).toBe(FAILED);
    expect(card(title).querySelector('[role=alert]')?.textContent).toBe(FAILED);
    if (command !== 'get_live_preset_overrides') expect(shown(title)).toEqual(CARDS[title].defaults);
    else expect(shown(title)).toEqual(['抖音']);
    for (const [other, { read }] of Object.entries(CARDS)) {
      if (other === title) continue;
      expect.soft(loadFailure(other), other).toBeUndefined();
      expect.soft(shown(other), other).toEqual(read);
    }
    expect(console.error).toHaveBeenCalledWith('读取设置失败:', 'database is locked');
    // A list that failed is not said to be loading.
    expect(root.querySelector('.settings-loading')).toBeNull();
  });

  it('says the core\'s own Chinese text as it is, without its full stop', async () => {
    failing.get_route_probe_settings = new Error('设置数据库无法打开。');
    await open();
    expect(loadFailure('路由追踪')).toBe('读取设置失败：设置数据库无法打开，请重新打开本页');
  });

  it('keeps a failed read said after a save of another section', async () => {
    failing.get_data_persistence_settings = 'no such table';
    await open();
    await act(() => (card('测速节点').querySelector('.settings-button.primary') as HTMLElement).click());
    expect(card('测速节点').textContent).toContain('已保存');
    expect(loadFailure('数据入库策略')).toBe(FAILED);
  });
});

// The save command of each card the core holds.
const SAVES: Record<string, string> = {
  数据入库策略: 'set_data_persistence_settings',
  路由追踪: 'set_route_probe_settings',
  'AI 诊断配置': 'ai_save_settings',
  直播预设进程名: 'set_live_preset_overrides',
};
const saveButton = (title: string) =>
  [...card(title).querySelectorAll<HTMLButtonElement>('.settings-button.primary')].find((b) => b.textContent === '保存')!;
const saveCalls = () => callCommand.mock.calls.filter(([name]) => Object.values(SAVES).includes(name));

describe('a card whose read failed', () => {
  it.each(READS)('does not save its defaults over what the core holds when %s failed', async (command, title) => {
    failing[command] = '磁盘空间不足，请清理磁盘空间后重试';
    await open();
    const save = saveButton(title);
    expect(save.disabled).toBe(true);
    expect(save.title).toBe(SAVE_AFTER_FAILED_READ);
    expect(loadFailure(title)).toBe('读取设置失败：磁盘空间不足，请清理磁盘空间后重试，请重新打开本页');
    await act(() => save.click());
    await settle();
    expect(saveCalls()).toEqual([]);
    expect(card(title).textContent).not.toContain('已保存');
    // The cards that were read save as before.
    for (const other of Object.keys(SAVES)) {
      if (other === title) continue;
      expect.soft(saveButton(other).disabled, other).toBe(false);
      expect.soft(saveButton(other).title, other).toBe('');
    }
  });
});

describe('timed states', () => {
  const button = (title: string, text: string) =>
    [...card(title).querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.includes(text))!;
  const press = async (title: string, text: string) => {
    await act(() => button(title, text).click());
    await settle();
  };
  const pass = (ms: number) => act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

  beforeEach(() => {
    vi.useFakeTimers();
    answers.ai_load_settings = () => ({ ...DEFAULT_AI, apiUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-held' });
    answers.ai_save_settings = () => null;
    answers.set_data_persistence_settings = () => ({ liveWriteIntervalSec: 2, resourceWriteIntervalSec: 30 });
    answers.db_clear_module = () => null;
    vi.spyOn(window, 'confirm').mockReturnValue(true);
  });
  afterEach(() => {
    for (const name of ['ai_save_settings', 'set_data_persistence_settings', 'db_clear_module', 'ai_test_connection'])
      delete answers[name];
    answers.ai_load_settings = () => ({ ...DEFAULT_AI, model: 'held-model', maxTokens: 8192 });
  });

  it('a connection test begun while the last result shows stays "测试中…" until its own answer', async () => {
    let answer!: (value: unknown) => void;
    answers.ai_test_connection = () => 'ok';
    await open();
    await press('AI 诊断配置', '测试连接');
    expect(card('AI 诊断配置').textContent).toContain('连接成功');
    await pass(2000);
    answers.ai_test_connection = () => new Promise((resolve) => (answer = resolve));
    await press('AI 诊断配置', '测试连接');
    // Past the first result's 3 s: the test still runs, and says so.
    await pass(1500);
    expect(button('AI 诊断配置', '测试中…').disabled).toBe(true);
    expect(card('AI 诊断配置').textContent).not.toContain('连接成功');
    await act(async () => answer('ok'));
    await settle();
    expect(card('AI 诊断配置').textContent).toContain('连接成功');
    await pass(2900);
    expect(card('AI 诊断配置').textContent).toContain('连接成功');
    await pass(200);
    expect(card('AI 诊断配置').textContent).not.toContain('连接成功');
    expect(button('AI 诊断配置', '测试连接').disabled).toBe(false);
  });

  // Each shown again before its time is up lasts its whole time from then, not from the first showing.
  it.each([
    { what: 'saved mark', title: '数据入库策略', press: '保存', shown: '已保存', ms: 1500 },
    { what: 'refresh failure', title: 'AI 诊断配置', press: '刷新 Token', shown: 'Token 刷新失败', ms: 3000 },
    { what: 'missing address', title: 'AI 诊断配置', press: '测试连接', shown: '请先填写 API 地址和 API Key', ms: 3000 },
    { what: 'cleared mark', title: '数据管理', press: '清空数据', shown: '已清空', ms: 1800 },
  ])('the $what shown twice lasts from the second time', async ({ title, press: label, shown, ms }) => {
    if (label === '测试连接') answers.ai_load_settings = () => DEFAULT_AI;
    await open();
    await press(title, label);
    expect(card(title).textContent).toContain(shown);
    await pass(ms - 500);
    // The cleared row's button reads "已清空" meanwhile.
    await press(title, label === '清空数据' ? shown : label);
    await pass(600);
    expect(card(title).textContent).toContain(shown);
    await pass(ms - 700);
    expect(card(title).textContent).toContain(shown);
    await pass(200);
    expect(card(title).textContent).not.toContain(shown);
  });
});

describe('leaving the page', () => {
  it('leaves no timer of a saved mark, and takes no answer that arrives afterwards', async () => {
    vi.useFakeTimers();
    let answerAi!: (value: unknown) => void;
    callCommand.mockImplementation(async (name: string) => {
      if (name === 'ai_load_settings') return new Promise((resolve) => (answerAi = resolve));
      return answers[name]?.();
    });
    await open();
    await act(() => (card('资源监控').querySelector('.settings-button.primary') as HTMLElement).click());
    expect(card('资源监控').textContent).toContain('已保存');
    expect(vi.getTimerCount()).toBe(1);
    await act(() => render(null, root));
    expect(vi.getTimerCount()).toBe(0);
    answerAi({ ...DEFAULT_AI, model: 'late' });
    await settle();
    expect(console.error).not.toHaveBeenCalled();
  });
});
