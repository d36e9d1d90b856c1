// The trace page's precise mode against the real core, its capture helper and a two-path network of
// namespaces (tests/net/netns_diamond.sh) with one lossy router: provisional paths while the run goes, then
// the evaluated paths, the anomaly, the topology graph and the filed report. The core and the browser run
// inside the client namespace, where the bridge's loopback address is. A deployment without the capture
// helper shows what is missing and offers no start.
import { mkdirSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { buildDir, launchBrowser, launchBrowserInNamespace, measure, openLoggedInPage, skipReason,
  startDeployment } from './harness.mjs';

const VIEWPORT = { width: 1440, height: 810 };
const NAME = `pe${process.pid % 10000}`;
const CLIENT = `${NAME}-c`;
const SERVER = '10.82.9.1';
const DIAMOND = new URL('../net/netns_diamond.sh', import.meta.url).pathname;

function makeDiamond() {
  const made = spawnSync(DIAMOND, ['create', NAME], { encoding: 'utf8' });
  if (made.status !== 0) return `namespaces cannot be made here: ${made.stderr.trim()}`;
  // rb answers only the first probe of each flow that expires there (flows are told apart by the source
  // port quoted in the time-exceeded reply): two of three lost, the hop to flag on every path through rb.
  const lossy = spawnSync('ip', ['netns', 'exec', `${NAME}-rb`, 'nft', '-f', '-'], { encoding: 'utf8', input: `
table ip pathlyra_loss {
  set flows {
    type inet_service
    flags dynamic,timeout
    timeout 1h
  }
  chain out {
    type filter hook output priority 0; policy accept;
    icmp type time-exceeded update @flows { @th,224,16 limit rate over 1/hour burst 1 packets } drop
  }
}
` });
  if (lossy.status !== 0) return `nft failed: ${lossy.stderr.trim()}`;
  // r1's hash of the random source ports sends all eight flows one way once in 128 runs: it alternates them
  // over ra and rb instead, each flow kept on its way by its connection's mark (set by its first probe that
  // goes past r1), so that four flows take each path.
  const r1 = `${NAME}-r1`;
  const split = spawnSync('ip', ['netns', 'exec', r1, 'nft', '-f', '-'], { encoding: 'utf8', input: `
table ip pathlyra_split {
  chain pre {
    type filter hook prerouting priority mangle; policy accept;
    meta l4proto udp ip daddr ${SERVER} ip ttl > 1 ct mark 0 ct mark set numgen inc mod 2 offset 1
    meta l4proto udp ip daddr ${SERVER} meta mark set ct mark
  }
}
` });
  if (split.status !== 0) return `nft failed: ${split.stderr.trim()}`;
  for (const [mark, via] of [[1, '10.82.2.2'], [2, '10.82.3.2']]) {
    for (const args of [['rule', 'add', 'fwmark', `${mark}`, 'table', `${100 + mark}`],
      ['route', 'add', `${SERVER}/32`, 'via', via, 'table', `${100 + mark}`]]) {
      const routed = spawnSync('ip', ['-n', r1, ...args], { encoding: 'utf8' });
      if (routed.status !== 0) return `ip ${args.join(' ')} failed: ${routed.stderr.trim()}`;
    }
  }
  return false;
}

async function openTracePage(browser, deployment) {
  const opened = await openLoggedInPage(browser, deployment.bridge, 'trace', VIEWPORT);
  await opened.page.locator('.trace-heading h1').waitFor();
  await opened.page.getByRole('button', { name: '精准' }).click();
  return opened;
}

const cardTexts = (page) => page.$$eval('.probe-card', (cards) => cards.map((c) => [
  c.querySelector('.probe-card-head').textContent, c.querySelector('.probe-card-value').textContent]));

// Every flow's hops as its tab lists them (hop, address, delay, loss; the first tab is left selected), to tell
// what a count was drawn from and how late its answers came.
async function heardFlows(page) {
  const tabs = page.locator('.probe-tabs [role=tab]');
  const flows = [];
  for (let i = 0; i < await tabs.count(); i++) {
    await tabs.nth(i).click();
    flows.push(await page.$$eval('.probe-table tbody tr', (rows) => rows.map((row) =>
      [...row.querySelectorAll('td')].filter((td, column) => [0, 1, 3, 4].includes(column))
        .map((td) => td.textContent).join(' ')).join(', ')));
  }
  await tabs.first().click();
  return { flows, text: flows.map((flow, i) => `flow ${i + 1}: ${flow}`).join('\n') };
}

// The ICMP errors the routers and the server have sent so far, and held back by their limit toward one host
// (a count older kernels do not keep), to tell answers never sent from answers not heard.
function icmpCounts() {
  return Object.fromEntries(['r1', 'ra', 'rb', 's'].map((node) => {
    const snmp = spawnSync('ip', ['netns', 'exec', `${NAME}-${node}`, 'cat', '/proc/net/snmp'], { encoding: 'utf8' });
    const [names = [], values = []] = snmp.stdout.split('\n').filter((line) => line.startsWith('Icmp:'))
      .map((line) => line.trim().split(/\s+/));
    const count = (name) => Number(values[names.indexOf(name)]);
    return [node, [count('OutTimeExcds'), count('OutDestUnreachs'), count('OutRateLimitHost')]];
  }));
}

const icmpSince = (before) => Object.entries(icmpCounts()).map(([node, now]) => {
  const [exceeded, unreachable, held] = now.map((n, i) => n - before[node][i]);
  return `${node}: ${exceeded} time exceeded, ${unreachable} unreachable, ${held} held back`;
}).join('; ');

describe('trace page, precise mode across two paths', { skip: skipReason }, () => {
  let deployment;
  let browser;
  let why;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    why = makeDiamond();
    if (why) return;
    mkdirSync(shots, { recursive: true });
    // No helper setting: the core finds the capture helper beside the built program, as it is installed.
    deployment = await startDeployment(undefined, { prefix: ['ip', 'netns', 'exec', CLIENT] });
    browser = await launchBrowserInNamespace(CLIENT);
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    spawnSync(DIAMOND, ['teardown', NAME]);
  });

  it('refuses a port out of range before anything is sent', async (t) => {
    if (why) return t.skip(why);
    const { page, errors } = await openTracePage(browser, deployment);
    assert.equal(await page.inputValue('#probe-port'), '63879');
    await page.fill('#probe-port', '');
    await page.locator('#probe-port').pressSequentially('6x5-536');
    assert.equal(await page.inputValue('#probe-port'), '65536');
    await page.getByRole('button', { name: '开始探测' }).click();
    assert.equal(await page.locator('.probe-error').textContent(), '目标端口必须是 1-65535 之间的整数。');
    assert.equal(await page.locator('.trace-pill').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows provisional paths, then two evaluated paths with the lossy hop flagged, and files a report',
    async (t) => {
      if (why) return t.skip(why);
      const { page, errors } = await openTracePage(browser, deployment);
      assert.equal(await page.locator('.probe-hint').textContent(), '暂无路径，开始探测后将以 Tab 形式列出每条路径');
      assert.equal(await page.locator('.probe-graph-empty p').textContent(), '暂无路径数据，开始探测后此处将显示拓扑');
      assert.deepEqual((await cardTexts(page)).map(([, v]) => v), ['--条', '--条', '--条', '--/ 100']);
      assert.equal(await page.locator('.trace-limit').textContent(), '最大 30 跳 · 8 条路径');

      await page.fill('#probe-target', SERVER);
      await page.fill('#probe-port', '33434');
      await page.getByRole('button', { name: '开始探测' }).click();
      // While the run goes: the target path count, provisional tabs, no stable count or score yet.
      await page.locator('.probe-status.probing').first().waitFor({ timeout: 10_000 });
      assert.equal(await page.locator('.trace-pill').textContent(), '探测中');
      assert.equal(await page.getByRole('button', { name: '快速' }).isDisabled(), true);
      const running = await cardTexts(page);
      assert.deepEqual([running[0][1], running[2][1], running[3][1]], ['8条', '--条', '--/ 100']);
      assert.equal(await page.locator('.probe-tabs [role=tab]').first().locator('.probe-score-badge').textContent(),
        'Q --');
      await page.screenshot({ path: join(shots, 'probe-running.png') });

      await page.locator('.probe-status.stable, .probe-status.unstable').first().waitFor({ timeout: 60_000 });
      await page.getByRole('button', { name: '开始探测' }).waitFor();
      const cards = await cardTexts(page);
      assert.deepEqual(cards.map(([label]) => label), ['探测路径数', '唯一路径数', '稳定路径数', '最高质量分']);
      const { text: heard } = await heardFlows(page);
      assert.deepEqual([cards[0][1], cards[1][1]], ['8条', '2条'], heard);
      assert.equal(await page.locator('.probe-tabs [role=tab]').count(), 8);
      // Four routers in three columns, five links: r1, then ra and rb, then the server.
      assert.equal(await page.locator('.probe-graph-count').textContent(), '· 4 个节点 · 5 条链路');
      assert.deepEqual(await page.$$eval('.probe-node text:nth-of-type(2)', (t) => t.map((e) => e.textContent).sort()),
        ['10.82.1.2', '10.82.2.2', '10.82.3.2', SERVER]);
      const flagged = await page.$$eval('.probe-node', (nodes) => nodes
        .filter((n) => n.querySelector('circle').getAttribute('stroke') === '#DC2626')
        .map((n) => n.querySelector('text:nth-of-type(2)').textContent));
      assert.deepEqual(flagged, ['10.82.3.2']);
      // Fitted: the graph (530 x 204 units for three hop columns of at most two rows) widened to the box.
      const { box } = await measure(page, { box: '.probe-graph-box' });
      const fitted = Math.max(530, 204 * (box.width / box.height));
      const zoom = (viewWidth) => `${Math.round((530 / viewWidth) * 100)}%`;
      assert.equal(await page.locator('.probe-zoom').textContent(), zoom(fitted));
      await page.getByRole('button', { name: '放大' }).click();
      assert.equal(await page.locator('.probe-zoom').textContent(), zoom(fitted * 0.8));
      await page.getByRole('button', { name: '自适应' }).click();
      assert.equal(await page.locator('.probe-zoom').textContent(), zoom(fitted));
      // The wheel zooms about the pointer without scrolling the page; a drag pans the view.
      await page.locator('.probe-graph-card').scrollIntoViewIfNeeded();
      const graphBox = await page.locator('.probe-graph-box').boundingBox();
      const scrolled = await page.evaluate(() => document.querySelector('.page-content').scrollTop);
      await page.mouse.move(graphBox.x + graphBox.width / 2, graphBox.y + graphBox.height / 2);
      await page.mouse.wheel(0, -100);
      await page.waitForFunction((label) => document.querySelector('.probe-zoom').textContent === label,
        zoom(fitted * 0.85));
      assert.equal(await page.evaluate(() => document.querySelector('.page-content').scrollTop),
        scrolled);
      const viewBox = () => page.$eval('.probe-graph-box svg', (svg) => svg.getAttribute('viewBox').split(' ').map(Number));
      const [x0, y0, w0] = await viewBox();
      await page.mouse.down();
      await page.mouse.move(graphBox.x + graphBox.width / 2 - 100, graphBox.y + graphBox.height / 2, { steps: 4 });
      await page.mouse.up();
      const [x1, y1] = await viewBox();
      // 100 screen pixels to the left move the view right by as many view units.
      assert.ok(Math.abs(x1 - x0 - (100 * w0) / graphBox.width) < 1, `the drag moved the view from ${x0} to ${x1}`);
      assert.equal(y1, y0);
      await page.getByRole('button', { name: '自适应' }).click();

      // The first tab through rb shows its anomaly row in red with the reason.
      const tabs = page.locator('.probe-tabs [role=tab]');
      for (let i = 0; i < 8; i++) {
        await tabs.nth(i).click();
        if (await page.locator('.probe-table tr.anomaly').count()) break;
      }
      const anomaly = await page.$$eval('.probe-table tr.anomaly td', (tds) => tds.map((td) => td.textContent));
      assert.deepEqual([anomaly[0], anomaly[1], anomaly[4]], ['2', '10.82.3.2', '66.7%']);
      assert.notEqual(anomaly[5], '—');
      const look = await measure(page, { row: '.probe-table tbody tr', anomaly: '.probe-table tr.anomaly',
        box: '.probe-graph-box' });
      assert.equal(look.row.height, 40);
      assert.equal(look.anomaly.background, 'rgb(254, 242, 242)');
      assert.equal(Math.round(look.box.height), Math.round(Math.min(720, Math.max(320, 0.58 * 810))));
      await page.waitForFunction(() => [...document.querySelectorAll('.probe-table .trace-region')]
        .every((td) => td.textContent !== '查询中…'), null, { timeout: 10_000 });
      await page.screenshot({ path: join(shots, 'probe-view.png') });
      await page.locator('.probe-graph-card').screenshot({ path: join(shots, 'probe-graph.png') });

      const report = await page.evaluate(() => {
        const list = JSON.parse(localStorage.getItem('ai_report_history'));
        return { entry: list[0], html: localStorage.getItem(`report_html_${list[0].id}`) };
      });
      assert.equal(report.entry.type, '精准探测');
      assert.match(report.entry.summary, new RegExp(`^目标 ${SERVER.replaceAll('.', '\\.')}，8 条路径，\\d 条稳定$`));
      const doc = await browser.newPage({ viewport: VIEWPORT });
      await doc.setContent(report.html);
      await doc.waitForFunction(() => document.fonts.status === 'loaded');
      assert.equal(await doc.locator('h1').textContent(), '多路径精准探测报告');
      assert.match(await doc.locator('.report-meta').textContent(), new RegExp(`\\s+·\\s+目标：${SERVER.replaceAll('.', '\\.')}\\s+·\\s+目标端口：33434$`));
      assert.match(await doc.locator('.alert-title').textContent(), /^⚠ 异常节点 \(\d+ 个\)$/);
      assert.equal(await doc.locator('.topo-line').count(), 8);
      await doc.screenshot({ path: join(shots, 'probe-report.png'), fullPage: true });
      await doc.close();
      assert.deepEqual(errors, []);
      await page.close();
    });

  it('counts and draws the two real paths when the routers limit their answers', async (t) => {
    if (why) return t.skip(why);
    // A router's limit is one budget per host it answers, spent on every error it sends there. The client
    // probes from an address of its own that no router has answered yet, so each budget starts full, as
    // toward a host that has been quiet a while; and only the lab is routed, so the browser's lookups of
    // outside names (its resolver lies outside) fail at home rather than make r1 answer each with a net
    // unreachable from the budget its answers to the probes need.
    for (const args of [['addr', 'add', '10.82.1.3/24', 'dev', 'tor1'], ['route', 'del', 'default'],
      ['route', 'add', '10.82.0.0/16', 'via', '10.82.1.2', 'src', '10.82.1.3']]) {
      const routed = spawnSync('ip', ['-n', CLIENT, ...args], { encoding: 'utf8' });
      assert.equal(routed.status, 0, `ip ${args.join(' ')}: ${routed.stderr}`);
    }
    // The kernel's defaults: about 6 answers toward one host at once, then 1 a second.
    for (const node of ['r1', 'ra', 'rb', 's']) {
      const limited = spawnSync('ip', ['netns', 'exec', `${NAME}-${node}`, 'sysctl', '-qw',
        'net.ipv4.icmp_ratelimit=1000', 'net.ipv4.icmp_msgs_per_sec=1000', 'net.ipv4.icmp_msgs_burst=50'],
      { encoding: 'utf8' });
      assert.equal(limited.status, 0, limited.stderr);
    }
    const sentBefore = icmpCounts();
    const { page, errors } = await openTracePage(browser, deployment);
    await page.fill('#probe-target', SERVER);
    await page.fill('#probe-port', '33434');
    await page.getByRole('button', { name: '开始探测' }).click();
    await page.locator('.probe-status.probing').first().waitFor({ timeout: 10_000 });
    await page.locator('.probe-status.stable, .probe-status.unstable').first().waitFor({ timeout: 120_000 });
    await page.getByRole('button', { name: '开始探测' }).waitFor();
    const cards = await cardTexts(page);
    const { flows, text: flowText } = await heardFlows(page);
    const heard = `${flowText}\n${icmpSince(sentBefore)}`;
    assert.deepEqual([cards[0][1], cards[1][1]], ['8条', '2条'], heard);
    // The flows that missed answers are drawn along the paths they fit: no node of their own where they met
    // the destination late, and no link past the middle routers that tell the two paths apart.
    // (One path's flows may all have lost their answers from the server at hop 3: it then ends at its
    // middle router.)
    const ips = await page.$$eval('.probe-node text:nth-of-type(2)', (t) => t.map((e) => e.textContent));
    assert.deepEqual([...new Set(ips)].sort(), ['10.82.1.2', '10.82.2.2', '10.82.3.2', SERVER], heard);
    assert.ok(ips.length <= 5, `${ips.join(' ')}\n${heard}`);
    const links = await page.$eval('.probe-graph-box svg', (svg) => {
      // By column: ra and rb share one, named after ra.
      const named = new Map([[svg.querySelector('.probe-node-source circle').getAttribute('cx'), 'source']]);
      for (const node of svg.querySelectorAll('.probe-node')) {
        const ip = node.querySelector('text:nth-of-type(2)').textContent;
        named.set(node.querySelector('circle').getAttribute('cx'), ip === '10.82.3.2' ? '10.82.2.2' : ip);
      }
      return [...svg.querySelectorAll('line')].map((line) =>
        `${named.get(line.getAttribute('x1'))}->${named.get(line.getAttribute('x2'))}`);
    });
    // Nobody on one path may have heard r1: its link may start at the source.
    assert.ok(links.every((link) => ['source->10.82.1.2', '10.82.1.2->10.82.2.2', 'source->10.82.2.2',
      `10.82.2.2->${SERVER}`].includes(link)), `${links.join(' ')}\n${heard}`);
    // Some flow heard nothing at some hop: the limits were in force.
    assert.ok(flows.some((flow) => / \* /.test(flow)), `every probe was answered\n${heard}`);
    await page.locator('.probe-graph-card').screenshot({ path: join(shots, 'probe-graph-rate-limited.png') });
    assert.deepEqual(errors, [], heard);
    await page.close();
  });
});

describe('trace page, precise mode on loopback', { skip: skipReason }, () => {
  let deployment;
  let browser;

  before(async () => {
    deployment = await startDeployment();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
  });

  it('reaches loopback at the first hop on every path', async () => {
    const { page, errors } = await openTracePage(browser, deployment);
    await page.fill('#probe-target', '127.0.0.1');
    await page.getByRole('button', { name: '开始探测' }).click();
    await page.locator('.probe-status.stable, .probe-status.unstable').first().waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: '开始探测' }).waitFor();
    assert.deepEqual((await cardTexts(page)).slice(0, 2).map(([, v]) => v), ['8条', '1条']);
    assert.equal(await page.locator('.probe-graph-count').textContent(), '· 1 个节点 · 1 条链路');
    assert.deepEqual(await page.$$eval('.probe-table tbody tr td:nth-child(-n+2)', (t) => t.map((e) => e.textContent)),
      ['1', '127.0.0.1']);
    assert.equal(await page.locator('.probe-node circle').getAttribute('stroke'), '#059669');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('trace page, precise mode without the capture helper', { skip: skipReason }, () => {
  let deployment;
  let browser;

  before(async () => {
    deployment = await startDeployment(undefined, { settings: { captureHelper: '/nonexistent/pathlyra-capture' } });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
  });

  it('says what is missing and what to run, and offers no start', async () => {
    const { page, errors } = await openTracePage(browser, deployment);
    await page.locator('.trace-notice strong', { hasText: '未检测到 Npcap' }).waitFor();
    // Without a click on the installer.
    assert.equal(await page.locator('.trace-notice .capture-cause').textContent(),
      '无法启动抓包助手 pathlyra-capture（/nonexistent/pathlyra-capture: No such file or directory）：' +
      '它应与本程序放在同一文件夹，请重新运行 scripts/run，或用 cmake --install 安装本程序');
    const start = page.getByRole('button', { name: '开始探测' });
    assert.equal(await start.isDisabled(), true);
    assert.equal(await start.getAttribute('title'), '请先安装 Npcap 才能使用精准模式');
    await page.getByRole('button', { name: '一键安装' }).click();
    const message = await page.locator('.install-message').textContent();
    assert.match(message, /^安装失败：.*pathlyra-capture/);
    assert.equal(await start.isDisabled(), true);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
