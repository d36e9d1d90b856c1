// What the settings page reads, sends and clears, apart from how it shows them.
import type { AiSettings, DataPersistenceSettings, RouteProbeSettings } from '../../commands';
import type { LatencySettings } from '../../stores/testSettings';
import { keysStartingWith, readJson, removeKey } from '../../stores/storage';
import { resultCacheKey } from '../../stores/resultCache';
import { BG_CACHE_KEY } from '../live/liveModel';

export const RESOURCE_SETTINGS_KEY = 'resource_settings';

export interface SpeedForm {
  download_url: string;
  upload_url: string;
}

export interface ResourceForm {
  cpuTopCount: number;
  memoryTopCount: number;
  refreshInterval: number;
}

export const DEFAULT_SPEED_FORM: SpeedForm = { download_url: '', upload_url: '' };
export const DEFAULT_RESOURCE_FORM: ResourceForm = { cpuTopCount: 5, memoryTopCount: 5, refreshInterval: 2 };
export const DEFAULT_PERSISTENCE: DataPersistenceSettings = { liveWriteIntervalSec: 10, resourceWriteIntervalSec: 6 };
export const DEFAULT_ROUTE_PROBE: RouteProbeSettings = {
  target: '',
  destPort: 63879,
  srcPortStart: 0,
  srcPortCount: 8,
  maxHops: 30,
  probesPerHop: 3,
  fastTimeoutMs: 1200,
  lossThresholdPct: 50,
  perHopLatencyThresholdMs: 200,
  latencyRefMs: 500,
  alpha: 0.5,
  beta: 0.5,
};
export const DEFAULT_AI: AiSettings = {
  apiUrl: '',
  apiKey: '',
  model: '',
  temperature: 0.7,
  maxTokens: 4096,
  maxToolRounds: 5,
  maxChatMessages: 20,
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The defaults with the given object's top-level members laid over them; a member replaces the default's
// member whole. Anything that is not an object leaves the defaults as they are.
export function overDefaults<T extends object>(defaults: T, value: unknown): T {
  return isRecord(value) ? ({ ...defaults, ...value } as T) : { ...defaults };
}

export function readSettingsOverDefaults<T extends object>(key: string, defaults: T): T {
  return overDefaults(defaults, readJson(key));
}

// A number field: an emptied field counts as 0.
export function fieldNumber(text: string): number {
  const value = Number(text);
  return text.trim() === '' || !Number.isFinite(value) ? 0 : value;
}

// The AI tuning values go to the core as whole numbers within the ranges of their controls, so the core
// never stores a value its own reader would refuse.
export const AI_NUMBER_RANGES = {
  maxTokens: [1024, 32768],
  maxToolRounds: [1, 20],
  maxChatMessages: [4, 100],
} as const;

function clampInteger(value: number, [low, high]: readonly [number, number], fallback: number): number {
  if (!Number.isFinite(value)) return fallback;
  return Math.min(Math.max(Math.round(value), low), high);
}

export function aiSettingsToSave(form: AiSettings): AiSettings {
  const temperature = Number.isFinite(form.temperature) ? Math.min(Math.max(form.temperature, 0), 1) : DEFAULT_AI.temperature;
  return {
    apiUrl: form.apiUrl.trim(),
    apiKey: form.apiKey.trim(),
    model: form.model.trim(),
    temperature: Math.round(temperature * 10) / 10,
    maxTokens: clampInteger(form.maxTokens, AI_NUMBER_RANGES.maxTokens, DEFAULT_AI.maxTokens),
    maxToolRounds: clampInteger(form.maxToolRounds, AI_NUMBER_RANGES.maxToolRounds, DEFAULT_AI.maxToolRounds),
    maxChatMessages: clampInteger(form.maxChatMessages, AI_NUMBER_RANGES.maxChatMessages, DEFAULT_AI.maxChatMessages),
  };
}

// The loss weight and the latency weight that goes with it, both to two decimals.
export function weightsFor(alpha: number): { alpha: number; beta: number } {
  const a = Math.round(alpha * 100) / 100;
  return { alpha: a, beta: Math.round((1 - a) * 100) / 100 };
}

// The form as the core gets it: the target and the destination port have no control on this page.
export function routeProbeToSave(form: RouteProbeSettings): RouteProbeSettings {
  return { ...form, target: '', destPort: 63879 };
}

export interface NewSite {
  name: string;
  url: string;
  category: string;
}

// The scene's list with the typed site added, or undefined when its name or host is blank.
export function addSite(settings: LatencySettings, scene: 'normal' | 'live', site: NewSite): LatencySettings | undefined {
  const name = site.name.trim();
  const url = site.url.trim();
  if (!name || !url) return undefined;
  const list = settings.sites[scene] ?? [];
  return { ...settings, sites: { ...settings.sites, [scene]: [...list, { name, url, category: site.category, enabled: true }] } };
}

// The custom names of a preset with the typed one appended, unless it is blank or already there in
// another letter case.
export function appendCustomProcessName(names: string[], typed: string): string[] {
  const name = typed.trim();
  if (!name) return names;
  const lower = name.toLowerCase();
  return names.some((existing) => existing.toLowerCase() === lower) ? names : [...names, name];
}

export interface ClearModule {
  key: string;
  label: string;
  description: string;
}

export const DATA_CLEAR_MODULES: ClearModule[] = [
  { key: 'speed', label: '测速', description: '测速历史结果与采样记录' },
  { key: 'latency', label: '时延检测', description: '时延测试历史数据与站点采样' },
  { key: 'resource', label: '资源监控', description: '资源监控采样数据' },
  { key: 'route_trace', label: '路由追踪', description: '路由追踪运行记录' },
  { key: 'live', label: '直播诊断', description: '直播抓包历史快照与统计数据' },
  { key: 'optical', label: '光网诊断', description: '光网诊断历史查询结果' },
  { key: 'ai', label: 'AI 诊断', description: 'AI 诊断会话与对话记录' },
];

export const AI_SESSION_KEY = 'ai_current_session_id';
export const AI_CHAT_MESSAGES_PREFIX = 'ai_chat_messages_';

export function clearAiSessionStorage(): void {
  removeKey(AI_SESSION_KEY, 'session');
  for (const key of keysStartingWith(AI_CHAT_MESSAGES_PREFIX, 'session')) removeKey(key, 'session');
}

// What the browser keeps of one module besides the core's history; reports and settings stay.
export function clearModuleLocalData(module: string): void {
  const sceneEntries = (name: string) => [resultCacheKey(name, 'normal'), resultCacheKey(name, 'live')];
  switch (module) {
    case 'speed':
    case 'latency':
    case 'resource':
      for (const key of sceneEntries(module)) removeKey(key);
      break;
    case 'route_trace':
      removeKey(resultCacheKey('trace'));
      removeKey(resultCacheKey('probe'));
      break;
    case 'optical':
      removeKey(resultCacheKey('optical'));
      break;
    case 'live':
      removeKey(BG_CACHE_KEY);
      break;
    case 'ai':
      clearAiSessionStorage();
      break;
  }
}

export function clearModuleQuestion(label: string): string {
  return `确定清空「${label}」的所有历史数据和缓存？此操作不可恢复。`;
}
export const CLEAR_ALL_QUESTION = '确定清空所有模块的历史数据和缓存？此操作不可恢复。';
