// What the fast trace view and its report show, computed from the hops alone.
import type { TraceHop } from '../../commands';
import { loadFailureLine } from '../../lib/failureText';

// The default targets are the deployment's (get_default_route_targets); with none and an empty field the
// start says which setting names it.
export const NO_FAST_TARGET_TEXT = '未指定追踪目标：请输入目标地址，或在 pathlyra.json 的 routeTraceTargetHosts 中设置“百度”';
export const NO_DEFAULT_TARGET_PLACEHOLDER = '请输入目标地址';
export const DEFAULT_MAX_HOPS = 30;
export const DEFAULT_FAST_TIMEOUT_MS = 1200;

// Without the stored route settings the page runs on the defaults above, which staff should know.
export const ROUTE_SETTINGS_FAILED_REASON = '未能从程序读出已保存的设置，当前按默认值追踪';
export const routeSettingsFailureText = (error: unknown) =>
  loadFailureLine('路由追踪设置', error, ROUTE_SETTINGS_FAILED_REASON);

export interface TraceRun {
  target: string;
  traceState: 'idle' | 'testing' | 'done';
  hops: TraceHop[];
  errorMsg: string;
  reached: boolean;
  canceled: boolean;
  // The core's line when the history could not keep the trace.
  notSaved?: string;
}

export function okAverage(hops: readonly TraceHop[]): number | undefined {
  const ok = hops.filter((h) => h.status === 'ok');
  if (!ok.length) return undefined;
  return ok.reduce((sum, h) => sum + h.avg_ms, 0) / ok.length;
}

export function averageText(hops: readonly TraceHop[], digits = 2): string {
  const average = okAverage(hops);
  return average === undefined ? '--' : average.toFixed(digits);
}

export function timeoutCount(hops: readonly TraceHop[]): number {
  return hops.filter((h) => h.status !== 'ok').length;
}

export function resultText(run: Pick<TraceRun, 'canceled' | 'reached' | 'traceState'>): string {
  if (run.canceled) return '已取消';
  if (run.reached) return '已到达';
  if (run.traceState === 'testing') return '追踪中';
  return '未到达';
}

export function progressPercent(hopCount: number, maxHops: number): number {
  return Math.min(100, maxHops > 0 ? (hopCount / maxHops) * 100 : 0);
}

export function sampleText(hop: TraceHop, k: number): string {
  const value = hop.rtt_samples_ms?.[k];
  return typeof value === 'number' && value > 0 ? `${value.toFixed(2)} ms` : '*';
}

export function averageCell(hop: TraceHop): string {
  return hop.avg_ms > 0 ? `${hop.avg_ms.toFixed(2)} ms` : '--';
}

// A hop of the same number replaces the one held; the list stays ordered by hop number.
export function mergeHop(hops: readonly TraceHop[], hop: TraceHop): TraceHop[] {
  const at = hops.findIndex((h) => h.hop === hop.hop);
  if (at >= 0) return hops.map((h, i) => (i === at ? hop : h));
  return [...hops, hop].sort((a, b) => a.hop - b.hop);
}
