// The report history page in Chromium against the real core: the stored list with its filters, notes,
// deletes and clearing, and both PDF exports printed by the core's headless browser to the path the save
// dialog answered. The window's save dialog is played by the test (playSaveDialog).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  OPERATOR, PASSWORD, buildDir, invoke, launchBrowser, playSaveDialog, skipReason, startDeployment,
} from './harness.mjs';

const VIEWPORT = { width: 1440, height: 810 };
const DAY = 86_400_000;
const HOSTILE = '<img src=x onerror="window.__pwned=1">';

// What the test pages leave behind: entries as the writers store them, zh-CN dates, one old entry without
// id, one with a metric change, and a report document for the speed test.
function seed(now) {
  const zh = (ago) => new Date(now - ago).toLocaleString('zh-CN');
  const list = [
    { name: `AI诊断 ${HOSTILE}`, date: zh(2 * 3_600_000), type: 'AI', status: 'completed',
      summary: `总结 ${HOSTILE}`, scene: 'normal' },
    { id: `speed-${now - DAY}`, name: '测速 12/16 10:00', date: zh(DAY), type: '测速', status: '已完成',
      summary: '下行 93.5 Mbps / 上行 40.1 Mbps', scene: 'normal', note: '客户在线' },
    { id: `optical-${now - 3 * DAY}`, name: '光网诊断 12/14 09:00', date: zh(3 * DAY), type: '光网诊断', status: 'done',
      summary: '收光 -18.2 dBm', action_id: 'flush_dns', note: 'ISP 回程',
      delta: { 'dns_ms<b>': { before: 120, after: '<i>35</i>', delta: -85 }, loss: null } },
    { id: `latency-${now - 10 * DAY}`, name: '时延 12/07 08:00', date: zh(10 * DAY), type: '时延', status: 'Error',
      summary: '平均 12 ms', scene: 'live' },
    { id: 'trace-1', name: '路由追踪 旧', date: '上周某天', type: '路由追踪', status: '', summary: '' },
  ];
  return { list, speedId: list[1].id, opticalId: list[2].id, latencyId: list[3].id };
}

const rowNames = (page) => page.$$eval('.report-row .report-name > span', (spans) => spans.map((s) => s.textContent));
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('ai_report_history')));
const message = (page, text) => page.locator('.report-message', { hasText: text }).waitFor();
// Clicks a print button and waits for the core to answer the print, however long chromium took on a busy
// machine, then for the page's message.
async function printAndWait(page, button, text) {
  const answered = page.waitForResponse((response) => new URL(response.url()).pathname === '/invoke/export_report_pdf',
    { timeout: 0 });
  await button.click();
  await answered;
  await message(page, text);
}

// The printed text with all white space taken out: table cells wrap their text over several lines. Every
// PDF is printed on A4.
function pdfText(path) {
  const bytes = readFileSync(path);
  assert.equal(bytes.subarray(0, 5).toString(), '%PDF-');
  const info = spawnSync('pdfinfo', [path], { encoding: 'utf8' });
  assert.match(info.stdout, /^Page size:.* pts \(A4\)$/m, info.stdout);
  const out = spawnSync('pdftotext', [path, '-'], { encoding: 'utf8' });
  assert.equal(out.status, 0, out.stderr);
  return out.stdout.replace(/\s+/g, '');
}
const printed = (text) => text.replace(/\s+/g, '');

describe('report history page against the core', { skip: skipReason }, () => {
  let deployment;
  let browser;
  let page;
  let files;
  let ids;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    files = mkdtempSync(join(tmpdir(), 'pathlyra-report-e2e-'));
    if (shots) mkdirSync(shots, { recursive: true });
    deployment = await startDeployment();
    browser = await launchBrowser();
    const { bridge } = deployment;
    assert.deepEqual(await invoke(bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    if (files) rmSync(files, { recursive: true, force: true });
  });

  // Every test starts from the seeded history on a freshly opened page.
  beforeEach(async () => {
    await page?.close();
    const { bridge } = deployment;
    page = await browser.newPage({ viewport: VIEWPORT });
    await playSaveDialog(page, bridge.token);
    await page.goto(`${bridge.base}login?token=${bridge.token}`);
    const seeded = seed(Date.now());
    ids = seeded;
    await page.evaluate((list) => {
      localStorage.clear();
      localStorage.setItem('ai_report_history', JSON.stringify(list));
      localStorage.setItem(`report_html_${list[1].id}`,
        '<!DOCTYPE html><html><head><meta charset="UTF-8"></head><body><h1>测速报告正文</h1></body></html>');
    }, seeded.list);
    await page.goto(`${bridge.base}report`);
    await page.locator('.report-card').waitFor();
  });

  it('lists the entries newest first, shows values as text, and writes the generated id back', async () => {
    assert.deepEqual(await rowNames(page),
      [`AI诊断 ${HOSTILE}`, '测速 12/16 10:00', '光网诊断 12/14 09:00', '时延 12/07 08:00', '路由追踪 旧']);
    assert.equal(await page.locator('.report-count').textContent(), '5 条');
    assert.equal(await page.locator('.report-row img').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('.report-row').first().locator('.report-name').getAttribute('title'), `总结 ${HOSTILE}`);
    assert.equal(await page.locator('.report-row').nth(1).locator('.report-note').inputValue(), '客户在线');
    assert.deepEqual((await stored(page)).map((e) => e.id), ['ai-0', ids.speedId, ids.opticalId, ids.latencyId, 'trace-1']);
  });

  it('filters by scene, time and search text', async () => {
    await page.selectOption('select[name="scene"]', 'live');
    assert.deepEqual(await rowNames(page), ['时延 12/07 08:00']);
    await page.selectOption('select[name="scene"]', 'all');
    await page.selectOption('select[name="time"]', '7d');
    assert.deepEqual(await rowNames(page), [`AI诊断 ${HOSTILE}`, '测速 12/16 10:00', '光网诊断 12/14 09:00']);
    await page.selectOption('select[name="time"]', '30d');
    assert.equal(await page.locator('.report-count').textContent(), '4 条');
    await page.fill('.report-search input', 'isp 回程');
    assert.deepEqual(await rowNames(page), ['光网诊断 12/14 09:00']);
    await page.fill('.report-search input', 'FLUSH_DNS');
    assert.deepEqual(await rowNames(page), ['光网诊断 12/14 09:00']);
    await page.fill('.report-search input', '没有这个');
    await page.locator('.report-empty', { hasText: '暂无历史报告' }).waitFor();
    assert.equal(await page.locator('.report-export').isDisabled(), true);
  });

  it('saves a note on leaving the field, and keeps a report filed while the page was open', async () => {
    // A background test finishes after the page was opened.
    await page.evaluate(() => {
      const list = JSON.parse(localStorage.getItem('ai_report_history'));
      list.unshift({ id: 'speed-new', name: '测速 新', date: new Date().toLocaleString('zh-CN'), type: '测速',
        status: '已完成', summary: '' });
      localStorage.setItem('ai_report_history', JSON.stringify(list));
    });
    const note = page.locator('.report-row').first().locator('.report-note');
    await note.fill('  复测正常 <b>ok</b>  ');
    await note.blur();
    await message(page, '备注已保存。');
    const list = await stored(page);
    assert.equal(list[0].id, 'speed-new');
    assert.equal(list.find((e) => e.id === 'ai-0').note, '复测正常 <b>ok</b>');
    assert.equal(list.length, 6);
    // The message goes after its time.
    await page.waitForFunction(() => document.querySelector('.report-message').textContent === '', null, { timeout: 4000 });
  });

  it('deletes one entry with its document', async () => {
    await page.locator(`.report-row[data-id="${ids.speedId}"] .report-delete`).click();
    await message(page, '已删除所选记录。');
    assert.equal(await page.locator('.report-row').count(), 4);
    assert.ok(!(await stored(page)).some((e) => e.id === ids.speedId));
    assert.equal(await page.evaluate((id) => localStorage.getItem(`report_html_${id}`), ids.speedId), null);
  });

  it('clears everything at once, filters notwithstanding', async () => {
    await page.selectOption('select[name="scene"]', 'live');
    await page.click('.report-clear');
    await message(page, '已清空全部历史记录。');
    assert.deepEqual(await stored(page), []);
    await page.selectOption('select[name="scene"]', 'all');
    await page.locator('.report-empty', { hasText: '暂无历史报告' }).waitFor();
    assert.equal(await page.evaluate((id) => localStorage.getItem(`report_html_${id}`), ids.speedId), null);
  });

  it('prints the filtered list to the path the save dialog answered', async () => {
    await page.selectOption('select[name="time"]', '7d');
    const target = join(files, '导出 #1', '历史.pdf');
    await page.evaluate((path) => { window.__savePath = path; }, target);
    await printAndWait(page, page.locator('.report-export'), `已导出到：${target}`);
    if (shots) await page.screenshot({ path: join(shots, 'report-exported.png') });
    const [dialog] = await page.evaluate(() => window.__saveDialogs);
    assert.match(dialog.defaultPath, /^Pathlyra_历史报告_\d{8}_\d{4}\.pdf$/);
    assert.deepEqual(dialog.filters, [{ name: 'PDF 文件', extensions: ['pdf'] }]);
    const text = pdfText(target);
    for (const expected of ['Pathlyra 诊断历史报告', '时间范围：最近 7 天', '共 3 条记录', HOSTILE, '客户在线'])
      assert.ok(text.includes(printed(expected)), `${expected} in ${text}`);
    assert.ok(!text.includes(printed('时延 12/07')), 'the filtered-out entry is not printed');
  });

  it('prints one entry: its document with the typed note, or the fallback with the metric changes', async () => {
    const note = page.locator(`.report-row[data-id="${ids.speedId}"] .report-note`);
    await note.fill('回访 <script>');
    const withDocument = join(files, 'speed.pdf');
    await page.evaluate((path) => { window.__savePath = path; }, withDocument);
    await printAndWait(page, page.locator(`.report-row[data-id="${ids.speedId}"] .report-pdf`),
      `已导出到：${withDocument}`);
    const text = pdfText(withDocument);
    assert.ok(text.includes('测速报告正文') && text.includes(printed('回访 <script>')), text);

    const fallback = join(files, 'optical');
    await page.evaluate((path) => { window.__savePath = path; }, fallback);
    await printAndWait(page, page.locator(`.report-row[data-id="${ids.opticalId}"] .report-pdf`),
      `已导出到：${fallback}.pdf`);
    const dialogs = await page.evaluate(() => window.__saveDialogs);
    assert.match(dialogs[1].defaultPath, /^Pathlyra_光网诊断_\d{8}_\d{4}\.pdf$/);
    const fallbackText = pdfText(`${fallback}.pdf`);
    if (shots) spawnSync('pdftoppm', ['-r', '60', '-png', '-f', '1', '-l', '1', `${fallback}.pdf`, join(shots, 'report-entry-pdf')]);
    for (const expected of ['光网诊断 12/14 09:00', '动作编号', 'flush_dns', '指标变化', 'dns_ms<b>', '<i>35</i>', '-85'])
      assert.ok(fallbackText.includes(printed(expected)), `${expected} in ${fallbackText}`);
  });

  it('exports nothing when the dialog is cancelled, and shows a failure with its text', async () => {
    await page.click('.report-export');
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.report-message').textContent(), '');
    assert.equal((await page.evaluate(() => window.__saveDialogs)).length, 1);

    await page.evaluate(() => { window.__savePath = '/proc/self/no/历史.pdf'; });
    // Measured as it appears, in the page: the line goes again after its time.
    const failure = page.waitForFunction(() => {
      const line = document.querySelector('.report-failure');
      if (!line) return null;
      const style = getComputedStyle(line);
      return { text: line.textContent, role: line.getAttribute('role'), color: style.color, whiteSpace: style.whiteSpace,
        cut: line.scrollWidth > line.clientWidth, success: document.querySelector('.report-message').textContent };
    }, null, { polling: 'raf', timeout: 60_000 });
    await page.click('.report-export');
    const shown = await (await failure).jsonValue();
    if (shots) await page.screenshot({ path: join(shots, 'report-export-failed.png') });
    // A failure in the error colour, whole and wrapping, never in the success line.
    assert.deepEqual(shown, { text: '导出失败：保存位置的文件夹不存在，请重新选择保存位置', role: 'alert',
      color: 'rgb(220, 38, 38)', whiteSpace: 'pre-wrap', cut: false, success: '' });
    assert.ok(!existsSync('/proc/self/no'));
  });

  it('shows a long failure whole, wrapped over lines, at a narrow window', async () => {
    await page.setViewportSize({ width: 900, height: 700 });
    const long = `导出失败：${'打印程序没有回答，'.repeat(12)}请稍后重试`;
    await page.route('**/invoke/export_report_pdf', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ error: long }) }));
    await page.evaluate(() => { window.__savePath = '/tmp/历史.pdf'; });
    const failure = page.waitForFunction(() => {
      const line = document.querySelector('.report-failure');
      if (!line) return null;
      const card = document.querySelector('.report-card').getBoundingClientRect();
      const box = line.getBoundingClientRect();
      const style = getComputedStyle(line);
      const inner = box.height - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      return { text: line.textContent, lines: Math.round(inner / parseFloat(style.lineHeight)),
        inside: box.left >= card.left && box.right <= card.right, cut: line.scrollWidth > line.clientWidth };
    }, null, { polling: 'raf', timeout: 60_000 });
    await page.click('.report-export');
    const shown = await (await failure).jsonValue();
    if (shots) await page.screenshot({ path: join(shots, 'report-export-failed-long.png') });
    assert.equal(shown.text, long);
    assert.ok(shown.lines >= 2, `${shown.lines} lines`);
    assert.equal(shown.inside, true);
    assert.equal(shown.cut, false);
  });

  it('looks as laid down at the window size', async () => {
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    const m = await page.evaluate(() => {
      const pick = (selector) => {
        const element = document.querySelector(selector);
        const box = element.getBoundingClientRect();
        const style = getComputedStyle(element);
        return { width: box.width, height: box.height, color: style.color, image: style.backgroundImage,
          fontSize: style.fontSize, maxWidth: style.maxWidth, text: element.textContent,
          placeholder: element.getAttribute('placeholder') };
      };
      return { tile: pick('.report-head-tile'), title: pick('.report-head h1'), line: pick('.report-head p'),
        crumb: pick('.page-title'), badge: pick('.report-count'), message: pick('.report-message'),
        search: pick('.report-search input'), row: pick('.report-row'), note: pick('.report-note'),
        columns: [...document.querySelectorAll('.report-columns span')].map((s) => [s.textContent, s.getBoundingClientRect().width]),
        scene: [...document.querySelectorAll('select[name="scene"] option')].map((o) => o.textContent),
        time: [...document.querySelectorAll('select[name="time"] option')].map((o) => o.textContent),
        buttons: [...document.querySelectorAll('.report-tools button')].map((b) => b.textContent) };
    });
    assert.deepEqual([m.tile.width, m.tile.height], [44, 44]);
    assert.equal(m.tile.image, 'linear-gradient(to right bottom, rgb(37, 99, 235), rgb(96, 165, 250))');
    assert.equal(m.title.text, '历史报告');
    assert.equal(m.crumb.text, '历史报告');
    assert.equal(m.line.text, '查看并将诊断历史记录导出为 PDF，可保存至本地任意位置。');
    assert.equal(m.badge.text, '5 条');
    assert.deepEqual([m.message.color, m.message.fontSize, m.message.maxWidth], ['rgb(22, 163, 74)', '11px', '280px']);
    assert.equal(m.search.placeholder, '搜索 名称 / 类型 / 动作编号');
    assert.deepEqual(m.scene, ['全部场景', '普通', '直播']);
    assert.deepEqual(m.time, ['全部时间', '最近 7 天', '最近 30 天']);
    assert.deepEqual(m.buttons, ['导出 PDF', '清空历史']);
    assert.deepEqual(m.columns.map(([text]) => text), ['报告名称', '类型', '生成时间', '备注', '操作']);
    const [name, type, , , actions] = m.columns.map(([, width]) => width);
    assert.equal(actions, 100);
    assert.ok(Math.abs(name - 2 * type) <= 1, `name column ${name}, type column ${type}`);
    assert.equal(m.row.height, 52);
    assert.equal(m.note.placeholder, '添加备注...');
    if (shots) await page.screenshot({ path: join(shots, 'report.png') });

    await page.fill('.report-search input', '没有这个');
    await page.locator('.report-empty').waitFor();
    if (shots) await page.screenshot({ path: join(shots, 'report-empty.png') });
  });
});
