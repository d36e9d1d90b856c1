// The fast trace's run. A run the operator leaves running in the background keeps its listener, updates its
// cached record and writes its report; an open page follows the record through the "trace" task
// notifications.
import { invoke, type RouteTraceEvent, type TraceHop } from '../../commands';
import { notSavedText } from '../../components/NotSavedNote';
import { createRunController, fileRunReport } from '../../lib/runController';
import { notifyBackgroundTaskUpdate } from '../../stores/backgroundTasks';
import { removeCachedResult, resultCacheKey } from '../../stores/resultCache';
import { mergeHop, type TraceRun } from './traceFigures';
import { buildTraceReportHtml, traceReportSummary } from './traceReport';

export const TRACE_CACHE_KEY = resultCacheKey('trace');
export const TRACE_FAILED_TEXT = '路由追踪失败，请检查网络后重试。';

export const IDLE_RUN: TraceRun = { target: '', traceState: 'idle', hops: [], errorMsg: '', reached: false,
  canceled: false };

// A run the page stops following (left without "后台运行") keeps listening for its end only, so that its
// cached result says whether it reached its target; it shows nothing on the way and files no report.
const runs = createRunController({ task: 'trace', stopCore: () => invoke('stop_route_trace', {}),
  hearEndUnfollowed: true });

// The record a page opens with: a running record only while its task is registered, a failed one never.
export function restoreTraceRun(): TraceRun {
  return runs.restore(TRACE_CACHE_KEY, (value) => value as TraceRun | undefined,
    (record) => record.traceState === 'testing', (record) => Boolean(record.errorMsg)) ?? IDLE_RUN;
}

function writeReport(run: TraceRun) {
  fileRunReport({ kind: 'trace', label: '路由追踪', summary: traceReportSummary(run.target, run.hops),
    html: (time) => buildTraceReportHtml(run.target, run.hops, run.reached, run.canceled, time) });
}

function hopOf(event: RouteTraceEvent): TraceHop {
  return { hop: event.hop, address: event.address, rtt_samples_ms: event.rtt_samples_ms, avg_ms: event.avg_ms,
    timeout_count: event.timeout_count, status: event.status };
}

export async function startFastTrace(target: string, maxHops: number, timeoutMs: number): Promise<void> {
  const mine = await runs.begin();
  if (!mine.current) return;
  let run: TraceRun = { target, traceState: 'testing', hops: [], errorMsg: '', reached: false, canceled: false };
  runs.publish(TRACE_CACHE_KEY, run);

  const listening = await mine.listen('route_trace', (payload) => {
    if (payload.phase === 'hop') {
      run = { ...run, hops: mergeHop(run.hops, hopOf(payload)) };
      if (!mine.followed) return;
    } else if (payload.phase === 'done') {
      const canceled = payload.status === 'canceled';
      const notSaved = notSavedText(payload.not_saved);
      run = { ...run, canceled, reached: canceled ? false : payload.reached, traceState: 'done',
        ...(notSaved ? { notSaved } : {}) };
      if (mine.followed && !canceled && run.hops.length > 0) writeReport(run);
      mine.end();
    }
    runs.publish(TRACE_CACHE_KEY, run);
  });
  if (!listening) return;

  try {
    const hops = await invoke('start_route_trace', { target, maxHops, timeoutMs });
    if (!mine.current) return;
    run = { ...run, traceState: 'done',
      hops: hops.length ? [...hops].sort((a, b) => a.hop - b.hop) : run.hops };
    runs.publish(TRACE_CACHE_KEY, run);
  } catch (error) {
    if (!mine.current) return;
    run = { ...run, traceState: 'done', errorMsg: typeof error === 'string' ? error : TRACE_FAILED_TEXT };
    mine.end();
    runs.publish(TRACE_CACHE_KEY, run);
  }
}

export function stopFastTrace(): void {
  runs.stop();
  removeCachedResult(TRACE_CACHE_KEY);
  notifyBackgroundTaskUpdate('trace');
}

// Leaving the page without "后台运行": the page stops following the run, the core is not told to stop.
export function leaveFastTrace(background = false): void {
  runs.leave(background);
}
