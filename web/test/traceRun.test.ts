import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../src/bridge', () => import('./support/scriptedBridge'));
const { callCommand, emit: emitEvent, resetBridge } = await import('./support/scriptedBridge');

const run = await import('../src/pages/trace/traceRun');
const { readReportHistory, reportHtmlKey } = await import('../src/stores/reportStore');
const { isBackgroundTaskRunning } = await import('../src/stores/backgroundTasks');
const { buildTraceReportHtml } = await import('../src/pages/trace/traceReport');
const figures = await import('../src/pages/trace/traceFigures');

const hop = (n: number, address = `10.0.0.${n}`, samples = [1, 2, 3]) => ({
  hop: n, address, rtt_samples_ms: samples, avg_ms: samples.length ? 2 : 0, timeout_count: 3 - samples.length,
  status: samples.length ? 'ok' : 'timeout',
});
const emit = (payload: Record<string, unknown>) => emitEvent('route_trace', payload);
const hopEvent = (h: ReturnType<typeof hop>) => emit({ phase: 'hop', ...h, reached: false, total_hops: h.hop });
const cached = () => JSON.parse(localStorage.getItem(run.TRACE_CACHE_KEY) ?? 'null')?.data;
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

// The core's answer to start_route_trace, held until the test releases it.
let answer: { resolve: (v: unknown) => void; reject: (e: unknown) => void };

beforeEach(() => {
  localStorage.clear();
  resetBridge();
  callCommand.mockImplementation((name: string) => {
    if (name === 'start_route_trace') return new Promise((resolve, reject) => (answer = { resolve, reject }));
    return Promise.resolve(null);
  });
});
afterEach(() => run.leaveFastTrace());

describe('fast trace run', () => {
  it('keeps one row per hop number in order, ends with a report and the answer', async () => {
    const started = run.startFastTrace('10.0.0.3', 30, 1200);
    await tick();
    expect(callCommand.mock.calls.map(([name]) => name)).toEqual(['stop_route_trace', 'start_route_trace']);
    expect(callCommand.mock.calls[1][1]).toEqual({ target: '10.0.0.3', maxHops: 30, timeoutMs: 1200 });
    hopEvent(hop(2));
    hopEvent(hop(1, '*', []));
    hopEvent(hop(1));
    expect(cached().hops.map((h: { hop: number; address: string }) => `${h.hop} ${h.address}`))
      .toEqual(['1 10.0.0.1', '2 10.0.0.2']);
    expect(cached().traceState).toBe('testing');
    emit({ phase: 'done', status: 'done', reached: true, total_hops: 2 });
    expect(cached()).toMatchObject({ traceState: 'done', reached: true, canceled: false });
    expect(isBackgroundTaskRunning('trace')).toBe(false);
    const [entry] = readReportHistory();
    expect(entry).toMatchObject({ type: '路由追踪', status: '已完成', summary: '目标 10.0.0.3，2 跳，均值 2.0 ms' });
    expect(localStorage.getItem(reportHtmlKey(entry.id))).toContain('已到达');
    answer.resolve([hop(2), hop(1)]);
    await started;
    expect(cached().hops.map((h: { hop: number }) => h.hop)).toEqual([1, 2]);
  });

  it('keeps the not-saved line of the "done" event after the answer', async () => {
    const started = run.startFastTrace('10.0.0.3', 30, 1200);
    await tick();
    hopEvent(hop(1));
    emit({ phase: 'done', status: 'done', reached: true, total_hops: 1, not_saved: '本次结果未保存到历史记录：历史文件已丢失' });
    answer.resolve([hop(1)]);
    await started;
    expect(cached()).toMatchObject({ traceState: 'done', notSaved: '本次结果未保存到历史记录：历史文件已丢失' });
  });

  it('writes no report for a cancelled run, a run without hops, or a stopped one', async () => {
    void run.startFastTrace('a', 30, 1200);
    await tick();
    hopEvent(hop(1));
    emit({ phase: 'done', status: 'canceled', reached: true, total_hops: 1 });
    expect(cached()).toMatchObject({ canceled: true, reached: false });
    expect(figures.resultText(cached())).toBe('已取消');

    void run.startFastTrace('b', 30, 1200);
    await tick();
    emit({ phase: 'done', status: 'done', reached: false, total_hops: 0 });

    void run.startFastTrace('c', 30, 1200);
    await tick();
    hopEvent(hop(1));
    run.stopFastTrace();
    hopEvent(hop(2));  // late events and the late answer of a stopped run change nothing
    emit({ phase: 'done', status: 'done', reached: true, total_hops: 2 });
    answer.resolve([hop(1), hop(2)]);
    await tick();
    expect(cached()).toBeUndefined();
    expect(readReportHistory()).toEqual([]);
    expect(callCommand.mock.calls.at(-1)![0]).toBe('stop_route_trace');
  });

  it('keeps how a run left unfollowed ended, whichever of its end and its answer comes first', async () => {
    const left = run.startFastTrace('10.0.0.9', 30, 1200);
    await tick();
    hopEvent(hop(1));
    run.leaveFastTrace();
    expect(isBackgroundTaskRunning('trace')).toBe(false);
    expect(run.restoreTraceRun()).toEqual(run.IDLE_RUN);
    hopEvent(hop(2));
    expect(cached()).toBeUndefined();
    emit({ phase: 'done', status: 'done', reached: true, total_hops: 2 });
    answer.resolve([hop(2), hop(1)]);
    await left;
    expect(run.restoreTraceRun()).toMatchObject({ target: '10.0.0.9', traceState: 'done', reached: true });
    expect(cached().hops).toHaveLength(2);

    const again = run.startFastTrace('10.0.0.8', 30, 1200);
    await tick();
    run.leaveFastTrace();
    answer.resolve([hop(1)]);
    await again;
    expect(cached()).toMatchObject({ target: '10.0.0.8', traceState: 'done', reached: false });
    emit({ phase: 'done', status: 'done', reached: true, total_hops: 1 });
    expect(figures.resultText(run.restoreTraceRun())).toBe('已到达');
    expect(readReportHistory()).toEqual([]);
  });

  it('shows the core text of a failure and keeps the hops', async () => {
    const started = run.startFastTrace('x', 30, 1200);
    await tick();
    hopEvent(hop(1));
    answer.reject('路由追踪失败，请检查目标地址或网络状态');
    await started;
    expect(cached()).toMatchObject({ traceState: 'done', errorMsg: '路由追踪失败，请检查目标地址或网络状态' });
    expect(cached().hops).toHaveLength(1);
    expect(isBackgroundTaskRunning('trace')).toBe(false);

    const again = run.startFastTrace('x', 30, 1200);
    await tick();
    answer.reject(new Error('transport'));
    await again;
    expect(cached().errorMsg).toBe('路由追踪失败，请检查网络后重试。');
  });

  it('opens idle after a failed trace, and with a finished one', async () => {
    const failed = run.startFastTrace('x', 30, 1200);
    await tick();
    answer.reject('目标地址无效：不能含有控制字符');
    await failed;
    expect(run.restoreTraceRun()).toEqual(run.IDLE_RUN);
    expect(localStorage.getItem(run.TRACE_CACHE_KEY)).toBeNull();

    const finished = run.startFastTrace('y', 30, 1200);
    await tick();
    answer.resolve([hop(1)]);
    await finished;
    expect(run.restoreTraceRun()).toMatchObject({ target: 'y', traceState: 'done', errorMsg: '' });
  });

  it('drops a running record whose task is gone', () => {
    localStorage.setItem(run.TRACE_CACHE_KEY, JSON.stringify({ savedAt: Date.now(),
      data: { ...run.IDLE_RUN, traceState: 'testing', target: 't' } }));
    expect(run.restoreTraceRun()).toEqual(run.IDLE_RUN);
    expect(localStorage.getItem(run.TRACE_CACHE_KEY)).toBeNull();
  });
});

describe('fast trace figures and report', () => {
  it('formats cells and the progress', () => {
    expect(figures.sampleText(hop(1, 'a', [1.005, 0, -1]), 0)).toBe('1.00 ms');
    expect(figures.sampleText(hop(1, 'a', [1, 0]), 1)).toBe('*');
    expect(figures.sampleText(hop(1, 'a', [1]), 2)).toBe('*');
    expect(figures.averageText([hop(1), hop(2, '*', [])])).toBe('2.00');
    expect(figures.averageText([hop(2, '*', [])])).toBe('--');
    expect(figures.progressPercent(45, 30)).toBe(100);
  });

  it('escapes what came from the run', () => {
    const html = buildTraceReportHtml('<img src=x onerror=alert(1)>', [hop(1, '<b>&')], false, false, new Date());
    expect(html).not.toContain('<img src=x');
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;');
    expect(html).toContain('&lt;b&gt;&amp;');
    expect(buildTraceReportHtml('t', [], false, false, new Date())).toContain('暂无跳路数据');
  });
});
