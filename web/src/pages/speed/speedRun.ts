// One speed test as the page follows it: the run record, kept outside the page's display so that it goes
// on feeding the cache, the report and the history while other pages are shown.
import { invoke, onEvent, type SpeedProgress } from '../../commands';
import type { CoreEvent } from '../../bridge';
import { finite, reportEntryDate, reportEntryName } from '../../lib/reportDocument';
import {
  finishBackgroundTask,
  isBackgroundTaskRunning,
  notifyBackgroundTaskUpdate,
  registerBackgroundTask,
} from '../../stores/backgroundTasks';
import { saveReport } from '../../stores/reportStore';
import { loadCachedResult, removeCachedResult, resultCacheKey, saveCachedResult } from '../../stores/resultCache';
import type { Scene } from '../../stores/scene';
import { readSpeedTestSettings } from '../../stores/testSettings';
import { buildSpeedReportHtml, speedReportSummary, type SpeedSample } from './speedReport';

export const SPEED_TASK = 'speed';
export const SPEED_FAILED_TEXT = '速率检测失败，请重试。';

export interface SpeedRunState {
  state: 'idle' | 'testing' | 'done';
  progress: number;
  phase: string;
  result: { download_mbps: number; upload_mbps: number };
  downloadData: SpeedSample[];
  uploadData: SpeedSample[];
  // The core's text when the test failed; such a run has no report.
  error?: string;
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
  };
}

export const speedCacheKey = (scene: Scene) => resultCacheKey('speed', scene);

// What the page shows when it opens in a scene: the cached record, unless it is a run nobody follows.
export function openingSpeedRecord(scene: Scene): SpeedRunState {
  const key = speedCacheKey(scene);
  const record = toSpeedRecord(loadCachedResult(key));
  if (!record) return idleSpeedRecord();
  if (record.state === 'testing' && !isBackgroundTaskRunning(SPEED_TASK)) {
    removeCachedResult(key);
    return idleSpeedRecord();
  }
  return record;
}

let counter = 0;
let view: ((record: SpeedRunState) => void) | undefined;

// The open page's display; nothing while the page is not shown.
export function attachSpeedView(show: ((record: SpeedRunState) => void) | undefined): void {
  view = show;
}

function fileReport(record: SpeedRunState, scene: Scene) {
  const time = new Date();
  const html = buildSpeedReportHtml({
    downloadMbps: record.result.download_mbps,
    uploadMbps: record.result.upload_mbps,
    downloadData: record.downloadData,
    uploadData: record.uploadData,
    scene,
    time,
  });
  saveReport(
    {
      id: `speed-${time.getTime()}`,
      name: reportEntryName('测速', time),
      date: reportEntryDate(time),
      type: '测速',
      status: '已完成',
      summary: speedReportSummary(record.result.download_mbps, record.result.upload_mbps),
      scene,
    },
    html,
  );
}

export async function startSpeedTest(scene: Scene): Promise<void> {
  await invoke('stop_speed_test', {}).catch(() => undefined);
  finishBackgroundTask(SPEED_TASK);
  const run = ++counter;
  const key = speedCacheKey(scene);
  let record: SpeedRunState = { ...idleSpeedRecord(), state: 'testing', phase: 'download' };
  view?.(record);
  removeCachedResult(key);

  const publish = () => {
    saveCachedResult(key, record);
    view?.(record);
  };

  const onProgress = ({ payload }: CoreEvent<SpeedProgress>) => {
    if (run !== counter || record.state !== 'testing') return;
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
    publish();
    if (record.state === 'done') {
      finishBackgroundTask(SPEED_TASK);
      fileReport(record, scene);
    }
    notifyBackgroundTaskUpdate(SPEED_TASK);
  };

  let unlisten: () => void;
  try {
    unlisten = await onEvent('speed_progress', onProgress);
  } catch (error) {
    unlisten = () => undefined;
    console.error('speed_progress subscription failed', error);
  }
  if (run !== counter) {
    unlisten();
    return;
  }
  registerBackgroundTask(SPEED_TASK, unlisten);

  const { downloadUrl, uploadUrl } = readSpeedTestSettings();
  try {
    await invoke('start_speed_test', { ...(downloadUrl && { downloadUrl }), ...(uploadUrl && { uploadUrl }), scene });
  } catch (error) {
    if (run !== counter || record.state !== 'testing') return;
    // A failed test ends here: its record keeps the core's text, nothing is filed, nothing follows it.
    record = { ...record, state: 'done', error: typeof error === 'string' && error ? error : SPEED_FAILED_TEXT };
    publish();
    finishBackgroundTask(SPEED_TASK);
    notifyBackgroundTaskUpdate(SPEED_TASK);
  }
}

export function stopSpeedTest(scene: Scene): void {
  counter += 1;
  finishBackgroundTask(SPEED_TASK);
  invoke('stop_speed_test', {}).catch(() => undefined);
  removeCachedResult(speedCacheKey(scene));
  view?.(idleSpeedRecord());
}

// Leaving the page: a run followed in the background goes on; otherwise it is no longer followed.
export function leaveSpeedPage(background: boolean): void {
  attachSpeedView(undefined);
  if (!(background && isBackgroundTaskRunning(SPEED_TASK))) finishBackgroundTask(SPEED_TASK);
}
