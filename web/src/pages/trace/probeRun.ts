// The multi-path probe's run. Like the fast trace's, a probe left running in the background keeps its
// listener, updates its cached record and files its report, and an open page follows the record through
// the "probe" task notifications.
import { callCommand } from '../../bridge';
import { invoke } from '../../commands';
import { notSavedText } from '../../components/NotSavedNote';
import { createRunController, fileRunReport } from '../../lib/runController';
import { notifyBackgroundTaskUpdate } from '../../stores/backgroundTasks';
import { removeCachedResult, resultCacheKey } from '../../stores/resultCache';
import type { ProbeEvaluation, ProbeRunState, ProbeTopologyHop } from './probeModel';
import { buildProbeReportHtml, probeReportSummary } from './probeReport';

export const PROBE_CACHE_KEY = resultCacheKey('probe');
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
  // The core's line when the history could not keep the probe.
  notSaved?: string;
}

export const IDLE_PROBE: ProbeRun = { target: '', destPort: DEFAULT_PROBE_PORT, precisionRunState: 'idle',
  topoHops: [], evaluation: null, probeError: '' };

const runs = createRunController({ task: 'probe', stopCore: () => callCommand('stop_route_probe') });

// The record a page opens with: a running record only while its task is registered, a failed one never.
export function restoreProbeRun(): ProbeRun | undefined {
  return runs.restore(PROBE_CACHE_KEY, (value) => value as ProbeRun | undefined,
    (record) => record.precisionRunState === 'running', (record) => Boolean(record.probeError));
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

function writeReport(run: ProbeRun, evaluation: ProbeEvaluation) {
  fileRunReport({ kind: 'probe', label: '精准探测', summary: probeReportSummary(run.target, evaluation.paths),
    html: (time) => buildProbeReportHtml({ target: run.target, destPort: run.destPort, paths: evaluation.paths,
      anomalyNodes: evaluation.anomalyNodes, uniquePathCount: evaluation.uniquePathCount,
      totalPaths: evaluation.paths.length, time }) });
}

function errorText(error: unknown, fallback: string): string {
  return typeof error === 'string' && error ? error : fallback;
}

// An empty target is not sent: the core takes the stored settings' or the deployment's, or says which
// setting names one.
export async function startProbe(target: string, destPort: number): Promise<void> {
  const mine = await runs.begin();
  if (!mine.current) return;
  let run: ProbeRun = { target, destPort, precisionRunState: 'running', topoHops: [], evaluation: null,
    probeError: '' };
  runs.publish(PROBE_CACHE_KEY, run);

  // Without events the run cannot be followed; the start's answer below still reports a refusal.
  const listening = await mine.listen('route_probe', (payload) => {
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
      case 'done': {
        const notSaved = notSavedText(payload.notSaved);
        run = { ...run, precisionRunState: 'done', ...(notSaved ? { notSaved } : {}) };
        mine.end();
        if (run.evaluation && run.evaluation.paths.length > 0) writeReport(run, run.evaluation);
        break;
      }
      case 'error':
        run = { ...run, precisionRunState: 'done', probeError: errorText(payload.message, PROBE_FAILED_TEXT) };
        mine.end();
        break;
      default:
        return;
    }
    runs.publish(PROBE_CACHE_KEY, run);
  });
  if (!listening) return;

  try {
    await invoke('start_route_probe', { ...(target && { target }), destPort });
  } catch (error) {
    if (!mine.current) return;
    run = { ...run, precisionRunState: 'done', probeError: errorText(error, PROBE_START_FAILED_TEXT) };
    runs.publish(PROBE_CACHE_KEY, run);
    mine.end();
  }
}

export function stopProbe(): void {
  runs.stop();
  removeCachedResult(PROBE_CACHE_KEY);
  notifyBackgroundTaskUpdate('probe');
}

// Leaving the page without "后台运行": the listener goes, the core is not told to stop.
export function leaveProbe(background = false): void {
  runs.leave(background);
}
