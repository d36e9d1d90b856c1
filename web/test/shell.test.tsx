import { h } from 'preact';
import { act } from 'preact/test-utils';
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const callCommand = vi.fn();
vi.mock('../src/bridge', () => ({ callCommand: (...args: unknown[]) => callCommand(...args) }));

const { App } = await import('../src/App');
const { SideNav } = await import('../src/components/SideNav');
const { SceneProvider, useScene } = await import('../src/stores/scene');
const { prepareLaunch } = await import('../src/launch');
const { navigate } = await import('../src/lib/router');

// The pages the routes below open, loaded once up front: each is a lazy chunk, and a first load that the
// test runner has to transform can outlast any fixed number of turns on a busy machine.
await Promise.all([
  import('../src/pages/login/LoginPage'),
  import('../src/pages/scene/SceneSelectPage'),
  import('../src/pages/home/HomePage'),
  import('../src/pages/speed/SpeedPage'),
  import('../src/pages/report/ReportPage'),
]);

let root: HTMLElement;

// Lets the lazy chunks, the guard's question and the re-renders settle.
async function settle() {
  for (let i = 0; i < 20; i++) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

async function launchAt(path: string) {
  history.replaceState(null, '', path);
  await act(() => render(<App />, root));
  await settle();
}

function loginStatus(loggedIn: boolean) {
  callCommand.mockImplementation(async (name: string) => {
    if (name === 'get_login_status') return loggedIn ? { loggedIn: true, operatorId: 'A1001' } : { loggedIn: false };
    throw `command ${name} not found`;
  });
}

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  callCommand.mockReset();
});
afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  localStorage.clear();
});

describe('routes and the login guard', () => {
  it('sends a launch without a login from / to /login, replacing the entry', async () => {
    loginStatus(false);
    const length = history.length;
    await launchAt('/');
    expect(location.pathname).toBe('/login');
    expect(history.length).toBe(length);
    expect(root.querySelector('.login-form')).not.toBeNull();
  });

  it('shows a guarded page inside the frame for a live login', async () => {
    loginStatus(true);
    await launchAt('/speed');
    expect(location.pathname).toBe('/speed');
    expect(root.querySelector('.page-title')?.textContent).toBe('速率检测');
    expect(root.querySelector('.nav-button.active')?.textContent).toBe('测速');
  });

  it.each(['/nowhere', '/speed/', '/Speed'])('sends the unknown path %s to /', async (path) => {
    loginStatus(true);
    await launchAt(path);
    expect(location.pathname).toBe('/');
  });

  it('checks the login on entering and not while moving between guarded pages', async () => {
    loginStatus(true);
    await launchAt('/home');
    const asked = () => callCommand.mock.calls.filter(([name]) => name === 'get_login_status').length;
    expect(asked()).toBe(1);
    await act(() => navigate('/report'));
    await settle();
    expect(root.querySelector('.page-title')?.textContent).toBe('历史报告');
    (root.querySelector('.page-back') as HTMLButtonElement).click();
    await settle();
    expect(location.pathname).toBe('/home');
    expect(asked()).toBe(1);
  });

  it('shows the login page with a live login too', async () => {
    loginStatus(true);
    await launchAt('/login');
    expect(root.querySelector('.login-form')).not.toBeNull();
  });
});

describe('side navigation', () => {
  function Switch() {
    const { setScene } = useScene();
    return <button id="to-live" onClick={() => setScene('live')} />;
  }

  it('has six main entries in the normal scene and seven in the live scene', async () => {
    history.replaceState(null, '', '/latency');
    await act(() =>
      render(
        <SceneProvider>
          <SideNav />
          <Switch />
        </SceneProvider>,
        root,
      ),
    );
    const labels = () => [...root.querySelectorAll('.nav-button')].map((b) => b.textContent);
    expect(labels()).toEqual(['首页', '测速', '时延', '资源', '光网', '路由', 'AI', '报告', '设置']);
    expect(root.querySelectorAll('.nav-button.active')).toHaveLength(1);
    expect(root.querySelector('.nav-button.active')?.textContent).toBe('时延');
    await act(() => (root.querySelector('#to-live') as HTMLButtonElement).click());
    expect(labels()).toEqual(['首页', '测速', '时延', '资源', '光网', '路由', '直播', 'AI', '报告', '设置']);
    expect(localStorage.getItem('scene')).toBe('live');
    expect(root.querySelector('img')?.getAttribute('alt')).toBe('Logo');
  });

  it('useScene outside the provider fails with its message', () => {
    function Orphan() {
      useScene();
      return null;
    }
    expect(() => render(<Orphan />, root)).toThrow('useScene must be used within SceneProvider');
  });
});

describe('launch', () => {
  it('forgets the scene and sweeps the result cache', () => {
    const now = 1_750_000_000_000;
    localStorage.setItem('scene', 'live');
    localStorage.setItem('pathlyra_result_cache_meta', JSON.stringify({ lastOpenedAt: now - 86_400_001 }));
    localStorage.setItem('pathlyra_result_cache:speed:live', '{"savedAt":1,"data":{}}');
    prepareLaunch(now);
    expect(localStorage.getItem('scene')).toBeNull();
    expect(localStorage.getItem('pathlyra_result_cache:speed:live')).toBeNull();
    expect(localStorage.getItem('pathlyra_result_cache_meta')).toBe(JSON.stringify({ lastOpenedAt: now }));
  });

  it('hands a stored valid key to the core even while the login page is shown', async () => {
    localStorage.setItem('aiToken', 'blob');
    localStorage.setItem('aiTokenExpires', String(Math.floor(Date.now() / 1000) + 600));
    localStorage.setItem('aiApiUrl', 'http://127.0.0.1:8888/v1');
    callCommand.mockImplementation(async (name: string) => {
      if (name === 'unprotect_secret') return 'sk-temporary';
      if (name === 'get_login_status') return { loggedIn: false };
      return null;
    });
    await launchAt('/');
    expect(location.pathname).toBe('/login');
    const handOver = callCommand.mock.calls.find(([name]) => name === 'ai_save_settings');
    expect(JSON.parse(handOver![1].settings)).toEqual({
      apiUrl: 'http://127.0.0.1:8888/v1',
      apiKey: 'sk-temporary',
      model: 'Qwen3-235B-A22B',
    });
  });
});
