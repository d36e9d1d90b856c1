// One latency test as the page follows it: the run record lives outside the page's display, so that a
// run followed in the background goes on feeding the cache, the report and the history.
import { invoke, type LatencyPingEvent, type LatencySiteResult } from '../../commands';
import { shownFailure } from '../../lib/failureText';
import { finite } from '../../lib/reportDocument';
import { notSavedText } from '../../components/NotSavedNote';
import { createRunController, fileRunReport } from '../../lib/runController';
import { removeCachedResult, resultCacheKey } from '../../stores/resultCache';
import type { Scene } from '../../stores/scene';
import {
  DEFAULT_LATENCY_PARAMS, defaultSitesFailureText, enabledSites, latencyParams, readLatencySettings, type LatencyParams,
} from '../../stores/testSettings';
import { buildLatencyReportHtml, latencyReportSummary } from './latencyReport';

export const LATENCY_TASK = 'latency';
export const NO_SITES_TEXT = '当前场景没有启用站点，请先到设置页开启。';
// What the page says when the sites to test could not be read.
export const sitesFailureText = (error: unknown) => shownFailure(error, defaultSitesFailureText(error));
export const LATENCY_FAILED_TEXT = '时延检测失败，请重试。';

// "unmeasured": the core sent the site no request at all (its host was refused); `error` then says why.
export type SiteStatus = 'pending' | 'testing' | 'done' | 'error' | 'unmeasured';

export interface LatencySiteState {
  name: string;
  url: string;
  rtts: number[];
  avg_ms: number;
  min_ms: number;
  max_ms: number;
  jitter_ms: number;
  packet_loss_pct: number;
  status: SiteStatus;
  error?: string;
}

export interface LatencyRunState {
  testState: 'idle' | 'testing' | 'done';
  siteStates: LatencySiteState[];
  selectedSiteIdx: number;
  requestCount: number;
  timeoutSecs: number;
  // The core's line when the history could not keep the results.
  notSaved?: string;
}

export interface LatencyView {
  record: LatencyRunState;
  message?: string;
}

const STATUSES: SiteStatus[] = ['pending', 'testing', 'done', 'error', 'unmeasured'];

export function freshSite(site: { name: string; url: string }): LatencySiteState {
  return { name: site.name, url: site.url, rtts: [], avg_ms: 0, min_ms: 0, max_ms: 0, jitter_ms: 0, packet_loss_pct: 0, status: 'pending' };
}

// A cached record in a usable form (a selection beyond the list set back to 0), or undefined.
export function toLatencyRecord(value: unknown): LatencyRunState | undefined {
  if (!value || typeof value !== 'object') return undefined;
  const r = value as Record<string, unknown>;
  if (r.testState !== 'idle' && r.testState !== 'testing' && r.testState !== 'done') return undefined;
  if (!Array.isArray(r.siteStates)) return undefined;
  const siteStates = r.siteStates
    .filter((s) => s && typeof s === 'object')
    .map((s): LatencySiteState => ({
      name: String(s.name ?? ''),
      url: String(s.url ?? ''),
      rtts: Array.isArray(s.rtts) ? s.rtts.map((v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : -1)) : [],
      avg_ms: finite(s.avg_ms),
      min_ms: finite(s.min_ms),
      max_ms: finite(s.max_ms),
      jitter_ms: finite(s.jitter_ms),
      packet_loss_pct: finite(s.packet_loss_pct),
      status: STATUSES.includes(s.status) ? s.status : 'pending',
      ...(typeof s.error === 'string' ? { error: s.error } : {}),
    }));
  const selected = Math.trunc(finite(r.selectedSiteIdx));
  return {
    testState: r.testState,
    siteStates,
    selectedSiteIdx: selected >= 0 && selected < siteStates.length ? selected : 0,
    requestCount: Math.max(1, finite(r.requestCount)),
    timeoutSecs: Math.max(1, finite(r.timeoutSecs)),
    ...(typeof r.notSaved === 'string' ? { notSaved: r.notSaved } : {}),
  };
}

export const latencyCacheKey = (scene: Scene) => resultCacheKey('latency', scene);

// The idle record of a scene: fresh states of its enabled sites, the first selected.
export async function idleLatencyRecord(scene: Scene): Promise<LatencyRunState> {
  const settings = await readLatencySettings();
  const params = latencyParams(settings);
  return {
    testState: 'idle',
    siteStates: enabledSites(settings, scene).map(freshSite),
    selectedSiteIdx: 0,
    requestCount: params.requestCount,
    timeoutSecs: params.timeout,
  };
}

const runs = createRunController<LatencyView>({ task: LATENCY_TASK, stopCore: () => invoke('stop_latency_test', {}) });

// The cached record of a scene, unless it is a run nobody follows any more (then removed).
export function cachedLatencyRecord(scene: Scene): LatencyRunState | undefined {
  return runs.restore(latencyCacheKey(scene), toLatencyRecord, (record) => record.testState === 'testing');
}

export function attachLatencyView(show: ((next: LatencyView) => void) | undefined): void {
  runs.attach(show);
}

function fileReport(record: LatencyRunState, scene: Scene) {
  const sites = record.siteStates.filter((site) => site.status === 'done' || site.status === 'error' || site.status === 'unmeasured');
  fileRunReport({ kind: 'latency', label: '时延', summary: latencyReportSummary(sites), scene,
    html: (time) => buildLatencyReportHtml({ sites, scene, time }) });
}

// A site the core could not measure carries the core's reason and the state that says so.
function siteError(error: unknown): Partial<LatencySiteState> {
  return typeof error === 'string' && error ? { status: 'unmeasured', error } : {};
}

export function unmeasuredCount(sites: readonly Pick<LatencySiteState, 'status'>[]): number {
  return sites.filter((site) => site.status === 'unmeasured').length;
}

export function completionText(results: number, unmeasured: number): string {
  return unmeasured ? `检测完成，共 ${results} 个站点，其中 ${unmeasured} 个无法检测。` : `检测完成，共 ${results} 个站点。`;
}

function withSite(record: LatencyRunState, index: number, change: (site: LatencySiteState) => LatencySiteState): LatencyRunState {
  return { ...record, siteStates: record.siteStates.map((site, i) => (i === index ? change(site) : site)) };
}

const noSites = (params: LatencyParams, message: string): LatencyView => ({
  record: { testState: 'idle', siteStates: [], selectedSiteIdx: 0, requestCount: params.requestCount, timeoutSecs: params.timeout },
  message,
});

export async function startLatencyTest(scene: Scene): Promise<void> {
  const run = await runs.begin();
  const settings = await readLatencySettings().catch((error: unknown) => {
    if (run.current) runs.show(noSites(DEFAULT_LATENCY_PARAMS, sitesFailureText(error)));
  });
  if (!settings || !run.current) return;
  const sites = enabledSites(settings, scene);
  const params = latencyParams(settings);
  if (!sites.length) {
    runs.show(noSites(params, NO_SITES_TEXT));
    return;
  }
  const key = latencyCacheKey(scene);
  let record: LatencyRunState = {
    testState: 'testing',
    siteStates: sites.map(freshSite),
    selectedSiteIdx: 0,
    requestCount: params.requestCount,
    timeoutSecs: params.timeout,
  };
  let reported = false;
  runs.show({ record, message: '' });
  removeCachedResult(key);

  const publish = (message?: string) => {
    runs.show(message === undefined ? { record } : { record, message });
    runs.publish(key, record);
  };
  const report = () => {
    if (reported) return;
    reported = true;
    fileReport(record, scene);
  };

  const onPing = (payload: LatencyPingEvent) => {
    const index = finite(payload.site_index);
    if (record.testState !== 'testing' || index < 0) return;
    const phase = payload.phase;
    if (phase === 'testing' || phase === 'site_done') record = { ...record, selectedSiteIdx: index };
    if (index < record.siteStates.length) {
      record = withSite(record, index, (site) => ({
        ...site,
        avg_ms: finite(payload.avg_ms),
        min_ms: finite(payload.min_ms),
        max_ms: finite(payload.max_ms),
        jitter_ms: finite(payload.jitter_ms),
        packet_loss_pct: finite(payload.packet_loss_pct),
        rtts: phase === 'testing' ? [...site.rtts, typeof payload.rtt_ms === 'number' ? payload.rtt_ms : -1] : site.rtts,
        status: phase === 'site_done' || phase === 'all_done' ? 'done' : 'testing',
        ...siteError(phase === 'site_done' ? payload.error : site.error),
      }));
    }
    if (phase === 'all_done') {
      record = { ...record, testState: 'done' };
      run.end();
      report();
    }
    publish();
  };
  if (!(await run.listen('latency_ping', onPing))) return;

  let results: LatencySiteResult[];
  try {
    results = await invoke('start_latency_test', { sites, requestCount: params.requestCount, timeoutSecs: params.timeout, scene });
  } catch (error) {
    if (!run.current) return;
    record = {
      ...record,
      testState: 'done',
      siteStates: record.siteStates.map((site) => (site.status === 'testing' ? { ...site, status: 'error' } : site)),
    };
    run.end();
    publish(typeof error === 'string' && error ? error : LATENCY_FAILED_TEXT);
    return;
  }
  if (!run.current) return;
  const notSaved = Array.isArray(results) ? results.map((result) => notSavedText(result?.not_saved)).find(Boolean) : undefined;
  record = {
    ...record,
    testState: 'done',
    ...(notSaved ? { notSaved } : {}),
    siteStates: record.siteStates.map((site, i) => {
      const result = Array.isArray(results) ? results[i] : undefined;
      if (!result) return site.status === 'testing' ? { ...site, status: 'done' } : site;
      const { error, ...rest } = site;
      return { ...rest, avg_ms: finite(result.avg_ms), min_ms: finite(result.min_ms), max_ms: finite(result.max_ms),
        jitter_ms: finite(result.jitter_ms), packet_loss_pct: finite(result.packet_loss_pct), status: 'done',
        ...siteError(result.error) };
    }),
  };
  run.end();
  // The answer can overtake the last events; the report is still made once.
  report();
  publish(completionText(Array.isArray(results) ? results.length : 0, unmeasuredCount(record.siteStates)));
}

export async function stopLatencyTest(scene: Scene): Promise<void> {
  const stopped = runs.stop();
  removeCachedResult(latencyCacheKey(scene));
  const shown = await idleLatencyRecord(scene).then(
    (record) => ({ record, message: '' }),
    (error: unknown) => noSites(DEFAULT_LATENCY_PARAMS, sitesFailureText(error)),
  );
  if (stopped.current) runs.show(shown);
}

export function leaveLatencyPage(background: boolean): void {
  runs.leave(background);
}
