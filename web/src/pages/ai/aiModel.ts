// What the AI page shows of a diagnosis: the stages of its progress line, the data summary's digest and
// tiles, the report's labels, and the time window of the picker. The summary and the report come from the
// core and the model, so every field is read as possibly absent.
import type { AiSession, DataSummary, DiagnosisReport } from '../../commands';

export type SessionStatus = AiSession['status'];

// A record as a stored JSON text may hold it: any member missing, as in a text an older version stored.
export type Stored<T> = T extends (infer U)[] ? Stored<U>[] : T extends object ? { [K in keyof T]?: Stored<T[K]> } : T;
export type StoredSummary = Stored<DataSummary>;
export type StoredReport = Stored<DiagnosisReport>;
export type StoredFinding = NonNullable<StoredReport['findings']>[number];
export type StoredRecommendation = NonNullable<StoredReport['recommendations']>[number];
export type StageKey = 'summarizing' | 'analyzing' | 'completed';
export type StageState = 'done' | 'active' | 'pending' | 'failed';

export const STAGES: { key: StageKey; label: string; statuses: string[] }[] = [
  { key: 'summarizing', label: '数据汇总', statuses: ['summarizing'] },
  { key: 'analyzing', label: 'AI 分析', statuses: ['planning', 'executing', 'analyzing'] },
  { key: 'completed', label: '诊断报告', statuses: ['completed'] },
];

const stageIndex = (key: StageKey) => STAGES.findIndex((s) => s.key === key);

// The stage a session status makes current, or undefined (nothing started, or failed).
export function currentStage(status: string | null): StageKey | undefined {
  return STAGES.find((s) => status !== null && s.statuses.includes(status))?.key;
}

// A failed run is drawn at the stage it had reached: the stages before it done, it failed, the rest pending.
export function stageState(key: StageKey, status: string | null, failedStage?: StageKey): StageState {
  if (status === 'completed') return 'done';
  const i = stageIndex(key);
  if (status === 'failed') {
    if (!failedStage) return 'pending';
    const f = stageIndex(failedStage);
    return i < f ? 'done' : i === f ? 'failed' : 'pending';
  }
  const current = currentStage(status);
  if (!current) return 'pending';
  const c = stageIndex(current);
  return i < c ? 'done' : i === c ? 'active' : 'pending';
}

// The connector after stage i: green when the next stage is under way or done, fading from blue when
// stage i is the active one, else grey.
export function connectorState(states: StageState[], i: number): 'done' | 'leaving' | 'idle' {
  if (states[i + 1] !== 'pending') return 'done';
  if (states[i] === 'active') return 'leaving';
  return 'idle';
}

const isFigure = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const num = (value: unknown): number => (isFigure(value) ? value : 0);
const text = (value: unknown): string => (value === undefined || value === null ? '' : String(value));
export const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

type LatencyFigures = { avgMs?: number | null; packetLossPct?: number | null; sampleCount?: number | null };

// Latency figures count only rows with an answer: where no request was answered they are null.
export const latencyMeasured = (latency: LatencyFigures | null | undefined): boolean => isFigure(latency?.avgMs);

// Loss is known once a request went out, so a line that lost every request shows 100 % even though it has
// no latency; a summary of sites to which nothing was sent has none.
export const lossMeasured = (latency: LatencyFigures | null | undefined): boolean => {
  const samples = latency?.sampleCount;
  return isFigure(latency?.packetLossPct) && !(typeof samples === 'number' && samples <= 0);
};

// Whether the summary has latency data to show: a figure of latency or of loss.
export const hasLatencyData = (latency: LatencyFigures | null | undefined): boolean =>
  latencyMeasured(latency) || lossMeasured(latency);

// A figure as text with its unit, or "--" where the summary does not know it.
export const figureText = (value: unknown, digits: number, unit: string): string =>
  (isFigure(value) ? `${value.toFixed(digits)}${unit}` : '--');
export const lossText = (latency: LatencyFigures | null | undefined, digits: number, unit: string): string =>
  figureText(lossMeasured(latency) ? latency?.packetLossPct : null, digits, unit);

// The sites the window could not measure at all, by name.
export const unmeasuredSiteNames = (latency: { unmeasuredSites?: unknown } | null | undefined): string[] =>
  list<{ site?: unknown }>(latency?.unmeasuredSites).map((entry) => text(entry?.site)).filter(Boolean);

function metrics(summary: StoredSummary) {
  const m = summary.metricsSummary ?? {};
  return { latency: m.latency ?? null, speed: m.speed ?? null, resource: m.resource ?? null, live: m.live ?? null };
}

// The one line under "数据汇总" once the summary is in.
export function summaryDigest(summary: StoredSummary): string {
  const { latency, speed, resource, live } = metrics(summary);
  const parts = [`近 ${text(summary.timeRange?.durationHuman)}`];
  if (summary.scene === 'live') {
    if (live && num(live.snapshotsCount) > 0) {
      parts.push(`检测到 ${num(live.streamCountMax)} 路推流`);
      const stutters = list(live.stutterEvents).length;
      parts.push(stutters > 0 ? `${stutters} 次卡顿` : '未检测到卡顿');
      if (num(live.avgTotalBitrateKbps) > 0) parts.push(`均值码率 ${Math.round(num(live.avgTotalBitrateKbps))} kbps`);
    } else {
      parts.push('暂未检测到直播流量');
    }
    if (latencyMeasured(latency)) parts.push(`延迟均值 ${num(latency?.avgMs).toFixed(0)} ms`);
    if (speed) parts.push(`下行 ${num(speed.downloadMbps?.avg).toFixed(0)} Mbps`);
  } else {
    if (latencyMeasured(latency)) parts.push(`延迟均值 ${num(latency?.avgMs).toFixed(0)} ms`);
    if (lossMeasured(latency) && num(latency?.packetLossPct) > 0) parts.push(`丢包 ${num(latency?.packetLossPct).toFixed(1)}%`);
    if (speed) parts.push(`下行 ${num(speed.downloadMbps?.avg).toFixed(0)} Mbps`);
  }
  const unmeasured = unmeasuredSiteNames(latency).length;
  if (unmeasured > 0) parts.push(`${unmeasured} 个站点无法测量`);
  if (resource) parts.push(`CPU ${num(resource.cpuAvgPct).toFixed(0)}%`);
  if (!latency && !speed && !resource && !live) parts.push('暂无历史数据');
  const anomalies = list(summary.anomalies).length;
  if (anomalies > 0) parts.push(`${anomalies} 个异常`);
  return parts.join(' · ');
}

// The label/value tiles the summary card unfolds.
export function summaryTiles(summary: StoredSummary): [string, string][] {
  const env = summary.environment ?? {};
  const dns = list<string>(env.dnsServers);
  const tiles: [string, string][] = [
    ['系统', text(env.os)],
    ['网络接口', text(env.networkInterface)],
    ['公网 IP', text(env.publicIp)],
    ['DNS', dns.length ? dns.join(', ') : '未知'],
  ];
  const { latency, speed, resource, live } = metrics(summary);
  if (latency && hasLatencyData(latency)) {
    tiles.push(['平均时延', figureText(latency.avgMs, 1, ' ms')], ['丢包率', lossText(latency, 1, '%')]);
  }
  const unmeasured = unmeasuredSiteNames(latency);
  if (unmeasured.length) tiles.push(['无法测量站点', unmeasured.join(', ')]);
  if (speed) {
    tiles.push(['平均下行', `${num(speed.downloadMbps?.avg).toFixed(1)} Mbps`], ['平均上行', `${num(speed.uploadMbps?.avg).toFixed(1)} Mbps`]);
  }
  if (resource) tiles.push(['CPU 均值', `${num(resource.cpuAvgPct).toFixed(0)}%`], ['内存均值', `${num(resource.memoryAvgPct).toFixed(0)}%`]);
  if (live) tiles.push(['推流快照', `${num(live.snapshotsCount)} 条`], ['检测到流', `${num(live.streamCountMax)} 路`]);
  return tiles;
}

export const SEVERITY_LABELS: Record<string, string> = { critical: '严重', high: '高', medium: '中', low: '低' };
export const PRIORITY_LABELS: Record<string, string> = { high: '高优先', medium: '中优先', low: '低优先' };
export const DIFFICULTY_LABELS: Record<string, string> = { easy: '简单', medium: '中等', hard: '复杂' };

// On screen an unknown severity or priority looks like "low"; an unknown difficulty is shown as it is.
export const severityKey = (value: unknown) => (text(value) in SEVERITY_LABELS ? text(value) : 'low');
export const priorityKey = (value: unknown) => (text(value) in PRIORITY_LABELS ? text(value) : 'low');
export const difficultyLabel = (value: unknown) => DIFFICULTY_LABELS[text(value)] ?? text(value);

// The time window of the picker.
export interface TimeWindow {
  startMs: number;
  endMs: number;
}

export const HOUR_MS = 3_600_000;
export const LONG_WINDOW_MS = 259_200_000;
export const PRESETS: { label: string; span: number }[] = [
  { label: '最近1小时', span: HOUR_MS },
  { label: '最近6小时', span: 21_600_000 },
  { label: '最近24小时', span: 86_400_000 },
];

export const lastWindow = (span: number, now = Date.now()): TimeWindow => ({ startMs: now - span, endMs: now });

export function matchingPreset(window: TimeWindow): number | undefined {
  const length = window.endMs - window.startMs;
  const found = PRESETS.find((p) => Math.abs(length - p.span) < 60_000);
  return found?.span;
}

export const isLongWindow = (window: TimeWindow) => window.endMs - window.startMs > LONG_WINDOW_MS;

const pad = (n: number) => String(n).padStart(2, '0');

// The local date-time field's text (minute precision).
export function toFieldText(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// A field's text as local epoch ms, or undefined when it does not parse.
export function fromFieldText(value: string): number | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(value);
  if (!match) return undefined;
  const [, y, mo, d, h, mi] = match.map(Number);
  const date = new Date(y, mo - 1, d, h, mi);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d || date.getHours() !== h) return undefined;
  return date.getTime();
}

// The custom window the editor's two fields give, or undefined when it cannot be confirmed.
export function customWindow(start: string, end: string): TimeWindow | undefined {
  const startMs = fromFieldText(start);
  const endMs = fromFieldText(end);
  if (startMs === undefined || endMs === undefined || startMs >= endMs) return undefined;
  return { startMs, endMs };
}

const shortStamp = (ms: number) =>
  new Date(ms).toLocaleString('zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hour12: false });

export const windowText = (window: TimeWindow) => `${shortStamp(window.startMs)} 至 ${shortStamp(window.endMs)}`;
