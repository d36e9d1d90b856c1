// The multi-path probe's run controller. Like the fast trace's, it lives outside the page: a probe left
// running in the background keeps its listener, updates its cached record and files its report, and an
// open page follows the record through the "probe" task notifications. A generation number fences the
// events and the answer of a run that was replaced or stopped.
import { callCommand, type Unlisten } from '../../bridge';
import { invoke, onEvent } from '../../commands';
import { finishBackgroundTask, isBackgroundTaskRunning, notifyBackgroundTaskUpdate,
  registerBackgroundTask } from '../../stores/backgroundTasks';
import { saveReport } from '../../stores/reportStore';
import { loadCachedResult, removeCachedResult, resultCacheKey, saveCachedResult } from '../../stores/resultCache';
import type { ProbeEvaluation, ProbeRunState, ProbeTopologyHop } from './probeModel';
import { buildProbeReportHtml, probeReportEntry } from './probeReport';

export const PROBE_CACHE_KEY = resultCacheKey('probe');
export const DEFAULT_PROBE_TARGET = 'live.bilibili.com';
export const DEFAULT_PROBE_PORT = 63879;
export const DEFAULT_PATH_COUNT = 8;
export const PORT_RANGE_TEXT = '目标端口必须是 1-65535 之间的整数。';
export const PROBE_FAILED_TEXT = '精准探测失败';
export const PROBE_START_FAILED_TEXT = '精准探测启动失败，请确认 Npcap 已安装。';

export interface ProbeRun {
  target: string;
  destPort: number;
  precisionRunState: ProbeRunState;
  topoHops: ProbeTopologyHop[];
  evaluation: ProbeEvaluation | null;
  probeError: string;
}

export const IDLE_PROBE: ProbeRun = { target: '', destPort: DEFAULT_PROBE_PORT, precisionRunState: 'idle',
  topoHops: [], evaluation: null, probeError: '' };

let generation = 0;
let unlisten: Unlisten | undefined;

function release() {
  unlisten?.();
  unlisten = undefined;
}

// The record a page opens with: a running record only while its task is registered.
export function restoreProbeRun(): ProbeRun | undefined {
  const cached = loadCachedResult<ProbeRun>(PROBE_CACHE_KEY);
  if (!cached) return undefined;
  if (cached.precisionRunState === 'running' && !isBackgroundTaskRunning('probe')) {
    removeCachedResult(PROBE_CACHE_KEY);
    return undefined;
  }
  return cached;
}

// The port field's text as a destination port, or undefined unless it is an integer from 1 to 65535.
export function parseProbePort(text: string): number | undefined {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return undefined;
  const port = Number(trimmed);
  return port >= 1 && port <= 65535 ? port : undefined;
}

// What the port field keeps of a typed text: its digits.
export function portDigits(text: string): string {
  return text.replace(/\D+/g, '');
}

function publish(run: ProbeRun) {
  saveCachedResult(PROBE_CACHE_KEY, run);
  notifyBackgroundTaskUpdate('probe');
}

function writeReport(run: ProbeRun, evaluation: ProbeEvaluation) {
  const now = new Date();
  saveReport(probeReportEntry(run.target, evaluation.paths, now),
    buildProbeReportHtml({ target: run.target, destPort: run.destPort, paths: evaluation.paths,
      anomalyNodes: evaluation.anomalyNodes,
      uniquePathCount: evaluation.uniquePathCount, totalPaths: evaluation.paths.length, time: now }));
}

function errorText(error: unknown, fallback: string): string {
  return typeof error === 'string' && error ? error : fallback;
}

export async function startProbe(target: string, destPort: number): Promise<void> {
  await callCommand('stop_route_probe').catch(() => undefined);
  release();
  finishBackgroundTask('probe');
  const mine = ++generation;
  let run: ProbeRun = { target, destPort, precisionRunState: 'running', topoHops: [], evaluation: null,
    probeError: '' };
  removeCachedResult(PROBE_CACHE_KEY);
  publish(run);

  const end = () => {
    release();
    finishBackgroundTask('probe');
  };
  try {
    const listening = await onEvent('route_probe', ({ payload }) => {
      if (mine !== generation) return;
      switch (payload.phase) {
        case 'topology': {
          const { pathId, srcPort, hop, ip, rttMs, lossPct, status } = payload;
          run = { ...run, topoHops: [...run.topoHops, { pathId, srcPort, hop, ip, rttMs, lossPct, status }] };
          break;
        }
        case 'evaluation':
          run = { ...run, evaluation: { paths: payload.paths, anomalyNodes: payload.anomalyNodes,
            uniquePathCount: payload.uniquePathCount } };
          break;
        case 'done':
          run = { ...run, precisionRunState: 'done' };
          end();
          if (run.evaluation && run.evaluation.paths.length > 0) writeReport(run, run.evaluation);
          break;
        case 'error':
          run = { ...run, precisionRunState: 'done', probeError: errorText(payload.message, PROBE_FAILED_TEXT) };
          end();
          break;
        default:
          return;
      }
      publish(run);
    });
    if (mine !== generation) {
      listening();
      return;
    }
    unlisten = listening;
  } catch {
    // Without events the run cannot be followed; the start's answer below still reports a refusal.
  }
  registerBackgroundTask('probe', release);

  try {
    await invoke('start_route_probe', { target, destPort });
  } catch (error) {
    if (mine !== generation) return;
    run = { ...run, precisionRunState: 'done', probeError: errorText(error, PROBE_START_FAILED_TEXT) };
    publish(run);
    end();
  }
}

export function stopProbe(): void {
  ++generation;
  release();
  finishBackgroundTask('probe');
  removeCachedResult(PROBE_CACHE_KEY);
  notifyBackgroundTaskUpdate('probe');
  void callCommand('stop_route_probe').catch(() => undefined);
}

// Leaving the page without "后台运行": the listener goes, the core is not told to stop.
export function leaveProbe(): void {
  release();
  finishBackgroundTask('probe');
}
