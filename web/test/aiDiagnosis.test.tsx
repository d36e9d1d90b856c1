// The AI diagnosis page's rules as tables (stages, digest, tiles, window, report document, history entry),
// then the run against a core the test scripts: the order of the commands, failures with the stage
// reached, a second start refused, an abandoned run fenced, leaving and coming back, and the restore.
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  HOUR_MS, STAGES, customWindow, isLongWindow, matchingPreset, stageState, summaryDigest, summaryTiles,
  type Stored, type StoredSummary, type StageKey,
} from '../src/pages/ai/aiModel';
import { aiEntryId, buildAiReportHtml, saveAiReportToHistory } from '../src/pages/ai/aiReport';
import type { AiSession, LatencySummary } from '../src/commands';

vi.mock('../src/bridge', () => import('./support/scriptedBridge'));
const bridge = await import('./support/scriptedBridge');
const run = await import('../src/pages/ai/aiDiagnosis');
const { default: AiDiagnosisPage } = await import('../src/pages/ai/AiDiagnosisPage');
const { SceneProvider } = await import('../src/stores/scene');

const latency = { avgMs: 23.46, p95Ms: 40.123, packetLossPct: 1.25, jitterAvgMs: 2.5 };
const speed = { downloadMbps: { avg: 95.55 }, uploadMbps: { avg: 20.04 } };
const resource = { cpuAvgPct: 37.6, memoryAvgPct: 61.2 };
// The latency summary of a window in which no site could be measured: the core writes every figure it
// does not know as null, which the generated number type does not show.
const unmeasuredOnly = { avgMs: null, p95Ms: null, packetLossPct: null, jitterAvgMs: null, sampleCount: 0,
  unmeasuredSites: [{ site: 'down.test', sampleCount: 1 }, { site: 'nx.test', sampleCount: 2 }] } as unknown as Stored<LatencySummary>;
// Every pinged site lost every request: the loss is known, no latency figure is (they count answered rows).
const allLost = { avgMs: null, p95Ms: null, minMs: null, maxMs: null, packetLossPct: 100, jitterAvgMs: null, sampleCount: 6,
  sitesTested: ['down.test'] } as unknown as Stored<LatencySummary>;
const live = { snapshotsCount: 12, streamCountMax: 2, stutterEvents: [{}, {}], avgTotalBitrateKbps: 4500.4 };
// A refusal as the bridge throws it when the core declares its kind.
const refusal = (text: string, kind: string) => Object.assign(new Error(text), { kind });

const summaryOf = (scene: string, metrics: StoredSummary['metricsSummary'], anomalies: StoredSummary['anomalies'] = []): StoredSummary =>
  ({ scene, timeRange: { durationHuman: '1h' }, metricsSummary: metrics, anomalies });

describe('stages', () => {
  const row = (status: string | null, failed?: StageKey) => STAGES.map((s) => stageState(s.key, status, failed));
  it.each<[string | null, StageKey | undefined, string[]]>([
    [null, undefined, ['pending', 'pending', 'pending']],
    ['summarizing', undefined, ['active', 'pending', 'pending']],
    ['planning', undefined, ['done', 'active', 'pending']],
    ['executing', undefined, ['done', 'active', 'pending']],
    ['analyzing', undefined, ['done', 'active', 'pending']],
    ['completed', undefined, ['done', 'done', 'done']],
    ['failed', 'summarizing', ['failed', 'pending', 'pending']],
    ['failed', 'analyzing', ['done', 'failed', 'pending']],
  ])('status %s (failed at %s)', (status, failed, expected) => {
    expect(row(status, failed)).toEqual(expected);
  });
});

describe('summary digest and tiles', () => {
  it.each<[string, StoredSummary, string]>([
    ['normal, everything', summaryOf('normal', { latency, speed, resource, live: null }, [{}, {}]),
      '近 1h · 延迟均值 23 ms · 丢包 1.3% · 下行 96 Mbps · CPU 38% · 2 个异常'],
    ['normal, no loss', summaryOf('normal', { latency: { ...latency, packetLossPct: 0 } }), '近 1h · 延迟均值 23 ms'],
    ['no data', summaryOf('normal', { latency: null, speed: null, resource: null, live: null }), '近 1h · 暂无历史数据'],
    ['no data with anomalies', summaryOf('normal', {}, [{}]), '近 1h · 暂无历史数据 · 1 个异常'],
    ['live with streams', summaryOf('live', { latency, speed, live }),
      '近 1h · 检测到 2 路推流 · 2 次卡顿 · 均值码率 4500 kbps · 延迟均值 23 ms · 下行 96 Mbps'],
    ['live without stutter or bitrate', summaryOf('live', { live: { ...live, stutterEvents: [], avgTotalBitrateKbps: 0 } }),
      '近 1h · 检测到 2 路推流 · 未检测到卡顿'],
    ['live, zero snapshots, loss never shown', summaryOf('live', { latency, live: { ...live, snapshotsCount: 0 } }),
      '近 1h · 暂未检测到直播流量 · 延迟均值 23 ms'],
    ['a site that could not be measured', summaryOf('normal', { latency: { ...latency, unmeasuredSites: [{ site: 'nx.test', sampleCount: 3 }] } }),
      '近 1h · 延迟均值 23 ms · 丢包 1.3% · 1 个站点无法测量'],
    ['no site measured: no figure, only the count', summaryOf('normal', { latency: unmeasuredOnly }), '近 1h · 2 个站点无法测量'],
    ['live, no site measured', summaryOf('live', { latency: unmeasuredOnly, live }),
      '近 1h · 检测到 2 路推流 · 2 次卡顿 · 均值码率 4500 kbps · 2 个站点无法测量'],
  ])('%s', (_, summary, expected) => {
    expect(summaryDigest(summary)).toBe(expected);
  });

  // The three states of a latency summary: the digest, the latency tiles and the report's latency rows.
  it.each<[string, Stored<LatencySummary>, string, [string, string][], string[]]>([
    ['an answering line', { ...latency, sampleCount: 12 }, '近 1h · 延迟均值 23 ms · 丢包 1.3%',
      [['平均时延', '23.5 ms'], ['丢包率', '1.3%']], ['平均时延', '23.46 ms', 'P95 时延', '40.12 ms', '丢包率', '1.25 %', '抖动均值', '2.50 ms']],
    ['every pinged site lost everything', allLost, '近 1h · 丢包 100.0%',
      [['平均时延', '--'], ['丢包率', '100.0%']], ['平均时延', '--', 'P95 时延', '--', '丢包率', '100.00 %', '抖动均值', '--']],
    ['partly lost, without jitter', { ...latency, packetLossPct: 50, jitterAvgMs: 0, sampleCount: 4 }, '近 1h · 延迟均值 23 ms · 丢包 50.0%',
      [['平均时延', '23.5 ms'], ['丢包率', '50.0%']], ['平均时延', '23.46 ms', 'P95 时延', '40.12 ms', '丢包率', '50.00 %', '抖动均值', '0.00 ms']],
    ['nothing sent', { ...unmeasuredOnly, unmeasuredSites: [] }, '近 1h', [], []],
    ['a loss beside no samples', { ...unmeasuredOnly, packetLossPct: 0, unmeasuredSites: [] }, '近 1h', [], []],
  ])('%s', (_, latencySummary, digest, tiles, rows) => {
    const summary = summaryOf('normal', { latency: latencySummary });
    expect(summaryDigest(summary)).toBe(digest);
    expect(summaryTiles(summary).slice(4)).toEqual(tiles);
    const doc = new DOMParser().parseFromString(buildAiReportHtml(session(), report, summary), 'text/html');
    expect([...doc.querySelectorAll('table td')].map((td) => td.textContent)).toEqual(rows);
  });

  it('unfolds the tiles in their order with their units', () => {
    const summary = { ...summaryOf('live', { latency, speed, resource, live }),
      environment: { os: 'Debian 12', networkInterface: 'eth0', publicIp: '203.0.113.5', dnsServers: ['1.1.1.1', '8.8.8.8'] } };
    expect(summaryTiles(summary)).toEqual([
      ['系统', 'Debian 12'], ['网络接口', 'eth0'], ['公网 IP', '203.0.113.5'], ['DNS', '1.1.1.1, 8.8.8.8'],
      ['平均时延', '23.5 ms'], ['丢包率', '1.3%'], ['平均下行', '95.5 Mbps'], ['平均上行', '20.0 Mbps'],
      ['CPU 均值', '38%'], ['内存均值', '61%'], ['推流快照', '12 条'], ['检测到流', '2 路'],
    ]);
    expect(summaryTiles(summaryOf('normal', {}))[3]).toEqual(['DNS', '未知']);
    expect(summaryTiles(summaryOf('normal', { latency: unmeasuredOnly })).slice(4)).toEqual([['无法测量站点', 'down.test, nx.test']]);
  });
});

describe('time window', () => {
  it('warns past 72 hours only', () => {
    expect(isLongWindow({ startMs: 0, endMs: 72 * HOUR_MS })).toBe(false);
    expect(isLongWindow({ startMs: 0, endMs: 72 * HOUR_MS + 60_000 })).toBe(true);
  });

  it('matches a preset within a minute', () => {
    expect(matchingPreset({ startMs: 0, endMs: 6 * HOUR_MS + 59_999 })).toBe(6 * HOUR_MS);
    expect(matchingPreset({ startMs: 0, endMs: 6 * HOUR_MS + 60_000 })).toBeUndefined();
  });

  it.each<[string, string, boolean]>([
    ['2026-12-17T08:00', '2026-12-17T09:30', true],
    ['2026-12-17T08:00', '2026-12-17T08:00', false],
    ['2026-12-17T09:00', '2026-12-17T08:00', false],
    ['2026-02-30T08:00', '2026-03-01T08:00', false],
    ['', '2026-12-17T08:00', false],
  ])('confirms %s to %s: %s', (start, end, ok) => {
    expect(customWindow(start, end) !== undefined).toBe(ok);
  });
});

const session = (over: Partial<AiSession> = {}): AiSession => ({
  id: 'sess-1', probePolicy: 'none', status: 'completed', scene: 'live', timeRangeStartMs: null, timeRangeEndMs: null,
  summaryJson: null, planJson: null, reportJson: null, errorMessage: null, totalTokensUsed: 0, createdAt: 1, completedAt: null,
  ...over,
});
const report = {
  summary: '线路<script>alert(1)</script>总体正常',
  highlights: ['时延 "低"'],
  findings: [{ title: 'DNS & 慢', severity: 'bogus', description: 'd', evidence: ['e1'], impact: '<i>页面慢</i>' }],
  recommendations: [{ title: '换 DNS', description: 'x', priority: 'high', difficulty: 'hard' }],
};

describe('report document and history entry', () => {
  beforeEach(() => localStorage.clear());

  it('escapes every model text and labels the badges', () => {
    const html = buildAiReportHtml(session(), report, { ...summaryOf('live', { latency }), environment: { os: 'L<inux', dnsServers: ['a', 'b'] } },
      new Date(2026, 11, 17, 9, 5, 7));
    expect(html).not.toContain('<script>alert');
    expect(html).not.toContain('<i>页面慢');
    expect(html).toContain('线路&lt;script&gt;alert(1)&lt;/script&gt;总体正常');
    expect(html).toContain('时延 &quot;低&quot;');
    expect(html).toContain('color:#64748B;font-weight:700">bogus</span>');
    expect(html).toContain('>高优先</span>');
    expect(html).toContain('>较难</span>');
    expect(html).toContain('发现的问题（1 项）');
    expect(html).toContain('场景：直播场景&nbsp;·&nbsp;探测策略：纯观测');
    expect(html).toContain('P95 时延</td><td>40.12 ms');
    expect(html).toContain('<td colspan="3">a  /  b</td>');
    expect(html).toContain('本报告数据仅供参考，AI 分析结果请结合实际网络情况判断');
    const empty = buildAiReportHtml(session({ probePolicy: 'force_all' }), { summary: 's' }, null);
    expect(empty).toContain('未发现异常问题');
    expect(empty).toContain('无优化建议');
    expect(empty).toContain('全量探测');
    expect(empty).not.toContain('采集指标摘要');
    expect(empty).not.toContain('诊断环境');
    const unmeasured = buildAiReportHtml(session(), report, summaryOf('normal', { latency: unmeasuredOnly }));
    expect(unmeasured).not.toContain('平均时延');
    expect(unmeasured).not.toContain('丢包率');
    expect(unmeasured).toContain('无法测量站点</td><td>down.test, nx.test</td>');
  });

  it('files the entry first, once, keeps the note and at most 50 entries', () => {
    const older = Array.from({ length: 50 }, (_, i) => ({ id: `speed-${i}`, name: 'n', date: 'd', type: '测速', status: '已完成', summary: '' }));
    older[10] = { ...older[10], id: aiEntryId('sess-1'), note: '客户已知晓' } as never;
    localStorage.setItem('ai_report_history', JSON.stringify(older));
    saveAiReportToHistory(session(), { ...report, summary: '长'.repeat(150) }, null, new Date(2026, 11, 17, 9, 5));
    const list = JSON.parse(localStorage.getItem('ai_report_history')!);
    expect(list).toHaveLength(50);
    expect(list[0]).toMatchObject({ id: 'ai-sess-1', type: 'AI', status: 'completed', scene: 'live', note: '客户已知晓', name: 'AI诊断 12/17 09:05' });
    expect(list[0].summary).toHaveLength(100);
    expect(list.filter((e: { id: string }) => e.id === 'ai-sess-1')).toHaveLength(1);
    expect(list[49].id).toBe('speed-49');
    expect(localStorage.getItem('report_html_ai-sess-1')).toContain('AI 智能诊断报告');

    localStorage.clear();
    saveAiReportToHistory(session(), { highlights: [] }, null);
    expect(JSON.parse(localStorage.getItem('ai_report_history')!)[0].summary).toBeUndefined();
  });
});

// A core whose answers the test holds: each command waits until the test settles it.
type Pending = { name: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void };

describe('the run', () => {
  let root: HTMLDivElement;
  let pending: Pending[];
  // How often the page told the core to stop its diagnosis.
  let stops: number;
  const window = { startMs: 1_000, endMs: 3_601_000 };

  beforeEach(() => {
    localStorage.clear();
    sessionStorage.clear();
    bridge.resetBridge();
    pending = [];
    localStorage.setItem('aiToken', 'blob');
    localStorage.setItem('aiTokenExpires', String(Date.now() / 1000 + 3600));
    localStorage.setItem('aiApiUrl', 'http://127.0.0.1:9/v1');
    bridge.callCommand.mockImplementation((name: string, args: Record<string, unknown>) => {
      if (name === 'unprotect_secret') return Promise.resolve('sk');
      if (name === 'ai_stop_diagnosis') {
        stops += 1;
        return Promise.resolve(null);
      }
      return new Promise((resolve, reject) => pending.push({ name, args, resolve, reject }));
    });
    run.reset();
    stops = 0;
    root = document.createElement('div');
    document.body.append(root);
  });

  afterEach(async () => {
    await act(() => render(null, root));
    root.remove();
  });

  const flush = () => act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
  async function answer(name: string, value: unknown, fails = false) {
    await flush();
    const call = pending.shift();
    expect(call?.name).toBe(name);
    await act(async () => (fails ? call!.reject(value) : call!.resolve(value)));
    await flush();
    return call!;
  }
  const mount = () => act(() => render(<SceneProvider><AiDiagnosisPage /></SceneProvider>, root));
  const steps = () => [...root.querySelectorAll('.ai-step')].map((s) => s.className.replace('ai-step ', ''));
  const summary = summaryOf('normal', { latency });
  async function runUntilAnalysis() {
    await mount();
    void run.createSession('normal', window);
    await answer('ai_is_configured', true);
    await answer('ai_create_session', { sessionId: 's1', status: 'summarizing' });
    await answer('ai_build_summary', summary);
    await answer('ai_generate_plan', { tasks: [] });
  }

  it('sends the commands in order, shows each stage, files the report and enables the chat', async () => {
    await mount();
    expect(root.querySelector('.ai-chat-entry button')?.className).toBe('');
    const start = root.querySelector<HTMLButtonElement>('.ai-start-button')!;
    expect(start.textContent).toBe('开始诊断');
    run.createSession('normal', window);
    await flush();
    expect(start.disabled).toBe(true);
    void run.createSession('normal', window);
    await answer('ai_is_configured', true);
    const created = await answer('ai_create_session', { sessionId: 's1', status: 'summarizing' });
    expect(created.args).toEqual({ request: { probePolicy: 'none', scene: 'normal', timeRangeStartMs: 1_000, timeRangeEndMs: 3_601_000 } });
    expect(sessionStorage.getItem('ai_current_session_id')).toBe('s1');
    expect(steps()).toEqual(['active', 'pending', 'pending']);
    expect(root.querySelector('.ai-working')?.textContent).toBe('正在汇总系统和网络数据…');
    const built = await answer('ai_build_summary', summary);
    expect(built.args).toEqual({ sessionId: 's1', startMs: 1_000, endMs: 3_601_000 });
    expect(steps()).toEqual(['done', 'active', 'pending']);
    expect(root.querySelector('.ai-digest')?.textContent).toBe('近 1h · 延迟均值 23 ms · 丢包 1.3%');
    await answer('ai_generate_plan', { tasks: [] });
    const analyzed = await answer('ai_analyze', report);
    expect(analyzed.args).toEqual({ sessionId: 's1' });
    expect(pending).toEqual([]);
    expect(steps()).toEqual(['done', 'done', 'done']);
    expect(root.querySelector('.ai-report-summary')?.textContent).toBe(report.summary);
    expect(root.querySelector('.ai-report script, .ai-report i:not(.ai-dot)')).toBeNull();
    expect([...root.querySelectorAll('.ai-badge')].map((b) => b.textContent)).toEqual(['低', '高优先']);
    expect(root.querySelector('.ai-difficulty')?.textContent).toBe('难度：复杂');
    expect(JSON.parse(localStorage.getItem('ai_report_history')!)[0].id).toBe('ai-s1');
    expect(root.querySelector('.ai-chat-entry button')?.className).toBe('enabled');
  });

  it.each<[string, string, unknown, string, string[]]>([
    ['summary', 'ai_build_summary', 'Session not found', 'Session not found', ['failed', 'pending', 'pending']],
    ['analysis', 'ai_analyze', refusal('TOKEN_EXPIRED: key gone', 'keyExpired'), run.CREDENTIAL_EXPIRED_TEXT,
      ['done', 'failed', 'pending']],
    ['plan', 'ai_generate_plan', refusal('TOKEN_EXPIRED: key gone', 'keyExpired'), run.CREDENTIAL_EXPIRED_TEXT,
      ['done', 'failed', 'pending']],
    // Another kind, or none, keeps the core's text whatever it says.
    ['plan', 'ai_generate_plan', refusal('这次诊断的上一步仍在进行', 'busy'), '这次诊断的上一步仍在进行',
      ['done', 'failed', 'pending']],
    ['plan', 'ai_generate_plan', 'HTTP 401 Invalid token', 'HTTP 401 Invalid token', ['done', 'failed', 'pending']],
    // The service's own failures in Chinese, with the status number.
    ['analysis', 'ai_analyze', refusal('API request failed (502 Bad Gateway): {"error":"upstream"}', 'serviceFailed'),
      'AI 服务返回 HTTP 502（网关错误），请稍后重试。服务回复：upstream', ['done', 'failed', 'pending']],
  ])('a failed %s shows its text and the stage it reached in red', async (_, failing, error, shown, expected) => {
    await mount();
    void run.createSession('normal', window);
    await answer('ai_is_configured', true);
    await answer('ai_create_session', { sessionId: 's1', status: 'summarizing' });
    for (const [name, value] of [['ai_build_summary', summary], ['ai_generate_plan', { tasks: [] }]] as const) {
      if (name === failing) break;
      await answer(name, value);
    }
    await answer(failing, error, true);
    expect(steps()).toEqual(expected);
    expect(root.querySelector('.ai-failure p')?.textContent).toBe(shown);
    expect(root.querySelector('.ai-stage-card.failed')).not.toBeNull();
    expect(localStorage.getItem('ai_report_history')).toBeNull();
    // Only a refused key is forgotten and offers a new one in place.
    const refused = shown === run.CREDENTIAL_EXPIRED_TEXT;
    expect(root.querySelector('.ai-failure .ai-key-refresh-button')?.textContent ?? null).toBe(refused ? '刷新 Token' : null);
    expect(localStorage.getItem('aiToken') === null).toBe(refused);
  });

  it('fails without a credential or an unconfigured core before any session', async () => {
    await mount();
    localStorage.removeItem('aiToken');
    await act(() => run.createSession('normal', window));
    expect(root.querySelector('.ai-failure p')?.textContent).toBe(run.CREDENTIAL_EXPIRED_TEXT);
    expect(steps()).toEqual(['failed', 'pending', 'pending']);
    expect(pending).toEqual([]);
  });

  it('drops every answer of a run abandoned with 新建诊断', async () => {
    await mount();
    void run.createSession('normal', window);
    await answer('ai_is_configured', true);
    await answer('ai_create_session', { sessionId: 's1', status: 'summarizing' });
    const before = stops;
    await act(() => root.querySelector<HTMLButtonElement>('.ai-link')!.click());
    expect(stops).toBe(before + 1);
    expect(sessionStorage.getItem('ai_current_session_id')).toBeNull();
    await answer('ai_build_summary', summary);
    expect(pending).toEqual([]);
    expect(root.querySelector('.ai-start')).not.toBeNull();
    expect(run.diagnosisState().status).toBeNull();
  });

  it('stops the core\'s diagnosis when the page is left with no run to follow, never the run it follows', async () => {
    await mount();
    await flush();
    const opened = stops;
    await act(() => render(null, root));
    expect(stops).toBe(opened + 1);
    await runUntilAnalysis();
    const running = stops;
    await act(() => render(null, root));
    expect(stops).toBe(running);
    expect(pending.map((p) => p.name)).toEqual(['ai_analyze']);
  });

  it('shows the run again when the page comes back during the analysis, and files the report then', async () => {
    await runUntilAnalysis();
    await act(() => render(null, root));
    await mount();
    expect(steps()).toEqual(['done', 'active', 'pending']);
    await answer('ai_analyze', report);
    expect(steps()).toEqual(['done', 'done', 'done']);
    expect(JSON.parse(localStorage.getItem('ai_report_history')!)[0].id).toBe('ai-s1');
  });

  it('files nothing while away; the next visit restores the completed session and files it', async () => {
    await runUntilAnalysis();
    await act(() => render(null, root));
    await answer('ai_analyze', report);
    expect(localStorage.getItem('ai_report_history')).toBeNull();
    await mount();
    const restored = await answer('ai_get_session', { session: session({ id: 's1', scene: 'normal', summaryJson: JSON.stringify(summary), reportJson: JSON.stringify(report) }) });
    expect(restored.args).toEqual({ sessionId: 's1' });
    expect(steps()).toEqual(['done', 'done', 'done']);
    expect(root.querySelector('.ai-report-summary')?.textContent).toBe(report.summary);
    expect(JSON.parse(localStorage.getItem('ai_report_history')!)[0].id).toBe('ai-s1');
  });

  it.each<[string, unknown, boolean]>([
    ['not completed', { session: session({ status: 'analyzing' }) }, false],
    ['unparsable report', { session: session({ reportJson: '{oops' }) }, false],
    ['no session', {}, false],
    ['completed without a report', { session: session({ summaryJson: JSON.stringify(summary), reportJson: '' }) }, true],
  ])('restore of a session %s', async (_, reply, kept) => {
    sessionStorage.setItem('ai_current_session_id', 'sess-1');
    await mount();
    await answer('ai_get_session', reply);
    expect(sessionStorage.getItem('ai_current_session_id')).toBe(kept ? 'sess-1' : null);
    expect(root.querySelector('.ai-start') !== null).toBe(!kept);
    if (kept) {
      expect(steps()).toEqual(['done', 'done', 'done']);
      expect(root.querySelector('.ai-digest')).not.toBeNull();
      expect(root.querySelector('.ai-report')).toBeNull();
      expect(localStorage.getItem('ai_report_history')).toBeNull();
    }
  });

  it('shows the hint on the grey chat button for 2.5 s', async () => {
    vi.useFakeTimers();
    try {
      await mount();
      await act(() => root.querySelector<HTMLButtonElement>('.ai-chat-entry button')!.click());
      expect(root.querySelector('.ai-chat-hint')?.textContent).toBe('请先完成一次诊断');
      await act(() => {
        vi.advanceTimersByTime(2_000);
      });
      await act(() => root.querySelector<HTMLButtonElement>('.ai-chat-entry button')!.click());
      await act(() => {
        vi.advanceTimersByTime(2_000);
      });
      expect(root.querySelector('.ai-chat-hint')).not.toBeNull();
      await act(() => {
        vi.advanceTimersByTime(600);
      });
      expect(root.querySelector('.ai-chat-hint')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
