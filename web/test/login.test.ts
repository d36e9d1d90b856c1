import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const callCommand = vi.fn();
vi.mock('../src/bridge', () => ({ callCommand: (...args: unknown[]) => callCommand(...args) }));

const { clearLogin, confirmLogin, getLoggedInUsername, recordLogin } = await import('../src/stores/login');
const { fetchNewAiKey, getValidAiToken, handOverStoredAiKey, storeAiToken, watchKeyRefusal } =
  await import('../src/stores/aiCredentials');

const NOW = 1_750_000_000_000;
const HOUR = 3_600_000;

function aiKeys() {
  return ['aiToken', 'aiTokenExpires', 'aiApiUrl'].map((key) => localStorage.getItem(key));
}

function storeBlob(expiresSec: number | string) {
  localStorage.setItem('aiToken', 'protected-blob');
  localStorage.setItem('aiTokenExpires', String(expiresSec));
  localStorage.setItem('aiApiUrl', 'http://127.0.0.1:8888/v1');
}

beforeEach(() => {
  callCommand.mockReset();
});
afterEach(() => {
  localStorage.clear();
});

describe('the login mirror', () => {
  it('records the operator ID exactly as typed', () => {
    recordLogin(' A1001 ', false, NOW);
    expect(getLoggedInUsername()).toBe(' A1001 ');
    expect(localStorage.getItem('rememberUser')).toBe('false');
    clearLogin();
    expect(getLoggedInUsername()).toBeUndefined();
  });
});

describe('confirmLogin asks the core', () => {
  it('mirrors a live login of the core into storage', async () => {
    callCommand.mockResolvedValue({ loggedIn: true, operatorId: 'A1001', loginAtMs: NOW - HOUR, remember: true });
    await expect(confirmLogin()).resolves.toBe(true);
    expect(callCommand).toHaveBeenCalledWith('get_login_status', {});
    expect(localStorage.getItem('isLoggedIn')).toBe('true');
    expect(localStorage.getItem('username')).toBe('A1001');
    expect(localStorage.getItem('loginAtMs')).toBe(String(NOW - HOUR));
    expect(localStorage.getItem('rememberUser')).toBe('true');
  });

  it.each([
    ['the core has no login', () => callCommand.mockResolvedValue({ loggedIn: false })],
    ['the core cannot be asked', () => callCommand.mockRejectedValue('command get_login_status not found')],
  ])('turns a forged local login away when %s', async (_, arrange) => {
    arrange();
    recordLogin('A1001', true, NOW);
    storeBlob(NOW / 1000 + 3600);
    await expect(confirmLogin()).resolves.toBe(false);
    expect(Object.keys(localStorage)).toEqual([]);
  });
});

describe('AI key', () => {
  it('stores only the blob the core protected', async () => {
    callCommand.mockResolvedValue('blob:Zm9v');
    await storeAiToken('sk-temporary', 1_750_003_600, 'http://127.0.0.1:8888/v1');
    expect(callCommand).toHaveBeenCalledWith('protect_secret', { value: 'sk-temporary' });
    expect(aiKeys()).toEqual(['blob:Zm9v', '1750003600', 'http://127.0.0.1:8888/v1']);
    expect(JSON.stringify({ ...localStorage })).not.toContain('sk-temporary');
  });

  it('stores nothing when the core will not protect the key', async () => {
    callCommand.mockRejectedValue('no valid login');
    await expect(storeAiToken('sk-temporary', 1, 'http://x')).rejects.toBe('no valid login');
    expect(aiKeys()).toEqual([null, null, null]);
  });

  it.each([
    ['a second before expiry', NOW / 1000 + 1, true],
    ['exactly at expiry', NOW / 1000, false],
    ['after expiry', NOW / 1000 - 60, false],
  ])('a key %s', async (_, expires, valid) => {
    storeBlob(expires);
    callCommand.mockResolvedValue('sk-temporary');
    const credentials = await getValidAiToken(NOW);
    expect(credentials).toEqual(valid ? { token: 'sk-temporary', apiUrl: 'http://127.0.0.1:8888/v1' } : undefined);
    expect(aiKeys().every((value) => (value === null) === !valid)).toBe(true);
    if (valid) expect(callCommand).toHaveBeenCalledWith('unprotect_secret', { protectedValue: 'protected-blob' });
    else expect(callCommand).not.toHaveBeenCalled();
  });

  it.each(['aiToken', 'aiTokenExpires', 'aiApiUrl'])('gives nothing and removes nothing when %s is empty', async (key) => {
    storeBlob(NOW / 1000 + 60);
    localStorage.setItem(key, '');
    await expect(getValidAiToken(NOW)).resolves.toBeUndefined();
    expect(callCommand).not.toHaveBeenCalled();
    expect(localStorage.getItem('aiToken')).not.toBeNull();
  });

  it('keeps a blob the core will not open (no live login) and gives nothing', async () => {
    storeBlob(NOW / 1000 + 60);
    callCommand.mockRejectedValue('no valid login');
    await expect(getValidAiToken(NOW)).resolves.toBeUndefined();
    expect(localStorage.getItem('aiToken')).toBe('protected-blob');
  });

  it.each([
    ['the service refused the key', 'keyExpired', true],
    ['another refusal', 'serviceFailed', false],
    ['a refusal without a kind', undefined, false],
  ])('forgets a key still in date when %s', async (_, kind, forgotten) => {
    storeBlob(Date.now() / 1000 + 3600);
    const keyRefused = watchKeyRefusal();
    const error = kind ? Object.assign(new Error('TOKEN_EXPIRED: {}'), { kind }) : 'TOKEN_EXPIRED: {}';
    expect(keyRefused(error)).toBe(forgotten);
    expect(aiKeys().every((value) => (value === null) === forgotten)).toBe(true);
    callCommand.mockResolvedValue('sk-temporary');
    expect(await getValidAiToken()).toEqual(forgotten ? undefined : { token: 'sk-temporary', apiUrl: 'http://127.0.0.1:8888/v1' });
  });

  it.each([
    ['stored anew', () => localStorage.setItem('aiToken', 'protected-blob-2')],
    ['forgotten and stored anew', () => {
      localStorage.clear();
      storeBlob(Date.now() / 1000 + 7200);
      localStorage.setItem('aiToken', 'protected-blob-2');
    }],
  ])('keeps a key %s while the refused call ran, and forgets it when its own call is refused', (_, refresh) => {
    storeBlob(Date.now() / 1000 + 3600);
    const refusal = Object.assign(new Error('TOKEN_EXPIRED: {}'), { kind: 'keyExpired' });
    const firstCall = watchKeyRefusal();
    refresh();
    expect(firstCall(refusal)).toBe(true);
    expect(localStorage.getItem('aiToken')).toBe('protected-blob-2');
    expect(aiKeys().every((value) => value !== null)).toBe(true);
    const nextCall = watchKeyRefusal();
    expect(nextCall(refusal)).toBe(true);
    expect(aiKeys()).toEqual([null, null, null]);
  });

  it('fetches, stores and hands over a new key in that order', async () => {
    const answers: Record<string, unknown> = {
      ai_fetch_temp_token: { name: 'A10-1-ab', key: 'sk-new', id: 3, expires_at: 1_750_003_600 },
      ai_get_api_base_url: 'http://127.0.0.1:8888/v1', protect_secret: 'blob:new', ai_save_settings: null,
    };
    callCommand.mockImplementation(async (name: string) => answers[name]);
    recordLogin('A1001', false);
    const stored: number[] = [];
    const credentials = await fetchNewAiKey('A1001', (expires) => stored.push(expires));
    expect(credentials).toEqual({ token: 'sk-new', apiUrl: 'http://127.0.0.1:8888/v1' });
    expect(callCommand.mock.calls.map(([name]) => name))
      .toEqual(['ai_fetch_temp_token', 'ai_get_api_base_url', 'protect_secret', 'ai_save_settings']);
    expect(callCommand.mock.calls[0][1]).toEqual({ username: 'A1001' });
    expect(stored).toEqual([1_750_003_600]);
    expect(aiKeys()).toEqual(['blob:new', '1750003600', 'http://127.0.0.1:8888/v1']);
  });

  // A key answered after the page's login went to another operator, or ended, belongs to no login now.
  it('stores nothing when the login that asked is gone by the time the key comes', async () => {
    for (const next of [() => recordLogin('B2002', false), () => clearLogin()]) {
      localStorage.clear();
      callCommand.mockReset();
      recordLogin('A1001', false);
      callCommand.mockImplementation(async (name: string) => {
        if (name === 'ai_get_api_base_url') return 'http://127.0.0.1:8888/v1';
        if (name !== 'ai_fetch_temp_token') return null;
        next();
        return { name: 'A10-1-ab', key: 'sk-earlier', id: 3, expires_at: 1_750_003_600 };
      });
      await expect(fetchNewAiKey('A1001')).rejects.toBe('未登录或登录已过期，请重新登录');
      expect(callCommand.mock.calls.map(([name]) => name)).toEqual(['ai_fetch_temp_token', 'ai_get_api_base_url']);
      expect(aiKeys()).toEqual([null, null, null]);
    }
  });

  it('hands a stored key to the core at launch with the three credentials only', async () => {
    storeBlob(Date.now() / 1000 + 600);
    callCommand.mockImplementation(async (name: string) => (name === 'unprotect_secret' ? 'sk-temporary' : null));
    await handOverStoredAiKey();
    expect(callCommand).toHaveBeenLastCalledWith('ai_save_settings', {
      settings: JSON.stringify({ apiUrl: 'http://127.0.0.1:8888/v1', apiKey: 'sk-temporary', model: 'Qwen3-235B-A22B' }),
    });
  });

  it('ignores a failed hand-over and sends nothing without a key', async () => {
    storeBlob(Date.now() / 1000 + 600);
    callCommand.mockImplementation(async (name: string) => {
      if (name === 'unprotect_secret') return 'sk-temporary';
      throw 'AI settings refused';
    });
    await expect(handOverStoredAiKey()).resolves.toBeUndefined();
    localStorage.clear();
    callCommand.mockClear();
    await handOverStoredAiKey();
    expect(callCommand).not.toHaveBeenCalled();
  });
});
