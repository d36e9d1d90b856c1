import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const callCommand = vi.fn();
vi.mock('../src/bridge', () => ({ callCommand: (...args: unknown[]) => callCommand(...args) }));

const { default: LoginPage } = await import('../src/pages/login/LoginPage');

const TOKEN = { name: 'A10-7-xy', key: 'sk-temporary', id: 7, expires_at: 1_900_000_000 };
const API_URL = 'http://127.0.0.1:8888/v1';

let root: HTMLElement;

async function settle() {
  for (let i = 0; i < 10; i++) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

function type(name: string, value: string) {
  const input = root.querySelector(`input[name="${name}"]`) as HTMLInputElement;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

async function submit(username: string, password: string, remember = false) {
  await act(() => {
    type('username', username);
    type('password', password);
    if (remember) (root.querySelector('input[type="checkbox"]') as HTMLInputElement).click();
  });
  await act(() => {
    root.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });
  await settle();
}

const NOT_LOGGED_IN = { loggedIn: false, operatorId: null, loginAtMs: null, expiresAtMs: null, remember: null };

// The core as the login sees it; a step named in `failing` answers an error text, and `status` is its
// login after a withdrawal.
function core(verified: boolean | string, failing?: string, status: object = NOT_LOGGED_IN) {
  callCommand.mockImplementation(async (name: string, args: Record<string, unknown>) => {
    if (name === failing) throw `${name} failed`;
    switch (name) {
      case 'verify_login':
        if (typeof verified === 'string') throw verified;
        return verified;
      case 'ai_fetch_temp_token':
        return TOKEN;
      case 'ai_get_api_base_url':
        return API_URL;
      case 'protect_secret':
        return `blob(${String(args.value).length})`;
      case 'get_login_status':
        return status;
      case 'ai_save_settings':
      case 'withdraw_login':
        return null;
    }
    throw `command ${name} not found`;
  });
}

const message = () => root.querySelector('.login-message')?.textContent ?? '';
const commandNames = () => callCommand.mock.calls.map(([name]) => name);

beforeEach(async () => {
  root = document.createElement('div');
  document.body.append(root);
  callCommand.mockReset();
  history.replaceState(null, '', '/login');
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  await act(() => render(<LoginPage />, root));
});
afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('login page', () => {
  it('shows the form as laid out', () => {
    expect(root.querySelector('h1')?.textContent).toBe('欢迎登录');
    expect(root.querySelector('h2')?.textContent).toBe(' Pathlyra-客户端');
    expect((root.querySelector('input[name="username"]') as HTMLInputElement).placeholder).toBe('请输入工号');
    expect((root.querySelector('input[name="password"]') as HTMLInputElement).type).toBe('password');
    expect((root.querySelector('input[type="checkbox"]') as HTMLInputElement).checked).toBe(false);
    expect(root.querySelector('button[type="submit"]')?.textContent).toBe('登 录');
    expect(root.querySelector('.login-footer')?.textContent).toBe('Pathlyra-客户端');
    expect([...root.querySelectorAll('.login-feature')].map((f) => f.textContent)).toEqual([
      '上下行带宽实时测速',
      '时延抖动精准检测',
      'AI 智能故障诊断分析',
    ]);
  });

  it('refuses a wrong pair with its message, keeps the fields and stores nothing', async () => {
    core(false);
    await submit('A1001 ', 'secret');
    expect(message()).toBe('工号或密码错误');
    expect(commandNames()).toEqual(['verify_login']);
    expect(callCommand.mock.calls[0][1]).toEqual({ username: 'A1001 ', password: 'secret', remember: false });
    expect((root.querySelector('input[name="username"]') as HTMLInputElement).value).toBe('A1001 ');
    expect(Object.keys(localStorage)).toEqual([]);
    expect(location.pathname).toBe('/login');
    expect((root.querySelector('button[type="submit"]') as HTMLButtonElement).disabled).toBe(false);
  });

  it('shows the core text when it refuses every login', async () => {
    core('no operator is configured');
    await submit('A1001', 'secret');
    expect(message()).toBe('no operator is configured');
    expect(Object.keys(localStorage)).toEqual([]);
  });

  it('fetches the key, protects it, hands it over and lands on /', async () => {
    core(true);
    await submit('A1001', 'secret', true);
    expect(commandNames()).toEqual([
      'verify_login',
      'ai_fetch_temp_token',
      'ai_get_api_base_url',
      'protect_secret',
      'ai_save_settings',
    ]);
    expect(callCommand.mock.calls[0][1]).toEqual({ username: 'A1001', password: 'secret', remember: true });
    expect(callCommand.mock.calls[1][1]).toEqual({ username: 'A1001' });
    expect(JSON.parse(callCommand.mock.calls[4][1].settings)).toEqual({
      apiUrl: API_URL,
      apiKey: 'sk-temporary',
      model: 'Qwen3-235B-A22B',
    });
    expect(localStorage.getItem('aiToken')).toBe('blob(12)');
    expect(localStorage.getItem('aiTokenExpires')).toBe('1900000000');
    expect(localStorage.getItem('aiApiUrl')).toBe(API_URL);
    expect(localStorage.getItem('isLoggedIn')).toBe('true');
    expect(localStorage.getItem('rememberUser')).toBe('true');
    expect(localStorage.getItem('username')).toBe('A1001');
    expect(JSON.stringify({ ...localStorage })).not.toContain('sk-temporary');
    expect(location.pathname).toBe('/');
    // The diagnostic line names the token and the address, never the key.
    const logged = JSON.stringify((console.log as unknown as { mock: { calls: unknown[] } }).mock.calls);
    expect(logged).toContain('Token 获取成功:');
    expect(logged).toContain('A10-7-xy');
    expect(logged).not.toContain('sk-temporary');
  });

  it.each(['ai_fetch_temp_token', 'ai_get_api_base_url', 'protect_secret', 'ai_save_settings'])(
    'shows the credential message and takes the core\'s login back when %s fails',
    async (failing) => {
      core(true, failing);
      await submit('A1001', 'secret');
      expect(message()).toBe('登录成功，但获取 AI 凭证失败，请稍后重试');
      expect(commandNames().at(-1)).toBe('withdraw_login');
      expect(localStorage.getItem('isLoggedIn')).toBeNull();
      // A key stored before the hand-over failed stays for the next launch.
      expect(localStorage.getItem('aiToken')).toBe(failing === 'ai_save_settings' ? 'blob(12)' : null);
      expect(location.pathname).toBe('/login');
      expect((root.querySelector('button[type="submit"]') as HTMLButtonElement).disabled).toBe(false);
      expect(root.querySelector('button[type="submit"]')?.textContent).toBe('登 录');
    },
  );

  // A live login kept from before: after the core took the attempt back, the page keeps what the core
  // holds, the same login and key as before, or nothing when another operator's attempt had ended it.
  const KEPT = {
    isLoggedIn: 'true', loginAtMs: '1750000000000', rememberUser: 'false', username: 'A1001',
    aiToken: 'old-blob', aiTokenExpires: '1900000000', aiApiUrl: API_URL,
  };
  const STILL_LIVE = { loggedIn: true, operatorId: 'A1001', loginAtMs: 1_750_000_000_000, expiresAtMs: 1_750_007_200_000, remember: false };
  it.each([
    ['the same operator', 'A1001', STILL_LIVE, KEPT],
    ['another operator', 'B2002', NOT_LOGGED_IN, {}],
  ])('keeps a live login from before in line with the core after %s failed', async (_, username, status, left) => {
    Object.entries(KEPT).forEach(([key, value]) => localStorage.setItem(key, value));
    core(true, 'ai_fetch_temp_token', status);
    await submit(username, 'secret', true);
    expect(message()).toBe('登录成功，但获取 AI 凭证失败，请稍后重试');
    expect(commandNames().slice(-2)).toEqual(['withdraw_login', 'get_login_status']);
    expect({ ...localStorage }).toEqual(left);
    expect(location.pathname).toBe('/login');
  });

  it('is busy while the core checks, and a second submit sends nothing', async () => {
    let answer!: (value: boolean) => void;
    callCommand.mockImplementation((name: string) =>
      name === 'verify_login' ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(false),
    );
    await submit('A1001', 'secret');
    const button = root.querySelector('button[type="submit"]') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('登录中...');
    await act(() => {
      root.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    });
    expect(commandNames()).toEqual(['verify_login']);
    await act(() => answer(false));
    await settle();
    expect(message()).toBe('工号或密码错误');
  });
});
