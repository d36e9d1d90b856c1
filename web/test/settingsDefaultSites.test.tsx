// The settings page when the core cannot give the default latency sites: its own file, since the page keeps
// the defaults it read once for the whole session.
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, expect, it, vi } from 'vitest';

vi.mock('../src/bridge', () => import('./support/scriptedBridge'));
const { callCommand, resetBridge } = await import('./support/scriptedBridge');
const { default: SettingsPage } = await import('../src/pages/settings/SettingsPage');
const { SceneProvider } = await import('../src/stores/scene');

afterEach(() => vi.restoreAllMocks());

it('says on the sites card that the default sites could not be read, and leaves no rejection unheld', async () => {
  resetBridge();
  callCommand.mockImplementation(async (name: string) => {
    if (name === 'get_default_latency_sites') throw 'database is locked';
    throw `command ${name} not found`;
  });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const unheld = vi.fn();
  process.on('unhandledRejection', unheld);
  const root = document.createElement('div');
  document.body.append(root);
  try {
    await act(() => render(<SceneProvider><SettingsPage /></SceneProvider>, root));
    await act(async () => {
      for (let i = 0; i < 10; i++) await Promise.resolve();
    });
    const card = [...root.querySelectorAll<HTMLElement>('.settings-card')].find(
      (c) => c.querySelector('h3')?.textContent === '时延站点',
    );
    expect(card?.querySelector('.settings-load-failed')?.textContent).toBe(
      '读取默认站点失败：未能从程序读出默认站点，请重新打开本页',
    );
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(unheld).not.toHaveBeenCalled();
  } finally {
    process.off('unhandledRejection', unheld);
    await act(() => render(null, root));
    root.remove();
  }
});
