// The trace page's fast mode against the real core and the real trace tool on loopback: the hop table fills,
// the result and the report follow, a refused target shows the core's text; screenshots of the page and of
// the stored report at the window's size.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { OPERATOR, PASSWORD, buildDir, invoke, launchBrowser, skipReason, startDeployment } from './harness.mjs';

const VIEWPORT = { width: 1440, height: 810 };

// A deployment with the operator logged in, and a browser; `tools` is the trace tool's folder.
async function loggedIn(tools) {
  const deployment = await startDeployment(undefined, { tools });
  const browser = await launchBrowser();
  assert.deepEqual(await invoke(deployment.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }),
    { ok: true });
  return { deployment, browser };
}

describe('trace page, fast mode', { skip: skipReason }, () => {
  let deployment;
  let browser;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    ({ deployment, browser } = await loggedIn());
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
    // This deployment names no default target, and none is built in.
    assert.equal(await page.locator('#trace-target').getAttribute('placeholder'), '请输入目标地址');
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
    await page.close();
  });
});

// The default targets of both modes are the deployment's settings; without them the fields are empty and a
// start with nothing typed says which setting names one, before anything is sent.
describe('trace page targets from the deployment', { skip: skipReason }, () => {
  let browser;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
  });

  async function openWith(settings) {
    const deployment = await startDeployment(undefined, { settings });
    assert.deepEqual(await invoke(deployment.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }),
      { ok: true });
    const page = await browser.newPage({ viewport: VIEWPORT });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(`${deployment.bridge.base}trace?token=${deployment.bridge.token}`);
    await page.locator('.trace-heading h1', { hasText: '路由追踪' }).waitFor();
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    return { deployment, page, errors };
  }

  it('traces and probes the targets the settings name', async () => {
    const { deployment, page, errors } = await openWith({
      routeTraceTargetHosts: { DNS: '192.0.2.53', 百度: '127.0.0.1' }, routeProbeDefaultTarget: '127.0.0.1' });
    try {
      const field = page.locator('#trace-target');
      await page.waitForFunction(() => document.querySelector('#trace-target').placeholder === '留空使用 127.0.0.1');
      assert.equal(await field.inputValue(), '');
      await page.getByRole('button', { name: '开始追踪' }).click();
      await page.locator('.trace-card-value', { hasText: '已到达' }).waitFor({ timeout: 20_000 });
      assert.equal(await page.locator('.trace-table tbody tr td:nth-child(2)').textContent(), '127.0.0.1');
      await page.screenshot({ path: join(shots, 'trace-default-target.png') });

      await page.getByRole('button', { name: '精准' }).click();
      assert.equal(await page.locator('#probe-target').inputValue(), '127.0.0.1');
      await page.screenshot({ path: join(shots, 'probe-default-target.png') });
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
      await deployment.close();
    }
  });

  it('without them leaves both fields empty and names the setting at a start', async () => {
    const { deployment, page, errors } = await openWith({});
    try {
      const sent = [];
      page.on('request', (request) => {
        const name = new URL(request.url()).pathname.split('/').pop();
        if (name.startsWith('start_route')) sent.push(name);
      });
      await page.waitForFunction(() => document.querySelector('#trace-target').placeholder === '请输入目标地址');
      await page.getByRole('button', { name: '开始追踪' }).click();
      await page.locator('.trace-error').waitFor();
      assert.equal(await page.locator('.trace-error').textContent(),
        '未指定追踪目标：请输入目标地址，或在 pathlyra.json 的 routeTraceTargetHosts 中设置“百度”');
      assert.deepEqual(sent, [], 'nothing is traced');
      await page.screenshot({ path: join(shots, 'trace-no-default-target.png') });

      await page.getByRole('button', { name: '精准' }).click();
      assert.equal(await page.locator('#probe-target').inputValue(), '');
      await page.getByRole('button', { name: '开始探测' }).click();
      await page.locator('.probe-error').waitFor({ timeout: 10_000 });
      assert.equal(await page.locator('.probe-error').textContent(),
        '未指定探测目标：请输入目标地址，或在 pathlyra.json 中设置 routeProbeDefaultTarget');
      await page.screenshot({ path: join(shots, 'probe-no-default-target.png') });
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
      await deployment.close();
    }
  });
});

// A stand-in trace tool that prints two hops and then waits until told to go on (or a minute), so the page
// can be seen while a trace runs; told, it reaches the target.
describe('trace page while a trace runs', { skip: skipReason }, () => {
  let deployment;
  let browser;
  let tools;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    tools = mkdtempSync(join(tmpdir(), 'pathlyra-e2e-tools-'));
    writeFileSync(join(tools, 'pathlyra-tracert'), `#!/bin/sh
echo $$ > "${tools}/pid"
printf '\\nTracing route to 10.9.0.9 over a maximum of 30 hops\\n\\n'
printf '  1    <1 ms    <1 ms    <1 ms  10.9.0.1\\n'
sleep 0.2
printf '  2     3 ms     *        4 ms  10.9.0.2\\n'
i=0
while [ ! -e "${tools}/go" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done
printf '  3     1 ms     1 ms     1 ms  10.9.0.9\\n\\nTrace complete.\\n'
`, { mode: 0o755 });
    ({ deployment, browser } = await loggedIn(tools));
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    if (tools) rmSync(tools, { recursive: true, force: true });
  });

  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
    } catch {
      return false;
    }
  };

  it('shows the progress, keeps running in the background and stops with the tool', async () => {
    const { bridge } = deployment;
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(`${bridge.base}trace?token=${bridge.token}`);
    await page.locator('.trace-heading h1').waitFor();
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    await page.fill('#trace-target', '10.9.0.9');
    await page.getByRole('button', { name: '开始追踪' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.trace-table tbody tr').length === 2);
    assert.equal(await page.locator('.trace-pill').textContent(), '7%');
    assert.equal(await page.locator('.trace-card-value').nth(3).textContent(), '追踪中');
    assert.equal(await page.locator('.trace-main.stop').evaluate((b) => getComputedStyle(b).backgroundColor),
      'rgb(239, 68, 68)');
    assert.equal(await page.getByRole('button', { name: '精准' }).isDisabled(), true);
    const cells = await page.$$eval('.trace-table tbody tr:nth-child(2) td', (tds) => tds.map((td) => td.textContent));
    // The hop keeps its times in order without the place of the lost probe: the third column shows "*".
    assert.deepEqual(cells.slice(3), ['3.00 ms', '4.00 ms', '*', '3.50 ms', '正常']);
    await page.screenshot({ path: join(shots, 'trace-running.png') });

    // Away and back with "后台运行" on: the run is still there and still running.
    await page.getByRole('button', { name: '返回首页' }).click();
    await page.waitForURL(/\/home/);
    await page.locator('.nav-button', { hasText: '路由' }).click();
    await page.locator('.trace-heading h1').waitFor();
    assert.equal(await page.locator('.trace-table tbody tr').count(), 2);
    assert.equal(await page.locator('.trace-card-value').nth(3).textContent(), '追踪中');

    const pid = Number(readFileSync(join(tools, 'pid'), 'utf8'));
    assert.ok(alive(pid));
    await page.locator('.trace-main.stop').click();
    await page.locator('.trace-empty').waitFor();
    assert.equal(await page.locator('.trace-card-value').nth(3).textContent(), '未到达');
    for (let i = 0; i < 100 && alive(pid); i++) await new Promise((r) => setTimeout(r, 20));
    assert.equal(alive(pid), false, 'the stand-in tool outlived the stop');
    assert.equal(await page.evaluate(() => localStorage.getItem('ai_report_history')), null);
    await page.close();
  });

  it('shows a trace left without "后台运行" as reached, with its target, once it ended meanwhile', async () => {
    const { bridge } = deployment;
    rmSync(join(tools, 'go'), { force: true });
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(`${bridge.base}trace?token=${bridge.token}`);
    await page.locator('.trace-heading h1').waitFor();
    await page.fill('#trace-target', '10.9.0.9');
    await page.locator('.trace-background input').uncheck();
    await page.getByRole('button', { name: '开始追踪' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.trace-table tbody tr').length === 2);
    await page.getByRole('button', { name: '返回首页' }).click();
    await page.waitForURL(/\/home/);

    writeFileSync(join(tools, 'go'), '');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('pathlyra_result_cache:trace') ?? 'null')
      ?.data?.traceState === 'done', null, { timeout: 20_000 });
    await page.locator('.nav-button', { hasText: '路由' }).click();
    await page.locator('.trace-heading h1').waitFor();
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    assert.equal(await page.locator('.trace-card-value').nth(3).textContent(), '已到达');
    assert.equal(await page.locator('#trace-target').inputValue(), '10.9.0.9');
    assert.equal(await page.locator('.trace-table tbody tr').count(), 3);
    await page.locator('.trace-cards').screenshot({ path: join(shots, 'trace-left-reached.png') });
    // Not followed, so not filed.
    assert.equal(await page.evaluate(() => localStorage.getItem('ai_report_history')), null);
    await page.close();
  });
});
