// The latency page against the real core, inside a network namespace of the test's own whose resolver is a
// local responder answering NXDOMAIN: the default sites come from the deployment's settings, a run over
// 127.0.0.1, 127.0.0.2, a name that does not resolve (pinged, every request lost) and a refused host shows
// each site's state, the completion message, the charts of the lost and the refused site, the report and its
// history entry; a stop files nothing.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { buildDir, launchBrowserInNamespace, logInFromPage, skipReason, startDeployment } from './harness.mjs';

const VIEWPORT = { width: 1440, height: 810 };
const NX_NAME = 'nosuchsite.pathlyra-test.invalid';
const NS = `plweb${process.pid}`;
const CACHE = 'pathlyra_result_cache:latency:normal';
const LONG_NAME = '回环二号站点（名称很长，用来查看截断与提示）';
const REFUSED_TEXT = '主机地址无效：地址为空或以“-”开头';

// The namespace with its loopback up and its own resolv.conf, or the reason it cannot be made here.
function makeNamespace() {
  const made = spawnSync('ip', ['netns', 'add', NS], { encoding: 'utf8' });
  if (made.error || made.status !== 0) return `network namespaces unavailable: ${made.error?.message ?? made.stderr.trim()}`;
  spawnSync('ip', ['-n', NS, 'link', 'set', 'lo', 'up']);
  mkdirSync(`/etc/netns/${NS}`, { recursive: true });
  writeFileSync(`/etc/netns/${NS}/resolv.conf`, 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n');
  return false;
}

function dropNamespace() {
  rmSync(`/etc/netns/${NS}`, { recursive: true, force: true });
  spawnSync('ip', ['netns', 'del', NS]);
}

function startResponder() {
  const child = spawn('ip', ['netns', 'exec', NS, process.execPath, new URL('./nxdomain_responder.mjs', import.meta.url).pathname],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const responder = { child, asked: [] };
  return new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`responder exited with ${code}`)));
    child.stdout.setEncoding('utf8').on('data', (text) => {
      for (const line of text.split('\n').filter(Boolean)) {
        if (line === 'ready') resolve(responder);
        else responder.asked.push(line);
      }
    });
  });
}

const namespaceSkip = skipReason || (process.getuid?.() !== 0 ? 'network namespaces need root here' : makeNamespace());
if (namespaceSkip && !skipReason) console.log(`# latency page tests skipped: ${namespaceSkip}`);

const statuses = (page) => page.$$eval('.site-row', (rows) => rows.map((r) => [r.querySelector('.site-name').textContent,
  r.querySelector('.site-chip').textContent]));

describe('latency page against the core in a namespace', { skip: namespaceSkip }, () => {
  let deployment;
  let responder;
  let browser;
  let page;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    responder = await startResponder();
    deployment = await startDeployment(undefined, {
      settings: { speedTestServer: '127.0.0.1', latencySiteHosts: { 百度: '127.0.0.1', 淘宝: '127.0.0.2', 京东: NX_NAME } },
      prefix: ['ip', 'netns', 'exec', NS],
    });
    // The browser runs inside the namespace too, where the bridge's loopback address is, and so the login
    // is asked for from the page.
    browser = await launchBrowserInNamespace(NS);
    page = await browser.newPage({ viewport: VIEWPORT });
    assert.deepEqual(await logInFromPage(page, deployment.bridge), { ok: true });
    const { base, token } = deployment.bridge;
    await page.goto(`${base}latency?token=${token}`);
    await page.locator('.test-button.start').waitFor();
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    responder?.child.kill('SIGTERM');
    dropNamespace();
  });

  it('lists the default sites whose hosts the deployment names', async () => {
    await page.locator('.site-row').first().waitFor();
    assert.deepEqual(await page.$$eval('.site-row', (rows) => rows.map((r) => [r.querySelector('.site-name').textContent,
      r.querySelector('.site-url').textContent])), [['百度', '127.0.0.1'], ['淘宝', '127.0.0.2'], ['京东', NX_NAME]]);
    assert.equal(await page.locator('.site-list-card .chart-card-head span').textContent(), '3 个站点');
    assert.deepEqual((await statuses(page)).map(([, chip]) => chip), ['待检测', '待检测', '待检测']);
    assert.equal(await page.locator('.rtt-card h2').textContent(), '百度 时延曲线');
  });

  it('says when the default sites could not be read, and starts nothing', async () => {
    const other = await browser.newPage({ viewport: VIEWPORT });
    assert.deepEqual(await logInFromPage(other, deployment.bridge), { ok: true });
    const started = [];
    other.on('request', (request) => request.url().includes('/invoke/start_latency_test') && started.push(request.url()));
    await other.route('**/invoke/get_default_latency_sites', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ error: 'database is locked' }) }));
    const { base, token } = deployment.bridge;
    await other.goto(`${base}latency?token=${token}`);
    const line = '读取默认站点失败：未能从程序读出默认站点，请重新打开本页';
    await other.locator('.test-message', { hasText: line }).waitFor();
    assert.equal(await other.locator('.site-row').count(), 0);
    await other.waitForFunction(() => document.fonts.status === 'loaded');
    await other.screenshot({ path: join(shots, 'latency-sites-failed.png') });
    // The start asks again, and is told the same.
    const askedAgain = other.waitForRequest('**/invoke/get_default_latency_sites');
    await other.locator('.test-button.start').click();
    await askedAgain;
    await other.locator('.test-message', { hasText: line }).waitFor();
    assert.deepEqual(started, []);
    await other.close();
  });

  it('runs over the four sites with rounded parameters and files its report', async () => {
    // Stored parameters are rounded and held within range before they are sent.
    await page.evaluate(([nx, long]) => localStorage.setItem('latency_settings', JSON.stringify({
      sites: { normal: [
        { name: '本机', url: '127.0.0.1', category: '测试', enabled: true },
        { name: long, url: 'http://127.0.0.2:8080/path', category: '测试', enabled: true },
        { name: '不存在', url: nx, category: '测试', enabled: true },
        { name: '无效', url: '-nx', category: '测试', enabled: true },
        { name: '未启用', url: '127.0.0.3', category: '测试', enabled: false },
      ] },
      params: { requestCount: 10.4, timeout: 0.2 },
    })), [NX_NAME, LONG_NAME]);
    await page.click('.test-button.start');
    await page.locator('.test-button.stop', { hasText: '停止显示' }).waitFor();
    await page.waitForFunction(() => {
      const chips = [...document.querySelectorAll('.site-chip')].map((c) => c.textContent);
      return chips[0] === '完成' && chips[1] === '检测中' && document.querySelectorAll('.rtt-card .chart-line').length > 0;
    }, null, { timeout: 20_000, polling: 50 });
    const midRun = await statuses(page);
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    await page.screenshot({ path: join(shots, 'latency-running.png') });
    assert.deepEqual(midRun, [['本机', '完成'], [LONG_NAME, '检测中'], ['不存在', '待检测'], ['无效', '待检测']]);
    assert.equal(await page.locator('.rtt-card h2').textContent(), `${LONG_NAME} 时延曲线`);
    // The long name gives way, whole in its tooltip; the chip stays inside the row.
    const fit = await page.$eval('.site-row:nth-child(2)', (row) => {
      const name = row.querySelector('.site-name');
      const chip = row.querySelector('.site-chip').getBoundingClientRect();
      const box = row.getBoundingClientRect();
      return { cut: name.scrollWidth > name.clientWidth, title: name.title, inside: chip.right <= box.right && chip.top < box.top + 30 };
    });
    assert.deepEqual(fit, { cut: true, title: LONG_NAME, inside: true });

    // The name that does not resolve is pinged and loses every request; only the refused host is not measured,
    // and its row and the message say so.
    await page.locator('.test-message', { hasText: '检测完成，共 4 个站点，其中 1 个无法检测。' }).waitFor({ timeout: 60_000 });
    await page.locator('.test-button.start', { hasText: '开始检测' }).waitFor();
    assert.deepEqual(await statuses(page), [['本机', '完成'], [LONG_NAME, '完成'], ['不存在', '完成'], ['无效', '无法检测']]);
    const rows = await page.$$eval('.site-row-values', (values) => values.map((v) => v.textContent));
    assert.match(rows[0], /^平均 \d+\.\d\d ms丢包 -- %$/);
    assert.equal(rows[2], '平均 -- ms丢包 100.00 %');
    assert.equal(rows[3], REFUSED_TEXT);
    assert.equal(await page.locator('.site-chip.unmeasured').evaluate((c) => getComputedStyle(c).color), 'rgb(194, 65, 12)');
    assert.ok(responder.asked.some((name) => name.startsWith(NX_NAME)), responder.asked.join(' '));
    const record = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)).data, CACHE);
    assert.equal(record.requestCount, 10);
    assert.equal(record.timeoutSecs, 1);
    assert.deepEqual(record.siteStates.map((s) => s.rtts.length), [10, 10, 10, 0]);
    assert.deepEqual(record.siteStates[2].rtts, Array(10).fill(-1));
    assert.deepEqual([record.siteStates[2].status, record.siteStates[2].packet_loss_pct, record.siteStates[2].error], ['done', 100, undefined]);
    assert.deepEqual([record.siteStates[3].status, record.siteStates[3].error], ['unmeasured', REFUSED_TEXT]);
    assert.deepEqual(await page.$$eval('.value-card-value', (v) => v.map((e) => e.textContent)).then((v) => v[3]), '2');
    await page.locator('.site-list-card').screenshot({ path: join(shots, 'latency-sites.png') });
    // The chart of the name that does not resolve marks every request lost.
    await page.click('.site-row:nth-child(3)');
    await page.locator('.rtt-card h2', { hasText: '不存在 时延曲线' }).waitFor();
    assert.equal(await page.locator('.rtt-card .rtt-lost').count(), 10);
    assert.deepEqual(await page.$$eval('.rtt-tile-value', (v) => v.map((e) => e.textContent)), ['-- ms', '-- ms', '-- ms', '-- ms', '100.00 %']);
    await page.screenshot({ path: join(shots, 'latency-lost-name.png') });
    // The chart of the refused host says so and why, instead of waiting for pings that never come.
    await page.click('.site-row[data-status="unmeasured"]');
    await page.locator('.rtt-card h2', { hasText: '无效 时延曲线' }).waitFor();
    assert.deepEqual(await page.$$eval('.rtt-card .rtt-unmeasured text', (t) => t.map((e) => e.textContent)),
      ['无法测量', REFUSED_TEXT]);
    assert.equal(await page.locator('.rtt-card', { hasText: '等待数据' }).count(), 0);
    assert.deepEqual(await page.$$eval('.rtt-tile-value', (v) => v.map((e) => e.textContent)), ['-- ms', '-- ms', '-- ms', '-- ms', '-- %']);
    await page.screenshot({ path: join(shots, 'latency-unmeasured.png') });

    const [entry] = await page.evaluate(() => JSON.parse(localStorage.getItem('ai_report_history')));
    assert.match(entry.id, /^latency-\d+$/);
    assert.deepEqual([entry.type, entry.status, entry.scene], ['时延', '已完成', 'normal']);
    assert.match(entry.summary, /^平均时延 \d+\.\d ms，共 4 个站点，其中 1 个无法检测$/);
    const html = await page.evaluate((id) => localStorage.getItem(`report_html_${id}`), entry.id);
    const report = await browser.newPage({ viewport: VIEWPORT });
    await report.setContent(html);
    assert.deepEqual(await report.$$eval('tbody tr td:first-child', (cells) => cells.map((c) => c.textContent)), ['本机', LONG_NAME, '不存在', '无效']);
    assert.equal(await report.$eval('tbody tr:nth-child(3) .loss', (cell) => cell.textContent), '100.0');
    assert.equal(await report.$eval('tbody tr:last-child .reason', (cell) => cell.textContent), REFUSED_TEXT);
    const cut = await report.$eval('tbody tr:nth-child(2) td.name', (cell) => [cell.scrollWidth > cell.clientWidth, cell.title]);
    assert.deepEqual(cut, [true, LONG_NAME]);
    assert.equal(await report.locator('.bar-box rect').count(), 2);
    await report.waitForFunction(() => document.fonts.status === 'loaded');
    await report.screenshot({ path: join(shots, 'latency-report.png') });
    await report.screenshot({ path: join(shots, 'latency-report-full.png'), fullPage: true });
    await report.close();
  });

  it('files nothing when the display is stopped', async () => {
    const before = (await page.evaluate(() => JSON.parse(localStorage.getItem('ai_report_history')))).length;
    await page.click('.test-button.start');
    await page.locator('.site-chip', { hasText: '检测中' }).waitFor();
    await page.click('.test-button.stop');
    await page.locator('.test-button.start').waitFor();
    assert.deepEqual((await statuses(page)).map(([, chip]) => chip), ['待检测', '待检测', '待检测', '待检测']);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), CACHE), null);
    await page.waitForTimeout(1500);
    assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('ai_report_history')))).length, before);
    assert.equal(await page.locator('.test-message').count(), 0);
  });
});
