// The real pages in headless Chromium against the test bridge: the interface loads from the embedded files,
// a command makes the round trip and an event reaches the page; requests without the token are refused.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function findBridge(dir, depth = 0) {
  if (depth > 4 || !existsSync(dir)) return undefined;
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (entry === 'pathlyra-testbridge' && statSync(path).isFile()) return path;
    if (statSync(path).isDirectory() && entry !== 'CMakeFiles') {
      const found = findBridge(path, depth + 1);
      if (found) return found;
    }
  }
  return undefined;
}

// Starts the bridge and resolves with its address once it has printed its listening line.
function startBridge(binary, dataDir) {
  const child = spawn(binary, ['--test-commands', '--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`no listening line within 30 s: ${seen}`)), 30_000);
    child.on('exit', (code) => reject(new Error(`pathlyra-testbridge exited with ${code}: ${seen}`)));
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /pathlyra-testbridge listening (http:\/\/127\.0\.0\.1:\d+\/)\?token=(\S+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve({ child, base: match[1], token: match[2] });
      }
    });
  });
}

const buildDir = process.env.PATHLYRA_BUILD;
const bridgeBinary = buildDir && findBridge(buildDir);
const skip = !bridgeBinary
  ? `pathlyra-testbridge not found (PATHLYRA_BUILD=${buildDir ?? 'unset'})`
  : !existsSync(CHROMIUM)
    ? `${CHROMIUM} is not installed`
    : false;

describe('first page against the test bridge', { skip }, () => {
  let bridge;
  let browser;
  let dataDir;

  before(async () => {
    dataDir = mkdtempSync(join(tmpdir(), 'pathlyra-e2e-'));
    bridge = await startBridge(bridgeBinary, dataDir);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    bridge?.child.kill('SIGTERM');
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  it('loads the interface, makes a command round trip and receives an event', async () => {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(`${bridge.base}?token=${bridge.token}`);
    await page.getByRole('heading', { name: 'Pathlyra' }).waitFor();
    // A binary file of the embedded table arrives whole.
    await page.waitForFunction(() => document.querySelector('header img')?.naturalWidth === 128);
    // The page subscribes to its events when it mounts; wait until the stream is open.
    await page.locator('#listening', { hasText: 'test_event' }).waitFor();

    await page.fill('#command', 'test_echo');
    await page.fill('#args', '{"value": "往返"}');
    await page.click('#invoke');
    await page.locator('#answer.ok', { hasText: '{"value":"往返"}' }).waitFor();

    await page.fill('#command', 'test_emit');
    await page.fill('#args', '{"name": "test_event", "payload": {"n": 7}}');
    await page.click('#invoke');
    await page.locator('#events li', { hasText: 'test_event: {"n":7}' }).waitFor();

    await page.fill('#command', 'no_such_command');
    await page.fill('#args', '{}');
    await page.click('#invoke');
    await page.locator('#answer.error', { hasText: 'no_such_command' }).waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('loads the page again on an interface route', async () => {
    const page = await browser.newPage();
    await page.goto(`${bridge.base}settings?token=${bridge.token}`);
    await page.getByRole('heading', { name: 'Pathlyra' }).waitFor();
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
