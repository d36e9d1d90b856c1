// The speed page against the real core and a speed-test server of the test's own on loopback: the live
// curves, a run followed in the background while another page is shown, the report and its history
// entry, a stop that files nothing, a run left unfollowed, and a test whose server refuses it (started while
// that run still goes on in the core), which ends at once and shows the core's text, one whose port
// turns connections down, told in Chinese, and a history file damaged under it, whose figures still show.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { OPERATOR, PASSWORD, buildDir, invoke, launchBrowser, skipReason, startDeployment } from './harness.mjs';
import { startSpeedServer } from './speed_server.mjs';

const VIEWPORT = { width: 1440, height: 810 };
const CACHE = 'pathlyra_result_cache:speed:normal';

const cachedRecord = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null')?.data ?? null, CACHE);
const history = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('ai_report_history') ?? '[]'));
const waitForRecord = (page, test, timeout = 30_000) =>
  page.waitForFunction(`(() => { const r = JSON.parse(localStorage.getItem('${CACHE}') ?? 'null')?.data; return !!r && (${test}); })()`,
    null, { timeout, polling: 100 });
const markerX = (page, chart) =>
  page.$eval(`[data-chart="${chart}"] .chart-marker circle:last-child`, (c) => Number(c.getAttribute('cx')));

describe('speed page against the core', { skip: skipReason }, () => {
  let deployment;
  let server;
  let browser;
  let page;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    server = await startSpeedServer();
    deployment = await startDeployment(undefined, { settings: { speedTestServer: '127.0.0.1' } });
    assert.deepEqual(await invoke(deployment.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(`${deployment.bridge.base}speed?token=${deployment.bridge.token}`);
    await page.locator('.test-button.start').waitFor();
    await page.evaluate((addresses) => localStorage.setItem('speed_test_settings', JSON.stringify(addresses)),
      { download_url: server.downloadUrl, upload_url: server.uploadUrl });
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    await server?.close();
  });

  it('draws both curves, goes on in the background while another page is shown, and files its report', async () => {
    await page.click('.test-button.start');
    await page.locator('.test-button.stop', { hasText: '停止' }).waitFor();
    await waitForRecord(page, 'r.downloadData.length >= 5');
    await page.locator('.test-head-texts p', { hasText: '下行测速中...' }).waitFor();
    assert.equal(await page.locator('[data-chart="upload"] .chart-line').count(), 0);

    // Away on the home page the subscription keeps feeding the cache.
    await page.locator('.nav-button', { hasText: '首页' }).click();
    await page.waitForURL(/\/home$/);
    const away = (await cachedRecord(page)).downloadData.length;
    await waitForRecord(page, `r.downloadData.length >= ${away + 5}`);

    await page.locator('.nav-button', { hasText: '测速' }).click();
    await page.locator('.test-button.stop').waitFor();
    await page.locator('[data-chart="download"] .chart-line').waitFor();
    const back = await markerX(page, 'download');
    await page.waitForFunction((x) => Number(document.querySelector('[data-chart="download"] .chart-marker circle:last-child')
      ?.getAttribute('cx')) > x, back, { timeout: 10_000 });

    await waitForRecord(page, 'r.phase === "upload" && r.uploadData.length >= 20', 40_000);
    await page.locator('.test-head-texts p', { hasText: '上行测速中...' }).waitFor();
    await page.locator('[data-chart="upload"] .chart-line').waitFor();
    await page.locator('[data-chart="upload"] .chart-pulse').waitFor();
    const pill = await page.locator('.test-progress span').textContent();
    assert.match(pill, /^\d+%$/);
    assert.ok(Number.parseInt(pill, 10) >= 50, pill);
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    await page.screenshot({ path: join(shots, 'speed-running.png') });

    await page.locator('.test-button.start', { hasText: '开始检测' }).waitFor({ timeout: 30_000 });
    const record = await cachedRecord(page);
    assert.equal(record.state, 'done');
    assert.ok(record.downloadData.length >= 80 && record.uploadData.length >= 80,
      `${record.downloadData.length} and ${record.uploadData.length} points`);
    assert.ok(record.result.download_mbps > 1 && record.result.upload_mbps > 1, JSON.stringify(record.result));
    assert.equal(await page.locator('.chart-line').count(), 2);
    assert.equal(await page.locator('.chart-pulse').count(), 0);
    const cards = await page.$$eval('.value-card-value', (values) => values.map((v) => v.textContent));
    assert.deepEqual(cards, [`${record.result.download_mbps.toFixed(1)}Mbps`, `${record.result.upload_mbps.toFixed(1)}Mbps`]);

    const [entry, ...older] = await history(page);
    assert.equal(older.length, 0);
    assert.match(entry.id, /^speed-\d+$/);
    assert.match(entry.name, /^测速 \d\d\/\d\d \d\d:\d\d$/);
    assert.deepEqual([entry.type, entry.status, entry.scene], ['测速', '已完成', 'normal']);
    assert.equal(entry.summary,
      `下行 ${record.result.download_mbps.toFixed(2)} Mbps，上行 ${record.result.upload_mbps.toFixed(2)} Mbps`);
    const html = await page.evaluate((id) => localStorage.getItem(`report_html_${id}`), entry.id);
    const report = await browser.newPage({ viewport: VIEWPORT });
    await report.setContent(html);
    assert.equal(await report.locator('tbody tr').count(), Math.max(record.downloadData.length, record.uploadData.length));
    assert.deepEqual(await report.$$eval('.chart-box svg', (svgs) => svgs.map((s) => s.querySelectorAll('circle').length)),
      [record.downloadData.length, record.uploadData.length]);
    await report.waitForFunction(() => document.fonts.status === 'loaded');
    await report.screenshot({ path: join(shots, 'speed-report.png') });
    await report.screenshot({ path: join(shots, 'speed-report-full.png'), fullPage: true });
    await report.close();
  });

  it('files nothing when stopped', async () => {
    const before = (await history(page)).length;
    await page.click('.test-button.start');
    await waitForRecord(page, 'r.state === "testing" && r.downloadData.length >= 3');
    await page.click('.test-button.stop');
    await page.locator('.test-button.start', { hasText: '开始检测' }).waitFor();
    assert.equal(await cachedRecord(page), null);
    assert.equal(await page.locator('.chart-line').count(), 0);
    assert.equal(await page.locator('.test-head-texts p').textContent(), '下行上行速率测试，实时显示速率波动');
    await page.waitForTimeout(1500);
    assert.equal(await cachedRecord(page), null);
    assert.equal((await history(page)).length, before);
  });

  it('stops following a run left without 后台运行, and opens idle again', async () => {
    await page.uncheck('.test-background input');
    await page.click('.test-button.start');
    await waitForRecord(page, 'r.downloadData.length >= 3');
    await page.locator('.nav-button', { hasText: '首页' }).click();
    await page.waitForURL(/\/home$/);
    const left = (await cachedRecord(page)).downloadData.length;
    await page.waitForTimeout(1500);
    assert.equal((await cachedRecord(page)).downloadData.length, left);
    // Back on the page the unfollowed run is dropped; the core still runs it until the next start.
    await page.locator('.nav-button', { hasText: '测速' }).click();
    await page.locator('.test-button.start', { hasText: '开始检测' }).waitFor();
    assert.equal(await cachedRecord(page), null);
    assert.equal(await page.locator('.chart-line').count(), 0);
    assert.equal(await page.isChecked('.test-background input'), true);
  });

  it('shows the core’s text when the download fails, files nothing and stays ended', async () => {
    server.state.failDownload = true;
    const before = (await history(page)).length;
    try {
      await page.click('.test-button.start');
      const message = page.locator('.test-message');
      await message.waitFor({ timeout: 30_000 });
      assert.equal(await message.textContent(), '下行测速失败，测速服务器未接受请求：HTTP 500（服务器内部错误）');
      await page.locator('.test-button.start', { hasText: '开始检测' }).waitFor();
      const record = await cachedRecord(page);
      assert.equal(record.state, 'done');
      // Ended during the warm-up: no flat zero line was drawn.
      assert.deepEqual([record.downloadData.length, await page.locator('.chart-line').count()], [0, 0]);
      await page.waitForFunction(() => document.fonts.status === 'loaded');
      await page.screenshot({ path: join(shots, 'speed-refused.png') });
      assert.equal(record.error, await message.textContent());
      assert.equal((await history(page)).length, before);
      // Opened again, the page starts idle: the failure was told once and is not kept.
      await page.locator('.nav-button', { hasText: '首页' }).click();
      await page.waitForURL(/\/home$/);
      await page.locator('.nav-button', { hasText: '测速' }).click();
      await page.locator('.test-button.start', { hasText: '开始检测' }).waitFor();
      assert.equal(await page.locator('.test-message').count(), 0);
      assert.equal(await cachedRecord(page), null);
    } finally {
      server.state.failDownload = false;
    }
  });

  it('tells a server that turns the connection down in Chinese, not the HTTP client’s English', async () => {
    const closed = await closedPort();
    const saved = await page.evaluate(() => localStorage.getItem('speed_test_settings'));
    await page.evaluate((address) => localStorage.setItem('speed_test_settings', JSON.stringify({ download_url: address })),
      `http://127.0.0.1:${closed}/lantest.bin`);
    try {
      await page.click('.test-button.start');
      const message = page.locator('.test-message');
      await message.waitFor({ timeout: 30_000 });
      assert.equal(await message.textContent(),
        '下行测速失败，测速服务器未接受请求：无法连接到服务器（连接被拒绝或不可达），请确认服务器地址、端口和网络连通');
      await page.locator('.test-button.start', { hasText: '开始检测' }).waitFor();
      await page.waitForFunction(() => document.fonts.status === 'loaded');
      await page.screenshot({ path: join(shots, 'speed-unreachable.png') });
    } finally {
      await page.evaluate((value) => localStorage.setItem('speed_test_settings', value), saved);
    }
  });

  it('shows its figures and the core’s line when the history file is damaged', async () => {
    // Another hand broke the file while the program ran: the test still measures, and the page says why
    // the result will not be found in the history.
    writeFileSync(deployment.database, 'x'.repeat(8192));
    for (const side of ['-wal', '-shm']) rmSync(deployment.database + side, { force: true });
    await page.click('.test-button.start');
    const note = page.locator('.not-saved-note');
    await note.waitFor({ timeout: 60_000 });
    assert.equal(await note.textContent(),
      '本次结果未保存到历史记录：历史文件已损坏，请退出程序后把 pathlyra.db 移到别处再启动，程序将以空的历史记录开始');
    const record = await cachedRecord(page);
    assert.equal(record.state, 'done');
    assert.ok(record.result.download_mbps > 0 && record.result.upload_mbps > 0, JSON.stringify(record.result));
    assert.equal(record.notSaved, await note.textContent());
    assert.notEqual(await page.locator('.value-card-value').first().textContent(), '--Mbps');
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    await page.screenshot({ path: join(shots, 'speed-not-saved.png') });
    // Opened again, the cached record keeps the line.
    await page.locator('.nav-button', { hasText: '首页' }).click();
    await page.locator('.nav-button', { hasText: '测速' }).click();
    await page.locator('.not-saved-note', { hasText: '历史文件已损坏' }).waitFor();
  });
});

// A loopback port nothing listens on: bound for a moment to learn a free one, then closed.
function closedPort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A deployment that names no speed-test server: the start says which setting to set, in the staff's words,
// once; a later visit opens idle.
describe('speed page without the server setting', { skip: skipReason }, () => {
  let deployment;
  let browser;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    deployment = await startDeployment();
    assert.deepEqual(await invoke(deployment.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
  });

  it('names the setting at a start and does not show it again on a later visit', async () => {
    const page = await browser.newPage({ viewport: VIEWPORT });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(`${deployment.bridge.base}speed?token=${deployment.bridge.token}`);
    await page.locator('.test-button.start').waitFor();
    await page.click('.test-button.start');
    const message = page.locator('.test-message');
    await message.waitFor({ timeout: 10_000 });
    assert.equal(await message.textContent(), '未配置测速服务器：请在 pathlyra.json 中设置 speedTestServer');
    await page.locator('.test-button.start', { hasText: '开始检测' }).waitFor();
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    await page.screenshot({ path: join(shots, 'speed-no-server.png') });

    await page.locator('.nav-button', { hasText: '首页' }).click();
    await page.waitForURL(/\/home$/);
    await page.locator('.nav-button', { hasText: '测速' }).click();
    await page.locator('.test-button.start', { hasText: '开始检测' }).waitFor();
    assert.equal(await message.count(), 0);
    assert.equal(await cachedRecord(page), null);
    // Reloaded as after a restart of the window, still idle.
    await page.reload();
    await page.locator('.test-button.start', { hasText: '开始检测' }).waitFor();
    assert.equal(await message.count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
