// The polling of a running capture. It lives outside the page so that with "后台运行" it goes on after the
// page is left: each snapshot extends the stream history, is kept in the cache and announced, and whichever
// page is open reloads from the cache.
import { invoke, type LiveSnapshot } from '../../commands';
import {
  finishBackgroundTask,
  isBackgroundTaskRunning,
  notifyBackgroundTaskUpdate,
  registerBackgroundTask,
} from '../../stores/backgroundTasks';
import { loadCachedResult, saveCachedResult } from '../../stores/resultCache';
import { BG_CACHE_KEY, appendHistory, historyFromCache, type HistoryMap } from './liveModel';

export const LIVE_TASK = 'live';

export interface LiveCache {
  snapshot: LiveSnapshot;
  history: HistoryMap;
}

const session = {
  // Raised by every start and stop before the core is told: an answer of an older run is dropped.
  run: 0,
  asking: false,
  history: {} as HistoryMap,
  // The open page's way to show a failed poll; none while no page is open.
  onError: undefined as ((text: string) => void) | undefined,
};

export function currentRun(): number {
  return session.run;
}

export function nextRun(): number {
  session.run += 1;
  return session.run;
}

export function setPollErrorSink(sink: ((text: string) => void) | undefined): void {
  session.onError = sink;
}

export function loadLiveCache(): { snapshot?: LiveSnapshot; history: HistoryMap } {
  const cached = loadCachedResult<Partial<LiveCache>>(BG_CACHE_KEY);
  const snapshot = cached?.snapshot;
  if (!snapshot || typeof snapshot !== 'object' || !Array.isArray(snapshot.streams)) return { history: {} };
  return { snapshot, history: historyFromCache(cached?.history) };
}

export function saveLiveCache(snapshot: LiveSnapshot, history: HistoryMap): void {
  saveCachedResult(BG_CACHE_KEY, { snapshot, history } satisfies LiveCache);
}

export function recordSnapshot(snapshot: LiveSnapshot): void {
  session.history = appendHistory(session.history, snapshot.streams);
  saveLiveCache(snapshot, session.history);
  notifyBackgroundTaskUpdate(LIVE_TASK);
}

// One question at a time: a tick that finds the previous snapshot unanswered is skipped, so a slow core
// never faces a growing queue of polls.
async function pollOnce(run: number): Promise<void> {
  if (session.asking) return;
  session.asking = true;
  try {
    const snapshot = await invoke('get_live_snapshot', {});
    if (run === session.run) recordSnapshot(snapshot);
  } catch (error) {
    if (run === session.run) session.onError?.(String(error));
  } finally {
    session.asking = false;
  }
}

// Polls once at once and then every `seconds`, as the background task "live", from `history` on.
export function beginPolling(run: number, seconds: number, history: HistoryMap, first?: LiveSnapshot): void {
  session.history = history;
  const id = setInterval(() => void pollOnce(run), seconds * 1000);
  registerBackgroundTask(LIVE_TASK, () => clearInterval(id));
  if (first) recordSnapshot(first);
  else void pollOnce(run);
}

// Ends the polling and the capture in the core; the cached snapshot is marked stopped.
export function endCapture(): LiveCache | undefined {
  nextRun();
  finishBackgroundTask(LIVE_TASK);
  invoke('stop_live_capture', {}).catch(() => {});
  const cached = loadLiveCache();
  if (!cached.snapshot) return undefined;
  const stopped = { snapshot: { ...cached.snapshot, captureStatus: 'stopped' }, history: cached.history };
  saveLiveCache(stopped.snapshot, stopped.history);
  return stopped;
}

export function isPolling(): boolean {
  return isBackgroundTaskRunning(LIVE_TASK);
}
