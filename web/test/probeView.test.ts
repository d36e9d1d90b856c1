import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../src/bridge', () => import('./support/scriptedBridge'));
const { callCommand, emit: emitEvent, resetBridge } = await import('./support/scriptedBridge');

const model = await import('../src/pages/trace/probeModel');
const run = await import('../src/pages/trace/probeRun');
const { buildProbeReportHtml } = await import('../src/pages/trace/probeReport');
const { readReportHistory, reportHtmlKey } = await import('../src/stores/reportStore');
const { isBackgroundTaskRunning } = await import('../src/stores/backgroundTasks');

type Path = import('../src/pages/trace/probeModel').ProbePathSummary;

const topo = (pathId: string, hop: number, ip: string, extra: Partial<{ rttMs: number; status: string }> = {}) => ({
  pathId, srcPort: 40000 + Number(pathId.slice(2)), hop, ip, rttMs: extra.rttMs ?? hop, lossPct: 0,
  status: extra.status ?? (ip === '*' ? 'timeout' : 'ok'),
});
const probeHop = (hop: number, ip: string, avgRttMs = 1, isAnomaly = false) => ({
  hop, ip, lossPct: isAnomaly ? 66.7 : 0, avgRttMs, isAnomaly, anomalyReason: isAnomaly ? '丢包率 66.7% 超过阈值' : '',
});
const path = (pathId: string, hops: ReturnType<typeof probeHop>[], score = 90, reached = true): Path => ({
  pathId, srcPort: 41000, hops, destLatencyMs: 3, destLossPct: 0, destReached: reached, qualityScore: score,
  status: score >= 75 ? 'STABLE' : 'UNSTABLE',
});

describe('provisional paths from topology hops', () => {
  it('orders paths by id text and hops by number, and finds the destination', () => {
    const paths = model.deriveProvisionalPaths([
      topo('P-2', 2, '10.0.0.9', { status: 'reached', rttMs: 4 }), topo('P-10', 1, '10.0.0.1'),
      topo('P-2', 1, '10.0.0.1'), topo('P-1', 1, '*'),
    ]);
    expect(paths.map((p) => p.pathId)).toEqual(['P-1', 'P-10', 'P-2']);
    expect(paths[2]).toMatchObject({ srcPort: 40002, destReached: true, destLatencyMs: 4, status: 'PROBING',
      qualityScore: 0 });
    expect(paths[2].hops.map((h) => h.hop)).toEqual([1, 2]);
    expect(paths[0]).toMatchObject({ destReached: false, destLatencyMs: 0, destLossPct: 0 });
  });

  it.each([
    ['same answering addresses count once', [['a', 'b'], ['a', '*', 'b']], 1],
    ['a path of timeouts only does not count', [['*', '*'], ['a']], 1],
    ['different routers count apart', [['a', 'b'], ['a', 'c']], 2],
    ['nothing yet', [], 0],
    // The diamond behind routers that limit their answers: r1 and the middle routers leave holes.
    ['holes merge into the paths they fit', [['r1', 'ra', 's'], ['*', 'rb', 's'], ['*', 'ra', 's'],
      ['r1', '*', 's'], ['r1', 'rb', '*', 's'], ['*', '*', '*', 's']], 2],
    ['a path reaching later through a router is another', [['a', 's'], ['a', '*', 'b', 's']], 2],
    ['destinations met late are not their place', [['r1', 'rb', 's'], ['r1', 'ra', 's'],
      ['*', 'ra', '*', '*', '*', '*', 's'], ['*', '*', '*', '*', '*', 's'], ['*', '*', '*', '*', 's']], 2],
  ])('unique path count: %s', (_name, addressLists, expected) => {
    const paths = (addressLists as string[][]).map((ips, i) => path(`P-${i + 1}`, ips.map((ip, k) => probeHop(k + 1, ip))));
    expect(model.uniquePathCount(paths)).toBe(expected);
  });

  it('shows the target path count and no stable count or score while running', () => {
    const shown = model.shownProbe('running', [topo('P-1', 1, 'a')], null, 8);
    expect(shown.provisional).toBe(true);
    expect(model.summaryFigures(shown)).toEqual({ total: '8', unique: '1', stable: '--', best: '--',
      bestScore: undefined });
    const idle = model.summaryFigures(model.shownProbe('idle', [topo('P-1', 1, 'a')], null, 8));
    expect(idle).toMatchObject({ total: '--', unique: '--', stable: '--', best: '--' });
    const evaluation = { paths: [path('P-1', [], 91.25), path('P-2', [], 40)], anomalyNodes: [], uniquePathCount: 2 };
    expect(model.summaryFigures(model.shownProbe('done', [], evaluation, 8)))
      .toMatchObject({ total: '2', unique: '2', stable: '1', best: '91.3' });
  });
});

describe('topology graph', () => {
  it('averages a shared node pairwise, skips timeouts and marks the reached node', () => {
    const graph = model.buildTopology([
      path('P-1', [probeHop(1, 'r1', 2), probeHop(2, '*'), probeHop(3, 's', 6)]),
      path('P-2', [probeHop(1, 'r1', 4), probeHop(2, 'rb', 5, true), probeHop(3, 's', 6)]),
      path('P-3', [probeHop(1, 'r1', 9)], 90, false),
    ]);
    expect(graph.nodes.get('1|r1')!.rttMs).toBe(6); // (2 + 4) / 2, then (3 + 9) / 2
    expect([...graph.nodes.get('1|r1')!.paths]).toEqual(['P-1', 'P-2', 'P-3']);
    expect(graph.nodes.get('3|s')!.reached).toBe(true);
    expect(graph.nodes.get('1|r1')!.reached).toBe(false); // P-3 did not reach: its last hop is no target
    expect(graph.nodes.get('2|rb')!.anomaly).toBe(true);
    // P-1's silent hop 2 is rb's, the one path it fits: no edge from r1 straight to s.
    expect([...graph.edges.keys()].sort()).toEqual(['1|r1->2|rb', '2|rb->3|s', '__src__->1|r1']);
    expect([...graph.nodes.get('2|rb')!.paths]).toEqual(['P-1', 'P-2']);
    expect(graph.nodes.get('2|rb')!.rttMs).toBe(5); // from P-2 alone: P-1 heard nothing there
    expect(model.edgeWidth(graph.edges.get('__src__->1|r1')!)).toBe(2.2);
    expect(graph.columns.map((c) => c.map((n) => n.ip))).toEqual([['r1'], ['rb'], ['s']]);
  });

  it('draws flows with holes along the paths they fit, and none across a hole that fits two', () => {
    const graph = model.buildTopology([
      path('P-1', [probeHop(1, 'r1'), probeHop(2, 'ra'), probeHop(3, 's')]),
      path('P-2', [probeHop(1, 'r1'), probeHop(2, 'rb'), probeHop(3, 's')]),
      path('P-3', [probeHop(1, '*'), probeHop(2, 'rb'), probeHop(3, 's')]),
      path('P-4', [probeHop(1, 'r1'), probeHop(2, '*'), probeHop(3, 's')]),
      path('P-5', [probeHop(1, '*'), probeHop(2, 'ra'), probeHop(3, '*'), probeHop(4, 's', 7)]),
      path('P-6', [probeHop(1, '*'), probeHop(2, '*'), probeHop(3, '*'), probeHop(4, 's', 9)]),
    ]);
    expect([...graph.edges.keys()].sort()).toEqual(
      ['1|r1->2|ra', '1|r1->2|rb', '2|ra->3|s', '2|rb->3|s', '__src__->1|r1']);
    expect([...graph.nodes.keys()].sort()).toEqual(['1|r1', '2|ra', '2|rb', '3|s']);
    expect([...graph.edges.get('2|ra->3|s')!.paths]).toEqual(['P-1', 'P-5']);
    // P-6 fits both paths: r1, which both heard, and the destination, but no link across hop 2.
    expect([...graph.edges.get('__src__->1|r1')!.paths]).toEqual(['P-1', 'P-2', 'P-3', 'P-4', 'P-5', 'P-6']);
    expect([...graph.nodes.get('3|s')!.paths]).toEqual(['P-1', 'P-2', 'P-3', 'P-4', 'P-5', 'P-6']);
    // 1 ms from the others, then (1 + 7) / 2 and (4 + 9) / 2 with P-5's and P-6's own hop 4.
    expect(graph.nodes.get('3|s')!.rttMs).toBe(6.5);
  });

  it('fills a path\'s hole from the flows that fit it, even those that fit another too', () => {
    // No flow through rb heard r1; one that fits both paths did.
    const graph = model.buildTopology([
      path('P-1', [probeHop(1, 'r1'), probeHop(2, 'ra'), probeHop(3, 's')]),
      path('P-2', [probeHop(1, '*'), probeHop(2, 'rb'), probeHop(3, 's')]),
      path('P-3', [probeHop(1, 'r1'), probeHop(2, '*'), probeHop(3, 's')]),
    ]);
    expect([...graph.edges.keys()].sort()).toEqual(
      ['1|r1->2|ra', '1|r1->2|rb', '2|ra->3|s', '2|rb->3|s', '__src__->1|r1']);
  });

  it('draws a flow that met the destination late at the first place a path it fits met it', () => {
    // Every flow through rb lost its answers from the destination at hop 3; the last flow fits both paths.
    const graph = model.buildTopology([
      path('P-1', [probeHop(1, 'r1'), probeHop(2, 'ra'), probeHop(3, 's')]),
      path('P-2', [probeHop(1, 'r1'), probeHop(2, 'rb'), probeHop(3, '*'), probeHop(4, 's')]),
      path('P-3', [probeHop(1, '*'), probeHop(2, '*'), probeHop(3, '*'), probeHop(4, '*'), probeHop(5, 's')]),
    ]);
    expect([...graph.nodes.keys()].sort()).toEqual(['1|r1', '2|ra', '2|rb', '3|s', '4|s']);
    expect([...graph.nodes.get('3|s')!.paths]).toEqual(['P-1', 'P-3']);
    expect(graph.nodes.get('3|s')!.reached).toBe(true);
  });

  it('fills no hole of a path with the destination that a flow fitting it met late', () => {
    // Seen under the kernel's ICMP limits: the one flow through rb met the destination at hop 6; the flows
    // that heard nothing but the destination, at hops 4 to 8, fit both paths.
    const silent = (n: number) => Array.from({ length: n }, (_, k) => probeHop(k + 1, '*'));
    const paths = [
      path('P-1', [probeHop(1, 'r1'), probeHop(2, 'ra'), probeHop(3, 's')]),
      path('P-2', [...silent(3), probeHop(4, 's')]),
      path('P-3', [...silent(4), probeHop(5, 's')]),
      path('P-4', [probeHop(1, '*'), probeHop(2, 'rb'), ...silent(5).slice(2), probeHop(6, 's')]),
      path('P-5', [...silent(6), probeHop(7, 's')]),
      path('P-6', [...silent(7), probeHop(8, 's')]),
      path('P-7', [probeHop(1, '*'), probeHop(2, 'ra'), probeHop(3, 's')]),
    ];
    expect(model.uniquePathCount(paths)).toBe(2);
    const graph = model.buildTopology(paths);
    expect([...graph.nodes.keys()].sort()).toEqual(['1|r1', '2|ra', '2|rb', '3|s', '6|s']);
    expect([...graph.nodes.get('6|s')!.paths]).toEqual(['P-4']);
    expect([...graph.edges.keys()].sort()).toEqual(
      ['1|r1->2|ra', '2|ra->3|s', '2|rb->6|s', '__src__->1|r1', '__src__->2|rb']);
  });

  it('lays out columns centred, with the source at mid height', () => {
    const graph = model.buildTopology([
      path('P-1', [probeHop(1, 'r1'), probeHop(2, 'rb'), probeHop(3, 's')]),
      path('P-2', [probeHop(1, 'r1'), probeHop(2, 'ra'), probeHop(3, 's')]),
    ]);
    const layout = model.layoutTopology(graph.columns);
    expect([layout.width, layout.height]).toEqual([2 * 70 + 3 * 130, 64 + 70 + 70]);
    expect(layout.source).toEqual({ x: 70, y: 102 });
    expect(graph.columns[1].map((n) => n.ip)).toEqual(['ra', 'rb']);
    expect(layout.positions.get('2|ra')).toEqual({ x: 330, y: 67 });
    expect(layout.positions.get('2|rb')).toEqual({ x: 330, y: 137 });
  });

  it('fits the view to the box and keeps the zoom between 25% and 250%', () => {
    expect(model.zoomLabel(400, model.fitViewBox(400, 200, 800, 400))).toBe('100%');
    const wide = model.fitViewBox(400, 200, 1000, 250);
    expect(wide).toEqual({ x: -200, y: 0, width: 800, height: 200 });
    const tall = model.fitViewBox(400, 200, 400, 400);
    expect(tall).toEqual({ x: 0, y: -100, width: 400, height: 400 });
    let view = model.fitViewBox(400, 200, 800, 400);
    for (let i = 0; i < 30; i++) view = model.zoomViewBox(view, model.wheelFactor(-1), 400);
    expect(model.zoomLabel(400, view)).toBe('250%');
    for (let i = 0; i < 60; i++) view = model.zoomViewBox(view, 1.2, 400);
    expect(model.zoomLabel(400, view)).toBe('25%');
    // The point under the pointer stays where it was.
    const before = { x: 0, y: 0, width: 400, height: 200 };
    const after = model.zoomViewBox(before, 0.85, 400, 0.25, 0.5);
    expect(after.x + 0.25 * after.width).toBeCloseTo(100);
    expect(after.y + 0.5 * after.height).toBeCloseTo(100);
  });
});

describe('probe report', () => {
  it('names its target and port, orders paths by score, lists anomalies and escapes the run values', () => {
    const html = buildProbeReportHtml({
      target: '<i>live</i>.example', destPort: 33434,
      paths: [path('P-1', [probeHop(1, '<b>x</b>')], 40), path('P-2', [probeHop(1, 'r1'), probeHop(2, 's')], 95)],
      anomalyNodes: [{ pathId: 'P-1', hop: 1, ip: '<b>x</b>', reason: '<script>alert(1)</script>' }],
      uniquePathCount: 2, totalPaths: 2, time: new Date(2026, 11, 17, 9, 5, 3),
    });
    const overview = html.slice(html.indexOf('路径拓扑概览'));
    expect(overview.indexOf('P-2')).toBeLessThan(overview.indexOf('P-1'));
    expect(html).toContain('⚠ 异常节点 (1 个)');
    expect(html).not.toContain('<script>alert');
    expect(html).not.toContain('<b>x</b>');
    expect(html).toContain('&lt;script&gt;');
    expect(html).toContain('2026/12/17 09:05:03 &nbsp;·&nbsp; 目标：&lt;i&gt;live&lt;/i&gt;.example &nbsp;·&nbsp; 目标端口：33434');
    const empty = buildProbeReportHtml({ target: 't', destPort: 1, paths: [], anomalyNodes: [], uniquePathCount: 0,
      totalPaths: 0, time: new Date() });
    expect(empty).not.toContain('异常节点告警');
    const best = new DOMParser().parseFromString(empty, 'text/html').querySelectorAll('.card-value')[3] as HTMLElement;
    expect([best.firstChild?.textContent, best.style.color]).toEqual(['--', '#94A3B8']);
  });
});

const emit = (payload: Record<string, unknown>) => emitEvent('route_probe', payload);
const cached = () => JSON.parse(localStorage.getItem(run.PROBE_CACHE_KEY) ?? 'null')?.data;
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
let startAnswer: { resolve: (v: unknown) => void; reject: (e: unknown) => void };

describe('probe run', () => {
  beforeEach(() => {
    localStorage.clear();
    resetBridge();
    callCommand.mockImplementation((name: string) => {
      if (name === 'start_route_probe') return new Promise((resolve, reject) => (startAnswer = { resolve, reject }));
      return Promise.resolve(null);
    });
  });
  afterEach(() => run.leaveProbe());

  it('collects topology and evaluation, then files the report on done', async () => {
    void run.startProbe('10.82.9.1', 63879);
    await tick();
    expect(callCommand.mock.calls.map(([name, args]) => [name, args])).toEqual([
      ['stop_route_probe', undefined], ['start_route_probe', { target: '10.82.9.1', destPort: 63879 }]]);
    emit({ phase: 'topology', ...topo('P-1', 1, '10.82.1.2') });
    emit({ phase: 'topology', ...topo('P-1', 1, '10.82.1.2') });
    expect(cached().topoHops).toHaveLength(2);
    expect(isBackgroundTaskRunning('probe')).toBe(true);
    const evaluation = { paths: [path('P-1', [probeHop(1, 'r1')], 95), path('P-2', [probeHop(1, 'r1')], 30)],
      anomalyNodes: [], uniquePathCount: 1 };
    emit({ phase: 'evaluation', ...evaluation });
    emit({ phase: 'done', totalPaths: 2, uniquePaths: 1, reached: true });
    expect(cached()).toMatchObject({ precisionRunState: 'done', evaluation, probeError: '' });
    expect(isBackgroundTaskRunning('probe')).toBe(false);
    const [entry] = readReportHistory();
    expect(entry).toMatchObject({ type: '精准探测', status: '已完成', summary: '目标 10.82.9.1，2 条路径，1 条稳定' });
    expect(entry.id).toMatch(/^probe-\d+$/);
    expect(localStorage.getItem(reportHtmlKey(entry.id))).toContain('多路径精准探测报告');
  });

  it('ends with the error text, and files no report without paths or after a stop', async () => {
    void run.startProbe('x', 1);
    await tick();
    emit({ phase: 'error', message: '目标地址解析失败: x' });
    expect(cached()).toMatchObject({ precisionRunState: 'done', probeError: '目标地址解析失败: x' });

    void run.startProbe('y', 1);
    await tick();
    emit({ phase: 'error', message: '' });
    expect(cached().probeError).toBe('精准探测失败');

    void run.startProbe('z', 1);
    await tick();
    emit({ phase: 'evaluation', paths: [], anomalyNodes: [], uniquePathCount: 0 });
    emit({ phase: 'done' });

    void run.startProbe('w', 1);
    await tick();
    run.stopProbe();
    emit({ phase: 'evaluation', paths: [path('P-1', [], 90)], anomalyNodes: [], uniquePathCount: 1 });
    emit({ phase: 'done' });
    expect(cached()).toBeUndefined();
    expect(readReportHistory()).toEqual([]);
    expect(callCommand.mock.calls.at(-1)![0]).toBe('stop_route_probe');
  });

  it('shows a refused start', async () => {
    const started = run.startProbe('x', 1);
    await tick();
    startAnswer.reject('路由探测已在运行');
    await started;
    expect(cached()).toMatchObject({ precisionRunState: 'done', probeError: '路由探测已在运行' });
    const again = run.startProbe('x', 1);
    await tick();
    startAnswer.reject(new Error('transport'));
    await again;
    expect(cached().probeError).toBe('精准探测启动失败，请确认 Npcap 已安装。');
    expect(isBackgroundTaskRunning('probe')).toBe(false);
    // Shown once: a later opening neither shows it nor keeps it.
    expect(run.restoreProbeRun()).toBeUndefined();
    expect(localStorage.getItem(run.PROBE_CACHE_KEY)).toBeNull();
  });

  it('sends no target when the field and the default are empty, for the core to choose or refuse', async () => {
    void run.startProbe('', 63879);
    await tick();
    expect(callCommand.mock.calls.at(-1)).toEqual(['start_route_probe', { destPort: 63879 }]);
    emit({ phase: 'error', message: '未指定探测目标：请输入目标地址，或在 pathlyra.json 中设置 routeProbeDefaultTarget' });
    expect(cached()).toMatchObject({ precisionRunState: 'done', target: '' });
    expect(run.restoreProbeRun()).toBeUndefined();
  });

  it.each([
    ['63879', 63879], [' 1 ', 1], ['65535', 65535], ['0', undefined], ['65536', undefined], ['', undefined],
    ['12a', undefined],
  ])('port text %j reads as %j', (text, port) => {
    expect(run.parseProbePort(text)).toBe(port);
  });

  it('drops a running record whose task is gone', () => {
    localStorage.setItem(run.PROBE_CACHE_KEY, JSON.stringify({ savedAt: Date.now(),
      data: { ...run.IDLE_PROBE, precisionRunState: 'running', target: 't' } }));
    expect(run.restoreProbeRun()).toBeUndefined();
    expect(localStorage.getItem(run.PROBE_CACHE_KEY)).toBeNull();
  });
});
