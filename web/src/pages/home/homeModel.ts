// What the home page computes from the core's answers: the grade of a health score, the interface label,
// the status line, the Wi-Fi bars, the score animation and the device snapshot kept for the session.
import type { ActiveNetworkInfo, NetworkInterfaceInfo } from '../../commands';
import { SCENE_LABELS, type Scene } from '../../stores/scene';
import { readJson, writeJson } from '../../stores/storage';
import { enabledSites, readLatencySettings } from '../../stores/testSettings';

export const LOADING = '加载中...';
export const NOT_AVAILABLE = 'N/A';
export const UNKNOWN_INTERFACE = '未知接口';
export const PC_INFO_KEY = 'pc_info_session_cache';
export const HEALTH_CHECK_KEY = 'health_check_cache';
export const HEALTH_FAILED_TEXT = '体检失败，请重试。';
export const NETWORK_POLL_MS = 3000;

export interface HealthGrade {
  label: string;
  number: string;
  dot: string;
}

export function healthGrade(total: number): HealthGrade {
  if (total >= 90) return { label: '优秀', number: '#6EE7B7', dot: '#22C55E' };
  if (total >= 70) return { label: '良好', number: '#ffffff', dot: '#60A5FA' };
  if (total >= 50) return { label: '一般', number: '#FDE68A', dot: '#FBBF24' };
  return { label: '较差', number: '#FCA5A5', dot: '#F87171' };
}

export const SCORE_STEPS = 24;
export const SCORE_STEP_MS = 25;

// Eases out: fast at first, settling on the total at the last step.
export function animatedScore(total: number, step: number): number {
  const t = Math.min(Math.max(step, 0), SCORE_STEPS) / SCORE_STEPS;
  return Math.round(total * (1 - (1 - t) ** 2));
}

function isUnnamed(name: string): boolean {
  return name === '' || name === UNKNOWN_INTERFACE;
}

export function interfaceLabel(network: ActiveNetworkInfo): string {
  const name = (network.activeInterfaceName ?? '').trim();
  if (isUnnamed(name)) return '未联网';
  return network.dualConnected ? `${name}（双连接）` : name;
}

export function shownInterface(network: ActiveNetworkInfo | null): NetworkInterfaceInfo | undefined {
  const list = network?.interfaces ?? [];
  const name = (network?.activeInterfaceName ?? '').trim();
  return list.find((item) => item.name === name) ?? list.find((item) => item.isDefaultRoute) ?? list[0];
}

// "2.5 Gbps", "1 Gbps", "100 Mbps"; nothing for a missing or zero speed.
export function linkSpeedText(mbps: number | null | undefined): string | undefined {
  if (mbps == null || !Number.isFinite(mbps) || mbps === 0) return undefined;
  if (mbps >= 1000) return `${mbps % 1000 === 0 ? mbps / 1000 : (mbps / 1000).toFixed(1)} Gbps`;
  return `${mbps} Mbps`;
}

export function signalLevel(quality: number | null | undefined): number {
  if (quality == null || !Number.isFinite(quality)) return 0;
  if (quality >= 80) return 4;
  if (quality >= 60) return 3;
  if (quality >= 40) return 2;
  return 1;
}

// The quality the bars show, or nothing when they are not shown.
export function signalBarsQuality(network: ActiveNetworkInfo | null): number | undefined {
  if (network?.activeInterfaceType !== 'wifi') return undefined;
  const quality = shownInterface(network)?.signalQualityPct;
  return quality == null ? undefined : quality;
}

export function statusText(scene: Scene, network: ActiveNetworkInfo | null): string {
  let text = SCENE_LABELS[scene];
  if (!network) return `${text} · 检测网络中`;
  const name = (network.activeInterfaceName ?? '').trim();
  if (isUnnamed(name)) text += ' · 未联网';
  else if (network.dualConnected) text += ` · 双连接（当前走 ${name}）`;
  else if (network.activeInterfaceType === 'wifi') text += ' · Wi-Fi 连接';
  else if (network.activeInterfaceType === 'ethernet') text += ' · 有线连接';
  else text += ` · ${network.accessLabel}`;
  if (signalBarsQuality(network) !== undefined) return text;
  const shown = shownInterface(network);
  if (!shown) return text;
  if (network.activeInterfaceType === 'wifi' && shown.signalRestricted) return `${text} · 信号需权限`;
  const speed = network.activeInterfaceType === 'ethernet' ? linkSpeedText(shown.linkSpeedMbps) : undefined;
  return speed ? `${text} · 链路 ${speed}` : text;
}

export interface PcInfoSnapshot {
  os: string;
  cpu: string;
  memory: string;
  interface_name: string;
  ip_address: string;
  dns_server: string;
}

export const PC_INFO_FIELDS: (keyof PcInfoSnapshot)[] = ['os', 'cpu', 'memory', 'interface_name', 'ip_address', 'dns_server'];

export function loadingSnapshot(): PcInfoSnapshot {
  return { os: LOADING, cpu: LOADING, memory: LOADING, interface_name: LOADING, ip_address: LOADING, dns_server: LOADING };
}

// The session's snapshot; anything unreadable counts as not loaded yet.
export function readPcInfo(): PcInfoSnapshot {
  const stored = readJson(PC_INFO_KEY, 'session');
  const snapshot = loadingSnapshot();
  if (!stored || typeof stored !== 'object') return snapshot;
  for (const field of PC_INFO_FIELDS) {
    const value = (stored as Record<string, unknown>)[field];
    if (typeof value === 'string') snapshot[field] = value;
  }
  return snapshot;
}

export function isComplete(snapshot: PcInfoSnapshot): boolean {
  return PC_INFO_FIELDS.every((field) => snapshot[field] !== LOADING && snapshot[field] !== NOT_AVAILABLE);
}

// Only a complete snapshot is kept, so a later opening asks again for what failed.
export function keepPcInfo(snapshot: PcInfoSnapshot): void {
  if (isComplete(snapshot)) writeJson(PC_INFO_KEY, snapshot, 'session');
}

// The hosts of the health check: the enabled sites of the scene in the latency settings, or the
// deployment's default sites when none are stored; an empty list lets the core probe its own site.
export async function readLatencySiteHosts(scene: Scene): Promise<string[]> {
  return enabledSites(await readLatencySettings(), scene).map((site) => site.url);
}
