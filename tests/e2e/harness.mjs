// What the browser tests share: finding and starting the test bridge, and Debian's Chromium.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
export const { chromium } = require('playwright-core');

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export function findProgram(dir, name, depth = 0) {
  if (depth > 4 || !existsSync(dir)) return undefined;
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (entry === name && statSync(path).isFile()) return path;
    if (statSync(path).isDirectory() && entry !== 'CMakeFiles') {
      const found = findProgram(path, name, depth + 1);
      if (found) return found;
    }
  }
  return undefined;
}

export const buildDir = process.env.PATHLYRA_BUILD;
export const bridgeBinary = buildDir && findProgram(buildDir, 'pathlyra-testbridge');
const programBinary = buildDir && findProgram(buildDir, 'pathlyra');
// Helper tools the core starts (the trace tool) are built beside the window's executable.
const toolDir = programBinary && join(programBinary, '..');

// Why the browser tests cannot run here, or false.
export const skipReason = !bridgeBinary
  ? `pathlyra-testbridge not found (PATHLYRA_BUILD=${buildDir ?? 'unset'})`
  : !programBinary
    ? `pathlyra not found (PATHLYRA_BUILD=${buildDir})`
    : !existsSync(CHROMIUM)
      ? `${CHROMIUM} is not installed`
      : false;

// Starts the bridge (behind `prefix`, a command such as `ip netns exec NAME`, when given) and resolves
// with its address once it has printed its listening line.
export function startBridge(args, env = {}, prefix = []) {
  const [program, ...rest] = [...prefix, bridgeBinary, ...args];
  const child = spawn(program, rest, { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  // Resolves when the bridge says its core has shut down (before the runtime's own exit work).
  let markEnded;
  const ended = new Promise((resolve) => (markEnded = resolve));
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`no listening line within 30 s: ${seen}`)), 30_000);
    child.on('exit', (code) => reject(new Error(`pathlyra-testbridge exited with ${code}: ${seen}`)));
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      if (/^pathlyra-testbridge ended$/m.test(seen)) markEnded();
      const match = /pathlyra-testbridge listening (http:\/\/127\.0\.0\.1:\d+\/)\?token=(\S+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve({ child, base: match[1], token: match[2], ended });
      }
    });
  });
}

// Ends the bridge and waits until it is gone.
export async function stopBridge(bridge) {
  if (!bridge || bridge.child.exitCode !== null) return;
  const gone = new Promise((resolve) => bridge.child.once('exit', resolve));
  bridge.child.kill('SIGTERM');
  await gone;
}

// The browser keeps its crash reports and desktop settings cache under a home of its own, made once per
// test file and removed when it ends, never in the home of whoever runs the tests.
let browserHome;
function browserEnvironment() {
  if (!browserHome) {
    browserHome = mkdtempSync(join(tmpdir(), 'pathlyra-browser-home-'));
    process.once('exit', () => rmSync(browserHome, { recursive: true, force: true }));
  }
  return { ...process.env, HOME: browserHome, XDG_CONFIG_HOME: join(browserHome, 'config'),
    XDG_CACHE_HOME: join(browserHome, 'cache'), XDG_DATA_HOME: join(browserHome, 'data') };
}

export function launchBrowser(executablePath = CHROMIUM) {
  return chromium.launch({ executablePath, args: CHROMIUM_ARGS, env: browserEnvironment() });
}

// A browser whose processes run inside network namespace `ns` (where a bridge started behind
// `ip netns exec ns` listens on that namespace's loopback); closing it removes its wrapper script.
export async function launchBrowserInNamespace(ns) {
  const scratch = mkdtempSync(join(tmpdir(), 'pathlyra-netns-browser-'));
  const wrapper = join(scratch, 'chromium');
  writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${ns} ${CHROMIUM} "$@"\n`, { mode: 0o755 });
  const browser = await launchBrowser(wrapper);
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(scratch, { recursive: true, force: true });
  };
  return browser;
}

// Logs the operator in from the page itself, for a bridge the test process cannot reach (one inside a
// namespace); the page is left on the login route. Resolves with the core's answer.
export async function logInFromPage(page, { base, token }) {
  await page.goto(`${base}login?token=${token}`);
  return page.evaluate(async ([username, password, token]) => {
    const response = await fetch('/invoke/verify_login', { method: 'POST', headers: { 'X-Pathlyra-Token': token },
      body: JSON.stringify({ username, password }) });
    return response.json();
  }, [OPERATOR, PASSWORD, token]);
}

// The operator's login through the login page itself: the core checks the pair and the page fetches,
// protects and hands over the AI key. Resolves on the scene page, with the page's script errors collected.
export async function logInThroughPage(browser, bridge, viewport) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${bridge.base}login?token=${bridge.token}`);
  await page.fill('input[name="username"]', OPERATOR);
  await page.fill('input[name="password"]', PASSWORD);
  // The password derivation takes the sanitizer build seconds, tens of them on a busy machine: the login is
  // over when the core answers, however long that takes (as for logInFromPage), not at a navigation deadline.
  const checked = page.waitForResponse((response) => new URL(response.url()).pathname === '/invoke/verify_login',
    { timeout: 0 });
  await page.click('button[type="submit"]');
  const answer = await (await checked).json();
  if (answer?.ok !== true) throw new Error(`the core refused the login: ${JSON.stringify(answer)}`);
  // Then the page fetches and hands over the AI key, and goes to the scene page or says why not.
  await page.waitForFunction(() => location.pathname === '/' || document.querySelector('.login-message'))
    .catch((error) => {
      throw new Error(`the core accepted the login, but the page neither left ${page.url()} nor said why: ` +
        error.message);
    });
  if (new URL(page.url()).pathname !== '/') {
    throw new Error(`the login page stayed, saying: ${await page.locator('.login-message').textContent()}`);
  }
  return { page, errors };
}

// A page of the bridge's interface at `route`, logged in from the page itself (so it works for a bridge in a
// namespace), once its fonts are loaded; with the page's script errors collected.
export async function openLoggedInPage(browser, bridge, route, viewport) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const answer = await logInFromPage(page, bridge);
  if (answer?.ok !== true) throw new Error(`login failed: ${JSON.stringify(answer)}`);
  await page.goto(`${bridge.base}${route}?token=${bridge.token}`);
  await page.waitForFunction(() => document.fonts.status === 'loaded');
  return { page, errors };
}

// The provider's temporary-key service as the tests play it, on loopback: it answers POST /token?name=
// with a fresh key when the proxy key matches, or fails with 500 while `failing` is set.
export async function startTokenService(proxyKey) {
  const { createServer } = await import('node:http');
  // `hold`, when set, is a promise each answer waits for.
  const service = { requests: [], failing: false, issued: [], hold: undefined };
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    service.requests.push({ method: request.method, path: url.pathname, name: url.searchParams.get('name'),
      proxyKey: request.headers['x-proxy-key'] });
    request.resume();
    if (service.hold) await service.hold;
    if (service.failing || request.method !== 'POST' || url.pathname !== '/token' ||
        request.headers['x-proxy-key'] !== proxyKey) {
      response.writeHead(service.failing ? 500 : 403, { 'Content-Type': 'text/plain' });
      response.end('refused');
      return;
    }
    const key = `sk-e2e-${Math.random().toString(36).slice(2)}${Date.now()}`;
    service.issued.push(key);
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify({ name: url.searchParams.get('name'), key, id: service.issued.length,
      expires_at: Math.floor(Date.now() / 1000) + 3600 }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  service.url = `http://127.0.0.1:${server.address().port}`;
  service.close = () => new Promise((resolve) => server.close(resolve));
  return service;
}

// A command of the core called from outside the page, with the bridge's token.
export async function invoke(bridge, name, args = {}) {
  const response = await fetch(new URL(`invoke/${name}`, bridge.base), {
    method: 'POST',
    headers: { 'X-Pathlyra-Token': bridge.token },
    body: JSON.stringify(args),
  });
  return response.json();
}

// The core's events as the page hears them, followed from outside the page on a stream of its own. Resolves
// once the stream is attached, so no event sent after it is missed; `until(match)` resolves with the first
// event `match` takes, `close()` ends the stream.
export async function followEvents(bridge) {
  const controller = new AbortController();
  const reply = await fetch(new URL(`events?token=${encodeURIComponent(bridge.token)}`, bridge.base),
    { signal: controller.signal });
  const reader = reply.body.getReader();
  const decoder = new TextDecoder();
  const heard = [];
  let buffer = '';
  let greeted = false;
  // Reads one more piece of the stream; every whole message in it joins `heard`.
  const read = async () => {
    const { value, done } = await reader.read();
    if (done) throw new Error(`the event stream ended; heard ${JSON.stringify(heard)}`);
    buffer += decoder.decode(value, { stream: true });
    for (let end; (end = buffer.indexOf('\n\n')) >= 0; buffer = buffer.slice(end + 2)) {
      greeted ||= buffer.startsWith(': connected');
      const data = buffer.slice(0, end).split('\n').filter((line) => line.startsWith('data: '))
        .map((line) => line.slice(6)).join('\n');
      if (data) heard.push(...[JSON.parse(data)].flat());
    }
  };
  // The greeting comes once the core's sink is attached.
  while (!greeted) await read();
  return {
    heard,
    async until(match) {
      for (let looked = 0; ; await read()) {
        for (; looked < heard.length; looked++) if (match(heard[looked])) return heard[looked];
      }
    },
    close: () => controller.abort(),
  };
}

export const OPERATOR = 'A1001';
export const PASSWORD = 'Pa55 词';
export const PROXY_KEY = 'proxy-key-of-the-test';

// One deployment on loopback: a settings file with the token service's address and the operator, written
// by the program's own provisioning, folders of its own for the data, the user's configuration (key file,
// login record) and the log, and a bridge with the test commands over it; `setOperator(id, password)`
// provisions another operator. `options.settings` adds keys to the settings file; `options.prefix` runs
// the bridge behind a command (a network namespace); `options.tools` names another folder of helper tools
// (stand-ins) than the built ones; `options.owner` ("uid:gid") hands the deployment's folders to the user
// a prefix runs the bridge as.
export async function startDeployment(tokenService, options = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'pathlyra-e2e-'));
  const settings = join(dir, 'pathlyra.json');
  const port = tokenService ? new URL(tokenService.url).port : '9';
  writeFileSync(settings, JSON.stringify({
    tokenServiceHost: `127.0.0.1:${port}`,
    tokenServiceProxyKey: PROXY_KEY,
    aiGatewayHost: '127.0.0.1:9',
    localAddressProbe: '127.0.0.1',
    ...options.settings,
  }), { mode: 0o600 });
  // The deployment's own home as well: what the core starts (the PDF export's browser and its desktop
  // settings cache) writes there, not into the home of whoever runs the tests.
  const env = { HOME: join(dir, 'home'), XDG_CONFIG_HOME: join(dir, 'config'), XDG_STATE_HOME: join(dir, 'state'),
    XDG_CACHE_HOME: join(dir, 'cache') };
  for (const folder of [env.HOME, env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME]) mkdirSync(folder, { mode: 0o700 });
  // The program's own provisioning of the operator, as an administrator runs it (also while it runs).
  const setOperator = (id, password) => {
    const provisioned = spawnSync(programBinary, ['--set-operator', id], {
      input: `${password}\n`,
      env: { ...process.env, ...env, PATHLYRA_CONFIG: settings },
    });
    if (provisioned.status !== 0) throw new Error(`pathlyra --set-operator failed: ${provisioned.stderr}`);
  };
  setOperator(OPERATOR, PASSWORD);
  if (options.owner) {
    const handed = spawnSync('chown', ['-R', options.owner, dir], { encoding: 'utf8' });
    if (handed.status !== 0) throw new Error(`chown failed: ${handed.stderr}`);
  }
  const args = ['--test-commands', '--config', settings, '--data-dir', join(dir, 'data'), '--tool-dir',
    options.tools ?? toolDir];
  const deployment = {
    // The history file the core keeps its measurements and AI sessions in.
    database: join(dir, 'data', 'pathlyra.db'),
    bridge: await startBridge(args, env, options.prefix),
    setOperator,
    // The program started again over the same folders: what the core keeps in memory is gone.
    restart: async () => {
      await stopBridge(deployment.bridge);
      deployment.bridge = await startBridge(args, env, options.prefix);
    },
    close: async () => {
      await stopBridge(deployment.bridge);
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return deployment;
}

// Box and computed style of the first element each selector finds.
export function measure(page, selectors) {
  return page.evaluate((selectors) => {
    const out = {};
    for (const [name, selector] of Object.entries(selectors)) {
      const element = document.querySelector(selector);
      if (!element) continue;
      const box = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      out[name] = { width: box.width, height: box.height, x: box.x, y: box.y, color: style.color,
        background: style.backgroundColor, image: style.backgroundImage, fontSize: style.fontSize,
        fontWeight: style.fontWeight, radius: style.borderTopLeftRadius, border: style.borderTopColor,
        text: element.textContent };
    }
    return out;
  }, selectors);
}

// The window's save dialog, played by the test: the page is given the window's two message handlers, the
// command one carried to the bridge over HTTP, the shell one answering "dialog_save" with the path the
// test put in `window.__savePath` (null: cancelled) and recording each request in `window.__saveDialogs`.
// Everything else the page asks of the shell is refused as the window refuses it.
export async function playSaveDialog(page, token) {
  await page.addInitScript((token) => {
    window.__savePath = null;
    window.__saveDialogs = [];
    const reply = (envelope) => JSON.stringify(envelope);
    window.webkit = { messageHandlers: {
      pathlyraInvoke: { postMessage: async ({ name, args }) => {
        const response = await fetch(`/invoke/${encodeURIComponent(name)}`, {
          method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Pathlyra-Token': token },
          body: JSON.stringify(args),
        });
        return response.text();
      } },
      pathlyraShell: { postMessage: async ({ name, args }) => {
        if (name !== 'dialog_save') return reply({ error: 'not allowed' });
        window.__saveDialogs.push(args);
        return reply({ ok: window.__savePath });
      } },
    } };
  }, token);
}
