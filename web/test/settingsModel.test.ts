// What the settings page reads over its defaults, sends to the core and clears from the browser.
import { afterEach, describe, expect, it } from 'vitest';
import {
  AI_RULES,
  DEFAULT_AI,
  DEFAULT_ROUTE_PROBE,
  LATENCY_PARAM_RULES,
  PERSISTENCE_RULES,
  RESOURCE_RULES,
  ROUTE_RULES,
  SAVE_FAILED_TEXT,
  SAVE_REFUSED_TEXT,
  aiSettingsToSave,
  addSite,
  appendCustomProcessName,
  clearModuleLocalData,
  readDraft,
  readNumberText,
  readSettingsOverDefaults,
  loadFailureText,
  saveFailureText,
  toDraft,
  weightsFor,
  type AiDraft,
  type NumberRule,
  type NumberText,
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

describe('number fields read at saving', () => {
  // What a field holds is read only at "保存": an empty or unreadable field is named, a value the core's
  // reader would refuse is refused with the field's range, an AI count is brought into its range and said.
  it.each<[string, NumberText, NumberRule, ReturnType<typeof readNumberText>]>([
    ['a typed number', ' 12 ', RESOURCE_RULES.cpuTopCount, { value: 12 }],
    ['an exponent', '1e3', RESOURCE_RULES.cpuTopCount, { value: 1000 }],
    ['a negative number without bounds', '-3', LATENCY_PARAM_RULES.timeout, { value: -3 }],
    ['an emptied field', '', LATENCY_PARAM_RULES.requestCount, { error: '请填写请求次数' }],
    ['blanks only', '  ', ROUTE_RULES.maxHops, { error: '请填写最大跳数' }],
    ['text the browser cannot read', null, AI_RULES.maxTokens, { error: '最大 Token 不是有效的数字' }],
    ['a lone minus sign', '-', RESOURCE_RULES.refreshInterval, { error: '刷新间隔(秒)不是有效的数字' }],
    ['past the largest double', '1e400', ROUTE_RULES.latencyRefMs, { error: '时延归一化基准(ms)不是有效的数字' }],
    ['negative where the core reads no sign', '-1', ROUTE_RULES.maxHops, { error: '最大跳数应为 1 到 64 之间的整数' }],
    ['a fraction where the core reads whole numbers', '2.5', ROUTE_RULES.probesPerHop, { error: '每跳探测次数应为 1 到 10 之间的整数' }],
    ['past the core\'s 8-bit count', '256', ROUTE_RULES.srcPortCount, { error: '路径数量应为 1 到 20 之间的整数' }],
    ['past the range, the core holds it at the bound', '255', ROUTE_RULES.srcPortCount, { value: 255 }],
    ['0 s, which the core counts as 1 s', '0', PERSISTENCE_RULES.resourceWriteIntervalSec, { value: 0 }],
    ['a fractional interval', '1.5', PERSISTENCE_RULES.resourceWriteIntervalSec, { error: '资源(秒)应为 1 到 60 之间的整数' }],
    ['any finite threshold, which the core holds in range', '-5', ROUTE_RULES.lossThresholdPct, { value: -5 }],
    ['an AI count within range', '8192', AI_RULES.maxTokens, { value: 8192 }],
    ['an AI count above range', '99', AI_RULES.maxToolRounds,
      { value: 20, adjusted: '工具调用轮次上限已改为 20（应为 1 到 20 之间的整数）' }],
    ['an AI count below range', '-5', AI_RULES.maxChatMessages,
      { value: 4, adjusted: '聊天上下文消息数已改为 4（应为 4 到 100 之间的整数）' }],
    ['an AI count with a fraction', '4096.5', AI_RULES.maxTokens,
      { value: 4097, adjusted: '最大 Token 已改为 4097（应为 1024 到 32768 之间的整数）' }],
    ['an emptied AI count is named, not clamped', '', AI_RULES.maxTokens, { error: '请填写最大 Token' }],
  ])('%s', (_name, text, rule, expected) => {
    expect(readNumberText(text, rule)).toEqual(expected);
  });

  it('names the first field of a form that does not read, in the order of the page', () => {
    const draft = toDraft(DEFAULT_ROUTE_PROBE, ROUTE_RULES);
    expect(draft.maxHops).toBe('30');
    expect(readDraft({ ...draft, probesPerHop: '0.5', srcPortCount: '' }, ROUTE_RULES)).toEqual({ error: '请填写路径数量' });
    expect(readDraft({ ...draft, maxHops: '1e1' }, ROUTE_RULES)).toEqual({ value: { ...DEFAULT_ROUTE_PROBE, maxHops: 10 }, adjusted: [] });
  });

  it('sends the AI form trimmed, its counts whole and in range, and says what it changed', () => {
    const draft: AiDraft = { ...toDraft(DEFAULT_AI, AI_RULES), apiUrl: ' http://a ', apiKey: ' k ', model: ' m ', temperature: 3,
      maxTokens: '0', maxToolRounds: '3', maxChatMessages: '1e3' };
    expect(aiSettingsToSave(draft)).toEqual({
      value: { apiUrl: 'http://a', apiKey: 'k', model: 'm', temperature: 1, maxTokens: 1024, maxToolRounds: 3, maxChatMessages: 100 },
      adjusted: ['最大 Token 已改为 1024（应为 1024 到 32768 之间的整数）',
        '聊天上下文消息数已改为 100（应为 4 到 100 之间的整数）'],
    });
    expect(aiSettingsToSave({ ...draft, maxToolRounds: null })).toEqual({ error: '工具调用轮次上限不是有效的数字' });
  });

  it.each([
    ['the core\'s own Chinese text stays', '请先登录', false, '请先登录'],
    ['an argument refusal', 'invalid args `settings` for command `set_route_probe_settings`: invalid value: integer `300`, expected u8',
      true, SAVE_REFUSED_TEXT],
    ['a database failure', 'failed to save probe settings: database is locked', false, SAVE_FAILED_TEXT],
    // The kind decides, not the wording: a text worded like an argument refusal but without the kind.
    ['a text that only looks like an argument refusal', 'invalid args elsewhere', false, SAVE_FAILED_TEXT],
  ])('a failed save shows staff %s', (_name, error, badArguments, shown) => {
    expect(saveFailureText(error, badArguments)).toBe(shown);
  });

  it.each([
    ['the database\'s English', 'database is locked', '读取设置失败：未能从程序读出已保存的设置，当前显示的是默认值，请重新打开本页'],
    ['an empty text', '', '读取设置失败：未能从程序读出已保存的设置，当前显示的是默认值，请重新打开本页'],
    ['the core\'s Chinese, its full stop left off', '设置文件无法读取。', '读取设置失败：设置文件无法读取，请重新打开本页'],
    ['the core\'s Chinese as it is', '数据库损坏', '读取设置失败：数据库损坏，请重新打开本页'],
  ])('a failed read at opening shows staff %s', (_name, error, shown) => {
    expect(loadFailureText(error)).toBe(shown);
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
