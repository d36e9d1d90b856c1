// The live page against the real core capturing on the loopback device: the test pushes RTMP-port TCP and
// UDP traffic over loopback from this process, and the page's snapshot shows its streams, totals, trend
// and table. Then stop; leaving without "后台运行" ends the capture in the core; a page opened while a
// capture runs in the core takes it over. Screenshots go to the build folder to be looked at.
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { createSocket } from 'node:dgram';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  OPERATOR, PASSWORD, buildDir, invoke, launchBrowser, measure, skipReason, startDeployment,
} from './harness.mjs';

const VIEWPORT = { width: 1440, height: 810 };
const PORT = 1935;
const UDP_RECEIVER = 5004;
// Datagrams from 127.0.0.5, a loopback address that is not the device's, to 127.0.0.1 on this port.
const MARK_PORT = 7002;

const texts = (page, selector) => page.$$eval(selector, (list) => list.map((e) => e.textContent));

// RTMP-like TCP into a listener on 127.0.0.1:1935 (about 4 Mbit/s) and RTP-like UDP from port 1935 to a
// receiver on 127.0.0.1:5004 (about 0.8 Mbit/s), until stopped. Streams are told apart by their far end, so
// the UDP one goes elsewhere than the TCP one to be a stream of its own.
async function startTraffic() {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('data', () => {});
    socket.on('error', () => {});
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(PORT, '127.0.0.1', resolve));
  const receiver = createSocket('udp4');
  await new Promise((resolve) => receiver.bind(UDP_RECEIVER, '127.0.0.1', resolve));
  const sender = createSocket('udp4');
  await new Promise((resolve) => sender.bind(PORT, '127.0.0.1', resolve));
  const client = connect(PORT, '127.0.0.1');
  client.on('error', () => {});
  await new Promise((resolve) => client.once('connect', resolve));
  const chunk = Buffer.alloc(10_000, 7);
  let sequence = 0;
  const rtp = () => {
    const packet = Buffer.alloc(1000, 9);
    packet[0] = 0x80;
    packet[1] = 96;
    packet.writeUInt16BE(sequence++ & 0xffff, 2);
    packet.writeUInt32BE(sequence * 900, 4);
    packet.writeUInt32BE(0x1234abcd, 8);
    return packet;
  };
  const timer = setInterval(() => {
    client.write(chunk);
    sender.send(rtp(), UDP_RECEIVER, '127.0.0.1');
    sender.send(rtp(), UDP_RECEIVER, '127.0.0.1');
  }, 20);
  let srtSequence = 0;
  // SRT-like data packets (a sequence number with the top bit clear) to 127.0.0.1:9000, `count` of them at once.
  const sendSrt = (count) =>
    Promise.all(Array.from({ length: count }, () => {
      const packet = Buffer.alloc(200, 3);
      packet.writeUInt32BE(++srtSequence, 0);
      return new Promise((resolve) => sender.send(packet, 9000, '127.0.0.1', resolve));
    }));
  const stop = async () => {
    clearInterval(timer);
    client.destroy();
    for (const socket of sockets) socket.destroy();
    sender.close();
    receiver.close();
    await new Promise((resolve) => server.close(resolve));
  };
  return { stop, sendSrt, clientPort: client.localPort };
}

// The capture helper the bridge started, found among its children.
function captureHelperOf(bridge) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const close = stat.lastIndexOf(')');
    const name = stat.slice(stat.indexOf('(') + 1, close);
    const parent = Number(stat.slice(close + 2).split(' ')[1]);
    if (name === 'pathlyra-captur' && parent === bridge.child.pid) return Number(entry);
  }
  return undefined;
}

describe('live page against the core', { skip: skipReason }, () => {
  let deployment;
  let bridge;
  let browser;
  let traffic;
  let cannotCapture = false;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    // No helper setting: the core finds the capture helper beside the built program, as it is installed.
    deployment = await startDeployment();
    bridge = deployment.bridge;
    assert.deepEqual(await invoke(bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
    browser = await launchBrowser();
    const installed = await invoke(bridge, 'check_npcap_installed');
    if (installed.ok !== true) {
      const why = await invoke(bridge, 'install_npcap');
      cannotCapture = `the capture helper cannot capture here: ${JSON.stringify(why.ok ?? why.error)}`;
      console.log(`# skipping the live page tests that capture: ${cannotCapture}`);
      return;
    }
    traffic = await startTraffic();
  });

  after(async () => {
    await traffic?.stop();
    await browser?.close();
    await deployment?.close();
  });

  // A fresh launch in the live scene, then the live page from the side navigation.
  async function openLivePage() {
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(`${bridge.base}?token=${bridge.token}`);
    await page.locator('.scene-card[data-scene="live"] .scene-button').click();
    await page.locator('.home-banner').waitFor();
    await page.locator('.nav-button', { hasText: '直播' }).click();
    await page.waitForURL(/\/live$/);
    await page.locator('.live-preset[data-preset="rtmp_generic"]').waitFor();
    return page;
  }

  const coreStatus = async () => (await invoke(bridge, 'get_live_snapshot')).ok?.captureStatus;

  // The core keeps the hosts it was handed until the program ends. Every opening hands each stored host to
  // it again, one after another, and a host it holds already counts as handed over: no opening greets with
  // the core's refusal, neither in a window of its own nor again in the same one. Needs no capture.
  it('hands the stored hosts to the core at every opening, and shows no error on entry', async () => {
    const hosts = ['127.0.0.1', '127.0.0.2'];
    const added = [];
    const addRequest = (request) => request.url().includes('/invoke/add_live_target');
    // Opens the page by `how`; the request for the second host goes out once the answer for the first has
    // been taken, so by then a refusal of the first would be on the page.
    const enter = async (page, how, what) => {
      const second = page.waitForRequest((request) => addRequest(request) && JSON.parse(request.postData()).input === hosts[1]);
      await how();
      await page.waitForURL(/\/live$/);
      await second;
      assert.deepEqual(await texts(page, '.live-chip'), ['127.0.0.1(127.0.0.1)', '127.0.0.2(127.0.0.2)'], what);
      assert.equal(await page.locator('.live-call-error').count(), 0, what);
    };
    const fromHome = (page) => async () => {
      await page.locator('.nav-button', { hasText: '直播' }).click();
    };
    // Each window of its own, with the hosts stored in it; the core holds them from the first window on.
    for (let window = 0; window < 2; window++) {
      const page = await browser.newPage({ viewport: VIEWPORT });
      page.on('request', (request) => addRequest(request) && added.push(JSON.parse(request.postData()).input));
      await page.goto(`${bridge.base}?token=${bridge.token}`);
      await page.evaluate((list) => localStorage.setItem('live_targets_v2',
        JSON.stringify(list.map((input) => ({ input, ips: [input] })))), hosts);
      await page.reload();
      await page.locator('.scene-card[data-scene="live"] .scene-button').click();
      await page.locator('.home-banner').waitFor();
      await enter(page, fromHome(page), `window ${window}`);
      if (window === 0) {
        await page.close();
        continue;
      }
      // The core held both hosts when this window opened the page.
      await page.waitForFunction(() => document.fonts.status === 'loaded');
      await page.screenshot({ path: join(shots, 'live-entry-with-target.png') });
      await page.locator('.nav-button', { hasText: '首页' }).click();
      await page.locator('.home-banner').waitFor();
      await enter(page, fromHome(page), 'a later visit');
      await enter(page, () => page.reload(), 'after a reload');
      await page.close();
    }
    assert.deepEqual(added, [...hosts, ...hosts, ...hosts, ...hosts]);
    for (const input of hosts)
      assert.equal((await invoke(bridge, 'remove_live_target', { input })).ok, null, `the core held ${input}`);
  });

  it('captures loopback streams and shows them, then stops', async (t) => {
    if (cannotCapture) return t.skip(cannotCapture);
    const page = await openLivePage();
    // First visit: the port preset is on, custom hosts off, the start button free once a device is known.
    assert.deepEqual(await texts(page, '.live-preset-name'), ['抖音直播', 'B站直播', '通用 RTMP✓', '自定义域名/IP']);
    assert.deepEqual(await texts(page, '.live-preset-status'),
      ['未启用', '未启用', 'tcp port 1935 or udp port 1935', '未启用']);
    assert.equal(await page.locator('.live-empty').textContent(), '点击「开始监控」即可抓取 RTMP 流量。');
    assert.equal(await page.locator('.live-chart-empty').textContent(), '暂无图表数据');
    // The device list arrives when the core has checked the helper, which takes its time on a busy machine.
    await page.selectOption('.live-device', 'lo', { timeout: 60_000 });
    // Only devices with addresses of their own, each by name and address: no "any", bus, Bluetooth, netfilter
    // or USB monitors, and never libpcap's English description.
    const options = await page.$$eval('.live-device option', (list) => list.map((o) => [o.value, o.textContent]));
    assert.match(options[0][1], /^自动（.+）$/);
    const offered = options.slice(1);
    assert.ok(offered.some(([value, label]) => value === 'lo' && label === 'lo · 127.0.0.1'), JSON.stringify(options));
    for (const [value, label] of offered) {
      assert.doesNotMatch(value, /^(any|dbus-.*|bluetooth.*|nflog|nfqueue|usbmon\d*)$/, JSON.stringify(options));
      assert.match(label, /^\S+ · [0-9a-f.:]+$/, JSON.stringify(options));
      assert.ok(label.startsWith(`${value} · `), label);
    }
    await page.selectOption('.live-interval select', '1');
    await page.locator('.live-start:not([disabled])').click();
    await page.locator('.live-start', { hasText: '停止监控' }).waitFor();
    assert.equal(await page.locator('.live-interval select').isDisabled(), true);

    // Streams appear: the TCP and UDP ones of this process, with totals and a line each.
    await page.waitForFunction(() => {
      const protocols = [...document.querySelectorAll('.live-table .live-protocol')].map((e) => e.textContent);
      return protocols.includes('RTMP') && protocols.includes('UDP');
    }, null, { timeout: 20_000 });
    await page.waitForFunction(() => document.querySelectorAll('.live-series').length >= 2, null, { timeout: 20_000 });
    const rows = await texts(page, '.live-table tbody td:nth-child(2)');
    assert.ok(rows.every((r) => r.startsWith('127.0.0.1:')), rows.join());
    const [total, count, status, points] = await texts(page, '.live-figure strong');
    assert.match(total, /^\d+\.\d+ (Kbps|Mbps)$/);
    assert.equal(Number(count), rows.length);
    assert.equal(status, '采集中');
    assert.ok(Number(points) >= 2, points);
    assert.deepEqual(await texts(page, '.live-table th'), ['域名', 'IP:端口', 'IP归属区域', '进程名', '协议', '码率', '下行速率',
      '重传/丢包', '稳定性', 'RTT', '抖动', '时长', '包数', '累计上行', '累计下行']);
    assert.deepEqual(await texts(page, '.live-metrics button'), ['码率', '稳定性', 'RTT', '抖动']);
    // Both streams go to this host: the legend tells them apart by port.
    const legend = await texts(page, '.live-legend span');
    assert.deepEqual([...legend].sort(), ['127.0.0.1 端口 1935', `127.0.0.1 端口 ${UDP_RECEIVER}`]);
    // The axis never goes below 0, so it never prints "0" twice.
    const ticks = await page.$$eval('.live-chart svg > g > text', (labels) => labels.map((l) => l.textContent));
    assert.ok(ticks.length >= 2 && ticks.filter((tick) => tick === '0').length <= 1, ticks.join());
    await page.locator('.live-chart').screenshot({ path: join(shots, 'live-chart.png') });

    await page.waitForFunction(() => document.fonts.status === 'loaded');
    const m = await measure(page, {
      tile: '.page-head-icon',
      title: '.page-head-text h2',
      subtitle: '.page-head-text p',
      start: '.live-start',
      status: '.live-status',
      figure: '.live-figure',
      legend: '.live-legend i',
      svg: '.live-chart svg',
      axis: '.live-axis-label',
    });
    assert.deepEqual([m.title.text, m.subtitle.text], ['直播流量监控', '实时抓包，分析码率、丢包、RTT 与抖动']);
    assert.equal(m.tile.image, 'linear-gradient(to right bottom, rgb(249, 115, 22), rgb(251, 146, 60))');
    assert.equal(m.start.background, 'rgb(239, 68, 68)');
    assert.equal(m.status.color, 'rgb(22, 163, 74)');
    assert.equal(m.legend.background, 'rgb(37, 99, 235)');
    assert.equal(m.axis.text, '码率 (Kbps)');
    assert.equal(await page.$eval('.live-chart svg', (s) => s.getAttribute('viewBox')), '0 0 800 180');
    await page.screenshot({ path: join(shots, 'live-running.png') });
    await page.locator('.live-streams').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, 'live-running-table.png') });

    // The cache follows each snapshot.
    const cached = await page.evaluate(() => JSON.parse(localStorage.getItem('live_bg_cache')));
    assert.equal(cached.data.snapshot.captureStatus, 'running');
    assert.ok(Object.keys(cached.data.history).length >= 2);

    await page.locator('.live-start', { hasText: '停止监控' }).click();
    await page.locator('.live-start', { hasText: '开始监控' }).waitFor();
    assert.equal(await page.locator('.live-status').textContent(), '已停止');
    assert.equal(await coreStatus(), 'stopped');
    await page.close();
  });

  it("the capture's own drops are counted and shown, and not taken for the line's loss", async (t) => {
    if (cannotCapture) return t.skip(cannotCapture);
    await invoke(bridge, 'stop_live_capture');
    const page = await openLivePage();
    await page.selectOption('.live-device', 'lo');
    await page.selectOption('.live-interval select', '1');
    await page.locator('.live-start:not([disabled])').click();
    await page.locator('.live-start', { hasText: '停止监控' }).waitFor();
    await page.locator('.live-show-all input').check();
    const srtLoss = () =>
      page.$$eval('.live-table tbody tr', (rows) => {
        const row = rows.find((r) => r.querySelector('.live-protocol')?.textContent === 'SRT');
        return row ? row.querySelector('td:nth-child(8)').textContent : undefined;
      });
    // A clean SRT stream first: its loss reads 0.
    for (let i = 0; i < 100 && (await srtLoss()) !== '0.00%'; i++) {
      await traffic.sendSrt(50);
      await new Promise((r) => setTimeout(r, 200));
    }
    assert.equal(await srtLoss(), '0.00%');
    assert.equal(await page.locator('.live-drops').count(), 0);

    // The helper stops reading while the stream goes on: its kernel buffer overflows.
    const helper = captureHelperOf(bridge);
    assert.ok(helper, 'the capture helper runs');
    process.kill(helper, 'SIGSTOP');
    try {
      for (let i = 0; i < 20; i++) await traffic.sendSrt(2000);
    } finally {
      process.kill(helper, 'SIGCONT');
    }
    await page.locator('.live-drops').waitFor({ timeout: 20_000 });
    assert.match(await page.locator('.live-drops').textContent(),
      /^本机抓包丢弃 [\d,]+ 个包（本机来不及处理，不是线路丢包），相关时段的丢包率显示为 --$/);
    assert.equal(await srtLoss(), '--');
    const banner = await measure(page, { drops: '.live-drops' });
    assert.equal(banner.drops.color, 'rgb(146, 64, 14)');
    assert.equal(banner.drops.background, 'rgb(255, 251, 235)');
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    await page.screenshot({ path: join(shots, 'live-capture-drops.png') });
    // Later intervals without drops have a figure again, and the drops never count as loss.
    for (let i = 0; i < 100 && (await srtLoss()) === '--'; i++) {
      await traffic.sendSrt(50);
      await new Promise((r) => setTimeout(r, 200));
    }
    assert.equal(await srtLoss(), '0.00%');
    await page.locator('.live-start', { hasText: '停止监控' }).click();
    await page.locator('.live-start', { hasText: '开始监控' }).waitFor();
    await page.close();
  });

  it('leaving without 后台运行 ends the capture; a later start is accepted', async (t) => {
    if (cannotCapture) return t.skip(cannotCapture);
    await invoke(bridge, 'stop_live_capture');
    const page = await openLivePage();
    await page.selectOption('.live-device', 'lo');
    await page.locator('.live-start:not([disabled])').click();
    await page.locator('.live-start', { hasText: '停止监控' }).waitFor();
    assert.equal(await coreStatus(), 'running');
    await page.locator('.run-background input').uncheck();
    await page.locator('.nav-button', { hasText: '首页' }).click();
    await page.waitForURL(/\/home$/);
    await page.waitForFunction(() => !document.querySelector('.live-start'));
    for (let i = 0; i < 50 && (await coreStatus()) !== 'stopped'; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(await coreStatus(), 'stopped');

    // Back on the page: idle, and a start is not refused by a forgotten capture.
    await page.locator('.nav-button', { hasText: '直播' }).click();
    await page.selectOption('.live-device', 'lo');
    await page.locator('.live-start:not([disabled])', { hasText: '开始监控' }).click();
    await page.locator('.live-start', { hasText: '停止监控' }).waitFor();
    assert.equal(await page.locator('.live-error').count(), 0);
    await page.locator('.live-start', { hasText: '停止监控' }).click();
    await page.locator('.live-start', { hasText: '开始监控' }).waitFor();
    await page.close();
  });

  it('a page that finds a capture running in the core takes it over', async (t) => {
    if (cannotCapture) return t.skip(cannotCapture);
    await invoke(bridge, 'stop_live_capture');
    assert.deepEqual(await invoke(bridge, 'start_live_capture', { interface: 'lo' }), { ok: null });
    const page = await openLivePage();
    await page.locator('.live-start', { hasText: '停止监控' }).waitFor();
    await page.locator('.live-table .live-protocol').first().waitFor({ timeout: 20_000 });
    await page.locator('.live-start', { hasText: '停止监控' }).click();
    await page.locator('.live-start', { hasText: '开始监控' }).waitFor();
    assert.equal(await coreStatus(), 'stopped');
    await page.close();
  });
  it('presets and custom hosts decide the start button and are kept', async (t) => {
    if (cannotCapture) return t.skip(cannotCapture);
    await invoke(bridge, 'stop_live_capture');
    const page = await openLivePage();
    // A stored id the core does not offer is dropped instead of failing the whole list.
    await page.evaluate(() => localStorage.setItem('live_enabled_presets_v1', JSON.stringify(['retired', 'douyin'])));
    await page.reload();
    await page.locator('.live-preset[data-preset="douyin"]', { hasText: '✓' }).waitFor();
    await page.waitForFunction(() => localStorage.getItem('live_enabled_presets_v1') === '["douyin"]');
    assert.equal(await page.locator('.live-preset-message').count(), 0);
    assert.equal(await page.locator('.live-preset[data-preset="douyin"] .live-preset-status').textContent(), '未检测到进程');

    await page.locator('.live-preset[data-preset="douyin"]').click();
    await page.locator('.live-preset[data-preset="douyin"]', { hasText: '未启用' }).waitFor();
    assert.equal(await page.locator('.live-preset-message').count(), 0);
    await page.selectOption('.live-device', 'lo');
    const start = page.locator('.live-start');
    assert.equal(await start.isDisabled(), true);
    assert.equal(await start.getAttribute('title'), '请至少勾选一个平台预设，或在自定义中添加一个目标');

    await page.locator('.live-preset[data-preset="custom"]').click();
    assert.equal(await page.locator('.live-preset[data-preset="custom"] .live-preset-status').textContent(), '请在下方添加目标');
    assert.equal(await start.isDisabled(), true);
    const field = page.locator('.live-custom-add input');
    await field.fill('  127.0.0.1 ');
    await field.press('Enter');
    await page.locator('.live-chip').waitFor();
    await field.fill('127.0.0.1');
    await page.locator('.live-custom-add button', { hasText: '添加' }).click();
    // The core refuses the same host twice; its text is shown and one chip stays.
    await page.locator('.live-add-error', { hasText: "目标 '127.0.0.1' 已存在" }).waitFor();
    assert.deepEqual(await texts(page, '.live-chip'), ['127.0.0.1(127.0.0.1)']);
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    await page.screenshot({ path: join(shots, 'live-target-twice.png') });
    assert.equal(await page.locator('.live-preset[data-preset="custom"] .live-preset-status').textContent(), '已添加 · 1 个目标');
    assert.equal(await start.isDisabled(), false);
    await field.fill('no-such-host.invalid');
    await field.press('Enter');
    await page.locator('.live-add-error').waitFor({ timeout: 20_000 });
    // The resolver's own words follow the name.
    assert.match(await page.locator('.live-add-error').textContent(), /^DNS 解析失败 'no-such-host\.invalid': \S/);
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    await page.screenshot({ path: join(shots, 'live-targets.png') });

    // The host alone, no preset: what 127.0.0.1 sends to itself has no far end and is not counted, though the
    // traffic goes on; datagrams from another loopback address to it are, as a stream to 127.0.0.1.
    await page.locator('.live-start:not([disabled])').click();
    await page.locator('.live-start', { hasText: '停止监控' }).waitFor();
    await page.locator('.live-show-all input').check();
    const marker = createSocket('udp4');
    await new Promise((resolve) => marker.bind(MARK_PORT, '127.0.0.5', resolve));
    const marking = setInterval(() => marker.send(Buffer.alloc(100, 1), MARK_PORT, '127.0.0.1'), 100);
    try {
      // Some of them counted: the loopback traffic has been captured all the while.
      await page.waitForFunction((port) => [...document.querySelectorAll('.live-table tbody tr')].some((row) =>
        row.querySelector('td:nth-child(2)').textContent === `127.0.0.1:${port}` &&
        Number(row.querySelector('td:nth-child(13)').textContent.replace(/,/g, '')) >= 3), MARK_PORT, { timeout: 60_000 });
    } finally {
      clearInterval(marking);
      marker.close();
    }
    // None of the streams is an end of the traffic 127.0.0.1 sends to itself (other programs on this machine
    // may talk to 127.0.0.1 from other loopback addresses meanwhile; their streams count, as the marker's does).
    const shown = await texts(page, '.live-table tbody td:nth-child(2)');
    assert.ok(shown.includes(`127.0.0.1:${MARK_PORT}`), JSON.stringify(shown));
    for (const port of [PORT, UDP_RECEIVER, 9000, traffic.clientPort])
      assert.ok(!shown.includes(`127.0.0.1:${port}`), JSON.stringify(shown));
    assert.equal(await page.locator('.live-status').textContent(), '采集中');
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    await page.locator('.live-streams').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, 'live-loopback-target.png') });
    await page.locator('.live-start', { hasText: '停止监控' }).click();
    await page.locator('.live-start', { hasText: '开始监控' }).waitFor();

    // Kept for the next opening: the host list, the custom flag and the presets.
    await page.reload();
    await page.locator('.live-chip').waitFor();
    assert.equal(await page.locator('.live-preset[data-preset="douyin"] .live-preset-status').textContent(), '未启用');
    await page.locator('.live-chip button[title="移除"]').click();
    assert.equal(await page.locator('.live-chip').count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('live_targets_v2')), '[]');
    await page.close();
  });

  it('without a capture right: the banner, its install answer and no start', async (t) => {
    if (cannotCapture) return t.skip(cannotCapture);
    const other = await startDeployment(undefined, { settings: { captureHelper: '/nonexistent/pathlyra-capture' } });
    try {
      assert.deepEqual(await invoke(other.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
      const page = await browser.newPage({ viewport: VIEWPORT });
      await page.goto(`${other.bridge.base}?token=${other.bridge.token}`);
      await page.locator('.scene-card[data-scene="live"] .scene-button').click();
      await page.locator('.nav-button', { hasText: '直播' }).click();
      await page.locator('.live-npcap').waitFor();
      assert.equal(await page.locator('.live-npcap strong').textContent(), '未检测到 Npcap');
      assert.match(await page.locator('.live-npcap .capture-cause').textContent(),
        /^无法启动抓包助手 pathlyra-capture（\/nonexistent\/pathlyra-capture: .*cmake --install 安装本程序$/);
      assert.equal(await page.locator('.live-start').getAttribute('title'), '请先安装 Npcap');
      await page.locator('.live-npcap button', { hasText: '一键安装' }).click();
      await page.locator('.live-npcap .live-red').waitFor();
      assert.match(await page.locator('.live-npcap .live-red').textContent(), /^安装失败：.*pathlyra-capture/);
      assert.equal(await page.locator('.live-npcap button').textContent(), '一键安装');
      await page.waitForFunction(() => document.fonts.status === 'loaded');
      await page.screenshot({ path: join(shots, 'live-no-capture.png') });
      await page.close();
    } finally {
      await other.close();
    }
  });
});
