// The speed and latency runs as the pages follow them, against a scripted core: what each event, answer,
// failure and stop leaves in the cache, the report history and the background-task registry.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (event: { payload: unknown }) => void;
const handlers = new Map<string, Handler>();
const unlistened: string[] = [];
let answers: Record<string, () => Promise<unknown>> = {};
const calls: [string, unknown][] = [];

vi.mock('../src/commands', () => ({
  invoke: (name: string, args: unknown) => {
    calls.push([name, args]);
    return answers[name]?.() ?? Promise.resolve(null);
  },
  onEvent: async (name: string, handler: Handler) => {
    handlers.set(name, handler);
    return () => {
      unlistened.push(name);
      handlers.delete(name);
    };
  },
}));

const {
  startSpeedTest,
  stopSpeedTest,
  attachSpeedView,
  openingSpeedRecord,
  idleSpeedRecord,
  SPEED_CANCELLED_TEXT,
  SPEED_FAILED_TEXT,
} = await import('../src/pages/speed/speedRun');
const { startLatencyTest, attachLatencyView } = await import('../src/pages/latency/latencyRun');
const { isBackgroundTaskRunning } = await import('../src/stores/backgroundTasks');

const history = () => JSON.parse(localStorage.getItem('ai_report_history') ?? '[]');
const cached = (key: string) => JSON.parse(localStorage.getItem(`pathlyra_result_cache:${key}`) ?? 'null')?.data;
const emit = (name: string, payload: unknown) => handlers.get(name)?.({ payload });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A promise the test resolves or rejects when it wants the core to answer.
function pending() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

beforeEach(() => {
  handlers.clear();
  unlistened.length = 0;
  calls.length = 0;
  answers = {};
});
afterEach(() => {
  localStorage.clear();
  attachSpeedView(undefined);
  attachLatencyView(undefined);
});

const progress = (phase: string, t: number, down: number, up: number, p: number) =>
  ({ phase, timestamp: t, download_mbps: down, upload_mbps: up, progress: p, latency_ms: 0, jitter_ms: 0 });

describe('speed run', () => {
  it('draws both directions, and at "done" files one report and ends the task', async () => {
    const answer = pending();
    answers.start_speed_test = () => answer.promise;
    localStorage.setItem('speed_test_settings', JSON.stringify({ download_url: ' http://127.0.0.1:1/f ' }));
    void startSpeedTest('live');
    await settle();
    expect(calls.map(([name]) => name)).toEqual(['stop_speed_test', 'start_speed_test']);
    expect(calls[1][1]).toEqual({ downloadUrl: 'http://127.0.0.1:1/f', scene: 'live' });
    expect(isBackgroundTaskRunning('speed')).toBe(true);
    emit('speed_progress', progress('warmup', 1, 0, 0, 0.03));
    emit('speed_progress', progress('download', 0.1, 80, 0, 0.2));
    emit('speed_progress', progress('download', 0.2, 90, 0, 0.21));
    emit('speed_progress', progress('upload', 0.1, 90, 30, 0.7));
    expect(cached('speed:live')).toMatchObject({ state: 'testing', phase: 'upload',
      downloadData: [{ t: 0.1, v: 80 }, { t: 0.2, v: 90 }], uploadData: [{ t: 0.1, v: 30 }] });
    expect(history()).toEqual([]);
    emit('speed_progress', progress('done', 30, 90.456, 31, 1));
    answer.resolve({ download_mbps: 90.46, upload_mbps: 31, latency_ms: 0, jitter_ms: 0 });
    await settle();
    expect(cached('speed:live')).toMatchObject({ state: 'done', progress: 1, result: { download_mbps: 90.456, upload_mbps: 31 } });
    const [entry] = history();
    expect(entry).toMatchObject({ type: '测速', status: '已完成', scene: 'live', summary: '下行 90.46 Mbps，上行 31.00 Mbps' });
    expect(entry.id).toMatch(/^speed-\d+$/);
    expect(localStorage.getItem(`report_html_${entry.id}`)).toContain('网络速率检测报告');
    expect(isBackgroundTaskRunning('speed')).toBe(false);
    expect(unlistened).toEqual(['speed_progress']);
  });

  it('keeps the core’s not-saved line from the answer in the record it shows and caches', async () => {
    const answer = pending();
    answers.start_speed_test = () => answer.promise;
    const shown: { notSaved?: string }[] = [];
    attachSpeedView((record) => shown.push(record));
    void startSpeedTest('normal');
    await settle();
    emit('speed_progress', progress('done', 30, 90, 31, 1));
    answer.resolve({ download_mbps: 90, upload_mbps: 31, latency_ms: 0, jitter_ms: 0, not_saved: '本次结果未保存到历史记录：磁盘空间不足' });
    await settle();
    expect(shown.at(-1)).toMatchObject({ state: 'done', notSaved: '本次结果未保存到历史记录：磁盘空间不足' });
    expect(cached('speed:normal')).toMatchObject({ state: 'done', notSaved: '本次结果未保存到历史记录：磁盘空间不足' });
    expect(history()).toHaveLength(1);
  });

  it('ends a failed test with the core’s text, no report and nothing left following it', async () => {
    const answer = pending();
    answers.start_speed_test = () => answer.promise;
    const shown: unknown[] = [];
    attachSpeedView((record) => shown.push(record));
    void startSpeedTest('normal');
    await settle();
    emit('speed_progress', progress('warmup', 2, 0, 0, 0.06));
    const text = '下行测速失败，测速服务器未接受请求：HTTP 500（服务器内部错误）';
    answer.reject(text);
    await settle();
    expect(cached('speed:normal')).toMatchObject({ state: 'done', error: text });
    expect(shown.at(-1)).toMatchObject({ state: 'done', error: text });
    expect(history()).toEqual([]);
    expect(isBackgroundTaskRunning('speed')).toBe(false);
    expect(unlistened).toEqual(['speed_progress']);
  });

  it('shows a failed start once: a later opening starts idle and drops it, a finished test stays', async () => {
    const text = '未配置测速服务器：请在 pathlyra.json 中设置 speedTestServer';
    answers.start_speed_test = () => Promise.reject(text);
    const shown: { error?: string }[] = [];
    attachSpeedView((record) => shown.push(record));
    await startSpeedTest('normal');
    expect(shown.at(-1)).toMatchObject({ state: 'done', error: text });
    expect(openingSpeedRecord('normal')).toEqual(idleSpeedRecord());
    expect(localStorage.getItem('pathlyra_result_cache:speed:normal')).toBeNull();

    const answer = pending();
    answers.start_speed_test = () => answer.promise;
    void startSpeedTest('live');
    await settle();
    emit('speed_progress', progress('download', 0.1, 80, 0, 0.2));
    emit('speed_progress', progress('done', 30, 80, 20, 1));
    answer.resolve({ download_mbps: 80, upload_mbps: 20, latency_ms: 0, jitter_ms: 0 });
    await settle();
    expect(openingSpeedRecord('live')).toMatchObject({ state: 'done', result: { download_mbps: 80, upload_mbps: 20 } });
  });

  it.each([
    ['a connection failure, as the core tells it', '下行测速失败，测速服务器未接受请求：无法连接到服务器（连接被拒绝或不可达）',
      '下行测速失败，测速服务器未接受请求：无法连接到服务器（连接被拒绝或不可达）'],
    ['superseded by a start elsewhere', 'speed test cancelled', SPEED_CANCELLED_TEXT],
    ['a transport fault in English', 'Failed to fetch', SPEED_FAILED_TEXT],
    ['a raw reply', 'malformed reply: {"x":1}', SPEED_FAILED_TEXT],
    ['a thrown error', new Error('boom'), SPEED_FAILED_TEXT],
  ])('a failed start shows %s in Chinese', async (_, failure, text) => {
    answers.start_speed_test = () => Promise.reject(failure);
    const shown: { error?: string }[] = [];
    attachSpeedView((record) => shown.push(record));
    await startSpeedTest('normal');
    expect(shown.at(-1)).toMatchObject({ state: 'done', error: text });
  });

  it('after a stop drops late events and the late answer, and files nothing', async () => {
    const answer = pending();
    answers.start_speed_test = () => answer.promise;
    void startSpeedTest('normal');
    await settle();
    const late = handlers.get('speed_progress')!;
    emit('speed_progress', progress('download', 0.1, 50, 0, 0.2));
    stopSpeedTest('normal');
    late({ payload: progress('done', 30, 50, 10, 1) });
    answer.reject('speed test cancelled');
    await settle();
    expect(calls.at(-1)![0]).toBe('stop_speed_test');
    expect(localStorage.getItem('pathlyra_result_cache:speed:normal')).toBeNull();
    expect(history()).toEqual([]);
    expect(isBackgroundTaskRunning('speed')).toBe(false);
  });
});

const SITES = [
  { name: 'a', url: '127.0.0.1', category: 'x', enabled: true },
  { name: 'b', url: '127.0.0.2', category: 'x', enabled: true },
  { name: 'c', url: 'nx.invalid', category: 'x', enabled: true },
];
const ping = (site_index: number, phase: string, rtt_ms: number, avg_ms: number, packet_loss_pct = 0) =>
  ({ site_name: '', site_index, phase, rtt_ms, avg_ms, min_ms: avg_ms, max_ms: avg_ms, jitter_ms: 0.5, packet_loss_pct });

// A latency run started in the normal scene whose answer the test gives; the messages it showed.
async function startScripted() {
  const answer = pending();
  answers.start_latency_test = () => answer.promise;
  const messages: string[] = [];
  attachLatencyView((view) => view.message !== undefined && messages.push(view.message));
  void startLatencyTest('normal');
  await settle();
  await settle();
  return { answer, messages };
}

describe('latency run', () => {
  beforeEach(() => {
    localStorage.setItem('latency_settings', JSON.stringify({ sites: { normal: SITES }, params: { requestCount: 2.4, timeout: 99 } }));
  });

  it('sends rounded, bounded parameters and files one report whichever of "all_done" and the answer comes first', async () => {
    for (const answerFirst of [false, true]) {
      localStorage.removeItem('ai_report_history');
      const { answer, messages } = await startScripted();
      expect(calls.at(-1)).toEqual(['start_latency_test', { sites: SITES.map(({ name, url }) => ({ name, url })),
        requestCount: 2, timeoutSecs: 30, scene: 'normal' }]);
      emit('latency_ping', ping(0, 'testing', 1, 1));
      emit('latency_ping', ping(0, 'testing', -1, 1, 50));
      emit('latency_ping', ping(0, 'site_done', -1, 1, 50));
      emit('latency_ping', ping(1, 'testing', 2, 2));
      expect(cached('latency:normal').siteStates.map((s: { status: string }) => s.status)).toEqual(['done', 'testing', 'pending']);
      expect(cached('latency:normal').siteStates[0].rtts).toEqual([1, -1]);
      emit('latency_ping', ping(1, 'site_done', 2, 2));
      const results = SITES.map(({ name, url }, i) => ({ name, url, avg_ms: i === 2 ? 0 : i + 1, min_ms: 0, max_ms: 0,
        jitter_ms: 0, packet_loss_pct: i === 2 ? 100 : 0, dns_ms: null }));
      const allDone = ping(2, 'all_done', 0, 0, 100);
      if (answerFirst) {
        answer.resolve(results);
        await settle();
        emit('latency_ping', allDone);
      } else {
        emit('latency_ping', allDone);
        answer.resolve(results);
        await settle();
      }
      expect(history()).toHaveLength(1);
      expect(history()[0]).toMatchObject({ type: '时延', summary: '平均时延 1.5 ms，共 3 个站点', scene: 'normal' });
      expect(messages.at(-1)).toBe('检测完成，共 3 个站点。');
      expect(cached('latency:normal')).toMatchObject({ testState: 'done' });
      expect(isBackgroundTaskRunning('latency')).toBe(false);
    }
  });

  it('keeps the core’s not-saved line of the answer in the cached record', async () => {
    const { answer } = await startScripted();
    const results = SITES.map(({ name, url }) => ({ name, url, avg_ms: 1, min_ms: 1, max_ms: 1, jitter_ms: 0,
      packet_loss_pct: 0, dns_ms: null, not_saved: '本次结果未保存到历史记录：历史文件只读' }));
    answer.resolve(results);
    await settle();
    expect(cached('latency:normal')).toMatchObject({ testState: 'done', notSaved: '本次结果未保存到历史记录：历史文件只读' });
  });

  it('marks the site under test failed on a failing command and files nothing', async () => {
    const { answer, messages } = await startScripted();
    emit('latency_ping', ping(0, 'site_done', 1, 1));
    emit('latency_ping', ping(1, 'testing', 1, 1));
    answer.reject({ not: 'a text' });
    await settle();
    expect(cached('latency:normal').siteStates.map((s: { status: string }) => s.status)).toEqual(['done', 'error', 'pending']);
    expect(messages.at(-1)).toBe('时延检测失败，请重试。');
    expect(history()).toEqual([]);
    expect(isBackgroundTaskRunning('latency')).toBe(false);
  });

  it('says so and sends nothing when the scene has no enabled site', async () => {
    const messages: string[] = [];
    attachLatencyView((view) => view.message !== undefined && messages.push(view.message));
    await startLatencyTest('live');
    expect(messages).toEqual(['当前场景没有启用站点，请先到设置页开启。']);
    expect(calls.map(([name]) => name)).toEqual(['stop_latency_test']);
  });
});
