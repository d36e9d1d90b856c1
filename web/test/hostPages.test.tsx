// The home, resource and optical pages against a core played by a mock of the bridge: what they ask, when,
// and what a slow or failing answer does.
import { h } from 'preact';
import { act } from 'preact/test-utils';
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const callCommand = vi.fn();
vi.mock('../src/bridge', () => ({ callCommand: (...args: unknown[]) => callCommand(...args) }));

const { default: HomePage } = await import('../src/pages/home/HomePage');
const { default: ResourcePage } = await import('../src/pages/resource/ResourcePage');
const { default: OpticalPage } = await import('../src/pages/optical/OpticalPage');
const { SceneProvider } = await import('../src/stores/scene');
const { finishBackgroundTask, isBackgroundTaskRunning, registerBackgroundTask } = await import('../src/stores/backgroundTasks');

let root: HTMLElement;
type Answer = (args: Record<string, unknown>) => unknown;
let answers: Record<string, Answer>;

const NETWORK = {
  activeInterfaceName: 'eth0', activeInterfaceType: 'ethernet', defaultRouteInterfaceName: 'eth0',
  defaultRouteInterfaceType: 'ethernet', dualConnected: false, accessLabel: '有线',
  interfaces: [{ name: 'eth0', interfaceType: 'ethernet', ipv4: '10.0.0.2', gateway: '10.0.0.1', isDefaultRoute: true,
    signalRestricted: false, linkSpeedMbps: 1000 }],
};

beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.append(root);
  answers = {};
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
  for (const id of ['resource', 'optical'] as const) finishBackgroundTask(id);
  localStorage.clear();
  sessionStorage.clear();
  vi.useRealTimers();
});

const calls = (name: string) => callCommand.mock.calls.filter(([n]) => n === name);
// Lets the timers run and the answers and re-renders settle.
const pass = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};
const text = (selector: string) => root.querySelector(selector)?.textContent;

async function show(page: preact.VNode) {
  await act(() => render(<SceneProvider>{page}</SceneProvider>, root));
  await pass();
}

describe('home page', () => {
  it('never asks for the network again while an answer is outstanding', async () => {
    let release!: (value: unknown) => void;
    answers.get_active_network_info = () => new Promise((resolve) => (release = resolve));
    await show(<HomePage />);
    await pass(10_000);
    expect(calls('get_active_network_info')).toHaveLength(1);
    await act(async () => release(NETWORK));
    await pass();
    expect(text('.home-status-text')).toBe('普通场景 · 有线连接 · 链路 1 Gbps');
    answers.get_active_network_info = async () => NETWORK;
    await pass(3000);
    expect(calls('get_active_network_info')).toHaveLength(2);
    await pass(6000);
    expect(calls('get_active_network_info')).toHaveLength(4);
  });

  it('stops polling when left, and shows 未知接口 when the query fails', async () => {
    await show(<HomePage />);
    const infoValues = () => [...root.querySelectorAll('.home-info-value')].map((e) => e.textContent);
    expect(infoValues()).toEqual(['N/A', 'N/A', 'N/A', '未知接口', 'N/A', 'N/A']);
    expect(text('.home-status-text')).toBe('普通场景 · 检测网络中');
    await act(() => render(null, root));
    const asked = calls('get_active_network_info').length;
    await pass(9000);
    expect(calls('get_active_network_info')).toHaveLength(asked);
  });

  it('asks for the device information only while the session holds no complete snapshot', async () => {
    Object.assign(answers, {
      get_pc_os: () => 'Debian GNU/Linux 12 (6.1.0-28-amd64)',
      get_pc_cpu_memory: () => ['Test CPU', '16 GB'],
      get_pc_public_ip: () => '203.0.113.7',
      get_pc_dns: () => '192.0.2.53',
      get_active_network_info: () => NETWORK,
    });
    await show(<HomePage />);
    expect(calls('get_pc_os')).toHaveLength(1);
    expect(JSON.parse(sessionStorage.getItem('pc_info_session_cache')!)).toEqual({
      os: 'Debian GNU/Linux 12 (6.1.0-28-amd64)', cpu: 'Test CPU', memory: '16 GB', interface_name: 'eth0',
      ip_address: '203.0.113.7', dns_server: '192.0.2.53',
    });
    await act(() => render(null, root));
    await show(<HomePage />);
    expect(calls('get_pc_os')).toHaveLength(1);
  });

  it('runs one health check at a time, animates the score and keeps it for the session', async () => {
    let release!: (value: unknown) => void;
    answers.run_health_check = () => new Promise((resolve) => (release = resolve));
    answers.get_default_latency_sites = () => ({ normal: [{ name: '百度', url: 'n.example', category: '门户' }], live: [] });
    await show(<HomePage />);
    expect(text('.home-score-status')).toBe('等待检测');
    const button = () => root.querySelector('.home-check-button') as HTMLButtonElement;
    expect(button().textContent).toBe('全面体检');
    await act(() => button().click());
    await act(() => button().click());
    await pass();
    expect(calls('run_health_check')).toEqual([['run_health_check', { sites: ['n.example'] }]]);
    expect([text('.home-score-status'), text('.home-score-number'), button().disabled]).toEqual(['检测中...', '--', true]);
    await act(async () => release({ totalScore: 88, networkScore: 10, qualityScore: 50, resourceScore: 28 }));
    await pass(25 * 12);
    expect(text('.home-score-number')).toBe('66');
    await pass(25 * 12);
    expect([text('.home-score-status'), text('.home-score-number'), button().textContent]).toEqual(['良好', '88', '重新检测']);
    expect([...root.querySelectorAll('.home-part-value')].map((e) => e.textContent)).toEqual(['10/10', '50/60', '28/30']);
    await act(() => render(null, root));
    await show(<HomePage />);
    expect(text('.home-score-number')).toBe('88');
  });
});

describe('resource page', () => {
  const snapshot = (ts: number) => ({
    cpu_overall_pct: 20, cpu_per_core_pct: [], memory_total_mb: 1000, memory_used_mb: 500, memory_available_mb: 500,
    swap_total_mb: 0, swap_used_mb: 0, disk_total_gb: 1, disk_used_gb: 1, disk_active_pct: null,
    net_rx_bytes_per_sec: 0, net_tx_bytes_per_sec: 0, cpu_top: [{ name: 'busy', pid: 1, cpu_usage: 12.34, memory_mb: 10 }],
    memory_top: [], gpu: null, timestamp_ms: ts,
  });

  beforeEach(() => {
    Object.assign(answers, {
      start_resource_run: () => null,
      finish_resource_run: () => null,
      get_resource_chart_data: () => [],
      get_resource_snapshot: () => snapshot(Date.now()),
    });
  });

  it('polls at the set interval with the set counts, skipping ticks while a sample is outstanding', async () => {
    localStorage.setItem('resource_settings', '{"refreshInterval":1,"cpuTopCount":3}');
    await show(<ResourcePage />);
    await act(() => (root.querySelector('.page-action') as HTMLButtonElement).click());
    await pass();
    expect(calls('start_resource_run')).toEqual([['start_resource_run', { scene: 'normal' }]]);
    expect(calls('get_resource_snapshot')[0][1]).toEqual({ cpuTopCount: 3, memoryTopCount: 5 });
    expect(text('.page-action')).toBe('停止监控');
    expect(text('.resource-table tbody')).toBe('busy12.3%');
    let release!: (value: unknown) => void;
    answers.get_resource_snapshot = () => new Promise((resolve) => (release = resolve));
    await pass(5000);
    expect(calls('get_resource_snapshot')).toHaveLength(2);
    await act(async () => release(snapshot(Date.now())));
    await pass(1000);
    expect(calls('get_resource_snapshot')).toHaveLength(3);
    await act(() => (root.querySelector('.page-action') as HTMLButtonElement).click());
    expect(calls('finish_resource_run')).toHaveLength(1);
    expect(isBackgroundTaskRunning('resource')).toBe(false);
  });

  it('keeps polling in the background when left, and a new visit starts a new run', async () => {
    await show(<ResourcePage />);
    await act(() => (root.querySelector('.page-action') as HTMLButtonElement).click());
    await pass();
    await act(() => render(null, root));
    const before = calls('get_resource_snapshot').length;
    await pass(4000);
    expect(calls('get_resource_snapshot').length).toBe(before + 2);
    expect(isBackgroundTaskRunning('resource')).toBe(true);
    await show(<ResourcePage />);
    expect(calls('start_resource_run')).toHaveLength(2);
    const restarted = calls('get_resource_snapshot').length;
    await pass(4000);
    // one timer only: the old one was cleared
    expect(calls('get_resource_snapshot').length).toBe(restarted + 2);
  });

  it('a stop while a reopened page is still opening its run starts no timer', async () => {
    registerBackgroundTask('resource');
    let release!: (value: unknown) => void;
    answers.start_resource_run = () => new Promise((resolve) => (release = resolve));
    await show(<ResourcePage />);
    await act(() => (root.querySelector('.page-action.stop') as HTMLButtonElement).click());
    await act(async () => release(null));
    await pass(5000);
    expect(calls('get_resource_snapshot')).toHaveLength(0);
    expect(isBackgroundTaskRunning('resource')).toBe(false);
    expect(text('.page-action')).toBe('开始监控');
  });

  it('stops when left without the background option', async () => {
    await show(<ResourcePage />);
    await act(() => (root.querySelector('.page-action') as HTMLButtonElement).click());
    await pass();
    const box = root.querySelector('.run-background input') as HTMLInputElement;
    await act(() => box.click());
    await act(() => render(null, root));
    const before = calls('get_resource_snapshot').length;
    await pass(6000);
    expect(calls('get_resource_snapshot').length).toBe(before);
    expect(isBackgroundTaskRunning('resource')).toBe(false);
  });
});

describe('optical page', () => {
  it('sends the detected address without a port and files a report', async () => {
    answers.get_pc_public_ip = () => '203.0.113.7';
    answers.get_optical_quality_result = () => ({ downrate: '1000', uprate: '100', attenuationStatus: '正常', rxpower: '-18' });
    await show(<OpticalPage />);
    expect(text('.optical-address-value')).toBe('203.0.113.7');
    expect(root.querySelector('.optical-manual')).toBeNull();
    await act(() => (root.querySelector('.page-action') as HTMLButtonElement).click());
    await pass();
    expect(calls('get_optical_quality_result')).toEqual([['get_optical_quality_result', { publicIp: '203.0.113.7', port: '' }]]);
    expect(text('.optical-value')).toBe('-18');
    const history = JSON.parse(localStorage.getItem('ai_report_history')!);
    expect(history[0]).toMatchObject({ type: '光网诊断', status: '已完成',
      summary: '公网 203.0.113.7 · 下行 1000 Mbps · 上行 100 Mbps · 光衰评估 正常' });
    expect(localStorage.getItem(`report_html_${history[0].id}`)).toContain('光网诊断报告');
    expect(JSON.parse(localStorage.getItem('pathlyra_result_cache:optical')!).data.state).toBe('done');
    expect(isBackgroundTaskRunning('optical')).toBe(false);
  });

  it.each([
    ['a captive portal page', () => '<html>portal</html>'],
    ['N/A', () => 'N/A'],
    ['a failed lookup', () => Promise.reject('boom')],
    ['no answer in 10 s', () => new Promise(() => {})],
  ])('falls back to the typed address after %s', async (_, lookup) => {
    answers.get_pc_public_ip = lookup;
    answers.get_optical_quality_result = () => Promise.reject('未能查询到此IP的光口质态信息');
    await show(<OpticalPage />);
    await pass(10_000);
    expect(text('.optical-failed')).toBe('探测失败');
    await act(() => (root.querySelector('.page-action') as HTMLButtonElement).click());
    expect(text('.optical-error')).toBe('请先探测或手动填写私网 IP');
    expect(calls('get_optical_quality_result')).toHaveLength(0);
    const type = async (name: string, value: string) => {
      const input = root.querySelector(`input[name="${name}"]`) as HTMLInputElement;
      input.value = value;
      await act(() => {
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    };
    await type('manualIp', ' 198.51.100.2 ');
    await type('manualPort', ' 8080 ');
    await act(() => (root.querySelector('.page-action') as HTMLButtonElement).click());
    await pass();
    expect(calls('get_optical_quality_result')).toEqual([['get_optical_quality_result', { publicIp: '198.51.100.2', port: '8080' }]]);
    expect(text('.optical-error')).toBe('未能查询到此IP的光口质态信息');
    expect(localStorage.getItem('ai_report_history')).toBeNull();
  });
});
