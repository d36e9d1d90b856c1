import { afterEach, describe, expect, it, vi } from 'vitest';

const callCommand = vi.fn();
vi.mock('../src/bridge', () => ({ callCommand: (...args: unknown[]) => callCommand(...args) }));
import type { ActiveNetworkInfo, NetworkInterfaceInfo } from '../src/commands';
import {
  PC_INFO_KEY,
  animatedScore,
  healthGrade,
  interfaceLabel,
  keepPcInfo,
  linkSpeedText,
  loadingSnapshot,
  readLatencySiteHosts,
  readPcInfo,
  shownInterface,
  signalBarsQuality,
  signalLevel,
  statusText,
} from '../src/pages/home/homeModel';

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

function nic(name: string, extra: Partial<NetworkInterfaceInfo> = {}): NetworkInterfaceInfo {
  return { name, interfaceType: 'ethernet', ipv4: '10.0.0.2', gateway: '', isDefaultRoute: false, signalRestricted: false, ...extra };
}

function network(extra: Partial<ActiveNetworkInfo>): ActiveNetworkInfo {
  return {
    activeInterfaceName: 'eth0',
    activeInterfaceType: 'ethernet',
    defaultRouteInterfaceName: 'eth0',
    defaultRouteInterfaceType: 'ethernet',
    dualConnected: false,
    accessLabel: '有线',
    interfaces: [],
    ...extra,
  };
}

describe('health grade', () => {
  it.each([
    [100, '优秀', '#6EE7B7', '#22C55E'],
    [90, '优秀', '#6EE7B7', '#22C55E'],
    [89, '良好', '#ffffff', '#60A5FA'],
    [70, '良好', '#ffffff', '#60A5FA'],
    [69, '一般', '#FDE68A', '#FBBF24'],
    [50, '一般', '#FDE68A', '#FBBF24'],
    [49, '较差', '#FCA5A5', '#F87171'],
    [0, '较差', '#FCA5A5', '#F87171'],
  ])('%i is %s', (total, label, number, dot) => expect(healthGrade(total)).toEqual({ label, number, dot }));

  it.each([
    [0, 0],
    [1, 7],
    [12, 60],
    [23, 80],
    [24, 80],
  ])('animates 80 at step %i to %i', (step, shown) => expect(animatedScore(80, step)).toBe(shown));
});

describe('interface label and shown interface', () => {
  it.each([
    [{ activeInterfaceName: '  eth0 ' }, 'eth0'],
    [{ activeInterfaceName: '' }, '未联网'],
    [{ activeInterfaceName: '未知接口' }, '未联网'],
    [{ activeInterfaceName: 'wlp3s0', dualConnected: true }, 'wlp3s0（双连接）'],
  ])('%j reads %s', (extra, label) => expect(interfaceLabel(network(extra))).toBe(label));

  it('takes the entry of the active name, then the default route, then the first', () => {
    const a = nic('a');
    const b = nic('b', { isDefaultRoute: true });
    expect(shownInterface(network({ activeInterfaceName: ' a ', interfaces: [b, a] }))).toBe(a);
    expect(shownInterface(network({ activeInterfaceName: 'x', interfaces: [a, b] }))).toBe(b);
    expect(shownInterface(network({ activeInterfaceName: 'x', interfaces: [a] }))).toBe(a);
    expect(shownInterface(network({ interfaces: [] }))).toBeUndefined();
    expect(shownInterface(null)).toBeUndefined();
  });
});

describe('link speed and signal bars', () => {
  it.each([
    [2500, '2.5 Gbps'],
    [1000, '1 Gbps'],
    [10000, '10 Gbps'],
    [100, '100 Mbps'],
    [0, undefined],
    [null, undefined],
    [NaN, undefined],
  ])('%s Mbps reads %s', (mbps, text) => expect(linkSpeedText(mbps)).toBe(text));

  it.each([
    [100, 4],
    [80, 4],
    [79, 3],
    [60, 3],
    [59, 2],
    [40, 2],
    [39, 1],
    [0, 1],
    [null, 0],
    [NaN, 0],
  ])('quality %s lights %i bars', (quality, level) => expect(signalLevel(quality)).toBe(level));
});

describe('status text', () => {
  const wifi = (extra: Partial<NetworkInterfaceInfo>) => nic('wlp3s0', { interfaceType: 'wifi', ...extra });
  it.each<[string, 'normal' | 'live', ActiveNetworkInfo | null, string]>([
    ['no answer yet', 'normal', null, '普通场景 · 检测网络中'],
    ['no network', 'live', network({ activeInterfaceName: '未知接口', interfaces: [] }), '直播场景 · 未联网'],
    ['wired with a link speed', 'normal', network({ interfaces: [nic('eth0', { linkSpeedMbps: 2500 })] }),
      '普通场景 · 有线连接 · 链路 2.5 Gbps'],
    ['wired without a speed', 'normal', network({ interfaces: [nic('eth0', { linkSpeedMbps: 0 })] }), '普通场景 · 有线连接'],
    ['wi-fi with a quality shows bars, no suffix', 'normal',
      network({ activeInterfaceName: 'wlp3s0', activeInterfaceType: 'wifi', interfaces: [wifi({ signalQualityPct: 70 })] }),
      '普通场景 · Wi-Fi 连接'],
    ['dual, wi-fi restricted without quality', 'live',
      network({ activeInterfaceName: 'wlp3s0', activeInterfaceType: 'wifi', dualConnected: true,
        interfaces: [wifi({ signalRestricted: true, isDefaultRoute: true }), nic('eth0')] }),
      '直播场景 · 双连接（当前走 wlp3s0） · 信号需权限'],
    ['another kind', 'normal', network({ activeInterfaceName: 'wwan0', activeInterfaceType: 'other', accessLabel: '已联网' }),
      '普通场景 · 已联网'],
  ])('%s', (_, scene, info, text) => expect(statusText(scene, info)).toBe(text));

  it('shows the bars only for an active Wi-Fi entry with a quality', () => {
    const info = network({ activeInterfaceName: 'wlp3s0', activeInterfaceType: 'wifi', interfaces: [wifi({ signalQualityPct: 0 })] });
    expect(signalBarsQuality(info)).toBe(0);
    expect(signalBarsQuality({ ...info, activeInterfaceType: 'ethernet' })).toBeUndefined();
    expect(signalBarsQuality({ ...info, interfaces: [wifi({ signalQualityPct: null })] })).toBeUndefined();
  });
});

describe('device snapshot in the session', () => {
  const complete = { os: 'Debian GNU/Linux 12 (6.1.0)', cpu: 'cpu', memory: '8 GB', interface_name: 'eth0',
    ip_address: '203.0.113.7', dns_server: '192.0.2.53' };

  it('keeps only a complete snapshot', () => {
    keepPcInfo({ ...complete, dns_server: 'N/A' });
    expect(sessionStorage.getItem(PC_INFO_KEY)).toBeNull();
    keepPcInfo({ ...complete, cpu: '加载中...' });
    expect(sessionStorage.getItem(PC_INFO_KEY)).toBeNull();
    keepPcInfo(complete);
    expect(readPcInfo()).toEqual(complete);
  });

  it('reads damage as not loaded', () => {
    sessionStorage.setItem(PC_INFO_KEY, '{not json');
    expect(readPcInfo()).toEqual(loadingSnapshot());
    sessionStorage.setItem(PC_INFO_KEY, JSON.stringify({ os: 7, cpu: 'x' }));
    expect(readPcInfo()).toEqual({ ...loadingSnapshot(), cpu: 'x' });
  });
});

describe('health-check sites', () => {
  const settings = {
    sites: {
      normal: [
        { name: 'a', url: 'a.example', category: '', enabled: true },
        { name: 'b', url: 'b.example', category: '', enabled: false },
        { name: 'c', url: 'c.example', category: '', enabled: true },
      ],
      live: [{ name: 'd', url: 'd.example', category: '', enabled: false }],
    },
    params: { requestCount: 20, timeout: 5 },
  };

  // What the core answers for the deployment's default sites.
  const defaults = {
    normal: [{ name: '百度', url: 'n.example', category: '' }],
    live: [{ name: '斗鱼直播', url: 'l.example', category: '' }],
  };

  it.each<[string, string | null, 'normal' | 'live', string[]]>([
    ['enabled sites of the scene in order', JSON.stringify(settings), 'normal', ['a.example', 'c.example']],
    ['every site disabled', JSON.stringify(settings), 'live', []],
    ['no stored settings: the deployment’s defaults', null, 'normal', ['n.example']],
    ['unreadable settings: the deployment’s defaults', '{oops', 'live', ['l.example']],
  ])('%s', async (_, stored, scene, hosts) => {
    callCommand.mockResolvedValue(defaults);
    if (stored !== null) localStorage.setItem('latency_settings', stored);
    expect(await readLatencySiteHosts(scene)).toEqual(hosts);
  });
});
