// The live page's pure parts: what it keeps in storage, the per-stream history, which streams are shown,
// the start button's hint, the texts of the preset tiles and the trend chart's geometry.
import type { AutoCaptureDevice, LiveSnapshot, LiveStreamRow, LiveTargetResult, PlatformPreset, PresetStatus } from '../../commands';
import { thousandsAxisLabel } from '../../lib/chart';
import { readJson, writeJson } from '../../stores/storage';

export const TARGETS_KEY = 'live_targets_v2';
export const ENABLED_PRESETS_KEY = 'live_enabled_presets_v1';
export const CUSTOM_ENABLED_KEY = 'live_custom_enabled_v1';
export const BG_CACHE_KEY = 'live_bg_cache';
export const DEFAULT_PRESETS = ['rtmp_generic'];
export const REFRESH_INTERVALS = [1, 2, 5, 10, 30];
export const HISTORY_LENGTH = 120;
export const PRESET_STATUS_INTERVAL_MS = 5000;
export const PRESET_STATUS_AFTER_TOGGLE_MS = 150;

// The calls whose failure has no place of its own on the page, named as the call line names them.
export const CALL_PRESET_STATUS = '读取预设状态';
export const CALL_DEVICES = '列举网卡';
export const CALL_AUTO_DEVICE = '读取默认网卡';
export const CALL_ADD_TARGET = '添加监控目标';
export const CALL_REMOVE_TARGET = '移除监控目标';
export const CALL_SNAPSHOT = '读取监控状态';
export const CALL_STOP = '停止监控';

// "<call>失败：<the core's text>".
export function callFailureLine(action: string, error: string): string {
  return `${action}失败：${error}`;
}

export type Metric = 'bitrate' | 'stability' | 'rtt' | 'jitter';
export type StreamHistory = Record<Metric, number[]>;
export type HistoryMap = Record<string, StreamHistory>;

export const METRICS: Metric[] = ['bitrate', 'stability', 'rtt', 'jitter'];
export const METRIC_BUTTONS: Record<Metric, string> = { bitrate: '码率', stability: '稳定性', rtt: 'RTT', jitter: '抖动' };
export const METRIC_AXIS: Record<Metric, string> = {
  bitrate: '码率 (Kbps)',
  stability: '稳定性 (%)',
  rtt: 'RTT (ms)',
  jitter: '抖动 (ms)',
};
export const SERIES_COLOURS = ['#2563EB', '#F97316', '#10B981', '#8B5CF6', '#EF4444', '#0EA5E9', '#F59E0B', '#EC4899'];

// ---- stored choices ----

function isTarget(value: unknown): value is LiveTargetResult {
  if (!value || typeof value !== 'object') return false;
  const t = value as Partial<LiveTargetResult>;
  return typeof t.input === 'string' && Array.isArray(t.ips) && t.ips.every((ip) => typeof ip === 'string');
}

export function readTargets(): LiveTargetResult[] {
  const stored = readJson(TARGETS_KEY);
  return Array.isArray(stored) && stored.every(isTarget) ? stored : [];
}

export function readCustomEnabled(targets: LiveTargetResult[]): boolean {
  const stored = readJson(CUSTOM_ENABLED_KEY);
  return typeof stored === 'boolean' ? stored : targets.length > 0;
}

export function readEnabledPresets(): string[] {
  const stored = readJson(ENABLED_PRESETS_KEY);
  return Array.isArray(stored) && stored.every((id) => typeof id === 'string') ? stored : [...DEFAULT_PRESETS];
}

export function storeTargets(targets: LiveTargetResult[]): void {
  writeJson(TARGETS_KEY, targets);
}
export function storeEnabledPresets(ids: string[]): void {
  writeJson(ENABLED_PRESETS_KEY, ids);
}
export function storeCustomEnabled(on: boolean): void {
  writeJson(CUSTOM_ENABLED_KEY, on);
}

// The core refuses a whole list for one unknown id, so stored ids the core no longer offers (a preset
// removed in a later version, a damaged entry) are dropped before the list is sent; duplicates go too.
export function knownPresetIds(stored: readonly string[], presets: readonly Pick<PlatformPreset, 'id'>[]): string[] {
  const known = new Set(presets.map((p) => p.id));
  return stored.filter((id, i) => known.has(id) && stored.indexOf(id) === i);
}

export function toggledPreset(enabled: readonly string[], id: string): string[] {
  return enabled.includes(id) ? enabled.filter((x) => x !== id) : [...enabled, id];
}

export function withTarget(targets: LiveTargetResult[], added: LiveTargetResult): LiveTargetResult[] {
  return targets.some((t) => t.input === added.input) ? targets : [...targets, added];
}

export function targetChipAddresses(ips: readonly string[]): string {
  return `(${ips.slice(0, 2).join(', ')}${ips.length > 2 ? '…' : ''})`;
}

// ---- streams and their history ----

export function streamKey(row: Pick<LiveStreamRow, 'ip' | 'port'>): string {
  return `${row.ip}:${row.port}`;
}

export function isSignificant(row: Pick<LiveStreamRow, 'totalBytes' | 'bitrateKbps'>): boolean {
  return row.totalBytes >= 1_048_576 || row.bitrateKbps >= 300;
}

export function shownStreams(snapshot: LiveSnapshot | undefined, showAll: boolean): { shown: LiveStreamRow[]; hidden: number } {
  const streams = snapshot?.streams ?? [];
  const shown = showAll ? streams : streams.filter(isSignificant);
  return { shown, hidden: streams.length - shown.length };
}

function metricValue(row: LiveStreamRow, metric: Metric): number {
  const value =
    metric === 'bitrate' ? row.bitrateKbps : metric === 'stability' ? row.stabilityPct : metric === 'rtt' ? row.rttMs : row.jitterMs;
  return typeof value === 'number' ? value : 0;
}

const capped = (list: number[], value: number) => [...list, value].slice(-HISTORY_LENGTH);

// Every stream of the snapshot, shown or not, adds one value to each of its four lists.
export function appendHistory(history: HistoryMap, streams: readonly LiveStreamRow[]): HistoryMap {
  const next: HistoryMap = { ...history };
  for (const row of streams) {
    const key = streamKey(row);
    const lists = next[key] ?? { bitrate: [], stability: [], rtt: [], jitter: [] };
    next[key] = {
      bitrate: capped(lists.bitrate, metricValue(row, 'bitrate')),
      stability: capped(lists.stability, metricValue(row, 'stability')),
      rtt: capped(lists.rtt, metricValue(row, 'rtt')),
      jitter: capped(lists.jitter, metricValue(row, 'jitter')),
    };
  }
  return next;
}

// The history as the cache holds it; a list that is missing or not a list of numbers comes back empty.
export function historyFromCache(value: unknown): HistoryMap {
  const history: HistoryMap = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return history;
  for (const [key, entry] of Object.entries(value as Record<string, unknown>)) {
    const lists = (entry && typeof entry === 'object' ? entry : {}) as Record<string, unknown>;
    const list = (m: Metric) => {
      const l = lists[m];
      return Array.isArray(l) && l.every((v) => typeof v === 'number') ? (l as number[]).slice(-HISTORY_LENGTH) : [];
    };
    history[key] = { bitrate: list('bitrate'), stability: list('stability'), rtt: list('rtt'), jitter: list('jitter') };
  }
  return history;
}

export function withoutTargetHistory(history: HistoryMap, input: string): HistoryMap {
  const prefix = `${input}:`;
  return Object.fromEntries(Object.entries(history).filter(([key]) => !key.startsWith(prefix)));
}

export function historyPointCount(history: HistoryMap): string {
  const lengths = Object.values(history).map((h) => h.bitrate.length);
  return lengths.length === 0 ? '--' : String(Math.max(...lengths));
}

export function captureErrorOf(status: string): string {
  return status.startsWith('error:') ? status.slice('error:'.length).trim() : '';
}

// The capture's own lost packets, told apart from the line's loss; empty while there are none.
export function captureDropLine(snapshot: LiveSnapshot | undefined): string {
  const dropped = snapshot?.droppedPackets ?? 0;
  if (dropped <= 0) return '';
  return `本机抓包丢弃 ${dropped.toLocaleString()} 个包（本机来不及处理，不是线路丢包），相关时段的丢包率显示为 --`;
}

export function captureStatusView(status: string): { text: string; tone: 'green' | 'grey' | 'red' } {
  if (status === 'running') return { text: '采集中', tone: 'green' };
  if (status === 'stopped') return { text: '已停止', tone: 'grey' };
  return { text: status, tone: 'red' };
}

// ---- controls ----

export interface StartState {
  capturing: boolean;
  npcapMissing: boolean;
  hasDevice: boolean;
  enabledPresetCount: number;
  customInUse: boolean;
}

// Why the start button is disabled, or undefined when it may be pressed.
export function startHint(s: StartState): string | undefined {
  if (s.capturing) return undefined;
  if (s.npcapMissing) return '请先安装 Npcap';
  if (!s.hasDevice) return '未检测到可用网卡，请手动选择一个网卡';
  if (s.enabledPresetCount === 0 && !s.customInUse) return '请至少勾选一个平台预设，或在自定义中添加一个目标';
  return undefined;
}

export type Tone = 'green' | 'amber' | 'grey';

export function presetStatusLine(
  preset: Pick<PlatformPreset, 'id' | 'kind' | 'bpfClause'>,
  enabled: boolean,
  status: Pick<PresetStatus, 'matchedProcessCount' | 'discoveredIpCount' | 'discoveredUdpPortCount'> | undefined,
): { text: string; tone: Tone } {
  if (!enabled) return { text: '未启用', tone: 'grey' };
  if (preset.kind !== 'process') return { text: preset.bpfClause || 'BPF', tone: 'green' };
  const matched = status?.matchedProcessCount ?? 0;
  if (matched === 0) return { text: '未检测到进程', tone: 'amber' };
  return {
    text: `${matched} process / ${status?.discoveredIpCount ?? 0} IP / ${status?.discoveredUdpPortCount ?? 0} UDP`,
    tone: 'green',
  };
}

export function customStatusLine(on: boolean, targetCount: number): { text: string; tone: Tone } {
  if (!on) return { text: '未启用', tone: 'grey' };
  return targetCount > 0 ? { text: `已添加 · ${targetCount} 个目标`, tone: 'green' } : { text: '请在下方添加目标', tone: 'amber' };
}

export function autoDeviceLabel(auto: Pick<AutoCaptureDevice, 'displayLabel' | 'matchedDefaultRoute'> | undefined): string {
  if (!auto) return '自动选择网卡';
  return `自动（${auto.displayLabel}${auto.matchedDefaultRoute ? '' : ' ⚠'}）`;
}

// ---- the trend chart ----

export const CHART = { width: 800, height: 180, top: 16, right: 16, bottom: 28, left: 52 };

export interface YAxis {
  min: number;
  max: number;
  ticks: number[];
}

function niceStep(raw: number): number {
  if (!(raw > 0) || !Number.isFinite(raw)) return 1;
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const k of [1, 2, 5, 10]) if (k * power >= raw * (1 - 1e-12)) return k * power;
  return 10 * power;
}

export function yAxis(values: readonly number[]): YAxis {
  const finite = values.filter(Number.isFinite);
  if (finite.length === 0) return { min: 0, max: 10, ticks: [0, 2.5, 5, 7.5, 10] };
  const a = Math.min(...finite);
  const b = Math.max(...finite);
  const span = b > a ? (b - a) * 1.2 : Math.max(Math.abs(b) * 0.1, 1);
  const centre = (a + b) / 2;
  const step = niceStep(span / 4);
  // Every metric of a stream is at least 0: an axis below it would only repeat the "0" label.
  const min = Math.max(Math.floor((centre - span / 2) / step) * step, a >= 0 ? 0 : -Infinity);
  const max = Math.ceil((centre + span / 2) / step) * step;
  const ticks: number[] = [];
  // Counted rather than summed, so that rounding never adds or loses the last tick.
  const count = Math.round((max - min) / step);
  for (let i = 0; i <= count; i++) ticks.push(Number((min + i * step).toPrecision(12)));
  return { min, max, ticks };
}

export function tickLabel(value: number): string {
  return thousandsAxisLabel(value, 'k');
}

export function plotY(value: number, axis: YAxis): number {
  const share = Math.min(Math.max((value - axis.min) / Math.max(axis.max - axis.min, 1), 0), 1);
  const plotHeight = CHART.height - CHART.top - CHART.bottom;
  return CHART.top + plotHeight * (1 - share);
}

export function plotX(index: number, count: number): number {
  const plotWidth = CHART.width - CHART.left - CHART.right;
  return CHART.left + (count <= 1 ? 0 : (plotWidth * index) / (count - 1));
}

export function gradientId(key: string): string {
  return `live-grad-${key.replace(/[^A-Za-z0-9_-]/g, '-')}`;
}

export function seriesLabel(row: Pick<LiveStreamRow, 'domain' | 'ip'>): string {
  return row.domain ? `${row.domain} (${row.ip})` : row.ip;
}

export interface Series {
  key: string;
  label: string;
  colour: string;
  values: number[];
}

// Streams of one host are told apart by their port in the legend.
export function chartSeries(shown: readonly LiveStreamRow[], history: HistoryMap, metric: Metric): Series[] {
  const perHost = new Map<string, number>();
  for (const row of shown) perHost.set(row.ip, (perHost.get(row.ip) ?? 0) + 1);
  return shown.map((row, i) => {
    const key = streamKey(row);
    const label = (perHost.get(row.ip) ?? 0) > 1 ? `${seriesLabel(row)} 端口 ${row.port}` : seriesLabel(row);
    return { key, label, colour: SERIES_COLOURS[i % SERIES_COLOURS.length], values: history[key]?.[metric] ?? [] };
  });
}

export function totalBitrate(shown: readonly LiveStreamRow[]): number {
  return shown.reduce((sum, row) => sum + row.bitrateKbps, 0);
}
