// The scene choice, home, resource and optical pages in Chromium against the real core, whose outside
// services are the test's own on loopback: what the pages show, what reaches the services, their measures
// and colours at the window size, and a screenshot of each in the build folder to look at; and the optical
// page of a deployment whose service cannot be reached.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { OPERATOR, PASSWORD, buildDir, invoke, launchBrowser, measure, skipReason, startDeployment } from './harness.mjs';
import { DNS_ECHO_ANSWER, OPTICAL_AUTHORIZATION, OPTICAL_PATH, startHostServices } from './host_services.mjs';

const VIEWPORT = { width: 1440, height: 810 };
const HOSTILE = '<img src=x onerror="window.__hit=1">"\'';

const texts = (page, selector) => page.$$eval(selector, (list) => list.map((e) => e.textContent));

function osName() {
  const line = readFileSync('/etc/os-release', 'utf8').split('\n').find((l) => l.startsWith('NAME='));
  return line?.slice(5).replace(/^"|"$/g, '');
}

describe('host pages against the core', { skip: skipReason }, () => {
  let services;
  let deployment;
  let bridge;
  let browser;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    services = await startHostServices();
    deployment = await startDeployment(undefined, { settings: services.settings });
    bridge = deployment.bridge;
    browser = await launchBrowser();
    assert.deepEqual(await invoke(bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    await services?.close();
  });

  // A fresh launch on the scene page, the chosen scene entered.
  async function enter(scene = 'normal') {
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(`${bridge.base}?token=${bridge.token}`);
    await page.locator(`.scene-card[data-scene="${scene}"] .scene-button`).click();
    await page.locator('.home-banner').waitFor();
    return page;
  }

  it('scene choice', async () => {
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(`${bridge.base}?token=${bridge.token}`);
    await page.locator('.scene-card').first().waitFor();
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    const m = await measure(page, {
      page: '.scene-page',
      logo: '.scene-page > .app-logo',
      title: '.scene-heading h1',
      hint: '.scene-heading p',
      card: '.scene-card',
      icon: '.scene-card .icon-tile',
      cardTitle: '.scene-card h2',
      description: '.scene-card p',
      tag: '.scene-tag',
      primary: '.scene-button.primary',
      secondary: '.scene-button:not(.primary)',
    });
    assert.equal(m.page.background, 'rgb(243, 245, 248)');
    assert.equal(m.logo.width, 56);
    assert.deepEqual([m.title.text, m.title.fontSize, m.title.fontWeight, m.title.color],
      ['选择使用场景', '28px', '700', 'rgb(30, 41, 59)']);
    assert.deepEqual([m.hint.text, m.hint.fontSize, m.hint.color], ['请根据您的需求选择对应的诊断场景', '14px', 'rgb(148, 163, 184)']);
    assert.deepEqual([m.card.width, m.card.radius, m.card.border, m.card.background], [320, '16px', 'rgb(232, 236, 240)', 'rgb(255, 255, 255)']);
    assert.deepEqual([m.icon.width, m.icon.image], [52, 'linear-gradient(to right bottom, rgb(59, 130, 246), rgb(96, 165, 250))']);
    assert.deepEqual([m.cardTitle.fontSize, m.cardTitle.fontWeight], ['20px', '600']);
    assert.deepEqual([m.description.fontSize, m.description.color], ['13px', 'rgb(148, 163, 184)']);
    assert.deepEqual([m.tag.height, m.tag.radius, m.tag.fontSize, m.tag.background, m.tag.color],
      [26, '6px', '11px', 'rgb(239, 244, 255)', 'rgb(37, 99, 235)']);
    assert.deepEqual([m.primary.height, m.primary.background, m.primary.color], [40, 'rgb(37, 99, 235)', 'rgb(255, 255, 255)']);
    assert.equal(m.secondary.background, 'rgb(255, 255, 255)');
    assert.deepEqual(await texts(page, '.scene-card h2'), ['普通场景', '直播场景']);
    assert.deepEqual(await texts(page, '.scene-button'), ['进入普通场景', '进入直播场景']);
    assert.deepEqual(await texts(page, '.scene-tag'), ['带宽测速', '时延检测', '资源监控', '码率检测', 'DNS诊断', '信号分析']);
    await page.screenshot({ path: join(shots, 'scene.png') });

    // The whole card is the choice: the live scene brings the live card and navigation entry.
    await page.locator('.scene-card[data-scene="live"] h2').click();
    await page.locator('.home-banner').waitFor();
    assert.equal(new URL(page.url()).pathname, '/home');
    assert.equal(await page.evaluate(() => localStorage.getItem('scene')), 'live');
    assert.equal((await texts(page, '.home-module-title')).length, 8);
    assert.ok((await texts(page, '.nav-button')).includes('直播'));
    await page.close();
  });

  it('home page: device information, network status, health check', async () => {
    const page = await enter('normal');
    const siteBefore = services.siteRequests;
    await page.evaluate((site) => localStorage.setItem('latency_settings', JSON.stringify({
      sites: { normal: [{ name: '本机', url: site, category: '测试', enabled: true },
        { name: '停用', url: '127.0.0.1:9', category: '测试', enabled: false }], live: [] },
      params: { requestCount: 4, timeout: 1 },
    })), services.site);
    const values = () => texts(page, '.home-info-value');
    await page.waitForFunction(() => ![...document.querySelectorAll('.home-info-value')]
      .some((e) => e.textContent === '加载中...'), null, { timeout: 20_000 });
    const [os, cpu, memory, iface, ip, dns] = await values();
    assert.ok(os.startsWith(osName()), os);
    assert.notEqual(cpu, 'N/A');
    assert.match(memory, /GB/);
    assert.notEqual(iface, '加载中...');
    assert.equal(ip, '203.0.113.7');
    if (services.dnsEcho) {
      assert.equal(dns, DNS_ECHO_ANSWER);
      // Every value arrived, so the session keeps them and the next opening asks nothing.
      const kept = await page.evaluate(() => JSON.parse(sessionStorage.getItem('pc_info_session_cache')));
      assert.deepEqual(Object.values(kept), [os, cpu, memory, iface, ip, dns]);
    } else {
      assert.ok(dns.length > 0);
    }
    assert.deepEqual(await texts(page, '.home-module-title'),
      ['速率测试', '时延抖动', '资源监控', '光网诊断', '路由追踪', 'AI 故障分析', '生成报告']);
    assert.match(await page.locator('.home-status-text').textContent(), /^普通场景 · /);
    assert.deepEqual([await page.locator('.home-score-status').textContent(), await page.locator('.home-score-number').textContent()],
      ['等待检测', '--']);

    await page.locator('.home-check-button').click();
    await page.locator('.home-check-button', { hasText: '重新检测' }).waitFor({ timeout: 30_000 });
    assert.equal(services.siteRequests, siteBefore + 1, 'only the enabled site is probed');
    await page.waitForTimeout(700);
    const total = Number(await page.locator('.home-score-number').textContent());
    const parts = await texts(page, '.home-part-value');
    const [network, quality, resource] = parts.map((p) => Number(p.split('/')[0]));
    assert.equal(total, network + quality + resource);
    assert.deepEqual(parts.map((p) => p.split('/')[1]), ['10', '60', '30']);
    assert.deepEqual(await texts(page, '.home-part-label'), ['连接得分', '网络质量得分', '系统负载得分']);
    const label = await page.locator('.home-score-status').textContent();
    assert.equal(label, total >= 90 ? '优秀' : total >= 70 ? '良好' : total >= 50 ? '一般' : '较差');
    const stored = await page.evaluate(() => JSON.parse(sessionStorage.getItem('health_check_cache')));
    assert.equal(stored.totalScore, total);

    await page.waitForFunction(() => document.fonts.status === 'loaded');
    const m = await measure(page, {
      nav: '.side-nav',
      banner: '.home-banner',
      number: '.home-score-number',
      button: '.home-check-button',
      device: '.home-device',
      infoLabel: '.home-info-label',
      infoValue: '.home-info-value',
      card: '.home-module',
      icon: '.home-module .icon-tile',
      title: '.home-module-title',
      description: '.home-module-description',
      status: '.home-status',
      statusText: '.home-status-text',
      active: '.nav-button.active',
    });
    assert.equal(m.nav.width, 68);
    assert.deepEqual([m.banner.x, m.banner.y, m.banner.height, m.banner.radius], [68 + 16, 16, 210, '20px']);
    assert.equal(m.banner.image,
      // Chromium leaves out the stops where even spacing puts them anyway (0, 40 and 100 %).
      'linear-gradient(120deg, rgb(20, 67, 176), rgb(43, 109, 229), rgb(91, 163, 245) 80%, rgb(141, 196, 250))');
    assert.deepEqual([m.number.fontSize, m.number.fontWeight], ['56px', '800']);
    assert.deepEqual([m.button.height, m.button.background, m.button.color], [40, 'rgb(255, 255, 255)', 'rgb(37, 99, 235)']);
    assert.equal(m.device.width, 440);
    assert.deepEqual([m.infoLabel.fontSize, m.infoValue.fontSize], ['11px', '13px']);
    assert.deepEqual([m.card.radius, m.card.background, m.icon.width, m.title.fontSize, m.title.fontWeight],
      ['16px', 'rgb(255, 255, 255)', 52, '15px', '600']);
    assert.deepEqual([m.description.fontSize, m.description.color], ['11px', 'rgb(148, 163, 184)']);
    assert.deepEqual([m.status.height, m.status.y + m.status.height], [32, 810 - 16]);
    assert.deepEqual([m.statusText.fontSize, m.statusText.color], ['11px', 'rgb(148, 163, 184)']);
    assert.equal(m.active.text, '首页');
    // Four columns 16 px apart fill the width.
    const cards = await page.$$eval('.home-module', (list) => list.map((e) => e.getBoundingClientRect().x));
    assert.equal(new Set(cards).size, 4);
    await page.screenshot({ path: join(shots, 'home.png') });
    await page.close();
  });

  it('home page: with no site to check anywhere, the check fails naming the setting', async () => {
    // A deployment of its own that names neither a health-check site nor any latency site's host.
    const bare = await startDeployment();
    try {
      assert.deepEqual(await invoke(bare.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
      const page = await browser.newPage({ viewport: VIEWPORT });
      await page.goto(`${bare.bridge.base}?token=${bare.bridge.token}`);
      await page.locator('.scene-card[data-scene="normal"] .scene-button').click();
      await page.locator('.home-check-button').click();
      const failure = page.locator('.home-score-error');
      await failure.waitFor({ timeout: 20_000 });
      const text = '没有可检测的站点：请在时延检测设置中启用站点，或在 pathlyra.json 中设置 healthCheckSite';
      assert.deepEqual([await failure.textContent(), await failure.getAttribute('title')], [text, text]);
      assert.equal(await page.locator('.home-score-status').textContent(), '检测失败');
      assert.equal(await page.locator('.home-score-number').count(), 0);
      assert.equal(await page.locator('.home-check-button').textContent(), '重新检测');
      assert.equal(await page.evaluate(() => sessionStorage.getItem('health_check_cache')), null);
      await page.waitForFunction(() => document.fonts.status === 'loaded');
      await page.locator('.home-banner').screenshot({ path: join(shots, 'home-check-failed.png') });
      await page.close();
    } finally {
      await bare.close();
    }
  });

  it('home page: a slow network answer is never asked again before it arrives', async () => {
    const page = await enter('normal');
    let asked = 0;
    await page.route('**/invoke/get_active_network_info', async (route) => {
      asked += 1;
      await new Promise((resolve) => setTimeout(resolve, 8000));
      await route.continue().catch(() => {});
    });
    await page.waitForTimeout(9500);
    assert.ok(asked >= 1 && asked <= 2, `asked ${asked} times in 9.5 s with 8 s answers`);
    await page.close();
  });

  // Idle stretches at 0 beside bursts, written into the history: the smoothed lines of both charts stay
  // on or above their zero line (y 144 of the 170-high canvas), control points and all.
  it('resource page: a trend of bursts between idle stretches never dips below the zero line', async () => {
    const start = Date.now() - 20 * 60_000;
    const cpu = [0, 0, 0, 60, 2, 0, 0, 0, 45, 1, 0, 0, 80, 0];
    const rx = [0, 0, 2_000_000, 0, 0, 0, 0, 1_500_000, 10, 0, 0, 0, 3_000_000, 0];
    const rows = cpu.map((v, i) => `('seeded', ${start + i * 5000}, ${v}, 2048, 8192, 100, 400, ${rx[i]}, 0, NULL)`);
    execFileSync('sqlite3', [deployment.database,
      `INSERT INTO collection_runs(id, module, scene, trigger, status, started_at_ms, ended_at_ms) VALUES ('seeded', 'resource', 'normal', 'user_start', 'completed', ${start}, ${start + 70_000});`
      + `INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps, disk_active_pct) VALUES ${rows.join(', ')};`]);
    const page = await enter('normal');
    await page.locator('.nav-button', { hasText: '资源' }).click();
    // Every y of a chart's lines, points and control points alike (they alternate with the x's).
    const checkAboveZeroLine = async (metric) => {
      const paths = await page.$$eval(`.resource-chart[data-metric="${metric}"] path.chart-line`, (lines) => lines.map((l) => l.getAttribute('d')));
      assert.ok(paths.length > 0, metric);
      for (const d of paths) {
        const ys = d.match(/-?\d+(\.\d+)?/g).map(Number).filter((_, i) => i % 2 === 1);
        assert.ok(Math.max(...ys) <= 144, `${metric}: ${d}`);
      }
    };
    await page.locator('.resource-chart[data-metric="cpu"] path.chart-line').waitFor();
    await checkAboveZeroLine('cpu');
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    await page.locator('.resource-chart-card').screenshot({ path: join(shots, 'resource-bursts.png') });
    await page.locator('.resource-tile', { hasText: '网络' }).click();
    await page.locator('.resource-chart[data-metric="net"] path.chart-line').first().waitFor();
    await checkAboveZeroLine('net');
    await page.locator('.resource-chart-card').screenshot({ path: join(shots, 'resource-bursts-network.png') });
    await page.close();
    execFileSync('sqlite3', [deployment.database,
      "DELETE FROM resource_samples WHERE run_id = 'seeded'; DELETE FROM collection_runs WHERE id = 'seeded';"]);
  });

  it('resource page: monitoring, tiles, trend and process tables', async () => {
    const page = await enter('normal');
    await page.evaluate(() => localStorage.setItem('resource_settings', JSON.stringify({ refreshInterval: 1, cpuTopCount: 4, memoryTopCount: 3 })));
    await page.locator('.nav-button', { hasText: '资源' }).click();
    await page.locator('.resource-tile').first().waitFor();
    assert.deepEqual(await texts(page, '.resource-tile-value'), ['--', '--', '--', '--', '↓ --↑ --']);
    await page.locator('.page-action', { hasText: '开始监控' }).click();
    await page.locator('.page-action.stop', { hasText: '停止监控' }).waitFor();
    // Two polls give the trend its first line.
    await page.locator('.resource-chart[data-metric="cpu"] path.chart-line').waitFor({ timeout: 15_000 });
    const tiles = await texts(page, '.resource-tile-value');
    assert.match(tiles[0], /^\d+\.\d%$/);
    assert.match(tiles[2], /^\d+\.\d%$/);
    assert.match(tiles[4], /^↓ .+\/s↑ .+\/s$/);
    assert.equal(await page.locator('.resource-card-head h3').first().textContent(), '系统资源趋势 · CPU');
    const heads = await texts(page, '.resource-table h3');
    assert.deepEqual(heads, ['CPU TOP', '内存 TOP']);
    const counts = await texts(page, '.resource-count');
    assert.ok(Number(counts[0].split(' ')[0]) <= 4 && Number(counts[1].split(' ')[0]) <= 3, counts.join());
    assert.deepEqual(await texts(page, '.resource-table th'), ['进程名称', 'CPU 占用', '进程名称', '内存占用']);
    assert.match((await texts(page, '.resource-table:last-child tbody td:last-child'))[0], /^\d+ MB$/);
    const cached = await page.evaluate(() => JSON.parse(localStorage.getItem('pathlyra_result_cache:resource:normal')));
    assert.equal(typeof cached.data.snapshot.cpu_overall_pct, 'number');

    await page.waitForFunction(() => document.fonts.status === 'loaded');
    const m = await measure(page, {
      head: '.page-head-icon',
      title: '.page-head-text h2',
      subtitle: '.page-head-text p',
      stop: '.page-action.stop',
      active: '.resource-tile.active',
      line: '.resource-chart path.chart-line',
    });
    assert.deepEqual([m.head.width, m.head.image], [44, 'linear-gradient(to right bottom, rgb(139, 92, 246), rgb(167, 139, 250))']);
    assert.deepEqual([m.title.text, m.subtitle.text], ['资源监控', '实时监控 CPU、内存、磁盘与网络吞吐']);
    assert.equal(m.stop.background, 'rgb(239, 68, 68)');
    assert.equal(await page.locator('.resource-tile.active').evaluate((e) => getComputedStyle(e).boxShadow),
      'rgb(139, 92, 246) 0px 0px 0px 2px');
    assert.equal(await page.locator('.resource-chart path.chart-line').getAttribute('stroke'), '#8B5CF6');
    await page.screenshot({ path: join(shots, 'resource.png') });

    await page.locator('.resource-tile', { hasText: '内存' }).click();
    assert.equal(await page.locator('.resource-card-head h3').first().textContent(), '系统资源趋势 · 内存');
    await page.locator('.resource-tile', { hasText: '网络' }).click();
    assert.equal(await page.locator('.resource-card-head h3').first().textContent(), '网络吞吐趋势');
    assert.deepEqual(await texts(page, '.chart-legend span'), ['下载', '上传']);
    await page.screenshot({ path: join(shots, 'resource-network.png') });

    // Left with the background option, the monitor goes on and the page comes back monitoring.
    await page.locator('.nav-button', { hasText: '首页' }).click();
    await page.locator('.home-banner').waitFor();
    const stamp = await page.evaluate(() => JSON.parse(localStorage.getItem('pathlyra_result_cache:resource:normal')).savedAt);
    await page.waitForTimeout(2500);
    const later = await page.evaluate(() => JSON.parse(localStorage.getItem('pathlyra_result_cache:resource:normal')).savedAt);
    assert.ok(later > stamp, 'the snapshot cache goes on filling');
    await page.locator('.nav-button', { hasText: '资源' }).click();
    await page.locator('.page-action.stop').click();
    await page.locator('.page-action', { hasText: '开始监控' }).waitFor();
    const since = Date.now() - 3_600_000;
    const chart = await invoke(bridge, 'get_resource_chart_data', { sinceMs: since });
    assert.ok(Array.isArray(chart.ok) && chart.ok.length >= 1, JSON.stringify(chart).slice(0, 200));
    await page.close();
  });

  const RECORD = {
    terminalStatus: '正常', accessResources: '异常', attenuationStatus: '预警', serviceCompatibility: '7',
    rxpower: '-18.52', txpower: '2.31', upattn: '20.1', dnattn: 'NULL', prxpower: '-20.3', ptxpower: '4.1',
    accNbr: HOSTILE, ywAccount: '0755-1234', srcProd: '千兆宽带', prodStatusCd: '在用', uprate: '100', downrate: '1000',
    createDate: '2020-01-01', code2: '动态', equipmentType: 'HG8145', oltDevIp: '10.1.1.1', upFlowRate: '', gzcs: 0,
  };

  it('optical page: detected address, query, result and report', async () => {
    services.publicIp = '203.0.113.7';
    services.optical = { status: 200, body: { code: 200, msg: 'ok', data: RECORD } };
    const asked = services.opticalRequests.length;
    const page = await enter('normal');
    await page.locator('.nav-button', { hasText: '光网' }).click();
    await page.locator('.optical-address-value', { hasText: '203.0.113.7' }).waitFor({ timeout: 15_000 });
    assert.equal(await page.locator('.optical-manual').count(), 0);
    assert.equal(await page.locator('.optical-empty').textContent(), '点击“开始诊断”后，将拉取用户光口及宽带质态信息。');
    await page.locator('.page-action', { hasText: '开始诊断' }).click();
    await page.locator('.optical-status').first().waitFor({ timeout: 40_000 });

    const requests = services.opticalRequests.slice(asked);
    assert.equal(requests.length, 1);
    assert.deepEqual([requests[0].path, JSON.parse(requests[0].body), requests[0].authorization],
      [OPTICAL_PATH, { publicIp: '203.0.113.7', port: '' }, OPTICAL_AUTHORIZATION]);

    assert.deepEqual(await texts(page, '.optical-status-label'), ['终端状态', '接入资源', '光衰状态', '套餐匹配']);
    assert.deepEqual(await texts(page, '.optical-status-value'), ['正常', '异常', '预警', '7']);
    assert.deepEqual(await page.$$eval('.optical-status-value', (list) => list.map((e) => [getComputedStyle(e).color, !!e.querySelector('svg')])),
      [['rgb(22, 163, 74)', true], ['rgb(220, 38, 38)', true], ['rgb(234, 88, 12)', true], ['rgb(148, 163, 184)', false]]);
    assert.deepEqual(await texts(page, '.optical-value'), ['-18.52', '2.31', '20.1', '-']);
    assert.deepEqual(await texts(page, '.optical-section h3'),
      ['账号与套餐', '终端设备', '光口参数', '网络拓扑', '带宽利用率', '流量与在线', '故障记录']);
    const rows = Object.fromEntries(await page.$$eval('.optical-row', (list) => list.map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent])));
    assert.equal(rows['上网账号'], HOSTILE);
    assert.equal(rows['下行速率'], '1000 Mbps');
    assert.equal(rows['上行流速'], '-');
    assert.equal(rows['故障次数'], '0');
    assert.equal(await page.evaluate(() => window.__hit), undefined);
    assert.equal(await page.locator('.optical-section img').count(), 0);

    const history = await page.evaluate(() => JSON.parse(localStorage.getItem('ai_report_history')));
    assert.equal(history[0].type, '光网诊断');
    assert.equal(history[0].summary, '公网 203.0.113.7 · 下行 1000 Mbps · 上行 100 Mbps · 光衰评估 预警');
    assert.match(history[0].name, /^光网诊断 \d\d\/\d\d \d\d:\d\d$/);
    const documentHtml = await page.evaluate((id) => localStorage.getItem(`report_html_${id}`), history[0].id);
    assert.ok(documentHtml.includes('&lt;img src=x'), 'the report escapes the service values');
    assert.ok(!documentHtml.includes('<img src=x'));
    const report = await browser.newPage({ viewport: VIEWPORT });
    await report.setContent(documentHtml);
    assert.equal(await report.locator('.access-item code').textContent(), '203.0.113.7');
    assert.equal(await report.locator('img').count(), 0);
    await report.screenshot({ path: join(shots, 'optical-report.png') });
    await report.close();

    await page.waitForFunction(() => document.fonts.status === 'loaded');
    const m = await measure(page, { icon: '.page-head-icon', title: '.page-head-text h2', crumb: '.page-title', status: '.optical-status' });
    assert.deepEqual([m.icon.width, m.icon.image], [44, 'linear-gradient(to right bottom, rgb(249, 115, 22), rgb(251, 146, 60))']);
    assert.deepEqual([m.title.text, m.crumb.text], ['光口诊断', '光网诊断']);
    assert.equal(m.status.border, 'rgba(22, 163, 74, 0.2)');
    await page.screenshot({ path: join(shots, 'optical.png') });
    await page.locator('.optical-section').last().scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, 'optical-sections.png') });
    await page.close();
  });

  it('optical page: a captive portal answer is no address; the typed one is sent', async () => {
    services.publicIp = '<html><body>portal login</body></html>';
    services.optical = { status: 200, body: { code: 500, msg: '账号不存在', data: null } };
    const asked = services.opticalRequests.length;
    const page = await enter('normal');
    const reports = await page.evaluate(() => localStorage.getItem('ai_report_history'));
    await page.locator('.nav-button', { hasText: '光网' }).click();
    await page.locator('.optical-failed', { hasText: '探测失败' }).waitFor({ timeout: 15_000 });
    assert.equal(await page.locator('.optical-manual strong').textContent(), '出口地址探测失败');
    await page.locator('.page-action').click();
    assert.equal(await page.locator('.optical-error').textContent(), '请先探测或手动填写私网 IP');
    assert.equal(services.opticalRequests.length, asked);
    // A typed address goes to the service as typed, trimmed: what it makes of it is its own matter.
    await page.fill('input[name="manualIp"]', ' 2001:db8::2 ');
    await page.locator('.page-action').click();
    await page.locator('.optical-error', { hasText: '光口质态接口返回失败：账号不存在' }).waitFor({ timeout: 40_000 });
    assert.deepEqual(JSON.parse(services.opticalRequests[asked].body), { publicIp: '2001:db8::2', port: '' });
    await page.fill('input[name="manualIp"]', '  198.51.100.2 ');
    await page.fill('input[name="manualPort"]', ' 8080 ');
    await page.locator('.page-action').click();
    await page.locator('.optical-error', { hasText: '光口质态接口返回失败：账号不存在' }).waitFor({ timeout: 40_000 });
    for (const deadline = Date.now() + 60_000; services.opticalRequests.length < asked + 2 && Date.now() < deadline;)
      await new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepEqual(JSON.parse(services.opticalRequests[asked + 1].body), { publicIp: '198.51.100.2', port: '8080' });
    assert.equal(await page.evaluate(() => localStorage.getItem('ai_report_history')), reports);
    await page.screenshot({ path: join(shots, 'optical-manual.png') });
    await page.close();
  });

  it('optical page: a gateway page answered in the service\'s place is shown with its status and body', async () => {
    services.publicIp = '203.0.113.9';
    services.optical = {
      status: 502,
      contentType: 'text/html',
      body: '<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center>'
        + '<hr><center>nginx/1.22.1</center></body></html>',
    };
    const page = await enter('normal');
    await page.locator('.nav-button', { hasText: '光网' }).click();
    await page.locator('.optical-address-value', { hasText: '203.0.113.9' }).waitFor({ timeout: 15_000 });
    await page.locator('.page-action', { hasText: '开始诊断' }).click();
    const error = page.locator('.optical-error', { hasText: '光口质态接口返回 HTTP 502' });
    await error.waitFor({ timeout: 40_000 });
    assert.equal(await error.textContent(), `光口质态接口返回 HTTP 502 Bad Gateway：${services.optical.body}`);
    await page.screenshot({ path: join(shots, 'optical-gateway-page.png') });
    await page.close();
  });
});

// A deployment whose optical-quality server is a loopback address nothing listens on: the query's failure
// reads in the staff's words, not the HTTP client's.
describe('optical page when its service cannot be reached', { skip: skipReason }, () => {
  let services;
  let deployment;
  let browser;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    services = await startHostServices();
    deployment = await startDeployment(undefined, { settings: { ...services.settings, opticalServer: '127.254.0.9' } });
    browser = await launchBrowser();
    assert.deepEqual(await invoke(deployment.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    await services?.close();
  });

  it('tells a refused connection in Chinese', async () => {
    const { bridge } = deployment;
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(`${bridge.base}?token=${bridge.token}`);
    await page.locator('.scene-card[data-scene="normal"] .scene-button').click();
    await page.locator('.home-banner').waitFor();
    await page.locator('.nav-button', { hasText: '光网' }).click();
    await page.locator('.optical-address-value', { hasText: '203.0.113.7' }).waitFor({ timeout: 15_000 });
    await page.locator('.page-action').click();
    const error = page.locator('.optical-error');
    await error.waitFor({ timeout: 40_000 });
    assert.equal(await error.textContent(),
      '光口质态接口请求失败：无法连接到服务器（连接被拒绝或不可达），请确认服务器地址、端口和网络连通');
    assert.equal(services.opticalRequests.length, 0);
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    await page.screenshot({ path: join(shots, 'optical-unreachable.png') });
    await page.close();
  });
});
