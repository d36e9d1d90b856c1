// The speed and latency settings as the test pages read them from storage.
import { afterEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../src/commands', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const { enabledSites, latencyParams, readLatencySettings, readSpeedTestSettings } = await import('../src/stores/testSettings');

afterEach(() => {
  localStorage.clear();
  invoke.mockReset();
});

describe('speed addresses', () => {
  it.each([
    [undefined, { downloadUrl: '', uploadUrl: '' }],
    ['not json', { downloadUrl: '', uploadUrl: '' }],
    [{ download_url: ' http://d.example/f ', upload_url: ' u.example ' }, { downloadUrl: 'http://d.example/f', uploadUrl: 'u.example' }],
    [{ download_url: '  ', node_url: ' old.example ' }, { downloadUrl: 'old.example', uploadUrl: '' }],
    [{ download_url: 5, upload_url: null }, { downloadUrl: '', uploadUrl: '' }],
  ])('%j', (stored, expected) => {
    if (stored !== undefined) localStorage.setItem('speed_test_settings', typeof stored === 'string' ? stored : JSON.stringify(stored));
    expect(readSpeedTestSettings()).toEqual(expected);
  });
});

describe('latency parameters', () => {
  it.each([
    [{ requestCount: 2.5, timeout: 0.4 }, { requestCount: 3, timeout: 1 }],
    [{ requestCount: 1e9, timeout: 86400 }, { requestCount: 100, timeout: 30 }],
    [{ requestCount: -4, timeout: 0 }, { requestCount: 1, timeout: 1 }],
    [{ requestCount: '10', timeout: null }, { requestCount: 20, timeout: 5 }],
    [undefined, { requestCount: 20, timeout: 5 }],
  ])('%j are sent as %j', (params, expected) => {
    expect(latencyParams({ params })).toEqual(expected);
  });
});

describe('latency settings', () => {
  it('uses the stored object whole: a scene without a list has no sites', async () => {
    localStorage.setItem('latency_settings', JSON.stringify({
      sites: { normal: [{ name: 'a', url: '127.0.0.1', category: 'x', enabled: true }, { name: 'b', url: 'b', enabled: false },
        { name: 7, url: 'c', enabled: true }] },
      params: { requestCount: 2.5, timeout: 3 },
    }));
    const settings = await readLatencySettings();
    expect(enabledSites(settings, 'normal')).toEqual([{ name: 'a', url: '127.0.0.1' }]);
    expect(enabledSites(settings, 'live')).toEqual([]);
    expect(settings.params).toEqual({ requestCount: 3, timeout: 3 });
    expect(invoke).not.toHaveBeenCalled();
  });

  it('takes the default sites from the core when nothing is stored, all enabled', async () => {
    invoke.mockResolvedValue({ normal: [{ name: '百度', url: 'search.example', category: '搜索' }], live: [] });
    localStorage.setItem('latency_settings', '{broken');
    const settings = await readLatencySettings();
    expect(invoke).toHaveBeenCalledWith('get_default_latency_sites', {});
    expect(settings.sites.normal).toEqual([{ name: '百度', url: 'search.example', category: '搜索', enabled: true }]);
    expect(settings.params).toEqual({ requestCount: 20, timeout: 5 });
  });
});

describe('default sites the core could not give', () => {
  it.each([
    ['database is locked', '读取默认站点失败：未能从程序读出默认站点，请重新打开本页'],
    [new Error('设置数据库无法打开。'), '读取默认站点失败：设置数据库无法打开，请重新打开本页'],
  ])('%s rejects with the line to show, and the next read asks again', async (failure, line) => {
    vi.resetModules();
    const fresh = await import('../src/stores/testSettings');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    invoke.mockRejectedValueOnce(failure);
    await expect(fresh.readLatencySettings()).rejects.toThrow(line);
    invoke.mockResolvedValueOnce({ normal: [], live: [{ name: '抖音', url: 'live.example', category: '直播' }] });
    expect(fresh.enabledSites(await fresh.readLatencySettings(), 'live')).toEqual([{ name: '抖音', url: 'live.example' }]);
    expect(invoke).toHaveBeenCalledTimes(2);
    errors.mockRestore();
  });
});
