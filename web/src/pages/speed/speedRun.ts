// One speed test as the page follows it: the run record, kept outside the page's display so that it goes
// on feeding the cache, the report and the history while other pages are shown.
import { invoke, type SpeedProgress } from '../../commands';
import { shownFailure } from '../../lib/failureText';
import { finite } from '../../lib/reportDocument';
import { createRunController, fileRunReport } from '../../lib/runController';
import { notSavedText } from '../../components/NotSavedNote';
import { removeCachedResult, resultCacheKey } from '../../stores/resultCache';
import type { Scene } from '../../stores/scene';
import { readSpeedTestSettings } from '../../stores/testSettings';
import { buildSpeedReportHtml, speedReportSummary, type SpeedSample } from './speedReport';

export const SPEED_TASK = 'speed';
export const SPEED_FAILED_TEXT = '速率检测失败，请重试。';
// The core's text for a run that a stop or a newer start elsewhere (the assistant's) made stale.
const CORE_CANCELLED_TEXT = 'speed test cancelled';
export const SPEED_CANCELLED_TEXT = '测速已中止：另一处开始了新的测速或停止了测速，如需结果请重新开始测速';

export function speedFailureText(error: unknown): string {
  return error === CORE_CANCELLED_TEXT ? SPEED_CANCELLED_TEXT : shownFailure(error, SPEED_FAILED_TEXT);
}

export interface SpeedRunState {
  state: 'idle' | 'testing' | 'done';
  progress: number;
  phase: string;
  result: { download_mbps: number; upload_mbps: number };
  downloadData: SpeedSample[];
  uploadData: SpeedSample[];
  // The core's text when the test failed; such a run has no report.
  error?: string;
  // The core's line when the history could not keep the result.
  notSaved?: string;
}

export function idleSpeedRecord(): SpeedRunState {
  return { state: 'idle', progress: 0, phase: '', result: { download_mbps: 0, upload_mbps: 0 }, downloadData: [], uploadData: [] };
}

const samples = (value: unknown): SpeedSample[] =>
  Array.isArray(value) ? value.filter((p) => p && typeof p === 'object').map((p) => ({ t: finite(p.t), v: finite(p.v) })) : [];

// A cached record in a usable form, or undefined when it is not one.
export function toSpeedRecord(value: unknown): SpeedRunState | undefined {
  if (!value || typeof value !== 'object') return undefined;
  const r = value as Record<string, unknown>;
  if (r.state !== 'idle' && r.state !== 'testing' && r.state !== 'done') return undefined;
  const result = (r.result && typeof r.result === 'object' ? r.result : {}) as Record<string, unknown>;
  return {
    state: r.state,
    progress: finite(r.progress),
    phase: typeof r.phase === 'string' ? r.phase : '',
    result: { download_mbps: finite(result.download_mbps), upload_mbps: finite(result.upload_mbps) },
    downloadData: samples(r.downloadData),
    uploadData: samples(r.uploadData),
    ...(typeof r.error === 'string' ? { error: r.error } : {}),
    ...(typeof r.notSaved === 'string' ? { notSaved: r.notSaved } : {}),
  };
}

export const speedCacheKey = (scene: Scene) => resultCacheKey('speed', scene);

const runs = createRunController<SpeedRunState>({ task: SPEED_TASK, stopCore: () => invoke('stop_speed_test', {}) });

// What the page shows when it opens in a scene: the cached record, unless it is a run nobody follows or
// one that failed.
export function openingSpeedRecord(scene: Scene): SpeedRunState {
  return runs.restore(speedCacheKey(scene), toSpeedRecord, (record) => record.state === 'testing',
    (record) => record.error !== undefined) ?? idleSpeedRecord();
}

// The open page's display; nothing while the page is not shown.
export function attachSpeedView(show: ((record: SpeedRunState) => void) | undefined): void {
  runs.attach(show);
}

function fileReport(record: SpeedRunState, scene: Scene) {
  const { download_mbps: downloadMbps, upload_mbps: uploadMbps } = record.result;
  fileRunReport({
    kind: 'speed',
    label: '测速',
    summary: speedReportSummary(downloadMbps, uploadMbps),
    scene,
    html: (time) =>
      buildSpeedReportHtml({ downloadMbps, uploadMbps, downloadData: record.downloadData, uploadData: record.uploadData, scene, time }),
  });
}

export async function startSpeedTest(scene: Scene): Promise<void> {
  const run = await runs.begin();
  if (!run.current) return;
  const key = speedCacheKey(scene);
  let record: SpeedRunState = { ...idleSpeedRecord(), state: 'testing', phase: 'download' };
  runs.show(record);
  removeCachedResult(key);

  const publish = () => {
    runs.show(record);
    runs.publish(key, record);
  };

  const onProgress = (payload: SpeedProgress) => {
    if (record.state !== 'testing') return;
    const phase = String(payload.phase ?? '');
    record = {
      ...record,
      progress: finite(payload.progress),
      phase,
      result: { download_mbps: finite(payload.download_mbps), upload_mbps: finite(payload.upload_mbps) },
    };
    if (phase === 'download') record.downloadData = [...record.downloadData, { t: finite(payload.timestamp), v: finite(payload.download_mbps) }];
    else if (phase === 'upload') record.uploadData = [...record.uploadData, { t: finite(payload.timestamp), v: finite(payload.upload_mbps) }];
    else if (phase === 'done') record.state = 'done';
    if (record.state === 'done') {
      run.end();
      fileReport(record, scene);
    }
    publish();
  };
  if (!(await run.listen('speed_progress', onProgress))) return;

  const { downloadUrl, uploadUrl } = readSpeedTestSettings();
  try {
    const answer = await invoke('start_speed_test', { ...(downloadUrl && { downloadUrl }), ...(uploadUrl && { uploadUrl }), scene });
    const notSaved = notSavedText(answer?.not_saved);
    if (run.current && notSaved) {
      record = { ...record, notSaved };
      publish();
    }
  } catch (error) {
    if (!run.current || record.state !== 'testing') return;
    // A failed test ends here: its record keeps the core's text, nothing is filed, nothing follows it.
    record = { ...record, state: 'done', error: speedFailureText(error) };
    run.end();
    publish();
  }
}

export function stopSpeedTest(scene: Scene): void {
  runs.stop();
  removeCachedResult(speedCacheKey(scene));
  runs.show(idleSpeedRecord());
}

// Leaving the page: a run followed in the background goes on; otherwise it is no longer followed.
export function leaveSpeedPage(background: boolean): void {
  runs.leave(background);
}
