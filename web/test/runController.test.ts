// The run controller the measurement pages share, against a scripted bridge: which run hears events, when
// its listener and task go, what a stop and a leave leave behind, and what a restored record may be.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A subscription the test makes fail; the others reach the scripted bridge.
let refuseListening = false;
vi.mock('../src/bridge', async () => {
  const scripted = await import('./support/scriptedBridge');
  return { ...scripted,
    listenEvent: (...args: Parameters<typeof scripted.listenEvent>) =>
      refuseListening ? Promise.reject('no events') : scripted.listenEvent(...args) };
});
const { callCommand, emit, resetBridge } = await import('./support/scriptedBridge');
const { createRunController, fileRunReport } = await import('../src/lib/runController');
const { finishBackgroundTask, isBackgroundTaskRunning } = await import('../src/stores/backgroundTasks');
const { loadCachedResult, saveCachedResult } = await import('../src/stores/resultCache');
const { readReportHistory, reportHtmlKey } = await import('../src/stores/reportStore');

const stopCore = vi.fn(() => Promise.resolve(null));
const hop = (n: number) => ({ phase: 'hop', hop: n });

beforeEach(() => {
  resetBridge();
  callCommand.mockResolvedValue(null);
  stopCore.mockClear();
});
afterEach(() => {
  finishBackgroundTask('trace');
  localStorage.clear();
});

describe('run controller', () => {
  it('lets only the newest run hear events, and drops a replaced run at its next event', async () => {
    const runs = createRunController({ task: 'trace', stopCore });
    const heard: string[] = [];
    const first = await runs.begin();
    expect(await first.listen('route_trace', (p) => heard.push(`first ${p.hop}`))).toBe(true);
    emit('route_trace', hop(1));
    const second = await runs.begin();
    await second.listen('route_trace', (p) => heard.push(`second ${p.hop}`));
    emit('route_trace', hop(2));
    expect(heard).toEqual(['first 1', 'second 2']);
    expect(stopCore).toHaveBeenCalledTimes(2);
    expect([first.current, second.current]).toEqual([false, true]);
    // The replaced run's end must not end the newer run's task.
    first.end();
    expect(isBackgroundTaskRunning('trace')).toBe(true);
    second.end();
    emit('route_trace', hop(3));
    expect(heard).toEqual(['first 1', 'second 2']);
    expect(isBackgroundTaskRunning('trace')).toBe(false);
  });

  it('fences the run before from the moment a new one begins, while the core is still stopping it', async () => {
    let answerStop: (value: null) => void = () => undefined;
    stopCore.mockImplementationOnce(() => Promise.resolve(null)).mockImplementationOnce(
      () => new Promise((resolve) => (answerStop = resolve)));
    const runs = createRunController({ task: 'trace', stopCore });
    const first = await runs.begin();
    const heard: number[] = [];
    await first.listen('route_trace', (p) => heard.push(p.hop));
    const second = runs.begin();
    // The first run's command answers "cancelled" before the core's stop does: that answer is stale.
    expect(first.current).toBe(false);
    emit('route_trace', hop(1));
    expect(heard).toEqual([]);
    expect(isBackgroundTaskRunning('trace')).toBe(false);
    answerStop(null);
    expect((await second).current).toBe(true);
  });

  it('gives a begin overtaken while the core stopped no say over the newer run', async () => {
    let answerStop: (value: null) => void = () => undefined;
    stopCore.mockImplementationOnce(() => new Promise((resolve) => (answerStop = resolve)));
    const runs = createRunController({ task: 'trace', stopCore });
    const overtaken = runs.begin();
    const newer = await runs.begin();
    const heard: number[] = [];
    await newer.listen('route_trace', (p) => heard.push(p.hop));
    answerStop(null);
    expect((await overtaken).current).toBe(false);
    emit('route_trace', hop(1));
    expect(heard).toEqual([1]);
    expect(isBackgroundTaskRunning('trace')).toBe(true);
  });

  it('says a run replaced while it subscribed is over, and registers nothing for it', async () => {
    const runs = createRunController({ task: 'trace' });
    const heard: unknown[] = [];
    const run = await runs.begin();
    const listening = run.listen('route_trace', (p) => heard.push(p));
    const stopped = runs.stop();
    expect(await listening).toBe(false);
    emit('route_trace', hop(1));
    expect(heard).toEqual([]);
    expect(isBackgroundTaskRunning('trace')).toBe(false);
    expect(stopped.current).toBe(true);
    await runs.begin();
    expect(stopped.current).toBe(false);
  });

  it('goes on without events when the subscription fails, still registered as the task', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    refuseListening = true;
    const run = await createRunController({ task: 'trace' }).begin();
    const listening = await run.listen('route_trace', () => undefined);
    refuseListening = false;
    expect(listening).toBe(true);
    expect(isBackgroundTaskRunning('trace')).toBe(true);
    expect(error).toHaveBeenCalledWith('route_trace subscription failed', 'no events');
    error.mockRestore();
  });

  it.each([
    ['drops the listener of a run left unfollowed', false, ['first 1']],
    ['keeps hearing a run left unfollowed until it ends, when asked to', true, ['first 1', 'first 2']],
  ])('%s', async (_, hearEndUnfollowed, expected) => {
    const runs = createRunController({ task: 'trace', stopCore, hearEndUnfollowed });
    const heard: string[] = [];
    const run = await runs.begin();
    await run.listen('route_trace', (p) => heard.push(`first ${p.hop}`));
    emit('route_trace', hop(1));
    runs.leave(true);
    expect([run.followed, isBackgroundTaskRunning('trace')]).toEqual([true, true]);
    runs.leave();
    expect([run.followed, isBackgroundTaskRunning('trace')]).toEqual([false, false]);
    emit('route_trace', hop(2));
    expect(heard).toEqual(expected);
    expect(stopCore).toHaveBeenCalledTimes(1);
  });

  it('stops: the listener, the task and the core run go, a refusal of the core is ignored', async () => {
    stopCore.mockRejectedValue('not running');
    const runs = createRunController<string>({ task: 'trace', stopCore });
    const shown: string[] = [];
    runs.attach((v) => shown.push(v));
    const heard: unknown[] = [];
    const run = await runs.begin();
    await run.listen('route_trace', (p) => heard.push(p));
    runs.show('running');
    runs.stop();
    emit('route_trace', hop(1));
    expect(heard).toEqual([]);
    expect(isBackgroundTaskRunning('trace')).toBe(false);
    expect(stopCore).toHaveBeenCalledTimes(2);
    runs.leave(true);
    runs.show('after leaving');
    expect(shown).toEqual(['running']);
  });

  it.each([
    ['a finished record', { state: 'done' }, false, { state: 'done' }, true],
    ['a running record whose task is registered', { state: 'running' }, true, { state: 'running' }, true],
    ['a running record nobody follows, dropped', { state: 'running' }, false, undefined, false],
    ['no record of one that does not read, left in place', { state: 7 }, false, undefined, true],
  ])('restores %s', async (_, record, registered, expected, kept) => {
    const runs = createRunController({ task: 'trace' });
    if (registered) await (await runs.begin()).listen('route_trace', () => undefined);
    saveCachedResult('k', record);
    const read = (v: unknown) => (typeof (v as { state?: unknown })?.state === 'string' ? (v as { state: string }) : undefined);
    expect(runs.restore('k', read, (r) => r.state === 'running')).toEqual(expected);
    expect(loadCachedResult('k') !== undefined).toBe(kept);
  });

  it('publishes a record to the cache and tells the page following the task', () => {
    const runs = createRunController({ task: 'trace' });
    const told = vi.fn();
    window.addEventListener('bg-task-update', told);
    runs.publish('k', { n: 1 });
    window.removeEventListener('bg-task-update', told);
    expect(loadCachedResult('k')).toEqual({ n: 1 });
    expect((told.mock.calls[0][0] as CustomEvent).detail).toEqual({ taskId: 'trace' });
  });
});

describe('run reports', () => {
  it('files the document and an entry stamped with one moment, with the scene only when given', () => {
    const time = new Date(2026, 0, 2, 3, 4, 5);
    const html = vi.fn((t: Date) => `<p>${t.getTime()}</p>`);
    fileRunReport({ kind: 'trace', label: '路由追踪', summary: '目标 a', html }, time);
    fileRunReport({ kind: 'speed', label: '测速', summary: 's', scene: 'live', html }, new Date(time.getTime() + 1));
    const [speed, trace] = readReportHistory();
    expect(trace).toEqual({ id: `trace-${time.getTime()}`, name: '路由追踪 01/02 03:04', date: time.toLocaleString('zh-CN'),
      type: '路由追踪', status: '已完成', summary: '目标 a' });
    expect(speed).toMatchObject({ id: `speed-${time.getTime() + 1}`, type: '测速', scene: 'live' });
    expect(localStorage.getItem(reportHtmlKey(trace.id))).toBe(`<p>${time.getTime()}</p>`);
  });
});
