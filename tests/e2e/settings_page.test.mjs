// The settings page in Chromium against the real core: what each section shows with nothing stored, that
// each saves by itself and reads back after a reload, the AI key refresh against the test's own token
// service, a saved model that every later request uses (the test's own chat service records them),
// number fields that keep what is typed and saves refused in words staff read, clearing a module, a failed
// save, settings the core could not give at opening, a key fetched for a login that ended meanwhile, and
// screenshots to look at.
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  OPERATOR, PASSWORD, PROXY_KEY, buildDir, invoke, launchBrowser, logInThroughPage, measure, skipReason, startDeployment,
  startTokenService,
} from './harness.mjs';
import { plainAnswer, refusal, startChatService } from './chat_service.mjs';

const VIEWPORT = { width: 1440, height: 810 };

const card = (page, title) => page.locator('.settings-card', { has: page.locator('h3', { hasText: title }) });
const field = (section, label) => section.locator('.settings-field', { has: section.page().locator(`span:text-is("${label}")`) }).locator('input, select');
const values = (section) => section.locator('.settings-field input, .settings-field select').evaluateAll((list) => list.map((e) => e.value));
// Typed key by key, as staff type: a number field takes no text from fill() that is not yet a number.
async function typeInto(input, text) {
  await input.click();
  await input.press('ControlOrMeta+a');
  await input.press('Backspace');
  await input.pressSequentially(text);
}

describe('settings page against the core', { skip: skipReason }, () => {
  let service;
  let chat;
  let deployment;
  let browser;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    service = await startTokenService(PROXY_KEY);
    chat = await startChatService();
    deployment = await startDeployment(service, {
      settings: { latencySiteHosts: { 百度: '127.0.0.1', 淘宝: '127.0.0.2' }, aiGatewayHost: chat.host },
    });
    browser = await launchBrowser();
    assert.deepEqual(await invoke(deployment.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    await chat?.close();
    await service?.close();
  });

  async function open(page) {
    const { bridge } = deployment;
    await page.goto(`${bridge.base}settings?token=${bridge.token}`);
    await page.locator('.settings-card').first().waitFor();
    // The core-held forms fill from their answers; the preset list is the last to arrive.
    await page.locator('.settings-preset').first().waitFor();
    return page;
  }

  it('shows the defaults with nothing stored, in eight sections, and the page measures', async () => {
    const page = await open(await browser.newPage({ viewport: VIEWPORT }));
    assert.deepEqual(await page.locator('.settings-card h3').allTextContents(),
      ['测速节点', '时延站点', '资源监控', '数据入库策略', 'AI 诊断配置', '路由追踪', '直播预设进程名', '数据管理']);
    assert.deepEqual(await values(card(page, '测速节点')), ['', '']);
    const siteNames = await card(page, '时延站点').locator('tbody tr:not(.settings-new-site) td:nth-child(2) input')
      .evaluateAll((list) => list.map((e) => e.value));
    assert.deepEqual(siteNames, ['百度', '淘宝']);
    assert.deepEqual(await values(card(page, '时延站点')), ['20', '5']);
    assert.deepEqual(await values(card(page, '资源监控')), ['5', '5', '2']);
    assert.deepEqual(await values(card(page, '数据入库策略')), ['10', '6']);
    assert.deepEqual(await values(card(page, '路由追踪')), ['30', '1200', '8', '3', '50', '200', '500', '0.5']);
    const ai = card(page, 'AI 诊断配置');
    assert.deepEqual(await ai.locator('input').evaluateAll((list) => list.map((e) => e.type)),
      ['password', 'password', 'text', 'range', 'number', 'number', 'number']);
    assert.deepEqual((await values(ai)).slice(3), ['0.7', '4096', '5', '20']);
    assert.equal(await card(page, '路由追踪').locator('.settings-beta').textContent(), '时延权重 β = 0.50');

    await page.waitForFunction(() => document.fonts.status === 'loaded');
    const m = await measure(page, {
      icon: '.page-head-icon', title: '.page-head-text h2', subtitle: '.page-head-text p', scene: '.settings-scene',
      card: '.settings-card', save: '.settings-button.primary', clearAll: '.settings-button.danger-fill',
    });
    assert.deepEqual([m.icon.width, m.icon.height], [44, 44]);
    assert.match(m.icon.image, /linear-gradient/);
    assert.deepEqual([m.title.text, m.subtitle.text, m.scene.text], ['系统设置', '测速、时延、资源监控与数据入库策略', '普通场景']);
    assert.deepEqual([m.card.radius, m.card.background], ['14px', 'rgb(255, 255, 255)']);
    assert.equal(m.save.background, 'rgb(37, 99, 235)');
    assert.deepEqual([m.clearAll.background, m.clearAll.text], ['rgb(220, 38, 38)', ' 清空所有模块数据']);
    await page.screenshot({ path: join(shots, 'settings.png') });
    // The page scrolls inside its frame: the lower sections are taken one by one.
    for (const [title, name] of [['AI 诊断配置', 'ai'], ['路由追踪', 'route'], ['直播预设进程名', 'presets'], ['数据管理', 'data']])
      await card(page, title).screenshot({ path: join(shots, `settings-${name}.png`) });
    await page.close();
  });

  it('saves each section by itself and reads it back after a reload', async () => {
    const page = await open(await browser.newPage({ viewport: VIEWPORT }));
    const speed = card(page, '测速节点');
    await field(speed, '下载地址').fill('  http://127.0.0.1:1/d  ');
    await speed.getByRole('button', { name: '保存' }).click();
    await speed.getByText('已保存').waitFor();
    assert.equal(await field(speed, '下载地址').inputValue(), 'http://127.0.0.1:1/d');

    const sites = card(page, '时延站点');
    const entry = sites.locator('.settings-new-site input');
    await entry.nth(0).fill('空域名');
    await sites.getByRole('button', { name: '添加' }).click();
    assert.equal(await entry.nth(0).inputValue(), '空域名', 'a site without a host is not added');
    await entry.nth(1).fill(' 127.0.0.3 ');
    await sites.getByRole('button', { name: '添加' }).click();
    assert.equal(await entry.nth(0).inputValue(), '');
    await field(sites, '请求次数').fill('');
    await sites.getByRole('button', { name: '保存' }).click();
    await sites.getByText('保存失败：请填写请求次数').waitFor();
    await field(sites, '请求次数').fill('0');
    await sites.getByRole('button', { name: '保存' }).click();
    await sites.getByText('已保存').waitFor();

    const persistence = card(page, '数据入库策略');
    await field(persistence, '直播(秒)').selectOption('2');
    await field(persistence, '资源(秒)').fill('0');
    await persistence.getByRole('button', { name: '保存' }).click();
    await persistence.getByText('已保存').waitFor();
    assert.equal(await field(persistence, '资源(秒)').inputValue(), '1', 'the core holds the value at 1 s');

    const ai = card(page, 'AI 诊断配置');
    await field(ai, '最大 Token').fill('4096.5');
    await field(ai, '工具调用轮次上限').fill('99');
    await ai.getByRole('button', { name: '保存' }).click();
    await ai.getByText('已保存').waitFor();
    assert.deepEqual((await values(ai)).slice(4, 6), ['4097', '20']);
    assert.equal(await ai.locator('.settings-adjusted').textContent(),
      '已按允许范围保存：最大 Token 已改为 4097（应为 1024 到 32768 之间的整数）；工具调用轮次上限已改为 20（应为 1 到 20 之间的整数）');

    const route = card(page, '路由追踪');
    await field(route, '最大跳数').fill('12');
    await route.locator('input[type=range]').fill('0.35');
    assert.equal(await route.locator('.settings-beta').textContent(), '时延权重 β = 0.65');
    await route.getByRole('button', { name: '保存' }).click();
    await route.getByText('已保存').waitFor();

    const presets = card(page, '直播预设进程名');
    const firstPreset = presets.locator('.settings-preset').first();
    const typed = firstPreset.locator('.settings-chip-input');
    await typed.fill('MyTool.exe');
    await typed.press('Enter');
    await typed.fill(' mytool.EXE ');
    await firstPreset.getByRole('button', { name: '追加' }).click();
    assert.deepEqual(await firstPreset.locator('.settings-chip.custom').allTextContents(), ['MyTool.exe']);
    await presets.getByRole('button', { name: '保存' }).click();
    await presets.getByText('已保存').waitFor();

    await page.reload();
    await open(page);
    assert.equal(await field(card(page, '测速节点'), '下载地址').inputValue(), 'http://127.0.0.1:1/d');
    const names = await card(page, '时延站点').locator('tbody tr:not(.settings-new-site) td:nth-child(2) input')
      .evaluateAll((list) => list.map((e) => e.value));
    assert.deepEqual(names, ['百度', '淘宝', '空域名']);
    assert.equal(await field(card(page, '时延站点'), '请求次数').inputValue(), '0');
    assert.deepEqual(await values(card(page, '数据入库策略')), ['2', '1']);
    assert.deepEqual((await values(card(page, 'AI 诊断配置'))).slice(4, 7), ['4097', '20', '20']);
    assert.deepEqual((await values(card(page, '路由追踪'))).slice(0, 1), ['12']);
    assert.equal(await card(page, '路由追踪').locator('.settings-beta').textContent(), '时延权重 β = 0.65');
    assert.deepEqual(await card(page, '直播预设进程名').locator('.settings-preset').first().locator('.settings-chip.custom')
      .allTextContents(), ['MyTool.exe']);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('latency_settings')));
    assert.equal(stored.sites.normal[2].url, '127.0.0.3');

    // "恢复默认" only refills the form.
    await card(page, '资源监控').getByRole('button', { name: '恢复默认' }).click();
    assert.deepEqual(await values(card(page, '资源监控')), ['5', '5', '2']);
    await page.close();
  });

  it('asks for the address and key before a connection test, and refreshes the key from the service', async () => {
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.addInitScript((user) => localStorage.setItem('username', user), OPERATOR);
    await open(page);
    const ai = card(page, 'AI 诊断配置');
    await field(ai, 'API 地址').fill('');
    await ai.getByRole('button', { name: '测试连接' }).click();
    await ai.getByText('请先填写 API 地址和 API Key').waitFor();

    const before = service.issued.length;
    await ai.getByRole('button', { name: '刷新 Token' }).click();
    await ai.getByText('Token 刷新成功').waitFor();
    assert.equal(service.issued.length, before + 1);
    assert.match(await ai.locator('.settings-expiry').textContent(), /^Token 过期时间：\d{4}\/\d{1,2}\/\d{1,2}/);
    assert.equal(await field(ai, 'API Key').inputValue(), service.issued.at(-1));
    assert.equal(await field(ai, 'API Key').getAttribute('type'), 'password');

    // The key just stored is still valid: nothing is fetched again.
    await page.waitForTimeout(3100);
    await ai.getByRole('button', { name: '刷新 Token' }).click();
    await ai.getByText('Token 仍在有效期内，无需刷新').waitFor();
    assert.equal(service.issued.length, before + 1);
    await page.close();
  });

  it('clears a module after the question, with its browser data, and says when a save fails', async () => {
    const page = await open(await browser.newPage({ viewport: VIEWPORT }));
    await page.evaluate(() => {
      for (const key of ['pathlyra_result_cache:trace', 'pathlyra_result_cache:probe', 'pathlyra_result_cache:speed:normal'])
        localStorage.setItem(key, '{}');
    });
    const questions = [];
    let answer = false;
    page.on('dialog', (dialog) => {
      questions.push(dialog.message());
      answer ? dialog.accept() : dialog.dismiss();
    });
    const row = card(page, '数据管理').locator('.settings-module[data-module="route_trace"]');
    await row.getByRole('button').click();
    while (questions.length < 1) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(await page.evaluate(() => localStorage.getItem('pathlyra_result_cache:trace')), '{}', 'no: nothing changes');
    answer = true;
    await row.getByRole('button').click();
    await row.getByText('已清空').waitFor();
    assert.deepEqual(questions, Array(2).fill('确定清空「路由追踪」的所有历史数据和缓存？此操作不可恢复。'));
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('pathlyra_result_cache:trace'),
      localStorage.getItem('pathlyra_result_cache:probe'), localStorage.getItem('pathlyra_result_cache:speed:normal')]),
    [null, null, '{}']);

    // The core fails to store what it is sent: the section says so in words staff read, the database's own
    // text goes to the console, and no saved mark shows.
    const logged = [];
    page.on('console', (message) => message.type() === 'error' && logged.push(message.text()));
    await page.route('**/invoke/set_route_probe_settings', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ error: 'database is locked' }) }));
    const routeCard = card(page, '路由追踪');
    await routeCard.getByRole('button', { name: '保存' }).click();
    await routeCard.getByText('保存失败：设置未能写入，请稍后重试').waitFor();
    assert.equal(await routeCard.getByText('已保存').count(), 0);
    assert.ok(logged.some((line) => line.includes('database is locked')), logged.join('\n'));
    await card(page, '路由追踪').screenshot({ path: join(shots, 'settings-failed-save.png') });
    await page.close();
  });
  it('keeps what is typed in number fields and refuses a save in words staff read', async () => {
    const page = await open(await browser.newPage({ viewport: VIEWPORT }));
    const ai = card(page, 'AI 诊断配置');
    // A minus sign, an exponent and an emptied field stay as typed until "保存".
    const [maxTokens, toolRounds, chatMessages] = [field(ai, '最大 Token'), field(ai, '工具调用轮次上限'), field(ai, '聊天上下文消息数')];
    await typeInto(maxTokens, '-');
    await typeInto(maxTokens, '-5');
    assert.equal(await maxTokens.inputValue(), '-5');
    await typeInto(toolRounds, '1e');
    await toolRounds.press('3');
    assert.equal(await toolRounds.inputValue(), '1e3');
    await typeInto(chatMessages, '');
    assert.equal(await chatMessages.inputValue(), '');
    const saves = [];
    page.on('request', (request) => request.url().includes('/invoke/ai_save_settings') && saves.push(request.postData()));
    await ai.getByRole('button', { name: '保存' }).click();
    await ai.getByText('保存失败：请填写聊天上下文消息数').waitFor();
    assert.deepEqual(saves, [], 'an empty field is named and nothing is sent');
    assert.deepEqual((await values(ai)).slice(4), ['-5', '1e3', '']);

    await chatMessages.fill('30');
    await ai.getByRole('button', { name: '保存' }).click();
    await ai.getByText('已保存').waitFor();
    assert.deepEqual((await values(ai)).slice(4), ['1024', '20', '30']);
    assert.equal(await ai.locator('.settings-adjusted').textContent(),
      '已按允许范围保存：最大 Token 已改为 1024（应为 1024 到 32768 之间的整数）；工具调用轮次上限已改为 20（应为 1 到 20 之间的整数）');
    assert.equal(await ai.locator('.settings-status.fail').count(), 0);

    // 300 paths is past what the core's reader takes: refused here, with the field's label and range, where
    // the core itself would answer in its decoder's English.
    const route = card(page, '路由追踪');
    const stored = (await invoke(deployment.bridge, 'get_route_probe_settings')).ok;
    const refused = await invoke(deployment.bridge, 'set_route_probe_settings', { settings: { ...stored, srcPortCount: 300 } });
    assert.match(refused.error, /^invalid args/);
    await field(route, '路径数量').fill('300');
    await route.getByRole('button', { name: '保存' }).click();
    await route.getByText('保存失败：路径数量应为 1 到 20 之间的整数').waitFor();
    assert.equal(await route.getByText('已保存').count(), 0);
    assert.deepEqual((await invoke(deployment.bridge, 'get_route_probe_settings')).ok, stored);
    assert.equal(await field(route, '路径数量').inputValue(), '300', 'the refused value stays to be mended');
    await page.evaluate(() => document.querySelector('.page-content').scrollTo(0, 0));
    await route.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, 'settings-refused-save.png') });
    await route.screenshot({ path: join(shots, 'settings-refused-save-route.png') });

    await field(route, '路径数量').fill('20');
    await typeInto(field(route, '最大跳数'), '');
    await route.getByRole('button', { name: '保存' }).click();
    await route.getByText('保存失败：请填写最大跳数').waitFor();
    await page.close();
  });

  it('says why a connection test failed, and fetches a new key at once after the service refused the held one', async () => {
    const { page } = await logInThroughPage(browser, deployment.bridge, VIEWPORT);
    await open(page);
    const ai = card(page, 'AI 诊断配置');
    await page.waitForFunction((input) => input.value !== '', await field(ai, 'API Key').elementHandle());
    const status = ai.locator('.settings-status.fail');

    chat.script(refusal(404, 'no such model route'));
    await ai.getByRole('button', { name: '测试连接' }).click();
    await status.waitFor();
    assert.equal(await status.textContent(), '连接失败：AI 服务返回 HTTP 404（地址不存在），请检查 API 地址。服务回复：no such model route');
    await ai.screenshot({ path: join(shots, 'settings-ai-test-failed.png') });
    await status.waitFor({ state: 'detached' });

    // The key is still in date for the page, but the service refuses it.
    const before = service.issued.length;
    chat.script({ status: 401, body: { error: 'token expired' } });
    await ai.getByRole('button', { name: '测试连接' }).click();
    await status.waitFor();
    assert.equal(await status.textContent(), '连接失败：AI 服务拒绝了当前的 Token，请刷新 Token 后重试');
    await ai.getByRole('button', { name: '刷新 Token' }).click();
    await ai.getByText('Token 刷新成功').waitFor();
    assert.equal(service.issued.length, before + 1, 'the refresh fetched a new key at once');
    assert.equal(await field(ai, 'API Key').inputValue(), service.issued.at(-1));
    await status.waitFor({ state: 'detached' });

    // A successful answer that is no reply is a refusal when it names a refused key as the service's texts do.
    chat.script({ body: { error: { message: 'token expired', type: 'invalid_request_error' } } });
    await ai.getByRole('button', { name: '测试连接' }).click();
    await status.waitFor();
    assert.equal(await status.textContent(), '连接失败：AI 服务拒绝了当前的 Token，请刷新 Token 后重试');
    assert.equal(await page.evaluate(() => localStorage.getItem('aiToken')), null, 'the refused key is forgotten');
    await status.waitFor({ state: 'detached' });
    // Any other such answer does not read as a reply.
    chat.script({ body: { error: { message: 'model Qwen3 is not served here', type: 'invalid_request_error', code: 'invalid_api_key' } } });
    await ai.getByRole('button', { name: '测试连接' }).click();
    await status.waitFor();
    assert.equal(await status.textContent(), '连接失败：AI 服务的回复无法识别，请检查 API 地址是否指向兼容的服务');
    await page.close();
  });

  it('says on its card which setting could not be read at opening, and fills the others from the core', async () => {
    const FAILED = '读取设置失败：未能从程序读出已保存的设置，当前显示的是默认值，请重新打开本页';
    const page = await browser.newPage({ viewport: VIEWPORT });
    const failing = ['get_data_persistence_settings', 'ai_load_settings', 'list_platform_presets'];
    for (const command of failing) {
      await page.route(`**/invoke/${command}`, (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ error: 'database is locked' }) }));
    }
    const logged = [];
    page.on('console', (message) => message.type() === 'error' && logged.push(message.text()));
    const { bridge } = deployment;
    const held = (await invoke(bridge, 'get_route_probe_settings')).ok;
    assert.equal((await invoke(bridge, 'set_route_probe_settings', { settings: { ...held, maxHops: 17 } })).ok.maxHops, 17);
    await page.goto(`${bridge.base}settings?token=${bridge.token}`);
    const failures = page.locator('.settings-load-failed');
    await page.waitForFunction(() => document.querySelectorAll('.settings-load-failed').length === 3);
    assert.deepEqual(await failures.allTextContents(), Array(3).fill(FAILED));
    for (const title of ['数据入库策略', 'AI 诊断配置', '直播预设进程名'])
      assert.equal(await card(page, title).getByRole('alert').textContent(), FAILED, title);
    assert.deepEqual(await values(card(page, '数据入库策略')), ['10', '6'], 'the defaults, said to be so');
    assert.equal(await card(page, '直播预设进程名').locator('.settings-loading').count(), 0, 'not said to be loading');
    // What the core could give fills its card as ever.
    await page.waitForFunction((input) => input.value === '17', await field(card(page, '路由追踪'), '最大跳数').elementHandle());
    assert.equal(await card(page, '路由追踪').locator('.settings-load-failed').count(), 0);
    assert.ok(logged.some((line) => line.includes('database is locked')), logged.join('\n'));
    await card(page, '数据入库策略').screenshot({ path: join(shots, 'settings-load-failed-persistence.png') });
    await card(page, '直播预设进程名').screenshot({ path: join(shots, 'settings-load-failed-presets.png') });

    // Reopened with the core answering, nothing is said.
    await page.unrouteAll();
    await page.reload();
    await open(page);
    assert.equal(await failures.count(), 0);
    await page.close();
  });

  it('does not save the defaults over what the core holds when the history cannot be read', async () => {
    const other = await startDeployment();
    try {
      const { bridge } = other;
      assert.deepEqual(await invoke(bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
      const saved = (settings) => invoke(bridge, 'ai_save_settings', { settings: JSON.stringify(settings) });
      assert.deepEqual(await saved({ model: 'held-model', temperature: 0.2, maxTokens: 8192 }), { ok: null });
      assert.deepEqual(await saved({ apiUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-held', model: 'Qwen3-235B-A22B' }),
        { ok: null });
      // The history file is gone from under the running program: its stored AI settings cannot be read.
      for (const suffix of ['', '-wal', '-shm']) rmSync(`${other.database}${suffix}`, { force: true });
      const LOST = '读取设置失败：历史文件已丢失，请重新启动程序以新建历史记录，请重新打开本页';

      const page = await browser.newPage({ viewport: VIEWPORT });
      const saves = [];
      page.on('request', (request) => request.url().includes('/invoke/ai_save_settings') && saves.push(request.postData()));
      await page.goto(`${bridge.base}settings?token=${bridge.token}`);
      const ai = card(page, 'AI 诊断配置');
      await ai.locator('.settings-load-failed').waitFor();
      assert.equal(await ai.getByRole('alert').textContent(), LOST);
      const save = ai.getByRole('button', { name: '保存' });
      assert.equal(await save.isDisabled(), true);
      assert.equal(await save.getAttribute('title'), '已保存的设置未能读出，保存会用默认值覆盖它们，请重新打开本页后再保存');
      // The cards the core could give save as ever.
      assert.equal(await card(page, '数据入库策略').getByRole('button', { name: '保存' }).isDisabled(), false);
      await page.waitForFunction(() => document.fonts.status === 'loaded');
      await page.evaluate(() => document.querySelector('.page-content').scrollTo(0, 0));
      await ai.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(shots, 'settings-ai-read-failed.png') });
      await ai.screenshot({ path: join(shots, 'settings-ai-read-failed-card.png') });
      assert.deepEqual(saves, []);
      // The address and key the core holds stand.
      assert.deepEqual(await invoke(bridge, 'ai_is_configured'), { ok: true });
      await page.close();
    } finally {
      await other.close();
    }
  });

  it('keeps "测试中…" while a connection test runs, though the last result was shown moments before', async () => {
    const { page } = await logInThroughPage(browser, deployment.bridge, VIEWPORT);
    await open(page);
    const ai = card(page, 'AI 诊断配置');
    await page.waitForFunction((input) => input.value !== '', await field(ai, 'API Key').elementHandle());
    chat.script(plainAnswer('ok'));
    await ai.getByRole('button', { name: '测试连接' }).click();
    await ai.getByText('连接成功').waitFor();

    let release;
    chat.script({ ...plainAnswer('ok'), hold: new Promise((resolve) => (release = resolve)) });
    await ai.getByRole('button', { name: '测试连接' }).click();
    const testing = ai.getByRole('button', { name: '测试中…' });
    await testing.waitFor();
    // Past the time the first result was shown for: the second test still runs, and the button says so.
    await page.waitForTimeout(3500);
    assert.equal(await testing.isDisabled(), true);
    assert.equal(await ai.getByRole('button', { name: '测试连接' }).count(), 0);
    release();
    await ai.getByText('连接成功').waitFor();
    await ai.getByRole('button', { name: '测试连接' }).waitFor();
    await page.close();
  });

  it('keeps a saved model across reloads, reopenings, key hand-overs and a relaunch, and asks with it', async () => {
    const MODEL = 'e2e-模型-7';
    const aiCard = (page) => card(page, 'AI 诊断配置');
    // The form once the AI settings arrived: the key the core holds fills it.
    const aiForm = async (page) => {
      await page.waitForFunction((input) => input.value !== '', await field(aiCard(page), 'API Key').elementHandle());
      return { model: await field(aiCard(page), '模型').inputValue(), key: await field(aiCard(page), 'API Key').inputValue() };
    };
    // The model of the next request to the service, as the service recorded it.
    const asked = async (page) => {
      const ai = aiCard(page);
      await ai.getByText('连接成功').waitFor({ state: 'detached' });
      const before = chat.requests.length;
      chat.script(plainAnswer('你好'));
      await ai.getByRole('button', { name: '测试连接' }).click();
      await ai.getByText('连接成功').waitFor();
      assert.equal(chat.requests.length, before + 1);
      return chat.requests.at(-1);
    };

    // The login page fetches a key and hands it over with the built-in model.
    const { page } = await logInThroughPage(browser, deployment.bridge, VIEWPORT);
    await open(page);
    assert.equal((await aiForm(page)).model, 'Qwen3-235B-A22B');
    await field(aiCard(page), '模型').fill(` ${MODEL} `);
    await aiCard(page).getByRole('button', { name: '保存' }).click();
    await aiCard(page).getByText('已保存').waitFor();
    assert.equal(await field(aiCard(page), '模型').inputValue(), MODEL);
    assert.equal((await asked(page)).body.model, MODEL);

    // A reload hands the stored key over again before the form is filled.
    await page.reload();
    await open(page);
    assert.deepEqual(await aiForm(page), { model: MODEL, key: service.issued.at(-1) });
    assert.equal((await asked(page)).body.model, MODEL);

    // Leaving the page and coming back through the side navigation.
    await page.locator('.page-back').click();
    await page.waitForURL((url) => url.pathname === '/home');
    await page.locator('nav').getByText('设置', { exact: true }).click();
    await page.locator('.settings-preset').first().waitFor();
    assert.equal((await aiForm(page)).model, MODEL);
    assert.equal((await asked(page)).body.model, MODEL);

    // The program started again over the same data: the core has lost the key, the web view kept it.
    const storage = await page.evaluate(() => ({ ...localStorage }));
    await page.close();
    await deployment.restart();
    assert.deepEqual(await invoke(deployment.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
    assert.equal((await invoke(deployment.bridge, 'ai_load_settings')).ok.apiKey, '');
    const again = await browser.newPage({ viewport: VIEWPORT });
    await again.addInitScript((items) => {
      if (sessionStorage.getItem('e2e_seeded')) return;
      for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
      sessionStorage.setItem('e2e_seeded', '1');
    }, storage);
    await open(again);
    assert.deepEqual(await aiForm(again), { model: MODEL, key: service.issued.at(-1) },
      'the form shows the key handed over at this opening and the saved model');
    assert.equal((await asked(again)).body.model, MODEL);

    // A refreshed key is handed over the same way and keeps the model.
    await again.evaluate(() => localStorage.removeItem('aiToken'));
    await aiCard(again).getByRole('button', { name: '刷新 Token' }).click();
    await aiCard(again).getByText('Token 刷新成功').waitFor();
    const fresh = service.issued.at(-1);
    assert.deepEqual({ model: await field(aiCard(again), '模型').inputValue(), key: await field(aiCard(again), 'API Key').inputValue() },
      { model: MODEL, key: fresh });
    const request = await asked(again);
    assert.deepEqual([request.body.model, request.authorization], [MODEL, `Bearer ${fresh}`]);
    await again.close();
  });

  it('keeps no key fetched for a login that ended while the service answered', async () => {
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.addInitScript((user) => localStorage.setItem('username', user), OPERATOR);
    await open(page);
    const ai = card(page, 'AI 诊断配置');
    let release;
    service.hold = new Promise((resolve) => (release = resolve));
    const asked = service.requests.length;
    const issued = service.issued.length;
    try {
      await ai.getByRole('button', { name: '刷新 Token' }).click();
      while (service.requests.length === asked) await new Promise((resolve) => setTimeout(resolve, 20));
      // Logged out, and in again a second later, while the service holds its answer.
      assert.deepEqual(await invoke(deployment.bridge, 'log_out'), { ok: null });
      await new Promise((resolve) => setTimeout(resolve, 1000));
      assert.deepEqual(await invoke(deployment.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
    } finally {
      service.hold = undefined;
      release();
    }
    await ai.getByText('Token 刷新失败').waitFor();
    assert.equal(service.issued.length, issued + 1, 'the service issued the key');
    assert.equal(await page.evaluate(() => localStorage.getItem('aiToken')), null, 'the page stored it');
    assert.equal((await invoke(deployment.bridge, 'ai_load_settings')).ok.apiKey, '', 'the core took it');
    await ai.screenshot({ path: join(shots, 'settings-key-of-an-ended-login.png') });
    await page.close();
  });
});
