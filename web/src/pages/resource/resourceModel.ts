// The resource page's settings, tile texts and the chart point a fresh snapshot adds.
import type { ResourceChartPoint, ResourceSnapshot } from '../../commands';
import { readJson } from '../../stores/storage';

export const RESOURCE_SETTINGS_KEY = 'resource_settings';
export const DAY_MS = 86_400_000;

export interface ResourceSettings {
  cpuTopCount: number;
  memoryTopCount: number;
  refreshInterval: number;
}

export const RESOURCE_DEFAULTS: ResourceSettings = { cpuTopCount: 5, memoryTopCount: 5, refreshInterval: 2 };

// The stored object laid over the defaults member by member.
export function readResourceSettings(): ResourceSettings {
  const stored = readJson(RESOURCE_SETTINGS_KEY);
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return { ...RESOURCE_DEFAULTS };
  return { ...RESOURCE_DEFAULTS, ...(stored as Partial<ResourceSettings>) };
}

// The core takes whole, non-negative counts; a negative or fractional value from the settings form would
// make it refuse every poll.
export function topCount(value: unknown, fallback: number): number {
  const n = Number(value);
  return Number.isFinite(n) ? Math.max(0, Math.round(n)) : fallback;
}

export function pollIntervalMs(settings: ResourceSettings): number {
  const seconds = Number(settings.refreshInterval);
  return Math.max(1, Number.isFinite(seconds) ? seconds : RESOURCE_DEFAULTS.refreshInterval) * 1000;
}

export function memoryPct(snapshot: Pick<ResourceSnapshot, 'memory_used_mb' | 'memory_total_mb'>): number {
  return snapshot.memory_total_mb === 0 ? 0 : (snapshot.memory_used_mb / snapshot.memory_total_mb) * 100;
}

export function chartPointOf(snapshot: ResourceSnapshot): ResourceChartPoint {
  return {
    ts_ms: snapshot.timestamp_ms,
    cpu_pct: snapshot.cpu_overall_pct,
    memory_pct: memoryPct(snapshot),
    disk_active_pct: snapshot.disk_active_pct ?? null,
    gpu_pct: snapshot.gpu?.utilization_pct ?? null,
    net_rx_bps: snapshot.net_rx_bytes_per_sec,
    net_tx_bps: snapshot.net_tx_bytes_per_sec,
    is_anomaly: false,
  };
}

// Adds the point and drops everything of more than a day ago.
export function appendPoint(points: ResourceChartPoint[], point: ResourceChartPoint, now: number): ResourceChartPoint[] {
  return [...points, point].filter((p) => p.ts_ms > now - DAY_MS);
}

export function byteRate(bytesPerSecond: number): string {
  if (!Number.isFinite(bytesPerSecond)) return '--';
  if (bytesPerSecond < 1024) return `${Math.round(bytesPerSecond)} B/s`;
  if (bytesPerSecond < 1_048_576) return `${(bytesPerSecond / 1024).toFixed(1)} KB/s`;
  return `${(bytesPerSecond / 1_048_576).toFixed(1)} MB/s`;
}

export interface TileTexts {
  cpu: string;
  gpu: string;
  mem: string;
  disk: string;
  net: [string, string];
}

export function tileTexts(snapshot: ResourceSnapshot | undefined): TileTexts {
  if (!snapshot) return { cpu: '--', gpu: '--', mem: '--', disk: '--', net: ['↓ --', '↑ --'] };
  const gpu = snapshot.gpu?.utilization_pct;
  return {
    cpu: `${snapshot.cpu_overall_pct.toFixed(1)}%`,
    gpu: gpu == null ? '--' : `${gpu}%`,
    mem: snapshot.memory_total_mb === 0 ? '--' : `${memoryPct(snapshot).toFixed(1)}%`,
    disk: snapshot.disk_active_pct == null ? '--' : `${snapshot.disk_active_pct}%`,
    net: [`↓ ${byteRate(snapshot.net_rx_bytes_per_sec)}`, `↑ ${byteRate(snapshot.net_tx_bytes_per_sec)}`],
  };
}
