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

// A number field's text as the page keeps it: what was typed, or null while the field holds text the
// browser cannot read as a number (a lone minus sign, "1e"). Nothing is rewritten while typing; the
// text is read at "保存".
export type NumberText = string | null;

export interface NumberRule {
  label: string;
  // The range the field stands for, named in what the page says; none: any number.
  range?: readonly [number, number];
  whole?: boolean;
  // What the core's reader takes (it brings the rest of these into `range` itself); beyond it the save is
  // refused on the page. Defaults to `range`.
  accepts?: readonly [number, number];
  // Brought into `range` (and made whole) before sending instead of refused.
  clamp?: boolean;
}

export type NumberReading = { value: number; adjusted?: string } | { error: string };

function rangeRule({ range, whole }: NumberRule): string {
  const [low, high] = range!;
  return whole ? `应为 ${low} 到 ${high} 之间的整数` : `应在 ${low} 到 ${high} 之间`;
}

// The label as the subject of a sentence: a blank between a Latin end and the Chinese that follows.
function subject(label: string): string {
  return /[A-Za-z0-9]$/.test(label) ? `${label} ` : label;
}

export function readNumberText(text: NumberText, rule: NumberRule): NumberReading {
  if (text !== null && text.trim() === '') return { error: `请填写${rule.label}` };
  const value = text === null ? NaN : Number(text);
  if (!Number.isFinite(value)) return { error: `${subject(rule.label)}不是有效的数字` };
  if (!rule.range) return { value };
  const [low, high] = rule.range;
  if (rule.clamp) {
    const held = Math.min(Math.max(rule.whole ? Math.round(value) : value, low), high);
    return held === value ? { value } : { value: held, adjusted: `${subject(rule.label)}已改为 ${held}（${rangeRule(rule)}）` };
  }
  const [least, most] = rule.accepts ?? rule.range;
  if (value < least || value > most || (rule.whole && !Number.isInteger(value))) {
    return { error: `${subject(rule.label)}${rangeRule(rule)}` };
  }
  return { value };
}

export type NumberRules<K extends string> = Record<K, NumberRule>;
// A form whose number members are kept as the texts of their fields.
export type Draft<T, K extends keyof T> = Omit<T, K> & { [P in K]: NumberText };

export function toDraft<T extends object, K extends keyof T & string>(record: T, rules: NumberRules<K>): Draft<T, K> {
  const draft = { ...record } as Record<string, unknown>;
  for (const key of Object.keys(rules)) {
    const value = draft[key];
    draft[key] = typeof value === 'number' ? (Number.isFinite(value) ? String(value) : '') : typeof value === 'string' ? value : '';
  }
  return draft as Draft<T, K>;
}

export type DraftReading<T> = { value: T; adjusted: string[] } | { error: string };

// The form with its number texts read, in the rules' order; the first field that does not read is named.
export function readDraft<T, K extends keyof T & string>(draft: Draft<T, K>, rules: NumberRules<K>): DraftReading<T> {
  const value: Record<string, unknown> = { ...draft };
  const adjusted: string[] = [];
  for (const key of Object.keys(rules) as K[]) {
    const reading = readNumberText(draft[key] as NumberText, rules[key]);
    if ('error' in reading) return reading;
    value[key] = reading.value;
    if (reading.adjusted) adjusted.push(reading.adjusted);
  }
  return { value: value as T, adjusted };
}

// The bounds of the core's integer readers; beyond the largest exact double a number no longer reads back.
const UNSIGNED_8: readonly [number, number] = [0, 255];
const UNSIGNED_32: readonly [number, number] = [0, 4294967295];
const UNSIGNED_64: readonly [number, number] = [0, Number.MAX_SAFE_INTEGER];
const ANY: readonly [number, number] = [-Infinity, Infinity];

export const LATENCY_PARAM_RULES: NumberRules<'requestCount' | 'timeout'> = {
  requestCount: { label: '请求次数' },
  timeout: { label: '超时时间(秒)' },
};
export const RESOURCE_RULES: NumberRules<keyof ResourceForm> = {
  cpuTopCount: { label: 'CPU Top 数量' },
  memoryTopCount: { label: '内存 Top 数量' },
  refreshInterval: { label: '刷新间隔(秒)' },
};
// The core holds each interval at 1 to 60 s; only what its reader refuses is refused here.
export const PERSISTENCE_RULES: NumberRules<'resourceWriteIntervalSec'> = {
  resourceWriteIntervalSec: { label: '资源(秒)', range: [1, 60], whole: true, accepts: UNSIGNED_64 },
};
export const ROUTE_RULES: NumberRules<
  'maxHops' | 'fastTimeoutMs' | 'srcPortCount' | 'probesPerHop' | 'lossThresholdPct' | 'perHopLatencyThresholdMs' | 'latencyRefMs'
> = {
  maxHops: { label: '最大跳数', range: [1, 64], whole: true, accepts: UNSIGNED_32 },
  fastTimeoutMs: { label: '超时(毫秒)', range: [100, 10000], whole: true, accepts: UNSIGNED_64 },
  srcPortCount: { label: '路径数量', range: [1, 20], whole: true, accepts: UNSIGNED_8 },
  probesPerHop: { label: '每跳探测次数', range: [1, 10], whole: true, accepts: UNSIGNED_8 },
  lossThresholdPct: { label: '丢包告警阈值(%)', range: [0, 100], accepts: ANY },
  perHopLatencyThresholdMs: { label: '时延告警阈值(ms)', range: [1, 10000], accepts: ANY },
  latencyRefMs: { label: '时延归一化基准(ms)', range: [1, 100000], accepts: ANY },
};
// The AI tuning values go to the core as whole numbers within the ranges of their controls, so that a
// request never carries a count no service would take; what was changed is said.
export const AI_RULES: NumberRules<'maxTokens' | 'maxToolRounds' | 'maxChatMessages'> = {
  maxTokens: { label: '最大 Token', range: [1024, 32768], whole: true, clamp: true },
  maxToolRounds: { label: '工具调用轮次上限', range: [1, 20], whole: true, clamp: true },
  maxChatMessages: { label: '聊天上下文消息数', range: [4, 100], whole: true, clamp: true },
};

export type AiDraft = Draft<AiSettings, keyof typeof AI_RULES>;

export function aiSettingsToSave(draft: AiDraft): DraftReading<AiSettings> {
  const read = readDraft<AiSettings, keyof typeof AI_RULES>(draft, AI_RULES);
  if ('error' in read) return read;
  const temperature = Number.isFinite(draft.temperature) ? Math.min(Math.max(draft.temperature, 0), 1) : DEFAULT_AI.temperature;
  return {
    value: {
      ...read.value,
      apiUrl: draft.apiUrl.trim(),
      apiKey: draft.apiKey.trim(),
      model: draft.model.trim(),
      temperature: Math.round(temperature * 10) / 10,
    },
    adjusted: read.adjusted,
  };
}

// What staff read when the core did not save: its own Chinese texts as they are; its argument, decoder and
// database texts are for the log, not for them.
export const SAVE_REFUSED_TEXT = '设置中有无法保存的数值，请检查后重试';
export const SAVE_FAILED_TEXT = '设置未能写入，请稍后重试';
export function saveFailureText(error: string, badArguments: boolean): string {
  if (/[\u3400-\u9fff]/.test(error)) return error;
  return badArguments ? SAVE_REFUSED_TEXT : SAVE_FAILED_TEXT;
}

// What staff read when a setting the core holds could not be read at opening: the form shows the defaults
// meanwhile, which a save would store over what the core has.
export const LOAD_FAILED_REASON = '未能从程序读出已保存的设置，当前显示的是默认值';
// Why such a section's "保存" is off.
export const SAVE_AFTER_FAILED_READ = '已保存的设置未能读出，保存会用默认值覆盖它们，请重新打开本页后再保存';
export function loadFailureText(error: string): string {
  const reason = /[\u3400-\u9fff]/.test(error) ? error.replace(/[。．.！!]+$/, '') : LOAD_FAILED_REASON;
  return `读取设置失败：${reason}，请重新打开本页`;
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
