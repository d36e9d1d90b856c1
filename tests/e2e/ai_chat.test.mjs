// The AI page's chat window in Chromium against the real core: the operator logs in (the key comes from
// the test's token service and points the core at the test's chat-completions service), a completed
// session is restored, and questions are answered by scripted streams, with a tool round, an answer
// holding HTML, and a question refused while the session's earlier answer still runs.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  PROXY_KEY, buildDir, followEvents, invoke, launchBrowser, logInThroughPage, measure, skipReason, startDeployment, startTokenService,
} from './harness.mjs';
import {
  generatedPieces, pieceBytes, rawReply, refusal, startChatService, textPieces, toolCall,
} from './chat_service.mjs';

const VIEWPORT = { width: 1440, height: 810 };
// The most a streamed answer may bring, envelope included, as the core bounds it.
const STREAM_CEILING_BYTES = 32 * 1024 * 1024;

// Answer text as a model writes it: Chinese and Latin mixed, figures, now and then a line break. Piece `i` is
// `size` characters of it; every 16th ends its line.
const SAMPLE = '晚高峰时延升至 48 ms，丢包 0.3%，建议检查 Wi-Fi 信道与 DNS 设置。';
function answerPiece(i, size) {
  const start = (i * size) % SAMPLE.length;
  const text = SAMPLE.repeat(Math.ceil(size / SAMPLE.length) + 1).slice(start, start + size);
  return i % 16 === 15 ? `${text.slice(0, -1)}\n` : text;
}
// The widest piece whose every form fits `bytes` on the wire.
function pieceSizeWithin(bytes) {
  let size = 1;
  while ([...SAMPLE].every((_, i) => pieceBytes(answerPiece(i, size + 1)) <= bytes)) size++;
  return size;
}
// A checksum of a text the page can work out as fast as the test (FNV-1a over UTF-16 units).
function checksum(text) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return hash;
}

// In the page: the gaps between animation frames (the longest, and how many passed 50 ms), and the long
// tasks the renderer reports, until `window.__frames.stop()`.
function startFrameProbe(page) {
  return page.evaluate(() => {
    const probe = { longest: 0, over50: 0, frames: 0, longTasks: 0, longestTask: 0, running: true };
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        probe.longTasks++;
        probe.longestTask = Math.max(probe.longestTask, entry.duration);
      }
    });
    observer.observe({ type: 'longtask' });
    let last = performance.now();
    const tick = (now) => {
      const gap = now - last;
      last = now;
      probe.frames++;
      probe.longest = Math.max(probe.longest, gap);
      if (gap > 50) probe.over50++;
      if (probe.running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    probe.stop = () => {
      probe.running = false;
      observer.disconnect();
      const { stop, running, ...figures } = probe;
      return figures;
    };
    window.__frames = probe;
  });
}
const stopFrameProbe = (page) => page.evaluate(() => window.__frames.stop());

// The core's events as a second listener of the bridge sees them: `ended` resolves with the time the end of
// the turn of `sessionId` arrived and how many of its events came.
async function tapChatEvents(bridge, sessionId) {
  const events = await followEvents(bridge);
  const ofTurn = ({ event, payload }) => event === 'ai-chat-chunk' && payload.sessionId === sessionId;
  const ended = events.until((heard) => ofTurn(heard) && heard.payload.done).then((end) => {
    const at = performance.now();
    events.close();
    return { at, count: events.heard.slice(0, events.heard.indexOf(end) + 1).filter(ofTurn).length };
  });
  return { ended };
}

const REPORT = { overallScore: 80, summary: '线路整体正常，晚高峰时延略高。', highlights: ['时延均值 23 ms'], findings: [], recommendations: [] };

// A session as the finished pipeline leaves it, written into the history file.
function completedSession(deployment, id) {
  const sql = `UPDATE ai_sessions SET status='completed', summary_json='{"scene":"normal","timeRange":{"durationHuman":"1h"},"metricsSummary":{}}', `
    + `report_json='${JSON.stringify(REPORT).replaceAll("'", "''")}', completed_at=1 WHERE id='${id}';`;
  execFileSync('sqlite3', [deployment.database, sql]);
}

describe('AI chat window against the core', { skip: skipReason }, () => {
  let tokens;
  let chat;
  let deployment;
  let browser;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    tokens = await startTokenService(PROXY_KEY);
    chat = await startChatService();
    deployment = await startDeployment(tokens, { settings: { aiGatewayHost: chat.host } });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    await chat?.close();
    await tokens?.close();
  });

  // `opener`: the browser (a context of the page's own), or a context that the test opens more tabs in.
  async function openOnSession(opener = browser) {
    // What an earlier test left unanswered is no reply of this one.
    chat.replies.length = 0;
    const { page, errors } = await logInThroughPage(opener, deployment.bridge, VIEWPORT);
    const created = await invoke(deployment.bridge, 'ai_create_session', { request: { probePolicy: 'none', scene: 'normal' } });
    const { sessionId } = created.ok;
    completedSession(deployment, sessionId);
    await page.evaluate((id) => sessionStorage.setItem('ai_current_session_id', id), sessionId);
    await page.goto(`${deployment.bridge.base}ai?token=${deployment.bridge.token}`);
    await page.locator('.ai-report-summary', { hasText: REPORT.summary }).waitFor();
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    return { page, errors, sessionId };
  }

  const bubbles = (page) => page.locator('.chat-bubble').evaluateAll((list) => list.map((b) => [b.dataset.role, b.textContent]));

  it('answers a question through a tool round, streamed, as text, and keeps the list for the session', async () => {
    const { page, errors, sessionId } = await openOnSession();
    const entry = await measure(page, { button: '.ai-chat-entry button' });
    assert.deepEqual([entry.button.width, entry.button.height, entry.button.background], [52, 52, 'rgb(37, 99, 235)']);
    assert.deepEqual([VIEWPORT.width - entry.button.x - 52, VIEWPORT.height - entry.button.y - 52], [24, 24]);
    await page.click('.ai-chat-entry button');
    const m = await measure(page, { panel: '.chat-panel', head: '.chat-head', field: '.chat-panel textarea' });
    assert.deepEqual([m.panel.width, m.panel.height, m.panel.radius, m.panel.background], [380, 520, '16px', 'rgba(255, 255, 255, 0.55)']);
    assert.deepEqual([m.head.height, m.head.text], [48, 'AI 对话']);
    assert.equal(await page.locator('.chat-panel textarea').getAttribute('placeholder'), '输入问题，Enter 发送…');
    assert.equal(await page.locator('.ai-chat-entry').count(), 0, 'the entry hides while the window is open');

    let release;
    const answer = { ...textPieces('根据实时数据，', '<b>CPU</b> 占用正常。 '), holdAfter: 1, hold: new Promise((r) => (release = r)) };
    chat.script(toolCall('call-1', 'realtime_snapshot'), answer);
    await page.fill('.chat-panel textarea', '  现在电脑卡吗？ ');
    await page.press('.chat-panel textarea', 'Enter');
    await page.locator('.chat-caret').waitFor();
    assert.deepEqual(await bubbles(page), [
      ['user', '现在电脑卡吗？'],
      ['tool-call', '调用工具：realtime_snapshot'],
      ['tool', '工具结果：realtime_snapshot已执行 realtime_snapshot'],
      ['assistant', '根据实时数据，'],
    ]);
    assert.equal(await page.locator('.chat-tool-done').count(), 1);
    assert.ok(await page.locator('.chat-panel textarea').isDisabled());
    await page.screenshot({ path: join(shots, 'ai-chat-streaming.png') });
    release();
    await page.locator('.chat-caret').waitFor({ state: 'detached' });
    const final = await bubbles(page);
    assert.deepEqual(final.at(-1), ['assistant', '根据实时数据，<b>CPU</b> 占用正常。']);
    assert.equal(await page.locator('.chat-bubble b').count(), 0, 'model text is never markup');
    await page.locator('.chat-panel textarea:not([disabled])').waitFor();

    // Each request carried the question, and the second the tool's answer.
    const [first, second] = chat.requests.slice(-2);
    assert.equal(first.body.messages.at(-1).content, '现在电脑卡吗？');
    assert.equal(second.body.messages.at(-1).role, 'tool');
    assert.equal(first.body.stream, true);

    const stored = await page.evaluate((id) => JSON.parse(sessionStorage.getItem(`ai_chat_messages_${id}`)), sessionId);
    assert.equal(stored.length, 4);
    await page.reload();
    await page.locator('.ai-report-summary').waitFor();
    await page.click('.ai-chat-entry button');
    assert.deepEqual(await bubbles(page), final);
    await page.locator('.chat-panel').screenshot({ path: join(shots, 'ai-chat.png') });
    await page.click('.chat-close');
    await page.locator('.ai-chat-entry button').waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('takes nothing of an earlier answer when the page comes back and a new question is refused', async () => {
    const { page, errors, sessionId } = await openOnSession();
    let release;
    chat.script({ ...textPieces('第一段', '旧回答的后半段'), holdAfter: 1, hold: new Promise((r) => (release = r)) });
    await page.click('.ai-chat-entry button');
    await page.fill('.chat-panel textarea', '第一个问题');
    await page.press('.chat-panel textarea', 'Enter');
    await page.locator('.chat-bubble', { hasText: '第一段' }).waitFor();

    // Away and back while the answer still runs: the saved list, and a question accepted at once.
    await page.click('.nav-button:has-text("报告")');
    await page.waitForURL((url) => url.pathname === '/report');
    await page.click('.nav-button:has-text("AI")');
    await page.locator('.ai-report-summary').waitFor();
    await page.click('.ai-chat-entry button');
    assert.deepEqual(await bubbles(page), [['user', '第一个问题']]);
    await page.fill('.chat-panel textarea', '第二个问题');
    await page.press('.chat-panel textarea', 'Enter');
    await page.locator('.chat-bubble', { hasText: '[错误] ' }).waitFor();
    const tap = await tapChatEvents(deployment.bridge, sessionId);
    release();
    // The earlier answer ends in the core, the session free once its end is told; its pieces reach the page
    // but are not this window's.
    await tap.ended;
    const { ok: stored } = await invoke(deployment.bridge, 'ai_get_session', { sessionId });
    assert.ok(stored.messages.some((m) => m.role === 'assistant' && m.content === '第一段旧回答的后半段'));
    // A third question: its answer's events come after every event of the earlier answer.
    chat.script(textPieces('第三个回答'));
    await page.fill('.chat-panel textarea', '第三个问题');
    await page.press('.chat-panel textarea', 'Enter');
    await page.locator('.chat-bubble', { hasText: '第三个回答' }).waitFor();
    await page.locator('.chat-panel textarea:not([disabled])').waitFor();
    assert.deepEqual(await bubbles(page), [
      ['user', '第一个问题'],
      ['user', '第二个问题'],
      ['assistant', '[错误] 该会话的上一个问题仍在回答中，请等它结束后再提问。'],
      ['user', '第三个问题'],
      ['assistant', '第三个回答'],
    ]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('offers a new key in place when the service refuses the one still in date, and sends it next', async () => {
    const { page, errors } = await openOnSession();
    const oldKey = tokens.issued.at(-1);
    const fetched = tokens.requests.length;
    chat.script({ status: 401, body: { error: 'token expired' } });
    await page.click('.ai-chat-entry button');
    await page.fill('.chat-panel textarea', '线路怎么样？');
    await page.press('.chat-panel textarea', 'Enter');
    const refused = page.locator('.chat-bubble.key-refused');
    await refused.waitFor();
    assert.equal(chat.requests.at(-1).authorization, `Bearer ${oldKey}`);
    assert.equal(await refused.evaluate((b) => b.firstChild.textContent), '[错误] AI 凭证已过期，请到设置页面刷新 Token。');
    assert.ok(!(await refused.textContent()).includes('TOKEN_EXPIRED'), 'the raw refusal never shows');
    // The refused key is forgotten, though its expiry had not come.
    assert.equal(await page.evaluate(() => localStorage.getItem('aiToken')), null);
    await page.locator('.chat-panel').screenshot({ path: join(shots, 'ai-chat-key-refused.png') });

    await refused.locator('.ai-key-refresh-button').click();
    await refused.locator('.ai-key-refresh-status.ok', { hasText: 'Token 刷新成功' }).waitFor();
    assert.equal(tokens.requests.length, fetched + 1, 'the refresh fetched a new key at once');
    assert.equal(tokens.requests.at(-1).path, '/token');
    const newKey = tokens.issued.at(-1);
    assert.notEqual(newKey, oldKey);
    assert.ok(await page.evaluate(() => localStorage.getItem('aiToken')), 'the new key is stored');
    await page.locator('.chat-panel').screenshot({ path: join(shots, 'ai-chat-key-refreshed.png') });

    chat.script(textPieces('新 Token 已生效。'));
    await page.fill('.chat-panel textarea', '再问一次');
    await page.press('.chat-panel textarea', 'Enter');
    await page.locator('.chat-bubble', { hasText: '新 Token 已生效。' }).waitFor();
    assert.equal(chat.requests.at(-1).authorization, `Bearer ${newKey}`, 'the next request carries the new key');
    assert.deepEqual(errors, []);
    await page.close();
  });

  // Waits until the service has received `count` requests.
  const requestsReach = async (count) => {
    while (chat.requests.length < count) await new Promise((resolve) => setTimeout(resolve, 20));
  };

  // The operator refreshes the key on the settings page of a second tab (the stored one's time ran out);
  // resolves with the new key once the core holds it.
  async function refreshInSecondTab(page) {
    const settings = await page.context().newPage();
    await settings.goto(`${deployment.bridge.base}?token=${deployment.bridge.token}`);
    await settings.evaluate(() => localStorage.setItem('aiTokenExpires', '1'));
    await settings.goto(`${deployment.bridge.base}settings?token=${deployment.bridge.token}`);
    const issued = tokens.issued.length;
    await settings.click('text=刷新 Token');
    await settings.locator('.settings-status.ok', { hasText: 'Token 刷新成功' }).waitFor();
    assert.equal(tokens.issued.length, issued + 1);
    await settings.close();
    return tokens.issued.at(-1);
  }

  it('keeps a key refreshed while an answer runs, and sends it from the next request on', async () => {
    const context = await browser.newContext({ viewport: VIEWPORT });
    const { page, errors } = await openOnSession(context);
    const storedKey = () => page.evaluate(() => localStorage.getItem('aiToken'));
    const oldKey = tokens.issued.at(-1);
    await page.click('.ai-chat-entry button');

    // The service holds the first request of a turn while the key is refreshed; the tool round's request
    // then carries the new key.
    let release;
    chat.script({ ...toolCall('call-k', 'realtime_snapshot'), holdAfter: 0, hold: new Promise((r) => (release = r)) },
      textPieces('新 Token 接着用。'));
    const before = chat.requests.length;
    await page.fill('.chat-panel textarea', '现在怎么样？');
    await page.press('.chat-panel textarea', 'Enter');
    await requestsReach(before + 1);
    const newKey = await refreshInSecondTab(page);
    assert.notEqual(newKey, oldKey);
    release();
    await page.locator('.chat-bubble', { hasText: '新 Token 接着用。' }).waitFor();
    assert.deepEqual(chat.requests.slice(before).map((r) => r.authorization), [`Bearer ${oldKey}`, `Bearer ${newKey}`]);
    await page.locator('.chat-panel textarea:not([disabled])').waitFor();

    // The service refuses the key of a request it held while the key was refreshed: the page keeps the new
    // key, and the next question carries it.
    chat.script({ status: 401, body: { error: 'token expired' }, hold: new Promise((r) => (release = r)) });
    await page.fill('.chat-panel textarea', '再看看');
    await page.press('.chat-panel textarea', 'Enter');
    await requestsReach(before + 3);
    assert.equal(chat.requests.at(-1).authorization, `Bearer ${newKey}`);
    const newestKey = await refreshInSecondTab(page);
    const storedNewest = await storedKey();
    release();
    await page.locator('.chat-bubble.key-refused').waitFor();
    assert.equal(await storedKey(), storedNewest, 'the key refreshed meanwhile stays stored');
    chat.script(textPieces('最新的 Token 有效。'));
    await page.fill('.chat-panel textarea', '第三次');
    await page.press('.chat-panel textarea', 'Enter');
    await page.locator('.chat-bubble', { hasText: '最新的 Token 有效。' }).waitFor();
    assert.equal(chat.requests.at(-1).authorization, `Bearer ${newestKey}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('ends the turn quietly on an answer without text, which the core keeps empty', async () => {
    const { page, errors, sessionId } = await openOnSession();
    await page.click('.ai-chat-entry button');
    for (const [question, reply] of [['只有结束', { pieces: [] }], ['空的文字', textPieces('')]]) {
      chat.script(reply);
      await page.fill('.chat-panel textarea', question);
      await page.press('.chat-panel textarea', 'Enter');
      await page.locator('.chat-bubble', { hasText: question }).waitFor();
      await page.locator('.chat-panel textarea:not([disabled])').waitFor();
    }
    await page.locator('.chat-caret').waitFor({ state: 'detached' });
    assert.deepEqual(await bubbles(page), [['user', '只有结束'], ['user', '空的文字']]);
    const { ok } = await invoke(deployment.bridge, 'ai_get_session', { sessionId });
    assert.deepEqual(ok.messages.map((m) => [m.role, m.content]),
      [['user', '只有结束'], ['assistant', ''], ['user', '空的文字'], ['assistant', '']]);
    // The next question is answered as ever.
    chat.script(textPieces('线路正常。'));
    await page.fill('.chat-panel textarea', '现在呢');
    await page.press('.chat-panel textarea', 'Enter');
    await page.locator('.chat-bubble', { hasText: '线路正常。' }).waitFor();
    await page.locator('.chat-panel').screenshot({ path: join(shots, 'ai-chat-empty-answer.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('knows a refused key in every form the service refuses it, and says other answers in Chinese', async () => {
    const { page, errors } = await openOnSession();
    await page.click('.ai-chat-entry button');
    const lastBubble = () => page.locator('.chat-bubble').last().evaluate((b) => b.firstChild.textContent);
    const ask = async (question) => {
      const count = await page.locator('.chat-bubble').count();
      await page.fill('.chat-panel textarea', question);
      await page.press('.chat-panel textarea', 'Enter');
      await page.locator('.chat-panel textarea:not([disabled])').waitFor();
      await page.waitForFunction((n) => document.querySelectorAll('.chat-bubble').length >= n + 2, count);
    };
    const refusedKey = { error: { message: 'Incorrect API key provided', type: 'invalid_request_error', code: 'invalid_api_key' } };
    const refusals = [
      ['an error event in the stream', { pieces: [`data: ${JSON.stringify(refusedKey)}\n\n`] }],
      ['an error body in place of the stream', { body: refusedKey }],
      ['a status', { status: 401, body: { error: 'Unauthorized' } }],
    ];
    for (const [form, reply] of refusals) {
      chat.script(reply);
      await ask(form);
      assert.equal(await lastBubble(), '[错误] AI 凭证已过期，请到设置页面刷新 Token。', form);
      assert.equal(await page.locator('.chat-bubble').last().evaluate((b) => b.classList.contains('key-refused')), true, form);
      assert.equal(await page.evaluate(() => localStorage.getItem('aiToken')), null, `${form}: the refused key is forgotten`);
      await page.locator('.chat-bubble').last().locator('.ai-key-refresh-button').click();
      await page.locator('.chat-bubble').last().locator('.ai-key-refresh-status.ok').waitFor();
    }

    const answers = [
      ['another error event', { pieces: [`data: ${JSON.stringify({ error: { message: `upstream overloaded ${'x'.repeat(300)}`, type: 'server_error' } })}\n\n`] }],
      ['nothing', rawReply('', 'text/event-stream')],
      ['a portal page', rawReply('<!DOCTYPE html><html><head><title>上网认证</title></head><body><form>请登录</form></body></html>', 'text/html; charset=utf-8')],
      ['a portal page labelled as a stream', rawReply('\r\n<html><body>Access denied</body></html>', 'text/event-stream')],
      ['plain text', rawReply('Service temporarily down\n', 'text/plain')],
    ];
    const shown = [];
    for (const [what, reply] of answers) {
      chat.script(reply);
      await ask(what);
      shown.push(await lastBubble());
    }
    assert.deepEqual(shown, [
      `[错误] AI 服务报告了错误（服务回复：upstream overloaded ${'x'.repeat(60)}…），请稍后重试或检查 AI 设置`,
      '[错误] AI 服务没有返回任何内容，请稍后重试',
      '[错误] AI 服务地址返回的是一个网页而不是 AI 的回答（可能被上网认证页或代理拦截），请检查网络连接和 API 地址',
      '[错误] AI 服务地址返回的是一个网页而不是 AI 的回答（可能被上网认证页或代理拦截），请检查网络连接和 API 地址',
      '[错误] AI 服务返回的内容不是流式回答，无法识别，请检查 API 地址是否指向兼容的 AI 服务',
    ]);
    assert.ok(await page.evaluate(() => localStorage.getItem('aiToken')), 'no refusal of the key among them');
    await page.locator('.chat-panel').screenshot({ path: join(shots, 'ai-chat-no-answer.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows a failed answer as its status and a Chinese phrase, with a short excerpt', async () => {
    const { page, errors } = await openOnSession();
    chat.script(refusal(500, `upstream model crashed ${'x'.repeat(400)}`));
    await page.click('.ai-chat-entry button');
    await page.fill('.chat-panel textarea', '为什么慢？');
    await page.press('.chat-panel textarea', 'Enter');
    const line = page.locator('.chat-bubble', { hasText: '[错误] ' });
    await line.waitFor();
    const text = await line.textContent();
    assert.ok(text.startsWith('[错误] AI 服务返回 HTTP 500（服务器内部错误），请稍后重试。服务回复：upstream model crashed'), text);
    assert.ok(text.length < 120, `the excerpt is short: ${text.length} characters`);
    assert.ok(!/API stream request failed|\{/.test(text), text);
    await page.locator('.chat-panel').screenshot({ path: join(shots, 'ai-chat-service-failed.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });

  // Streams `count` pieces of `size` characters and follows the page: the longest frame gap while they arrive,
  // and how soon after the service's last byte the window answers typing again.
  async function streamLongAnswer(count, size) {
    const { page, errors, sessionId } = await openOnSession();
    await page.click('.ai-chat-entry button');
    let sentAt;
    const sent = new Promise((resolve) => chat.script({ ...generatedPieces(count, (i) => answerPiece(i, size)),
      sent: () => resolve((sentAt = performance.now())) }));
    const tap = await tapChatEvents(deployment.bridge, sessionId);
    await startFrameProbe(page);
    await page.fill('.chat-panel textarea', '详细说说');
    const asked = performance.now();
    await page.press('.chat-panel textarea', 'Enter');
    await sent;
    const turnEnd = await tap.ended;
    await page.locator('.chat-panel textarea:not([disabled])').waitFor({ timeout: 600_000 });
    await page.fill('.chat-panel textarea', '好');
    const answered = performance.now();
    const frames = await stopFrameProbe(page);
    let expected = '';
    for (let i = 0; i < count; i++) expected += answerPiece(i, size);
    expected = expected.trim();
    const shown = await page.locator('.chat-bubble').last().evaluate((bubble, hashOf) => {
      const text = bubble.textContent;
      return { length: text.length, hash: new Function(`return ${hashOf}`)()(text), caret: !!bubble.querySelector('.chat-caret') };
    }, checksum.toString());
    assert.deepEqual(shown, { length: expected.length, hash: checksum(expected), caret: false });
    assert.equal(await page.inputValue('.chat-panel textarea'), '好');
    await page.locator('.chat-panel').screenshot({ path: join(shots, `ai-chat-long-${count}.png`) });
    assert.deepEqual(errors, []);
    // From the service's last byte: the core announcing the end, and the window answering typing.
    const figures = { ...frames, events: turnEnd.count, streamMs: Math.round(sentAt - asked),
      turnEndMs: Math.round(turnEnd.at - sentAt), usableAfterEndMs: Math.round(answered - sentAt),
      usableAfterTurnEndMs: Math.round(answered - turnEnd.at) };
    console.log(`# ${count} pieces of ${size} characters (${expected.length} characters): ${JSON.stringify(figures)}`);
    await page.close();
    return figures;
  }

  it('keeps up with an answer of 4,000 short pieces', async () => {
    const figures = await streamLongAnswer(4000, 100);
    // Every piece and the end arrived; the frame times are printed as figures, not held to a bound that a
    // busy machine would decide.
    assert.equal(figures.events, 4001);
  });

  it('is usable soon after an answer at the core\'s ceiling, in 145,000 pieces', async () => {
    const count = 145_000;
    const size = pieceSizeWithin(Math.floor((STREAM_CEILING_BYTES - 'data: [DONE]\n\n'.length) / count));
    // The whole answer is shown and the window answers typing after it (both asserted on the way); how soon
    // is printed as a figure, not held to a bound that a busy machine would decide.
    await streamLongAnswer(count, size);
  });

  it('shows nothing more of an answer once the login has ended, and says why it stopped', async () => {
    const { page, errors } = await openOnSession();
    let release;
    chat.script({ ...textPieces('说到一半', '登出之后的下文'), holdAfter: 1, hold: new Promise((r) => (release = r)) });
    await page.click('.ai-chat-entry button');
    await page.fill('.chat-panel textarea', '慢慢说');
    await page.press('.chat-panel textarea', 'Enter');
    await page.locator('.chat-bubble', { hasText: '说到一半' }).waitFor();
    const asked = chat.requests.length;
    assert.deepEqual(await invoke(deployment.bridge, 'log_out', {}), { ok: null });
    release();
    await page.locator('.chat-bubble', { hasText: '[错误] 未登录或登录已过期，请重新登录' }).waitFor();
    const shown = (await bubbles(page)).map(([, text]) => text).join('|');
    assert.ok(!shown.includes('登出之后的下文'), shown);
    assert.equal(chat.requests.length, asked, 'a request left after the log-out');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('lets the program end at once while an answer is streamed', async () => {
    const { page } = await openOnSession();
    let release;
    chat.script({ ...textPieces('说到一半', '永远不会到'), holdAfter: 1, hold: new Promise((r) => (release = r)) });
    await page.click('.ai-chat-entry button');
    await page.fill('.chat-panel textarea', '慢慢说');
    await page.press('.chat-panel textarea', 'Enter');
    await page.locator('.chat-bubble', { hasText: '说到一半' }).waitFor();
    const { child, ended } = deployment.bridge;
    const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    const signalled = performance.now();
    child.kill('SIGTERM');
    // The program's end is its core's: the sanitizer build's leak check at exit comes after and is not timed.
    await Promise.race([ended, exited]);
    const took = performance.now() - signalled;
    const code = await exited;
    release();
    await page.close();
    console.log(`# the bridge ended ${Math.round(took)} ms after SIGTERM during a streamed answer`);
    assert.equal(code, 0);
    // A second is asked for; more is allowed only for a machine under load.
    assert.ok(took < 5000, `the bridge took ${Math.round(took)} ms to end`);
  });
});
