// The AI diagnosis page in Chromium against the real core: the operator logs in (the AI key points the core
// at the test's chat-completions service, which scripts the analyzer's reports), picks a window, runs a
// diagnosis through summary, plan and analysis, and reads the report and its history entry; a refused
// analysis marks its stage red, a double press starts one run, an abandoned run is stopped in the core and
// changes nothing, a new start right after it is not refused, and leaving during the analysis and coming
// back shows the report; a line that lost every request in the window reads as 100 % loss without latency.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  PROXY_KEY, buildDir, invoke, launchBrowser, logInThroughPage, measure, skipReason, startDeployment, startTokenService,
} from './harness.mjs';
import { startHostServices } from './host_services.mjs';
import { plainAnswer, refusal, startChatService } from './chat_service.mjs';

const VIEWPORT = { width: 1440, height: 900 };
const CREDENTIAL_TEXT = 'AI 凭证已过期，请到设置页面刷新 Token。';
const STOPPED_TEXT = '诊断已停止，如需诊断结果，请重新开始诊断。';
const ON_THE_WAY = ['summarizing', 'planning', 'executing', 'analyzing'];

// Polls the state a test asserts, for at most 60 s.
async function waitFor(done, why) {
  const deadline = Date.now() + 60_000;
  while (!(await done())) {
    assert.ok(Date.now() < deadline, why);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const REPORT = {
  overallScore: 72,
  summary: '线路整体可用，<img src=x onerror="window.__injected=1">晚高峰丢包偏高。',
  highlights: ['平均时延 23 ms', '丢包 1.3%'],
  findings: [
    { title: 'DNS 解析慢', severity: 'high', description: '解析均值 180 ms。', evidence: ['DNS 均值 180 ms', '<b>粗体</b>'],
      impact: '网页打开慢', relatedMetrics: [] },
    { title: '偶发丢包', severity: 'critical', description: '晚高峰丢包 3%。', evidence: [], impact: '', relatedMetrics: [] },
  ],
  recommendations: [
    { title: '更换 DNS', description: '改用运营商推荐的 DNS。', priority: 'high', difficulty: 'easy' },
    { title: '排查线路', description: '联系装维检查光猫。', priority: 'low', difficulty: 'hard' },
  ],
};
const reportReply = () => plainAnswer(`\`\`\`json\n${JSON.stringify(REPORT)}\n\`\`\``);

describe('AI diagnosis page against the core', { skip: skipReason }, () => {
  let tokens;
  let chat;
  let services;
  let deployment;
  let browser;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    tokens = await startTokenService(PROXY_KEY);
    chat = await startChatService();
    services = await startHostServices();
    deployment = await startDeployment(tokens, { settings: { ...services.settings, aiGatewayHost: chat.host } });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    await services?.close();
    await chat?.close();
    await tokens?.close();
  });

  async function openAiPage() {
    const { page, errors } = await logInThroughPage(browser, deployment.bridge, VIEWPORT);
    await page.goto(`${deployment.bridge.base}ai?token=${deployment.bridge.token}`);
    await page.locator('.ai-start-button').waitFor();
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    return { page, errors };
  }

  const steps = (page) => page.locator('.ai-step').evaluateAll((list) => list.map((s) => s.className.replace('ai-step ', '')));
  const history = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('ai_report_history') ?? '[]'));
  const sessions = async () => (await invoke(deployment.bridge, 'ai_list_sessions', { limit: 100, offset: 0 })).ok;
  const session = async (sessionId) => (await invoke(deployment.bridge, 'ai_get_session', { sessionId })).ok.session;

  it('shows the start view with its window picker', async () => {
    const { page, errors } = await openAiPage();
    const m = await measure(page, {
      tile: '.page-head-icon', title: '.page-head-text h2', subtitle: '.page-head-text p', card: '.ai-start h3',
      caption: '.ai-caption', start: '.ai-start-button', selected: '.ai-range-buttons .selected', entry: '.ai-chat-entry button',
      startCard: '.ai-start',
    });
    assert.deepEqual([m.title.text, m.subtitle.text], ['AI 智能诊断', '基于大模型的网络智能分析，自动识别问题并给出优化建议']);
    assert.match(m.tile.image, /linear-gradient\(to right bottom, rgb\(124, 58, 237\), rgb\(167, 139, 250\)\)/);
    assert.deepEqual([m.card.text, m.caption.text, m.start.text, m.selected.text], ['配置诊断', '数据时间范围', '开始诊断', '最近1小时']);
    assert.equal(m.start.width, m.startCard.width - 42, 'the start button spans the card, inside its padding and border');
    assert.equal(m.entry.background, 'rgb(148, 163, 184)', 'the chat entry is grey before a report');
    assert.deepEqual(await page.locator('.ai-range-buttons button').allTextContents(), ['最近1小时', '最近6小时', '最近24小时', '自定义']);
    await page.screenshot({ path: join(shots, 'ai-start.png') });

    await page.click('.ai-chat-entry button');
    await page.locator('.ai-chat-hint', { hasText: '请先完成一次诊断' }).waitFor();
    await page.locator('.ai-chat-hint').waitFor({ state: 'detached' });

    await page.click('text=自定义');
    const [start, end] = [page.locator('.ai-range-editor input').nth(0), page.locator('.ai-range-editor input').nth(1)];
    await start.fill('2026-01-01T08:00');
    await end.fill('2026-01-01T08:00');
    assert.ok(await page.locator('.ai-range-confirm').isDisabled(), 'an empty window cannot be confirmed');
    await end.fill('2026-01-05T08:01');
    await page.click('.ai-range-confirm');
    assert.equal(await page.locator('.ai-range-text').textContent(), '01/01 08:00 至 01/05 08:01');
    assert.equal(await page.locator('.ai-range-warning').textContent(), '超过72小时的数据精度较低，将使用聚合数据');
    assert.equal(await page.locator('.ai-range-buttons .selected').textContent(), '自定义');
    await page.click('text=最近6小时');
    assert.equal(await page.locator('.ai-range-warning').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('runs one diagnosis for a double press and shows, files and offers the report', async () => {
    const { page, errors } = await openAiPage();
    const before = (await sessions()).length;
    const requests = chat.requests.length;
    chat.script(reportReply());
    await page.dblclick('.ai-start-button');
    await page.locator('.ai-report').waitFor();
    assert.equal((await sessions()).length, before + 1, 'a double press starts one run');
    assert.equal(chat.requests.length, requests + 1, 'the observe-only plan asks the model nothing');
    const sessionId = await page.evaluate(() => sessionStorage.getItem('ai_current_session_id'));
    assert.equal((await sessions())[0].id, sessionId);
    assert.equal((await sessions())[0].status, 'completed');

    assert.deepEqual(await steps(page), ['done', 'done', 'done']);
    const m = await measure(page, {
      disc: '.ai-step.done .ai-step-disc', label: '.ai-step.done .ai-step-label', connector: '.ai-step-connector',
      summary: '.ai-report-summary', entry: '.ai-chat-entry button', analysis: '.ai-stage-card.done .ai-stage-text',
    });
    assert.deepEqual([m.disc.width, m.disc.height], [26, 26]);
    assert.match(m.disc.image, /rgb\(34, 197, 94\), rgb\(22, 163, 74\)/);
    assert.deepEqual([m.label.color, m.label.fontSize], ['rgb(22, 163, 74)', '10px']);
    assert.deepEqual([m.connector.height, m.connector.background], [1.5, 'rgb(34, 197, 94)']);
    assert.equal(m.analysis.text, '分析完成');
    assert.equal(m.summary.text, REPORT.summary, 'model text is shown as text');
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.equal(await page.locator('.ai-report img, .ai-report li b').count(), 0);
    assert.deepEqual(await page.locator('.ai-finding li').allTextContents(), REPORT.findings[0].evidence);
    assert.deepEqual(await page.locator('.ai-report-card h3').allTextContents(), ['诊断摘要', '发现的问题', '修复建议']);
    assert.deepEqual(await page.locator('.ai-chip').allTextContents(), REPORT.highlights);
    assert.deepEqual(await page.locator('.ai-badge').allTextContents(), ['高', '严重', '高优先', '低优先']);
    assert.deepEqual(await page.locator('.ai-difficulty').allTextContents(), ['难度：简单', '难度：复杂']);
    assert.deepEqual(await page.locator('.ai-impact').allTextContents(), ['影响：网页打开慢']);
    assert.equal(m.entry.background, 'rgb(37, 99, 235)');

    await page.click('.ai-unfold');
    const tiles = await page.locator('.ai-tile span').allTextContents();
    assert.deepEqual(tiles.slice(0, 4), ['系统', '网络接口', '公网 IP', 'DNS']);
    assert.equal(await page.locator('.ai-tile b').nth(2).textContent(), services.publicIp);

    const [entry] = await history(page);
    assert.equal(entry.id, `ai-${sessionId}`);
    assert.deepEqual([entry.type, entry.status, entry.scene], ['AI', 'completed', 'normal']);
    assert.match(entry.name, /^AI诊断 \d\d\/\d\d \d\d:\d\d$/);
    assert.equal(entry.summary, REPORT.summary.slice(0, 100));
    const documentText = await page.evaluate((id) => localStorage.getItem(`report_html_${id}`), entry.id);
    assert.ok(documentText.includes('&lt;img src=x onerror=&quot;window.__injected=1&quot;&gt;'));
    assert.ok(!documentText.includes('<img'));
    const printed = await browser.newPage({ viewport: { width: 860, height: 1200 } });
    await printed.setContent(documentText);
    await printed.screenshot({ path: join(shots, 'ai-report-document.png'), fullPage: true });
    await printed.close();
    await page.screenshot({ path: join(shots, 'ai-report.png'), fullPage: true });
    await page.locator('.page-content').evaluate((e) => e.scrollTo(0, 0));
    await page.screenshot({ path: join(shots, 'ai-progress.png') });

    // The report page lists it; opening the page again files it again, first, once.
    await page.evaluate(() => {
      const list = JSON.parse(localStorage.getItem('ai_report_history'));
      list.unshift({ id: 'speed-1', name: '测速', date: 'd', type: '测速', status: '已完成', summary: '' });
      list[1].note = '已告知客户';
      localStorage.setItem('ai_report_history', JSON.stringify(list));
    });
    await page.click('.nav-button:has-text("报告")');
    await page.locator('text=AI诊断').first().waitFor();
    await page.click('.nav-button:has-text("AI")');
    await page.locator('.ai-report').waitFor();
    await page.waitForFunction((id) => JSON.parse(localStorage.getItem('ai_report_history'))[0].id === id, entry.id);
    const again = await history(page);
    assert.equal(again.filter((e) => e.id === entry.id).length, 1);
    assert.equal(again[0].note, '已告知客户', 'a note of the earlier entry stays');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows a line that lost every request as 100 % loss, its latency as unknown', async () => {
    // Two sites pinged twice in the window, every request lost, stored as the latency test stores them.
    const now = Date.now();
    const rows = ['down-a.test', 'down-b.test'].flatMap((site) => [now - 600_000, now - 300_000]
      .map((ts) => `('lost-line', ${ts}, 'normal', '${site}', 0, 0, 100, 12, 'error')`));
    execFileSync('sqlite3', [deployment.database,
      'INSERT INTO collection_runs(id, module, scene, trigger, status, started_at_ms, ended_at_ms) '
        + `VALUES ('lost-line', 'latency', 'normal', 'module_poll', 'completed', ${now - 600_000}, ${now - 300_000});`
        + 'INSERT INTO latency_samples(run_id, ts_ms, scene, target, latency_ms, jitter_ms, packet_loss_pct, dns_ms, status) '
        + `VALUES ${rows.join(', ')};`]);
    try {
      const { page, errors } = await openAiPage();
      chat.script(reportReply());
      await page.click('.ai-start-button');
      await page.locator('.ai-report').waitFor();
      const sessionId = await page.evaluate(() => sessionStorage.getItem('ai_current_session_id'));
      const { latency } = JSON.parse((await session(sessionId)).summaryJson).metricsSummary;
      assert.deepEqual([latency.avgMs, latency.p95Ms, latency.jitterAvgMs, latency.packetLossPct, latency.sampleCount],
        [null, null, null, 100, 4]);

      const digest = await page.locator('.ai-digest').textContent();
      assert.match(digest, /^近 1h · 丢包 100\.0%/);
      assert.doesNotMatch(digest, /延迟均值/);
      await page.click('.ai-unfold');
      const tiles = await page.locator('.ai-tile').evaluateAll((list) =>
        list.map((tile) => [tile.querySelector('span').textContent, tile.querySelector('b').textContent]));
      assert.deepEqual(tiles.filter(([label]) => label === '平均时延' || label === '丢包率'), [['平均时延', '--'], ['丢包率', '100.0%']]);
      assert.ok(await page.locator('.ai-tile', { hasText: '丢包率' }).isVisible());
      await page.locator('.page-content').evaluate((e) => e.scrollTo(0, 0));
      await page.screenshot({ path: join(shots, 'ai-summary-all-lost.png') });

      const documentText = await page.evaluate((id) => localStorage.getItem(`report_html_ai-${id}`), sessionId);
      for (const cells of ['平均时延</td><td>--</td><td class="label">P95 时延</td><td>--',
        '丢包率</td><td>100.00 %</td><td class="label">抖动均值</td><td>--']) {
        assert.ok(documentText.includes(cells), cells);
      }
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      execFileSync('sqlite3', [deployment.database,
        "DELETE FROM latency_samples WHERE run_id = 'lost-line'; DELETE FROM collection_runs WHERE id = 'lost-line';"]);
    }
  });

  it('marks the analysis red when the service refuses the key', async () => {
    const { page, errors } = await openAiPage();
    chat.script(refusal(401, 'Invalid token'));
    await page.click('.ai-start-button');
    await page.locator('.ai-failure').waitFor();
    assert.equal(await page.locator('.ai-failure p').textContent(), CREDENTIAL_TEXT);
    assert.equal(await page.locator('.ai-failure b').textContent(), '诊断失败');
    assert.deepEqual(await steps(page), ['done', 'failed', 'pending']);
    const m = await measure(page, {
      disc: '.ai-step.failed .ai-step-disc', label: '.ai-step.failed .ai-step-label', card: '.ai-stage-card.failed',
    });
    assert.match(m.disc.image, /rgb\(239, 68, 68\), rgb\(220, 38, 38\)/);
    assert.equal(m.label.color, 'rgb(220, 38, 38)');
    assert.equal(m.card.border, 'rgb(254, 202, 202)');
    await page.screenshot({ path: join(shots, 'ai-failed.png') });

    // The key, refused while still in date, is forgotten; the box fetches a new one in place.
    assert.equal(await page.evaluate(() => localStorage.getItem('aiToken')), null);
    const oldKey = chat.requests.at(-1).authorization;
    const fetched = tokens.requests.length;
    await page.click('.ai-failure .ai-key-refresh-button');
    await page.locator('.ai-failure .ai-key-refresh-status.ok', { hasText: 'Token 刷新成功' }).waitFor();
    assert.equal(tokens.requests.length, fetched + 1);
    await page.screenshot({ path: join(shots, 'ai-failed-key-refreshed.png') });
    await page.click('text=重新开始');
    await page.locator('.ai-start-button').waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.getItem('ai_current_session_id')), null);
    chat.script(reportReply());
    await page.click('.ai-start-button');
    await page.locator('.ai-report').waitFor();
    assert.equal(chat.requests.at(-1).authorization, `Bearer ${tokens.issued.at(-1)}`);
    assert.notEqual(chat.requests.at(-1).authorization, oldKey);

    // On the settings page, after another refusal, "刷新 Token" fetches at once instead of calling the key valid.
    await page.click('text=新建诊断');
    chat.script(refusal(401, 'token expired'));
    await page.click('.ai-start-button');
    await page.locator('.ai-failure').waitFor();
    await page.click('.nav-button:has-text("设置")');
    await page.waitForURL((url) => url.pathname === '/settings');
    await page.click('text=刷新 Token');
    await page.locator('.settings-status.ok', { hasText: 'Token 刷新成功' }).waitFor();
    assert.equal(tokens.requests.length, fetched + 2);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows the report after leaving during the analysis, and drops an abandoned run', async () => {
    const { page, errors } = await openAiPage();
    let release;
    chat.script({ ...reportReply(), hold: new Promise((resolve) => (release = resolve)) });
    await page.click('.ai-start-button');
    await page.locator('.ai-working', { hasText: 'AI 正在分析数据,生成诊断报告…' }).waitFor();
    const active = await measure(page, { disc: '.ai-step.active .ai-step-disc', label: '.ai-step.active .ai-step-label' });
    assert.equal(active.disc.border, 'rgb(37, 99, 235)');
    assert.deepEqual([active.label.color, active.label.fontWeight], ['rgb(37, 99, 235)', '700']);
    await page.screenshot({ path: join(shots, 'ai-analyzing.png') });
    await page.click('.nav-button:has-text("设置")');
    await page.waitForURL((url) => url.pathname === '/settings');
    await page.click('.nav-button:has-text("AI")');
    await page.locator('.ai-working', { hasText: 'AI 正在分析数据' }).waitFor();
    assert.deepEqual(await steps(page), ['done', 'active', 'pending']);
    release();
    await page.locator('.ai-report').waitFor();
    const sessionId = await page.evaluate(() => sessionStorage.getItem('ai_current_session_id'));
    assert.equal((await history(page))[0].id, `ai-${sessionId}`);

    // 新建诊断 during a run: the core stops it at once; its report, when it comes, is neither shown nor filed.
    const filed = (await history(page)).length;
    chat.script({ ...reportReply(), hold: new Promise((resolve) => (release = resolve)) });
    await page.click('text=新建诊断');
    const asked = chat.requests.length;
    await page.click('.ai-start-button');
    await page.locator('.ai-working', { hasText: 'AI 正在分析数据' }).waitFor();
    // The stage shows from the plan on: abandoned only once the analysis has asked the model.
    await waitFor(() => chat.requests.length > asked, 'the analysis never asked the model');
    const abandoned = await page.evaluate(() => sessionStorage.getItem('ai_current_session_id'));
    await page.click('text=新建诊断');
    // Stopped while the model still holds its answer.
    await waitFor(async () => (await session(abandoned)).status === 'failed', 'the abandoned analysis went on');
    assert.equal((await session(abandoned)).errorMessage, STOPPED_TEXT);
    release();
    await page.waitForLoadState('networkidle');
    assert.equal((await session(abandoned)).status, 'failed', 'the late answer changed nothing');
    assert.equal(await page.locator('.ai-report').count(), 0);
    assert.equal(await page.locator('.ai-start-button').count(), 1);
    assert.equal((await history(page)).length, filed);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('ai_current_session_id')), null);
    assert.deepEqual(errors, []);
    await page.close();
  });

  // The floating chat button never lies over report text at the window sizes staff use: each text under
  // test is scrolled to the height of the button, and the boxes must not meet.
  it('keeps the report\'s last line and every "难度：" clear of the chat button at 1440×810 and 1280×720', async () => {
    // Long enough to scroll at both sizes, with texts that run to the right edge of their cards.
    const LONG_REPORT = {
      overallScore: 64,
      summary: '线路整体可用，但晚高峰时段丢包与时延抖动明显，DNS 解析偏慢，建议按下列顺序排查并在整改后复测。'.repeat(2),
      highlights: ['平均时延 23 ms', '丢包 1.3%', 'DNS 均值 180 ms'],
      findings: [
        { title: 'DNS 解析慢', severity: 'high', description: '解析均值 180 ms，远高于同区域用户的 30 ms。', evidence: ['DNS 均值 180 ms'],
          impact: '网页打开慢', relatedMetrics: [] },
        { title: '偶发丢包', severity: 'critical', description: '晚高峰丢包 3%。', evidence: [], impact: '', relatedMetrics: [] },
      ],
      recommendations: [
        { title: '更换 DNS', description: '改用运营商推荐的 DNS 服务器，并清除本机缓存后复测解析时延。', priority: 'high', difficulty: 'easy' },
        { title: '检查光猫与入户线路', description: '联系装维上门检查光猫状态、光衰与入户尾纤。', priority: 'medium', difficulty: 'hard' },
        { title: '错峰进行大流量下载', description: '晚高峰时段避免多设备同时下载，或为直播设备设置优先级。', priority: 'low', difficulty: 'medium' },
        { title: '升级无线路由器固件', description: '升级到最新固件并改用 5 GHz 频段，远离微波炉等干扰源。'.repeat(3), priority: 'low',
          difficulty: 'easy' },
      ],
    };
    const SIZES = [{ width: 1440, height: 810 }, { width: 1280, height: 720 }];
    // The boxes of the chat button and of a text once the view is scrolled to bring the text to the button's
    // height (as near as the scroll range allows: the last line stays at the foot of the view).
    const boxesBesideButton = (page, target) =>
      page.evaluate(async (target) => {
        const box = (e) => {
          const r = e.getBoundingClientRect();
          return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        };
        const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const view = document.querySelector('.page-content');
        const element = document.querySelectorAll(target.selector)[target.index];
        const button = box(document.querySelector('.ai-chat-entry button'));
        const text = box(element);
        view.scrollBy({ top: (text.top + text.bottom) / 2 - (button.top + button.bottom) / 2, behavior: 'instant' });
        await frames();
        return { button: box(document.querySelector('.ai-chat-entry button')), text: box(element) };
      }, target);
    const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

    const { page, errors } = await openAiPage();
    chat.script(plainAnswer(`\`\`\`json\n${JSON.stringify(LONG_REPORT)}\n\`\`\``));
    await page.click('.ai-start-button');
    await page.locator('.ai-chat-entry button.enabled').waitFor();
    // The view's own scroll to the report's top is over before the test scrolls.
    await page.waitForFunction(() => {
      const view = document.querySelector('.page-content');
      const top = document.querySelector('.ai-report').getBoundingClientRect().top - view.getBoundingClientRect().top;
      return Math.abs(top) < 2 || view.scrollTop + view.clientHeight >= view.scrollHeight - 1;
    });
    assert.deepEqual(await page.locator('.ai-difficulty').allTextContents(), ['难度：简单', '难度：复杂', '难度：中等', '难度：简单']);

    const lastLine = { selector: '.ai-report .ai-recommendation:last-child p', index: 0 };
    const difficulties = LONG_REPORT.recommendations.map((_r, index) => ({ selector: '.ai-difficulty', index }));
    for (const size of SIZES) {
      await page.setViewportSize(size);
      for (const target of [...difficulties, lastLine]) {
        const { button, text } = await boxesBesideButton(page, target);
        const where = `${size.width}×${size.height}, ${target.selector} #${target.index}`;
        assert.ok(text.top < button.bottom && text.bottom > button.top, `${where}: the text is at the button's height`);
        assert.ok(!meet(button, text), `${where}: button ${JSON.stringify(button)} meets text ${JSON.stringify(text)}`);
      }
      // The last line of the report at the height of the button.
      await page.screenshot({ path: join(shots, `ai-report-chat-button-${size.width}x${size.height}.png`) });
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('replaces an abandoned analysis when a diagnosis starts again at once', async () => {
    const { page, errors } = await openAiPage();
    let release;
    chat.script({ ...reportReply(), hold: new Promise((resolve) => (release = resolve)) });
    const asked = chat.requests.length;
    await page.click('.ai-start-button');
    await waitFor(() => chat.requests.length > asked, 'the analysis never asked the model');
    const abandoned = await page.evaluate(() => sessionStorage.getItem('ai_current_session_id'));
    await page.click('text=新建诊断');
    chat.script(reportReply());
    await page.click('.ai-start-button');
    // The new run is not refused: it runs to its report while the model still holds the old answer.
    await page.locator('.ai-report').waitFor();
    const current = await page.evaluate(() => sessionStorage.getItem('ai_current_session_id'));
    assert.notEqual(current, abandoned);
    assert.equal((await session(current)).status, 'completed');
    const old = await session(abandoned);
    assert.deepEqual([old.status, old.errorMessage, old.reportJson], ['failed', STOPPED_TEXT, null]);
    release();
    await page.waitForLoadState('networkidle');
    assert.deepEqual((await sessions()).filter((s) => ON_THE_WAY.includes(s.status)), []);
    assert.equal((await history(page))[0].id, `ai-${current}`);
    assert.equal((await history(page)).filter((e) => e.id === `ai-${abandoned}`).length, 0);
    await page.locator('.page-content').evaluate((e) => e.scrollTo(0, 0));
    await page.screenshot({ path: join(shots, 'ai-replaced.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
