// The real interface in headless Chromium against the test bridge: it loads from the embedded files and
// opens on the login page, the bridge carries commands and events, every route reloads the page, a missing
// script is missing, and requests without the token are refused.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, skipReason, startBridge, stopBridge } from './harness.mjs';

describe('first page against the test bridge', { skip: skipReason }, () => {
  let bridge;
  let browser;
  let dataDir;

  before(async () => {
    dataDir = mkdtempSync(join(tmpdir(), 'pathlyra-e2e-'));
    // The user's folders of the run (login record, key file, log) stay in the run's own folder.
    bridge = await startBridge(['--test-commands', '--data-dir', dataDir], {
      XDG_CONFIG_HOME: join(dataDir, 'config'),
      XDG_STATE_HOME: join(dataDir, 'state'),
      XDG_DATA_HOME: join(dataDir, 'data'),
      XDG_CACHE_HOME: join(dataDir, 'cache'),
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await stopBridge(bridge);
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  it('opens on the login page without a login, with the logo whole', async () => {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(`${bridge.base}?token=${bridge.token}`);
    await page.getByRole('heading', { name: '欢迎登录' }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/login');
    // A binary file of the embedded table arrives whole.
    await page.waitForFunction(() => document.querySelector('.login-logo-tile img')?.naturalWidth === 128);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('carries a command and an event between the page and the core', async () => {
    const page = await browser.newPage();
    await page.goto(`${bridge.base}?token=${bridge.token}`);
    const seen = await page.evaluate(async (token) => {
      const invoke = async (name, args) =>
        (await fetch(`/invoke/${name}`, { method: 'POST', headers: { 'X-Pathlyra-Token': token }, body: JSON.stringify(args) })).json();
      const stream = new EventSource(`/events?token=${token}`);
      await new Promise((resolve) => (stream.onopen = resolve));
      const event = new Promise((resolve) => (stream.onmessage = (message) => resolve(JSON.parse(message.data))));
      const echo = await invoke('test_echo', { value: '往返' });
      await invoke('test_emit', { name: 'test_event', payload: { n: 7 } });
      const received = await event;
      stream.close();
      return { echo, received, unknown: await invoke('no_such_command', {}) };
    }, bridge.token);
    assert.deepEqual(seen.echo, { ok: { value: '往返' } });
    assert.deepEqual(seen.received, { event: 'test_event', payload: { n: 7 } });
    assert.deepEqual(seen.unknown, { error: 'command no_such_command not found' });
    await page.close();
  });

  it('serves the page on a reloaded route and answers 404 for a missing chunk', async () => {
    const page = await browser.newPage();
    const response = await page.goto(`${bridge.base}settings?token=${bridge.token}`);
    assert.equal(response.status(), 200);
    assert.match(await response.text(), /id="root"/);
    // Without a login the guard sends the route on to the login page.
    await page.getByRole('heading', { name: '欢迎登录' }).waitFor();
    const chunk = await page.evaluate(async () => {
      const answer = await fetch('/assets/no-such-chunk.js');
      return { status: answer.status, body: await answer.text() };
    });
    assert.equal(chunk.status, 404);
    assert.doesNotMatch(chunk.body, /id="root"/);
    await page.close();
  });

  it('refuses requests without the token', async () => {
    const cases = [
      ['POST', 'invoke/test_echo', {}],
      ['POST', 'invoke/test_echo', { 'X-Pathlyra-Token': 'wrong' }],
      ['GET', 'events', {}],
      ['GET', 'events?token=wrong', {}],
      ['GET', '', {}],
    ];
    for (const [method, path, headers] of cases) {
      const response = await fetch(new URL(path, bridge.base), {
        method,
        headers,
        body: method === 'POST' ? '{"value":1}' : undefined,
      });
      assert.equal(response.status, 403, `${method} /${path}`);
      await response.body?.cancel();
    }
    const allowed = await fetch(new URL('invoke/test_echo', bridge.base), {
      method: 'POST',
      headers: { 'X-Pathlyra-Token': bridge.token },
      body: '{"value":1}',
    });
    assert.deepEqual(await allowed.json(), { ok: { value: 1 } });
  });
});
