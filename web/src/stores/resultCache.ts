// Results of the test pages kept across page changes and restarts for a day.
import { keysStartingWith, readJson, readText, removeKey, writeJson } from './storage';

export const RESULT_CACHE_PREFIX = 'pathlyra_result_cache:';
export const RESULT_CACHE_META_KEY = 'pathlyra_result_cache_meta';
export const RESULT_CACHE_LIFETIME_MS = 86_400_000;

export interface CachedResult<T = unknown> {
  savedAt: number;
  data: T;
}

export function resultCacheKey(module: string, scene?: string | null): string {
  const name = module.trim() || 'unknown';
  const sceneText = scene?.trim();
  return RESULT_CACHE_PREFIX + name + (sceneText ? `:${sceneText}` : '');
}

// A stamp later than now means the clock was set back; such a stamp would otherwise stay fresh for ever.
function isFresh(stamp: unknown, now: number): boolean {
  return typeof stamp === 'number' && Number.isFinite(stamp) && stamp <= now && now - stamp <= RESULT_CACHE_LIFETIME_MS;
}

export function saveCachedResult(key: string, data: unknown, now = Date.now()): void {
  writeJson(key, { savedAt: now, data } satisfies CachedResult);
}

export function loadCachedResult<T = unknown>(key: string, now = Date.now()): T | undefined {
  const text = readText(key);
  if (text === null) return undefined;
  let entry: unknown;
  try {
    entry = JSON.parse(text);
  } catch {
    // Left in place: it may be a newer form this build does not read.
    return undefined;
  }
  const stamp = entry && typeof entry === 'object' ? (entry as Partial<CachedResult>).savedAt : undefined;
  if (!isFresh(stamp, now)) {
    removeKey(key);
    return undefined;
  }
  return (entry as CachedResult<T>).data;
}

export function removeCachedResult(key: string): void {
  removeKey(key);
}

export function clearResultCache(): void {
  for (const key of keysStartingWith(RESULT_CACHE_PREFIX)) removeKey(key);
}

// Once per launch: a launch more than a day after the previous one starts with an empty cache.
export function sweepResultCache(now = Date.now()): void {
  const meta = readJson(RESULT_CACHE_META_KEY);
  const last = meta && typeof meta === 'object' ? (meta as { lastOpenedAt?: unknown }).lastOpenedAt : undefined;
  if (typeof last === 'number' && !isFresh(last, now)) clearResultCache();
  writeJson(RESULT_CACHE_META_KEY, { lastOpenedAt: now });
}
