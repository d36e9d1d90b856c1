// The login page and the empty frame at the window's size, in real Chromium with the Chinese fonts:
// their measures and colours as laid out, and a screenshot of each in the build folder to look at.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { buildDir, launchBrowser, skipReason, startBridge, stopBridge } from './harness.mjs';

const VIEWPORT = { width: 1440, height: 810 };

// Box and computed style of the first element each selector finds.
function measure(page, selectors) {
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

describe('screenshots at the window size', { skip: skipReason }, () => {
  let bridge;
  let browser;
  let dataDir;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    dataDir = mkdtempSync(join(tmpdir(), 'pathlyra-e2e-'));
    mkdirSync(shots, { recursive: true });
    bridge = await startBridge(['--data-dir', dataDir]);
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await stopBridge(bridge);
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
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
});
