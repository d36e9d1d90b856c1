// The login page and the empty frame at the window's size, in real Chromium with the Chinese fonts:
// their measures and colours as laid out, and a screenshot of each in the build folder to look at.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { OPERATOR, PASSWORD, buildDir, invoke, launchBrowser, measure, skipReason, startDeployment } from './harness.mjs';

const VIEWPORT = { width: 1440, height: 810 };

describe('screenshots at the window size', { skip: skipReason }, () => {
  let deployment;
  let bridge;
  let browser;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    deployment = await startDeployment();
    bridge = deployment.bridge;
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
  });

  it('login page', async () => {
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(`${bridge.base}login?token=${bridge.token}`);
    await page.getByRole('heading', { name: '欢迎登录' }).waitFor();
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    const m = await measure(page, {
      brand: '.login-brand',
      title: '.login-brand h2',
      tile: '.login-logo-tile',
      logo: '.login-logo-tile img',
      tagline: '.login-tagline',
      featureIcon: '.login-feature-icon',
      form: '.login-form',
      heading: '.login-heading h1',
      hint: '.login-heading p',
      label: '.login-field span',
      input: '.login-field input',
      submit: '.login-submit',
      footer: '.login-footer',
    });
    assert.equal(m.brand.width, 520);
    assert.equal(m.brand.height, 810);
    // Chromium drops stops at 0, 50 and 100 % from the computed value: they are the even default.
    assert.equal(m.brand.image, 'linear-gradient(160deg, rgb(15, 42, 107), rgb(30, 79, 191), rgb(59, 122, 237))');
    assert.deepEqual([m.tile.width, m.tile.background, m.logo.width], [44, 'rgb(255, 255, 255)', 36]);
    assert.deepEqual([m.title.fontSize, m.title.fontWeight, m.title.color], ['36px', '700', 'rgb(255, 255, 255)']);
    assert.equal(m.title.text, ' Pathlyra-客户端');
    assert.deepEqual([m.tagline.fontSize, m.tagline.color], ['14px', 'rgba(255, 255, 255, 0.67)']);
    assert.equal(m.featureIcon.width, 32);
    assert.equal(m.form.width, 380);
    // The form column sits in the middle of the white pane.
    assert.ok(Math.abs(m.form.x + 190 - (520 + 920 / 2)) <= 1, `form at x ${m.form.x}`);
    assert.deepEqual([m.heading.fontSize, m.heading.color], ['26px', 'rgb(30, 41, 59)']);
    assert.deepEqual([m.hint.fontSize, m.hint.color], ['13px', 'rgb(148, 163, 184)']);
    assert.deepEqual([m.label.fontSize, m.label.fontWeight, m.label.color], ['13px', '500', 'rgb(71, 85, 105)']);
    assert.deepEqual([m.input.height, m.input.radius, m.input.background, m.input.border],
      [44, '10px', 'rgb(248, 250, 252)', 'rgb(226, 232, 240)']);
    assert.deepEqual([m.submit.height, m.submit.background, m.submit.fontSize, m.submit.fontWeight, m.submit.text],
      [44, 'rgb(37, 99, 235)', '14px', '600', '登 录']);
    assert.deepEqual([m.footer.fontSize, m.footer.color, m.footer.text], ['11px', 'rgb(203, 213, 225)', 'Pathlyra-客户端']);
    await page.screenshot({ path: join(shots, 'login.png') });

    // Focus turns the field's border blue.
    await page.focus('input[name="username"]');
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('input[name="username"]')).borderTopColor === 'rgb(37, 99, 235)',
      null, { timeout: 2000 });
    await page.close();
  });

  it('empty frame', async () => {
    assert.deepEqual(await invoke(bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(`${bridge.base}speed?token=${bridge.token}`);
    await page.locator('.page-title', { hasText: '速率检测' }).waitFor();
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    const m = await measure(page, {
      frame: '.page-frame',
      nav: '.side-nav',
      logo: '.side-nav-logo',
      logoImage: '.side-nav-logo img',
      separator: '.side-nav-separator',
      active: '.nav-button.active',
      activeLabel: '.nav-button.active span',
      idle: '.nav-button:not(.active)',
      idleIcon: '.nav-button:not(.active) svg',
      idleLabel: '.nav-button:not(.active) span',
      topbar: '.page-topbar',
      back: '.page-back',
      crumb: '.page-crumb',
      slash: '.page-crumb-separator',
      title: '.page-title',
      content: '.page-content',
    });
    assert.deepEqual([m.frame.height, m.frame.background], [810, 'rgb(243, 245, 248)']);
    assert.deepEqual([m.nav.width, m.nav.height, m.nav.background], [68, 810, 'rgb(255, 255, 255)']);
    assert.deepEqual([m.logo.height, m.logoImage.width, m.logoImage.y], [44, 36, 20]);
    assert.deepEqual([m.separator.width, m.separator.height, m.separator.background], [36, 1, 'rgb(232, 236, 240)']);
    assert.deepEqual([m.active.width, m.active.height, m.active.radius, m.active.background, m.active.color],
      [52, 52, '12px', 'rgb(239, 244, 255)', 'rgb(37, 99, 235)']);
    assert.deepEqual([m.activeLabel.text, m.activeLabel.fontSize, m.activeLabel.fontWeight], ['测速', '9px', '600']);
    assert.deepEqual([m.idle.color, m.idleIcon.width, m.idleLabel.fontSize], ['rgb(140, 149, 166)', 18, '9px']);
    assert.deepEqual([m.topbar.x, m.topbar.height, m.topbar.background], [68, 48, 'rgb(255, 255, 255)']);
    assert.deepEqual([m.back.color, m.crumb.text, m.crumb.fontSize, m.crumb.color],
      ['rgb(100, 116, 139)', '首页', '13px', 'rgb(148, 163, 184)']);
    assert.deepEqual([m.slash.text, m.slash.color], ['/', 'rgb(203, 213, 225)']);
    assert.deepEqual([m.title.text, m.title.fontSize, m.title.fontWeight, m.title.color],
      ['速率检测', '13px', '500', 'rgb(30, 41, 59)']);
    assert.deepEqual([m.content.y, m.content.height], [48, 762]);
    const labels = await page.$$eval('.nav-button', (buttons) => buttons.map((b) => b.textContent));
    assert.deepEqual(labels, ['首页', '测速', '时延', '资源', '光网', '路由', 'AI', '报告', '设置']);
    await page.screenshot({ path: join(shots, 'frame.png') });
    await page.close();
  });
});
