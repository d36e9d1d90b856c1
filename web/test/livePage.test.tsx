// The live page: its pure rules as tables, then the page against a core played by a mock of the bridge
// (preset sync, start/stop, leaving with and without the background option, taking over a running capture).
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LiveSnapshot, LiveStreamRow } from '../src/commands';
import {
  HISTORY_LENGTH,
  appendHistory,
  autoDeviceLabel,
  captureDropLine,
  captureErrorOf,
  chartSeries,
  gradientId,
  historyFromCache,
  historyPointCount,
  knownPresetIds,
  plotX,
  plotY,
  presetStatusLine,
  readCustomEnabled,
  readEnabledPresets,
  shownStreams,
  startHint,
  targetChipAddresses,
  tickLabel,
  withTarget,
  withoutTargetHistory,
  yAxis,
} from '../src/pages/live/liveModel';

const callCommand = vi.fn();
vi.mock('../src/bridge', () => ({ callCommand: (...args: unknown[]) => callCommand(...args) }));
const { default: LivePage } = await import('../src/pages/live/LivePage');
const { finishBackgroundTask, isBackgroundTaskRunning } = await import('../src/stores/backgroundTasks');
const { SceneProvider } = await import('../src/stores/scene');

function row(over: Partial<LiveStreamRow> = {}): LiveStreamRow {
  return {
    ip: '192.0.2.10', port: 1935, protocol: 'TCP', bitrateKbps: 2500, downloadKbps: 12, stabilityPct: 98.5,
    durationSecs: 30, totalPackets: 12345, totalBytes: 5_000_000, uploadBytes: 4_900_000, downloadBytes: 100_000,
    isUpload: true, rttMs: 12.5, jitterMs: 1.5, tcpRetransPct: 0.2, ...over,
  };
}

function snapshot(streams: LiveStreamRow[], captureStatus = 'running', droppedPackets = 0): LiveSnapshot {
  return { timestampMs: 1, totalBitrateKbps: 0, activeTargetCount: 0, captureStatus, streams, droppedPackets };
}

describe('pure rules', () => {
  it('keeps only preset ids the core offers, once each', () => {
    const presets = [{ id: 'douyin' }, { id: 'bilibili' }, { id: 'rtmp_generic' }];
    expect.soft(knownPresetIds(['rtmp_generic'], presets)).toEqual(['rtmp_generic']);
    expect.soft(knownPresetIds(['gone', 'douyin', 'douyin', 'rtmp_generic'], presets)).toEqual(['douyin', 'rtmp_generic']);
    expect.soft(knownPresetIds(['gone'], presets)).toEqual([]);
    expect.soft(knownPresetIds([], presets)).toEqual([]);
  });

  it('reads the stored choices with their start values', () => {
    expect(readEnabledPresets()).toEqual(['rtmp_generic']);
    expect(readCustomEnabled([])).toBe(false);
    expect(readCustomEnabled([{ input: 'a', ips: [] }])).toBe(true);
    localStorage.setItem('live_custom_enabled_v1', 'false');
    expect(readCustomEnabled([{ input: 'a', ips: [] }])).toBe(false);
    localStorage.setItem('live_enabled_presets_v1', '{broken');
    expect(readEnabledPresets()).toEqual(['rtmp_generic']);
    localStorage.setItem('live_enabled_presets_v1', '[]');
    expect(readEnabledPresets()).toEqual([]);
  });

  it('adds one value per stream and list, 0 for a missing one, at most 120', () => {
    let history = {};
    for (let i = 0; i < HISTORY_LENGTH + 1; i++)
      history = appendHistory(history, [row({ bitrateKbps: i, rttMs: null, jitterMs: undefined }), row({ port: 5000, bitrateKbps: 1 })]);
    const first = (history as ReturnType<typeof appendHistory>)['192.0.2.10:1935'];
    expect(first.bitrate).toHaveLength(120);
    expect(first.bitrate[0]).toBe(1);
    expect(first.bitrate[119]).toBe(120);
    expect(first.rtt.every((v) => v === 0)).toBe(true);
    expect(first.jitter.every((v) => v === 0)).toBe(true);
    expect(historyPointCount(history)).toBe('120');
    expect(historyPointCount({})).toBe('--');
  });

  it('rebuilds the cached history, missing lists empty', () => {
    expect(historyFromCache({ 'a:1': { bitrate: [1, 2], rtt: 'x' }, 'b:2': null })).toEqual({
      'a:1': { bitrate: [1, 2], stability: [], rtt: [], jitter: [] },
      'b:2': { bitrate: [], stability: [], rtt: [], jitter: [] },
    });
    expect(historyFromCache([1])).toEqual({});
  });

  it('drops the history of a removed host by its input and a colon', () => {
    const lists = { bitrate: [1], stability: [], rtt: [], jitter: [] };
    expect(Object.keys(withoutTargetHistory({ '10.0.0.1:80': lists, '10.0.0.10:80': lists, 'x:1': lists }, '10.0.0.1')))
      .toEqual(['10.0.0.10:80', 'x:1']);
  });

  it.each([
    ['0.5 MiB at 200 kbps', { totalBytes: 524_288, bitrateKbps: 200 }, false],
    ['1 MiB exactly', { totalBytes: 1_048_576, bitrateKbps: 0 }, true],
    ['300 kbps exactly', { totalBytes: 0, bitrateKbps: 300 }, true],
  ])('significance: %s', (_, over, significant) => {
    const s = snapshot([row(over)]);
    expect(shownStreams(s, false)).toEqual({ shown: significant ? s.streams : [], hidden: significant ? 0 : 1 });
    expect(shownStreams(s, true)).toEqual({ shown: s.streams, hidden: 0 });
  });

  const ready = { capturing: false, npcapMissing: false, hasDevice: true, enabledPresetCount: 1, customInUse: false };
  it.each([
    [{}, undefined],
    [{ npcapMissing: true, hasDevice: false }, '请先安装 Npcap'],
    [{ hasDevice: false }, '未检测到可用网卡，请手动选择一个网卡'],
    [{ enabledPresetCount: 0 }, '请至少勾选一个平台预设，或在自定义中添加一个目标'],
    [{ enabledPresetCount: 0, customInUse: true }, undefined],
    [{ capturing: true, npcapMissing: true, hasDevice: false, enabledPresetCount: 0 }, undefined],
  ])('start hint of %o', (over, hint) => {
    expect(startHint({ ...ready, ...over })).toBe(hint);
  });

  const process = { id: 'douyin', kind: 'process', bpfClause: '' };
  const port = { id: 'rtmp_generic', kind: 'port', bpfClause: 'tcp port 1935 or udp port 1935' };
  it.each([
    [process, true, { matchedProcessCount: 2, discoveredIpCount: 3, discoveredUdpPortCount: 1 }, '2 process / 3 IP / 1 UDP', 'green'],
    [process, true, { matchedProcessCount: 0, discoveredIpCount: 3, discoveredUdpPortCount: 1 }, '未检测到进程', 'amber'],
    [process, true, undefined, '未检测到进程', 'amber'],
    [process, false, undefined, '未启用', 'grey'],
    [port, true, undefined, 'tcp port 1935 or udp port 1935', 'green'],
    [{ ...port, bpfClause: '' }, true, undefined, 'BPF', 'green'],
    [port, false, undefined, '未启用', 'grey'],
  ])('preset status line %#', (preset, enabled, status, text, tone) => {
    expect(presetStatusLine(preset, enabled, status)).toEqual({ text, tone });
  });

  it('labels, chips and error texts', () => {
    expect(autoDeviceLabel(undefined)).toBe('自动选择网卡');
    expect(autoDeviceLabel({ displayLabel: 'eth0 (10.0.0.2)', matchedDefaultRoute: true })).toBe('自动（eth0 (10.0.0.2)）');
    expect(autoDeviceLabel({ displayLabel: 'lo', matchedDefaultRoute: false })).toBe('自动（lo ⚠）');
    expect(targetChipAddresses(['1.1.1.1'])).toBe('(1.1.1.1)');
    expect(targetChipAddresses(['1.1.1.1', '2.2.2.2', '3.3.3.3'])).toBe('(1.1.1.1, 2.2.2.2…)');
    expect(withTarget([{ input: 'a', ips: ['1'] }], { input: 'a', ips: ['2'] })).toEqual([{ input: 'a', ips: ['1'] }]);
    expect(captureErrorOf('error:  设备不存在 ')).toBe('设备不存在');
    expect(captureErrorOf('running')).toBe('');
    expect(captureDropLine(undefined)).toBe('');
    expect(captureDropLine(snapshot([]))).toBe('');
    expect(captureDropLine(snapshot([], 'running', 12345))).toBe(
      '本机抓包丢弃 12,345 个包（本机来不及处理，不是线路丢包），相关时段的丢包率显示为 --',
    );
    expect(gradientId('2001:db8::1:443')).toBe('live-grad-2001-db8--1-443');
    expect(gradientId('a_b-c.d')).toBe('live-grad-a_b-c-d');
  });

  it.each([
    [[], 0, 10, [0, 2.5, 5, 7.5, 10]],
    [[0, 100], 0, 150, [0, 50, 100, 150]],
    [[50, 50], 46, 54, [46, 48, 50, 52, 54]],
    [[0, 0], 0, 0.5, [0, 0.5]],
    [[0.2, 3], 0, 4, [0, 1, 2, 3, 4]],
    [[-3, 1], -4, 2, [-4, -2, 0, 2]],
    [[2400, 2600], 2300, 2700, [2300, 2400, 2500, 2600, 2700]],
    [[NaN, 5, Infinity], 4.5, 5.5, [4.5, 5, 5.5]],
  ])('y axis of %j', (values, min, max, ticks) => {
    const axis = yAxis(values);
    expect(axis.min).toBeCloseTo(min, 9);
    expect(axis.max).toBeCloseTo(max, 9);
    expect(axis.ticks).toEqual(ticks);
  });

  it.each([
    [2000, '2k'], [2500, '2.5k'], [1000, '1k'], [999, '999'], [10, '10'], [7.5, '7.5'], [0.25, '0.3'], [0, '0'], [-20, '0'],
  ])('tick label of %d', (value, label) => {
    expect(tickLabel(value)).toBe(label);
  });

  it('tells the series of one host apart by port in the legend', () => {
    const row = (ip: string, port: number, domain: string | null) => ({ ip, port, domain }) as LiveStreamRow;
    const history = { '192.0.2.1:1935': { bitrate: [1, 2], stability: [], rtt: [], jitter: [] } };
    const series = chartSeries([row('192.0.2.1', 1935, 'push.example'), row('192.0.2.1', 443, 'push.example'),
      row('192.0.2.9', 443, null)], history as never, 'bitrate');
    expect(series.map((s) => s.label)).toEqual(['push.example (192.0.2.1) 端口 1935', 'push.example (192.0.2.1) 端口 443',
      '192.0.2.9']);
    expect(series.map((s) => s.values)).toEqual([[1, 2], [], []]);
  });

  it('places points across the plot and clamps values to it', () => {
    expect([plotX(0, 3), plotX(1, 3), plotX(2, 3)]).toEqual([52, 418, 784]);
    expect(plotX(0, 1)).toBe(52);
    const axis = { min: 0, max: 100, ticks: [] };
    expect([plotY(0, axis), plotY(100, axis), plotY(50, axis), plotY(200, axis), plotY(-5, axis)]).toEqual([152, 16, 84, 16, 152]);
  });
});

describe('page against a mocked core', () => {
  let root: HTMLElement;
  let answers: Record<string, (args: Record<string, unknown>) => unknown>;
  const calls = (name: string) => callCommand.mock.calls.filter(([n]) => n === name);
  const pass = async (ms = 0) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  };
  const text = (selector: string) => root.querySelector(selector)?.textContent;
  const click = async (selector: string) => {
    await act(() => (root.querySelector(selector) as HTMLElement).click());
    await pass();
  };
  let running = false;

  beforeEach(() => {
    vi.useFakeTimers();
    root = document.createElement('div');
    document.body.append(root);
    running = false;
    answers = {
      check_npcap_installed: () => true,
      list_pcap_devices: () => [['lo', null], ['eth0', 'Ethernet <b>']],
      get_auto_pcap_device: () => ({ name: 'eth0', displayLabel: 'eth0', matchedDefaultRoute: true }),
      list_platform_presets: () => [
        { id: 'douyin', displayName: '抖音直播', kind: 'process', processNames: [], bpfClause: null },
        { id: 'rtmp_generic', displayName: '通用 RTMP', kind: 'port', processNames: [], bpfClause: 'tcp port 1935 or udp port 1935' },
      ],
      set_enabled_presets: ({ presetIds }) => {
        if ((presetIds as string[]).some((id) => !['douyin', 'rtmp_generic'].includes(id))) throw '未知预设';
        return null;
      },
      get_preset_status: () => [],
      add_live_target: ({ input }) => ({ input, ips: ['192.0.2.1'] }),
      remove_live_target: () => null,
      start_live_capture: () => {
        if (running) throw '监控已在运行中';
        running = true;
        return null;
      },
      stop_live_capture: () => {
        running = false;
        return null;
      },
      get_live_snapshot: () => snapshot(running ? [row()] : [], running ? 'running' : 'stopped'),
    };
    callCommand.mockReset();
    callCommand.mockImplementation(async (name: string, args: Record<string, unknown>) => {
      const answer = answers[name];
      if (!answer) throw `command ${name} not found`;
      return answer(args);
    });
  });

  afterEach(async () => {
    await act(() => render(null, root));
    root.remove();
    finishBackgroundTask('live');
    localStorage.clear();
    sessionStorage.clear();
    vi.useRealTimers();
  });

  async function open() {
    await act(() => render(<SceneProvider><LivePage /></SceneProvider>, root));
    await pass();
  }
  async function leave() {
    await act(() => render(null, root));
    await pass();
  }

  it('drops a stale stored preset id before syncing, so later toggles work', async () => {
    localStorage.setItem('live_enabled_presets_v1', JSON.stringify(['removed_platform', 'rtmp_generic']));
    await open();
    expect(calls('set_enabled_presets').map(([, a]) => a)).toEqual([{ presetIds: ['rtmp_generic'] }]);
    expect(JSON.parse(localStorage.getItem('live_enabled_presets_v1')!)).toEqual(['rtmp_generic']);
    expect(text('.live-preset-message')).toBeUndefined();
    await click('[data-preset="douyin"]');
    expect(calls('set_enabled_presets').at(-1)![1]).toEqual({ presetIds: ['rtmp_generic', 'douyin'] });
    expect(text('.live-preset-message')).toBeUndefined();
    expect(text('[data-preset="douyin"]')).toContain('✓');
  });

  it('a refused toggle restores the previous set with its message', async () => {
    await open();
    answers.set_enabled_presets = () => {
      throw 'boom';
    };
    await click('[data-preset="douyin"]');
    expect(text('.live-preset-message')).toBe('切换预设失败：boom');
    expect(text('[data-preset="douyin"]')).not.toContain('✓');
    expect(JSON.parse(localStorage.getItem('live_enabled_presets_v1')!)).toEqual(['rtmp_generic']);
  });

  it('starts on the auto device, polls every interval without piling up, and stops', async () => {
    await open();
    await click('.live-start');
    expect(calls('start_live_capture')[0][1]).toEqual({ interface: 'eth0' });
    expect(text('.live-start')).toBe('停止监控');
    expect(text('.live-status')).toBe('采集中');
    expect(text('.live-table tbody td:nth-child(2)')).toBe('192.0.2.10:1935');
    let release!: (s: LiveSnapshot) => void;
    answers.get_live_snapshot = () => new Promise((resolve) => (release = resolve));
    const before = calls('get_live_snapshot').length;
    await pass(10_000);
    expect(calls('get_live_snapshot')).toHaveLength(before + 1);
    await act(async () => release(snapshot([row()])));
    await pass();
    expect(text('.live-figure:nth-child(4) strong')).toBe('2');
    await click('.live-start');
    expect(calls('stop_live_capture')).toHaveLength(1);
    expect(isBackgroundTaskRunning('live')).toBe(false);
    expect(text('.live-status')).toBe('已停止');
    expect(text('.live-start')).toBe('开始监控');
  });

  it('leaving without the background option ends the capture; with it the polling goes on', async () => {
    await open();
    await click('.live-start');
    // Checked by default: unchecked here.
    await act(() => (root.querySelector('.run-background input') as HTMLElement).click());
    await leave();
    expect(calls('stop_live_capture')).toHaveLength(1);
    expect(isBackgroundTaskRunning('live')).toBe(false);

    await open();
    expect(text('.live-status')).toBe('已停止');
    await click('.live-start');
    await leave();
    const polled = calls('get_live_snapshot').length;
    await pass(4_000);
    expect(calls('get_live_snapshot').length).toBe(polled + 2);
    expect(calls('stop_live_capture')).toHaveLength(1);
    await open();
    expect(text('.live-start')).toBe('停止监控');
    await click('.live-start');
    expect(calls('stop_live_capture')).toHaveLength(2);
    await pass(4_000);
    expect(calls('get_live_snapshot').length).toBeLessThanOrEqual(polled + 4);
  });

  it('takes over a capture that runs in the core without a task of its own', async () => {
    running = true;
    await open();
    expect(text('.live-start')).toBe('停止监控');
    expect(isBackgroundTaskRunning('live')).toBe(true);
    expect(calls('start_live_capture')).toHaveLength(0);
    expect(text('.live-table tbody td:nth-child(2)')).toBe('192.0.2.10:1935');
  });

  it('names why capture is not possible and what to run, without an installer click', async () => {
    const cause = '抓包助手 pathlyra-capture 缺少 cap_net_raw 权限，请运行：sudo setcap cap_net_raw+ep /opt/p/pathlyra-capture';
    answers.get_capture_problem = () => cause;
    answers.check_npcap_installed = () => false;
    await open();
    expect(text('.live-npcap .capture-cause')).toBe(cause);
    expect(calls('install_npcap')).toHaveLength(0);

    // Capture that goes away after the check: the start's code brings the banner, not the bare code.
    answers.check_npcap_installed = () => true;
    await leave();
    await open();
    expect(root.querySelector('.live-npcap')).toBeNull();
    answers.start_live_capture = () => {
      throw Object.assign(new Error('npcap_not_installed'), { kind: 'captureMissing' });
    };
    answers.check_npcap_installed = () => false;
    await click('.live-start');
    expect(text('.live-npcap .capture-cause')).toBe(cause);
    expect(root.querySelector('.live-error')).toBeNull();
  });

  it('shows a start refusal and values from outside as text', async () => {
    answers.start_live_capture = () => {
      throw '监控已在运行中';
    };
    await open();
    await click('.live-start');
    expect(text('.live-error')).toBe('捕获异常：监控已在运行中');
    expect(root.querySelector('.live-device')!.innerHTML).toContain('Ethernet &lt;b&gt;');
  });

  it('says on the page which call failed and why, until that call succeeds again', async () => {
    const cases: { name: string; line: string; act?: () => Promise<void> }[] = [
      { name: 'list_pcap_devices', line: '列举网卡失败：no devices' },
      { name: 'get_auto_pcap_device', line: '读取默认网卡失败：no devices' },
      { name: 'get_preset_status', line: '读取预设状态失败：no devices' },
      { name: 'get_live_snapshot', line: '读取监控状态失败：no devices' },
      { name: 'add_live_target', line: '添加监控目标失败：no devices' },
      { name: 'remove_live_target', line: '移除监控目标失败：no devices', act: () => click('.live-chip button') },
      { name: 'remove_live_target', line: '移除监控目标失败：no devices', act: () => click('[data-preset="custom"]') },
    ];
    for (const c of cases) {
      localStorage.setItem('live_targets_v2', JSON.stringify([{ input: 'live.example', ips: ['192.0.2.1'] }]));
      const kept = answers[c.name];
      answers[c.name] = () => {
        throw 'no devices';
      };
      await open();
      await c.act?.();
      expect.soft(text('.live-call-error'), c.name).toBe(c.line);
      answers[c.name] = kept;
      await leave();
    }
    // Capture missing is the banner's to say: no call line repeats its code.
    answers.list_pcap_devices = () => {
      throw Object.assign(new Error('npcap_not_installed'), { kind: 'captureMissing' });
    };
    await open();
    expect(text('.live-call-error')).toBeUndefined();
    await leave();
    answers.list_pcap_devices = () => [['lo', null]];
    // A later success of the same call clears its line.
    const statuses = answers.get_preset_status;
    answers.get_preset_status = () => {
      throw 'busy';
    };
    await open();
    expect(text('.live-call-error')).toBe('读取预设状态失败：busy');
    answers.get_preset_status = statuses;
    await pass(5000);
    expect(text('.live-call-error')).toBeUndefined();
  });

  it('leaves no timer behind when it is left right after a toggle', async () => {
    localStorage.setItem('live_custom_enabled_v1', 'false');
    await open();
    await click('[data-preset="douyin"]');
    await leave();
    expect(vi.getTimerCount()).toBe(0);
  });

  // A refusal as the bridge throws one that carries a kind: its text is what staff read.
  const kinded = (message: string, kind: string) => Object.assign(new Error(message), { kind, toString: () => message });

  // A core that keeps the hosts it was handed and refuses one a second time, as the real one does.
  function holdingCore(): Set<string> {
    const held = new Set<string>();
    answers.add_live_target = ({ input }) => {
      if (held.has(input as string)) throw kinded(`目标 '${input}' 已存在`, 'targetExists');
      held.add(input as string);
      return { input, ips: ['127.0.0.1'] };
    };
    answers.remove_live_target = ({ input }) => {
      if (!held.delete(input as string)) throw `未找到目标: ${input}`;
      return null;
    };
    return held;
  }

  it('hands every stored host to the core at each opening; one it holds already is no error', async () => {
    const held = holdingCore();
    const add = answers.add_live_target;
    // The first opening cannot resolve one host: that refusal is said, and the host is handed again next time.
    answers.add_live_target = (args) => {
      if (args.input === 'live.example') throw "DNS 解析失败 'live.example': 暂时无法解析";
      return add(args);
    };
    const stored = [{ input: '127.0.0.1', ips: ['127.0.0.1'] }, { input: 'live.example', ips: ['127.0.0.1'] }];
    localStorage.setItem('live_targets_v2', JSON.stringify(stored));
    await open();
    expect(text('.live-call-error')).toBe("添加监控目标失败：DNS 解析失败 'live.example': 暂时无法解析");
    await leave();
    answers.add_live_target = add;
    for (let visit = 1; visit < 4; visit++) {
      await open();
      expect.soft(text('.live-call-error'), `visit ${visit}`).toBeUndefined();
      expect.soft([...held], `visit ${visit}`).toEqual(['127.0.0.1', 'live.example']);
      expect.soft(root.querySelectorAll('.live-chip'), `visit ${visit}`).toHaveLength(2);
      await leave();
    }
    const each = stored.map(({ input }) => ({ input }));
    expect(calls('add_live_target').map(([, args]) => args)).toEqual([...each, ...each, ...each, ...each]);
    expect(JSON.parse(localStorage.getItem('live_targets_v2')!)).toEqual(stored);

    // Taken back by turning the custom hosts off, they are handed again when they are turned on.
    await open();
    await click('[data-preset="custom"]');
    expect([...held]).toEqual([]);
    await click('[data-preset="custom"]');
    expect([...held]).toEqual(['127.0.0.1', 'live.example']);
    expect(text('.live-call-error')).toBeUndefined();
    await leave();

    // Only the kind tells: a refusal that merely reads the same is said like any other.
    answers.add_live_target = ({ input }) => {
      throw `目标 '${input}' 已存在`;
    };
    await open();
    expect(text('.live-call-error')).toBe("添加监控目标失败：目标 'live.example' 已存在");
  });

  it('shows the core\'s refusal of a host given twice and keeps its one chip', async () => {
    localStorage.setItem('live_custom_enabled_v1', 'true');
    const added = new Set<string>();
    answers.add_live_target = ({ input }) => {
      if (added.has(input as string)) throw `目标 '${input}' 已存在`;
      added.add(input as string);
      return { input, ips: ['127.0.0.1'] };
    };
    await open();
    const field = root.querySelector('.live-custom-add input') as HTMLInputElement;
    for (const typed of ['127.0.0.1', ' 127.0.0.1  ']) {
      await act(() => {
        field.value = typed;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await click('.live-custom-add button');
    }
    expect([...root.querySelectorAll('.live-chip')].map((chip) => chip.firstChild?.textContent)).toEqual(['127.0.0.1']);
    expect(text('.live-add-error')).toBe("目标 '127.0.0.1' 已存在");
    expect(calls('add_live_target')).toHaveLength(2);
    expect(JSON.parse(localStorage.getItem('live_targets_v2')!)).toEqual([{ input: '127.0.0.1', ips: ['127.0.0.1'] }]);
  });
});
