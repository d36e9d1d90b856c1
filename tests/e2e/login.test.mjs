// The login against the real core through the test bridge, with a temporary-key service of the test's
// own on loopback: the core checks the pair, the key is fetched in the operator's name, protected for
// storage and handed over; failures leave no login behind, a failed second login leaves the first one as
// it was, an expired login is sent back to the login page, and a login forged in storage gets no key.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  OPERATOR, PASSWORD, PROXY_KEY, buildDir, invoke, launchBrowser, logInThroughPage, skipReason, startDeployment,
  startTokenService,
} from './harness.mjs';

const LOGIN_KEYS = ['isLoggedIn', 'loginAtMs', 'rememberUser', 'username', 'aiToken', 'aiTokenExpires', 'aiApiUrl'];
const HOUR = 3_600_000;
// Every AI command answers this without a live login in the core.
const NOT_LOGGED_IN = '未登录或登录已过期，请重新登录';
// The AI commands' refusal without a live login, with the kind the page tells it by.
const LOGIN_REFUSAL = { error: NOT_LOGGED_IN, kind: 'loginExpired' };

async function openPage(browser, bridge, path = '') {
  const page = await browser.newPage();
  await page.goto(`${bridge.base}${path}?token=${bridge.token}`);
  return page;
}

async function submit(page, username, password, remember = false) {
  await page.fill('input[name="username"]', username);
  await page.fill('input[name="password"]', password);
  if (remember) await page.check('input[type="checkbox"]');
  // The sanitizer build's password derivation takes seconds, tens of them on a busy machine: what the page shows
  // next is awaited from the core's answer on, however long the answer took.
  const checked = page.waitForResponse((response) => new URL(response.url()).pathname === '/invoke/verify_login',
    { timeout: 0 });
  await page.click('button[type="submit"]');
  await checked;
}

const CREDENTIAL_FAILED = '登录成功，但获取 AI 凭证失败，请稍后重试';
const LOGGED_OUT = { ok: { loggedIn: false, operatorId: null, loginAtMs: null, expiresAtMs: null, remember: null } };

const storage = (page) => page.evaluate(() => ({ ...localStorage }));
const loginKeys = async (page) => {
  const kept = await storage(page);
  return Object.fromEntries(LOGIN_KEYS.map((key) => [key, kept[key]]));
};
const loginHeading = (page) => page.getByRole('heading', { name: '欢迎登录' });

describe('login page against the core', { skip: skipReason }, () => {
  let browser;
  let service;
  let deployment;
  let keptAfterLogin;

  before(async () => {
    service = await startTokenService(PROXY_KEY);
    deployment = await startDeployment(service);
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    await service?.close();
  });

  it('refuses a wrong pair with its message and stores nothing', async () => {
    const page = await openPage(browser, deployment.bridge, 'login');
    for (const [username, password] of [[OPERATOR, 'wrong'], [`${OPERATOR} `, PASSWORD], ['a1001', PASSWORD]]) {
      await submit(page, username, password);
      await page.locator('.login-message', { hasText: '工号或密码错误' }).waitFor();
      await page.locator('button[type="submit"]:not([disabled])').waitFor();
    }
    const kept = await storage(page);
    for (const key of LOGIN_KEYS) assert.equal(kept[key], undefined, key);
    assert.equal(service.requests.length, 0);
    assert.deepEqual(await invoke(deployment.bridge, 'get_login_status'), LOGGED_OUT);
    assert.deepEqual(await invoke(deployment.bridge, 'ai_is_configured'), LOGIN_REFUSAL);
    await page.close();
  });

  it('shows the credential message when the token service fails, and leaves no login', async () => {
    service.failing = true;
    try {
      const page = await openPage(browser, deployment.bridge, 'login');
      await submit(page, OPERATOR, PASSWORD);
      await page.locator('.login-message', { hasText: CREDENTIAL_FAILED }).waitFor();
      await page.locator('button[type="submit"]:not([disabled])').waitFor();
      assert.equal(new URL(page.url()).pathname, '/login');
      const kept = await storage(page);
      assert.equal(kept.isLoggedIn, undefined);
      assert.equal(kept.aiToken, undefined);
      assert.equal((await invoke(deployment.bridge, 'get_login_status')).ok.loggedIn, false);
      assert.deepEqual(await invoke(deployment.bridge, 'ai_is_configured'), LOGIN_REFUSAL);
      await page.close();
    } finally {
      service.failing = false;
    }
  });

  it('fetches the key, hands it to the core and lands on /, keeping no clear key', async () => {
    const page = await openPage(browser, deployment.bridge, 'login');
    const asked = service.requests.length;
    await submit(page, OPERATOR, PASSWORD, true);
    await page.waitForURL((url) => url.pathname === '/');
    await page.locator('.scene-page').waitFor();
    const requests = service.requests.slice(asked);
    assert.equal(requests.length, 1);
    assert.equal(requests[0].proxyKey, PROXY_KEY);
    assert.ok(requests[0].name.startsWith(OPERATOR.slice(0, 3)), requests[0].name);
    assert.deepEqual(await invoke(deployment.bridge, 'ai_is_configured'), { ok: true });

    const kept = await storage(page);
    keptAfterLogin = kept;
    assert.equal(kept.isLoggedIn, 'true');
    assert.equal(kept.rememberUser, 'true');
    assert.equal(kept.username, OPERATOR);
    assert.ok(kept.aiToken, 'a protected key is stored');
    const key = service.issued.at(-1);
    for (const [name, value] of Object.entries(kept)) {
      assert.ok(!value.includes(key), `${name} holds the clear key`);
      assert.ok(!value.includes(PASSWORD), `${name} holds the password`);
    }
    await page.close();
  });

  // Runs after the login above. The core keeps AI credentials in memory only; the remembered login
  // outlives the restart, so the launch can open the stored key and hand it over again.
  it('hands the stored key to the core again at the next launch', async () => {
    assert.ok(keptAfterLogin?.aiToken, 'the login above stored a key');
    await deployment.restart();
    const { bridge } = deployment;
    assert.deepEqual(await invoke(bridge, 'ai_is_configured'), { ok: false });

    // The web view keeps its storage across launches; the new bridge has another origin, so it is carried.
    const page = await openPage(browser, bridge, 'login');
    await page.evaluate((items) => Object.entries(items).forEach(([k, v]) => localStorage.setItem(k, v)), keptAfterLogin);
    await page.goto(bridge.base);
    await page.locator('.scene-page').waitFor();
    assert.equal(new URL(page.url()).pathname, '/');
    for (let i = 0; i < 50 && (await invoke(bridge, 'ai_is_configured')).ok !== true; i++) await page.waitForTimeout(100);
    assert.deepEqual(await invoke(bridge, 'ai_is_configured'), { ok: true });
    assert.equal(service.issued.length, 1, 'no second key was fetched');
    await page.close();
  });

  // With a live login the login page is submitted again while the token service fails: the attempt counts
  // for nothing, and what the page keeps agrees with the core's login afterwards.
  describe('a second login whose key fails', () => {
    const shots = buildDir && join(buildDir, 'screenshots');
    before(() => mkdirSync(shots, { recursive: true }));

    // A login through the page, on the scene page once the guard has mirrored the core's login.
    async function logIn() {
      const { page, errors } = await logInThroughPage(browser, deployment.bridge);
      await page.locator('.scene-page').waitFor();
      return { page, errors };
    }

    // The login page submitted again from `page`, the token service failing, until the page has said so.
    async function submitAgainWhileTheKeyFails(page, username, remember) {
      await page.goto(`${deployment.bridge.base}login`);
      await loginHeading(page).waitFor();
      const asked = service.requests.length;
      service.failing = true;
      try {
        await submit(page, username, PASSWORD, remember);
        await page.locator('.login-message', { hasText: CREDENTIAL_FAILED }).waitFor();
        await page.locator('button[type="submit"]:not([disabled])').waitFor();
      } finally {
        service.failing = false;
      }
      assert.equal(service.requests.length, asked + 1, 'the key was asked for once');
      assert.equal(new URL(page.url()).pathname, '/login');
    }

    it('leaves the same operator\'s live login standing in the page and in the core', async () => {
      const { bridge } = deployment;
      const { page, errors } = await logIn();
      const before = await invoke(bridge, 'get_login_status');
      assert.equal(before.ok?.remember, false, JSON.stringify(before));
      const kept = await loginKeys(page);

      // Ticked this time: a renewal would show in the login's lifetime.
      await submitAgainWhileTheKeyFails(page, OPERATOR, true);
      await page.screenshot({ path: join(shots, 'login-again-key-failed.png') });

      assert.deepEqual(await invoke(bridge, 'get_login_status'), before, 'the core\'s login is as it was');
      assert.deepEqual(await loginKeys(page), kept, 'the page\'s login and key are as they were');
      // The key handed over at the first login is still the core's (the login's end takes it), and the
      // stored one still opens for the AI pages.
      assert.deepEqual(await invoke(bridge, 'ai_is_configured'), { ok: true });
      const opened = await invoke(bridge, 'unprotect_secret', { protectedValue: kept.aiToken });
      assert.equal(opened.ok, service.issued.at(-1));
      await page.goto(bridge.base);
      await page.locator('.scene-page').waitFor();
      assert.equal(new URL(page.url()).pathname, '/');
      assert.deepEqual(errors, []);
      await page.close();
    });

    // Letting another operator's pair in already ended the first login in the core (with whatever ran under
    // it); the failed attempt then ends the second one too, and the page keeps no login either.
    it('leaves no login on either side when another operator\'s key fails', async () => {
      const { bridge } = deployment;
      const { page, errors } = await logIn();
      const other = 'B2002';
      deployment.setOperator(other, PASSWORD);
      try {
        await submitAgainWhileTheKeyFails(page, other, false);
        assert.equal(service.requests.at(-1).name.slice(0, 3), other.slice(0, 3));
        const kept = await storage(page);
        for (const key of LOGIN_KEYS) assert.equal(kept[key], undefined, key);
        assert.deepEqual(await invoke(bridge, 'get_login_status'), LOGGED_OUT);
        assert.deepEqual(await invoke(bridge, 'ai_is_configured'), LOGIN_REFUSAL);
        await page.goto(bridge.base);
        await loginHeading(page).waitFor();
        assert.equal(new URL(page.url()).pathname, '/login');
        assert.deepEqual(errors, []);
      } finally {
        deployment.setOperator(OPERATOR, PASSWORD);
      }
      await page.close();
    });
  });
});

describe('a login that ends', { skip: skipReason }, () => {
  let browser;
  let deployment;

  before(async () => {
    deployment = await startDeployment();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
  });

  // The core's clock is moved forward past the lifetime; the page's own keys still look fresh.
  for (const [remember, shift, stays] of [[false, 2 * HOUR + 60_000, false], [true, 2 * HOUR + 60_000, true],
    [true, 7 * 24 * HOUR + 60_000, false]]) {
    it(`${remember ? 'remembered' : 'not remembered'}, ${shift} ms later ${stays ? 'holds' : 'sends / to /login'}`, async () => {
      const { bridge } = deployment;
      assert.deepEqual(await invoke(bridge, 'verify_login', { username: OPERATOR, password: PASSWORD, remember }), { ok: true });
      const page = await openPage(browser, bridge);
      await page.locator('.scene-page').waitFor();
      assert.equal(new URL(page.url()).pathname, '/');
      assert.equal((await storage(page)).isLoggedIn, 'true');

      assert.deepEqual(await invoke(bridge, 'test_shift_clock', { ms: shift }), { ok: null });
      await page.goto(`${bridge.base}`);
      if (stays) {
        await page.locator('.scene-page').waitFor();
        assert.equal(new URL(page.url()).pathname, '/');
      } else {
        await loginHeading(page).waitFor();
        assert.equal(new URL(page.url()).pathname, '/login');
        const kept = await storage(page);
        for (const key of LOGIN_KEYS) assert.equal(kept[key], undefined, key);
      }
      await page.close();
    });
  }
});

describe('a login forged in storage', { skip: skipReason }, () => {
  let browser;
  let service;
  let deployment;

  before(async () => {
    service = await startTokenService(PROXY_KEY);
    deployment = await startDeployment(service);
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    await service?.close();
  });

  it('is sent to the login page and gets no key', async () => {
    const { bridge } = deployment;
    // A blob the core really protected, placed where a login would have put it.
    const sealed = await invoke(bridge, 'protect_secret', { value: 'sk-forged-0001' });
    assert.equal(typeof sealed.ok, 'string');
    const page = await openPage(browser, bridge, 'login');
    await page.evaluate((blob) => {
      const now = Date.now();
      Object.entries({ isLoggedIn: 'true', loginAtMs: String(now), rememberUser: 'true', username: 'A1001',
        aiToken: blob, aiTokenExpires: String(Math.floor(now / 1000) + 3600), aiApiUrl: 'http://127.0.0.1:9/v1' })
        .forEach(([key, value]) => localStorage.setItem(key, value));
    }, sealed.ok);
    await page.goto(`${bridge.base}settings`);
    await loginHeading(page).waitFor();
    assert.equal(new URL(page.url()).pathname, '/login');
    const kept = await storage(page);
    for (const key of LOGIN_KEYS) assert.equal(kept[key], undefined, key);

    assert.deepEqual(await invoke(bridge, 'unprotect_secret', { protectedValue: sealed.ok }),
      LOGIN_REFUSAL);
    assert.deepEqual(await invoke(bridge, 'ai_is_configured'), LOGIN_REFUSAL);
    const token = await invoke(bridge, 'ai_fetch_temp_token', { username: OPERATOR });
    assert.ok('error' in token, JSON.stringify(token));
    assert.equal(service.requests.length, 0);
    await page.close();
  });
});
