import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  RESULT_CACHE_META_KEY,
  clearResultCache,
  loadCachedResult,
  resultCacheKey,
  saveCachedResult,
  sweepResultCache,
} from '../src/stores/resultCache';

const DAY = 86_400_000;
const NOW = 1_750_000_000_000;

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('resultCacheKey', () => {
  it.each([
    ['speed', 'live', 'pathlyra_result_cache:speed:live'],
    ['  speed ', ' normal ', 'pathlyra_result_cache:speed:normal'],
    ['', 'live', 'pathlyra_result_cache:unknown:live'],
    ['   ', undefined, 'pathlyra_result_cache:unknown'],
    ['trace', '  ', 'pathlyra_result_cache:trace'],
    ['optical', null, 'pathlyra_result_cache:optical'],
  ])('(%j, %j) gives %s', (module, scene, key) => {
    expect(resultCacheKey(module, scene)).toBe(key);
  });
});

describe('loadCachedResult', () => {
  const key = resultCacheKey('speed', 'normal');

  it.each([
    ['just written', 0, true],
    ['exactly a day old', DAY, true],
    ['a day and a millisecond old', DAY + 1, false],
    ['stamped a millisecond in the future', -1, false],
  ])('an entry %s', (_, age, kept) => {
    saveCachedResult(key, { download: 93.5 }, NOW - age);
    expect(loadCachedResult(key, NOW)).toEqual(kept ? { download: 93.5 } : undefined);
    expect(localStorage.getItem(key) !== null).toBe(kept);
  });

  it.each([
    ['no stamp', '{"data":1}'],
    ['a text stamp', '{"savedAt":"1750000000000","data":1}'],
    ['a value that is not an object', '42'],
    ['null', 'null'],
  ])('removes an entry with %s', (_, text) => {
    localStorage.setItem(key, text);
    expect(loadCachedResult(key, NOW)).toBeUndefined();
    expect(localStorage.getItem(key)).toBeNull();
  });

  it('leaves text that is not JSON in place', () => {
    localStorage.setItem(key, '{"savedAt":');
    expect(loadCachedResult(key, NOW)).toBeUndefined();
    expect(localStorage.getItem(key)).toBe('{"savedAt":');
  });

  it('gives nothing for an absent key and when storage cannot be read', () => {
    expect(loadCachedResult(key, NOW)).toBeUndefined();
    saveCachedResult(key, 1, NOW);
    vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(loadCachedResult(key, NOW)).toBeUndefined();
  });

  it('ignores a write that storage refuses', () => {
    const refused = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => saveCachedResult(key, 1, NOW)).not.toThrow();
    expect(refused).toHaveBeenCalled();
  });
});

describe('sweepResultCache', () => {
  function fillCache() {
    localStorage.setItem('pathlyra_result_cache:speed:normal', '{"savedAt":1,"data":1}');
    localStorage.setItem('pathlyra_result_cache:trace', 'not json');
    localStorage.setItem('scene', 'live');
  }
  const cacheKeys = () => Object.keys(localStorage).filter((k) => k.startsWith('pathlyra_result_cache:')).sort();

  it.each([
    ['no meta key', null, 2],
    ['a launch exactly a day ago', { lastOpenedAt: NOW - DAY }, 2],
    ['a launch a day and a millisecond ago', { lastOpenedAt: NOW - DAY - 1 }, 0],
    ['a launch stamped in the future', { lastOpenedAt: NOW + 1 }, 0],
    ['a meta key that is not JSON', 'garbage', 2],
    ['a stamp that is not a number', { lastOpenedAt: 'yesterday' }, 2],
  ])('with %s keeps %i entries and writes the stamp', (_, meta, left) => {
    fillCache();
    if (meta !== null) localStorage.setItem(RESULT_CACHE_META_KEY, typeof meta === 'string' ? meta : JSON.stringify(meta));
    sweepResultCache(NOW);
    expect(cacheKeys()).toHaveLength(left);
    expect(JSON.parse(localStorage.getItem(RESULT_CACHE_META_KEY)!)).toEqual({ lastOpenedAt: NOW });
    expect(localStorage.getItem('scene')).toBe('live');
  });

  it('clearResultCache takes every entry and leaves the meta key', () => {
    fillCache();
    localStorage.setItem(RESULT_CACHE_META_KEY, '{"lastOpenedAt":5}');
    clearResultCache();
    expect(cacheKeys()).toEqual([]);
    expect(localStorage.getItem(RESULT_CACHE_META_KEY)).toBe('{"lastOpenedAt":5}');
  });
});
