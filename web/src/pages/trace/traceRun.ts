// The fast trace's run controller. It lives outside the page, so that a run the operator leaves running in
// the background keeps its listener, updates its cached record and writes its report; an open page follows
// the record through the "trace" task notifications. A generation number fences the events and the answer
// of a run that was replaced or stopped.
import { callCommand, type Unlisten } from '../../bridge';
import { invoke, onEvent, type RouteTraceEvent, type TraceHop } from '../../commands';
import { finishBackgroundTask, isBackgroundTaskRunning, notifyBackgroundTaskUpdate,
  registerBackgroundTask } from '../../stores/backgroundTasks';
import { saveReport } from '../../stores/reportStore';
import { loadCachedResult, removeCachedResult, resultCacheKey, saveCachedResult } from '../../stores/resultCache';
import { mergeHop, type TraceRun } from './traceFigures';
import { buildTraceReportHtml, traceReportEntry } from './traceReport';

export const TRACE_CACHE_KEY = resultCacheKey('trace');
export const TRACE_FAILED_TEXT = '路由追踪失败，请检查网络后重试。';

export const IDLE_RUN: TraceRun = { target: '', traceState: 'idle', hops: [], errorMsg: '', reached: false,
  canceled: false };

let generation = 0;

// The record a page opens with: a running record only while its task is registered.
export function restoreTraceRun(): TraceRun {
  const cached = loadCachedResult<TraceRun>(TRACE_CACHE_KEY);
  if (!cached) return IDLE_RUN;
  if (cached.traceState === 'testing' && !isBackgroundTaskRunning('trace')) {
    removeCachedResult(TRACE_CACHE_KEY);
    return IDLE_RUN;
  }
  return cached;
}

function publish(run: TraceRun) {
  saveCachedResult(TRACE_CACHE_KEY, run);
  notifyBackgroundTaskUpdate('trace');
}

function writeReport(run: TraceRun) {
  const now = new Date();
  saveReport(traceReportEntry(run.target, run.hops, now),
    buildTraceReportHtml(run.target, run.hops, run.reached, run.canceled, now));
}

function hopOf(event: RouteTraceEvent): TraceHop {
  return { hop: event.hop, address: event.address, rtt_samples_ms: event.rtt_samples_ms, avg_ms: event.avg_ms,
    timeout_count: event.timeout_count, status: event.status };
}

// The listener of the current run, dropped when a newer run starts or the run is stopped.
let releaseCurrent: (() => void) | undefined;

export async function startFastTrace(target: string, maxHops: number, timeoutMs: number): Promise<void> {
  await callCommand('stop_route_trace').catch(() => undefined);
  finishBackgroundTask('trace');
  releaseCurrent?.();
  const mine = ++generation;
  let run: TraceRun = { target, traceState: 'testing', hops: [], errorMsg: '', reached: false, canceled: false };
  removeCachedResult(TRACE_CACHE_KEY);
  publish(run);

  let unlisten: Unlisten | undefined;
  const release = () => {
    unlisten?.();
    unlisten = undefined;
  };
  releaseCurrent = release;
  // A run the page stopped following (left without "后台运行") keeps listening for its end only, so that its
  // cached result says whether it reached its target; it shows nothing on the way and files no report.
  let followed = true;
  try {
    unlisten = await onEvent('route_trace', ({ payload }) => {
      if (mine !== generation) {
        release();
        return;
      }
      if (payload.phase === 'hop') {
        run = { ...run, hops: mergeHop(run.hops, hopOf(payload)) };
        if (!followed) return;
      } else if (payload.phase === 'done') {
        const canceled = payload.status === 'canceled';
        run = { ...run, canceled, reached: canceled ? false : payload.reached, traceState: 'done' };
        release();
        if (followed && !canceled && run.hops.length > 0) writeReport(run);
        finishBackgroundTask('trace');
      }
      publish(run);
    });
  } catch {
    // Without events the command's answer still fills the table.
  }
  if (mine !== generation) {
    release();
    return;
  }
  registerBackgroundTask('trace', () => {
    followed = false;
  });

  try {
    const hops = await invoke('start_route_trace', { target, maxHops, timeoutMs });
    if (mine !== generation) return;
    run = { ...run, traceState: 'done',
      hops: hops.length ? [...hops].sort((a, b) => a.hop - b.hop) : run.hops };
    publish(run);
  } catch (error) {
    if (mine !== generation) return;
    run = { ...run, traceState: 'done', errorMsg: typeof error === 'string' ? error : TRACE_FAILED_TEXT };
    publish(run);
    release();
    finishBackgroundTask('trace');
  }
}

export function stopFastTrace(): void {
  ++generation;
  finishBackgroundTask('trace');
  releaseCurrent?.();
  removeCachedResult(TRACE_CACHE_KEY);
  notifyBackgroundTaskUpdate('trace');
  void callCommand('stop_route_trace').catch(() => undefined);
}

// Leaving the page without "后台运行": the page stops following the run, the core is not told to stop.
export function leaveFastTrace(): void {
  finishBackgroundTask('trace');
}
