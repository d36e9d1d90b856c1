// What the Settings page stores for the speed and latency tests, read the way those pages need it.
import { invoke } from '../commands';
import { loadFailureLine } from '../lib/failureText';
import { readJson } from './storage';
import type { Scene } from './scene';

export const SPEED_SETTINGS_KEY = 'speed_test_settings';
export const LATENCY_SETTINGS_KEY = 'latency_settings';

export interface SpeedTestAddresses {
  downloadUrl: string;
  uploadUrl: string;
}

const trimmedText = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

// The download address falls back to `node_url`, the older form of the settings; empty means the
// core's own server.
export function readSpeedTestSettings(): SpeedTestAddresses {
  const stored = readJson(SPEED_SETTINGS_KEY);
  const settings = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  return {
    downloadUrl: trimmedText(settings.download_url) || trimmedText(settings.node_url),
    uploadUrl: trimmedText(settings.upload_url),
  };
}

export interface LatencySettingsSite {
  name: string;
  url: string;
  category: string;
  enabled: boolean;
}

export interface LatencyParams {
  requestCount: number;
  timeout: number;
}

export interface LatencySettings {
  sites: Partial<Record<Scene, LatencySettingsSite[]>>;
  params: LatencyParams;
}

export const DEFAULT_LATENCY_PARAMS: LatencyParams = { requestCount: 20, timeout: 5 };
// The bounds the Settings page offers: a fraction would make the core refuse the whole test and a huge
// count would run for hours, so stored values are rounded and held within these before they are sent.
export const LATENCY_PARAM_RANGES: Record<keyof LatencyParams, [number, number]> = {
  requestCount: [1, 100],
  timeout: [1, 30],
};

function boundedParam(value: unknown, key: keyof LatencyParams): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return DEFAULT_LATENCY_PARAMS[key];
  const [low, high] = LATENCY_PARAM_RANGES[key];
  return Math.min(Math.max(Math.round(value), low), high);
}

// Parameters ready to send: whole numbers within the ranges; a missing or non-numeric one is its default.
export function latencyParams(settings: { params?: unknown }): LatencyParams {
  const params = settings.params && typeof settings.params === 'object' ? (settings.params as Record<string, unknown>) : {};
  return { requestCount: boundedParam(params.requestCount, 'requestCount'), timeout: boundedParam(params.timeout, 'timeout') };
}

// The enabled sites of a scene; entries without a text name and address are passed over.
export function enabledSites(settings: LatencySettings, scene: Scene): { name: string; url: string }[] {
  const list = settings.sites?.[scene];
  if (!Array.isArray(list)) return [];
  return list
    .filter((site) => site && site.enabled === true && typeof site.name === 'string' && typeof site.url === 'string')
    .map((site) => ({ name: site.name, url: site.url }));
}

let defaults: Promise<LatencySettings> | undefined;

// An empty list would read as a deployment without sites, so a failed read is said as such.
export const DEFAULT_SITES_FAILED_REASON = '未能从程序读出默认站点';
export const defaultSitesFailureText = (error: unknown) =>
  loadFailureLine('默认站点', error, DEFAULT_SITES_FAILED_REASON);

// The default sites (their hosts are the deployment's settings, kept by the core), all enabled. A failed
// read rejects with the line the page shows, and the next call asks again.
export function defaultLatencySettings(): Promise<LatencySettings> {
  defaults ??= invoke('get_default_latency_sites', {}).then(
    (sites) => ({
      sites: {
        normal: sites.normal.map((site) => ({ ...site, enabled: true })),
        live: sites.live.map((site) => ({ ...site, enabled: true })),
      },
      params: { ...DEFAULT_LATENCY_PARAMS },
    }),
    (error) => {
      defaults = undefined;
      console.error('default latency sites unavailable', error);
      throw new Error(defaultSitesFailureText(error));
    },
  );
  return defaults;
}

// The stored object as it is (it replaces the defaults whole), or the defaults when absent or unreadable.
export async function readLatencySettings(): Promise<LatencySettings> {
  const stored = readJson(LATENCY_SETTINGS_KEY);
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
    const object = stored as Partial<LatencySettings>;
    const sites = object.sites && typeof object.sites === 'object' ? object.sites : {};
    return { sites, params: latencyParams(object) };
  }
  return defaultLatencySettings();
}
