// The trace page's fast mode against the real core and the real trace tool on loopback: the hop table fills,
// the result and the report follow, a refused target shows the core's text; screenshots of the page and of
// the stored report at the window's size.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { OPERATOR, PASSWORD, buildDir, invoke, launchBrowser, skipReason, startDeployment } from './harness.mjs';

const VIEWPORT = { width: 1440, height: 810 };

describe('trace page, fast mode', { skip: skipReason }, () => {
  let deployment;
  let browser;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    deployment = await startDeployment();
    browser = await launchBrowser();
    assert.deepEqual(await invoke(deployment.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }),
      { ok: true });
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
  });

  async function openPage() {
    const { bridge } = deployment;
    const page = await browser.newPage({ viewport: VIEWPORT });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(`${bridge.base}trace?token=${bridge.token}`);
    await page.locator('.trace-heading h1', { hasText: '路由追踪' }).waitFor();
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    return { page, errors };
  }

  it('traces loopback hop by hop, reaches it and files a report', async () => {
    const { page, errors } = await openPage();
    assert.equal(await page.locator('.trace-empty p').textContent(), '点击"开始追踪"查看逐跳路由路径。');
    assert.equal(await page.locator('#trace-target').getAttribute('placeholder'), '留空使用 www.baidu.com');
    await page.fill('#trace-target', ' 127.0.0.1 ');
    await page.getByRole('button', { name: '开始追踪' }).click();
    await page.locator('.trace-card-value', { hasText: '已到达' }).waitFor({ timeout: 20_000 });
    const row = await page.$$eval('.trace-table tbody tr', (rows) =>
      rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent)));
    assert.equal(row.length, 1);
    assert.deepEqual([row[0][0], row[0][1], row[0][7]], ['1', '127.0.0.1', '正常']);
    for (const cell of row[0].slice(3, 7)) assert.match(cell, /^\d+\.\d\d ms$/);
    const cards = await page.$$eval('.trace-card', (cards) => cards.map((c) => c.textContent));
    assert.equal(cards[0], '已探测跳数1hop');
    assert.equal(cards[2], '超时跳数0hop');
    // The region of loopback comes from the core's own labels, without a service.
    await page.waitForFunction(() => document.querySelector('.trace-region')?.textContent !== '查询中…', null,
      { timeout: 10_000 });
    const look = await page.evaluate(() => {
      const style = (s) => getComputedStyle(document.querySelector(s));
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      return { tile: [box('.trace-tile').width, style('.trace-tile').backgroundImage],
        row: box('.trace-table tbody tr').height, ok: [style('.trace-badge.ok').color],
        button: style('.trace-main').backgroundColor };
    });
    assert.deepEqual(look.tile, [44, 'linear-gradient(to right bottom, rgb(6, 182, 212), rgb(34, 211, 238))']);
    assert.equal(look.row, 48);
    assert.deepEqual(look.ok, ['rgb(22, 163, 74)']);
    await page.screenshot({ path: join(shots, 'trace-fast.png') });

    const report = await page.evaluate(() => {
      const list = JSON.parse(localStorage.getItem('ai_report_history'));
      return { entry: list[0], html: localStorage.getItem(`report_html_${list[0].id}`) };
    });
    assert.equal(report.entry.type, '路由追踪');
    assert.match(report.entry.summary, /^目标 127\.0\.0\.1，1 跳，均值 \d+\.\d ms$/);
    const doc = await browser.newPage({ viewport: VIEWPORT });
    await doc.setContent(report.html);
    await doc.waitForFunction(() => document.fonts.status === 'loaded');
    assert.equal(await doc.locator('h1').textContent(), '路由追踪报告');
    assert.match(await doc.locator('.cards').textContent(), /已到达/);
    await doc.screenshot({ path: join(shots, 'trace-report.png'), fullPage: true });
    await doc.close();
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows the core text for a target it refuses', async () => {
    const { page } = await openPage();
    await page.fill('#trace-target', '-n');
    await page.getByRole('button', { name: '开始追踪' }).click();
    await page.locator('.trace-error').waitFor();
    assert.equal(await page.locator('.trace-error').textContent(), '目标地址无效：不能以“-”或“/”开头');
    assert.equal(await page.locator('.trace-card-value').nth(3).textContent(), '未到达');
    // The precise mode says plainly that this build has no probe, and offers no start.
    await page.getByRole('button', { name: '精准' }).click();
    await page.locator('.trace-notice strong', { hasText: '精准模式暂不可用' }).waitFor();
    assert.equal(await page.getByRole('button', { name: '开始探测' }).isDisabled(), true);
    await page.screenshot({ path: join(shots, 'trace-precise.png') });
    await page.close();
  });
});
