// What the settings page reads over its defaults, sends to the core and clears from the browser.
import { afterEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_AI,
  aiSettingsToSave,
  addSite,
  appendCustomProcessName,
  clearModuleLocalData,
  readSettingsOverDefaults,
  weightsFor,
} from '../src/pages/settings/settingsModel';

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

describe('readSettingsOverDefaults', () => {
  const defaults = { sites: { normal: ['d'], live: ['d'] }, params: { requestCount: 20, timeout: 5 } };
  it.each([
    ['absent', undefined, defaults],
    ['unparsable', '{broken', defaults],
    ['not an object', '[1,2]', defaults],
    ['a stored member replaces the default whole', JSON.stringify({ sites: { normal: ['s'] } }),
      { sites: { normal: ['s'] }, params: defaults.params }],
    ['members it lacks keep their defaults', JSON.stringify({ params: { timeout: 9 } }),
      { sites: defaults.sites, params: { timeout: 9 } }],
  ])('%s', (_name, stored, expected) => {
    if (stored !== undefined) localStorage.setItem('k', stored);
    expect(readSettingsOverDefaults('k', defaults)).toEqual(expected);
  });
});

describe('AI settings sent to the core', () => {
  it.each([
    ['values within the ranges pass', { maxTokens: 8192, maxToolRounds: 3, maxChatMessages: 40, temperature: 0.3 },
      { maxTokens: 8192, maxToolRounds: 3, maxChatMessages: 40, temperature: 0.3 }],
    ['fractions are rounded', { maxTokens: 4096.5, maxToolRounds: 2.4, maxChatMessages: 10.6, temperature: 0.7 },
      { maxTokens: 4097, maxToolRounds: 2, maxChatMessages: 11, temperature: 0.7 }],
    ['out of range is held at the bounds', { maxTokens: 0, maxToolRounds: 99, maxChatMessages: 1, temperature: 3 },
      { maxTokens: 1024, maxToolRounds: 20, maxChatMessages: 4, temperature: 1 }],
    ['not a number gives the default', { maxTokens: NaN, maxToolRounds: Infinity, maxChatMessages: NaN, temperature: NaN },
      { maxTokens: 4096, maxToolRounds: 5, maxChatMessages: 20, temperature: 0.7 }],
  ])('%s', (_name, numbers, expected) => {
    const sent = aiSettingsToSave({ ...DEFAULT_AI, apiUrl: ' http://a ', apiKey: ' k ', model: ' m ', ...numbers });
    expect(sent).toEqual({ apiUrl: 'http://a', apiKey: 'k', model: 'm', ...expected });
  });
});

describe('form helpers', () => {
  it('weights to two decimals', () => {
    expect(weightsFor(0.35)).toEqual({ alpha: 0.35, beta: 0.65 });
    expect(weightsFor(0.1 + 0.2)).toEqual({ alpha: 0.3, beta: 0.7 });
  });

  it('adds a site only with a name and a host, creating the scene list and keeping the other', () => {
    const settings = { sites: { normal: [{ name: 'a', url: 'a', category: '', enabled: false }] }, params: { requestCount: 1, timeout: 1 } };
    expect(addSite(settings, 'live', { name: ' ', url: 'x', category: '' })).toBeUndefined();
    expect(addSite(settings, 'live', { name: 'x', url: '  ', category: '' })).toBeUndefined();
    const added = addSite(settings, 'live', { name: ' 站 ', url: ' h.example ', category: ' 分 ' });
    expect(added?.sites.live).toEqual([{ name: '站', url: 'h.example', category: ' 分 ', enabled: true }]);
    expect(added?.sites.normal).toBe(settings.sites.normal);
  });

  it.each([
    [['OBS.exe'], ' obs.EXE ', ['OBS.exe']],
    [['OBS.exe'], '   ', ['OBS.exe']],
    [[], ' MyDouyin.exe ', ['MyDouyin.exe']],
  ])('appending %j + %j', (names, typed, expected) => {
    expect(appendCustomProcessName(names, typed)).toEqual(expected);
  });
});

describe('clearModuleLocalData', () => {
  const local = ['pathlyra_result_cache:speed:normal', 'pathlyra_result_cache:speed:live', 'pathlyra_result_cache:trace',
    'pathlyra_result_cache:probe', 'pathlyra_result_cache:optical', 'live_bg_cache', 'ai_report_history', 'latency_settings'];
  const session = ['ai_current_session_id', 'ai_chat_messages_s1', 'ai_chat_messages_s2', 'other'];
  it.each([
    ['speed', ['pathlyra_result_cache:speed:normal', 'pathlyra_result_cache:speed:live'], []],
    ['route_trace', ['pathlyra_result_cache:trace', 'pathlyra_result_cache:probe'], []],
    ['optical', ['pathlyra_result_cache:optical'], []],
    ['live', ['live_bg_cache'], []],
    ['ai', [], ['ai_current_session_id', 'ai_chat_messages_s1', 'ai_chat_messages_s2']],
  ])('%s', (module, goneLocal, goneSession) => {
    for (const key of local) localStorage.setItem(key, '1');
    for (const key of session) sessionStorage.setItem(key, '1');
    clearModuleLocalData(module);
    for (const key of local) expect(localStorage.getItem(key) === null, key).toBe((goneLocal as string[]).includes(key));
    for (const key of session) expect(sessionStorage.getItem(key) === null, key).toBe((goneSession as string[]).includes(key));
  });
});
