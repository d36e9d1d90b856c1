import { afterEach, describe, expect, it } from 'vitest';
import type { ResourceSnapshot } from '../src/commands';
import { smoothCurvePath } from '../src/lib/chart';
import {
  PLOT_BOTTOM,
  anomalies,
  downsample,
  gapLimit,
  niceDown,
  niceUp,
  percentAxis,
  percentTick,
  rateAxis,
  rateTick,
  segments,
  timeStep,
  timeTicks,
  yOf,
  type XY,
} from '../src/pages/resource/chartGeometry';
import {
  appendPoint,
  byteRate,
  chartPointOf,
  pollIntervalMs,
  readResourceSettings,
  tileTexts,
  topCount,
} from '../src/pages/resource/resourceModel';

afterEach(() => localStorage.clear());

const SEC = 1000;
const MIN = 60 * SEC;
const HOUR = 60 * MIN;

describe('thinning and breaks', () => {
  it('keeps up to 600 points whole and thins a day of 5-second samples to every 29th plus the last', () => {
    const few = Array.from({ length: 600 }, (_, i) => i);
    expect(downsample(few)).toBe(few);
    const day = Array.from({ length: 17_280 }, (_, i) => i);
    const thin = downsample(day);
    expect(thin[1]).toBe(29);
    expect(thin.slice(0, -1).every((i) => i % 29 === 0)).toBe(true);
    expect(thin.at(-1)).toBe(17_279);
    expect(thin.length).toBe(597);
  });

  it.each([
    [[0, 10], Infinity],
    [[0, 10, 20], 30],
    [[0, 10, 20, 50, 60], 30], // spacings 10 10 30 10 -> sorted 10 10 10 30, upper middle 10
    [[0, 10, 40, 70], 90],
  ])('gap limit of %j is %s', (times, limit) => expect(gapLimit(times)).toBe(limit));

  it('breaks a line at a missing value and at a long pause', () => {
    const times = [0, 5, 10, 15, 20, 25, 100, 105];
    const values = [1, 2, null, 4, 5, 6, 7, 8];
    expect(segments(times, values).map((run) => run.map((p) => p.value))).toEqual([[1, 2], [4, 5, 6], [7, 8]]);
  });
});

describe('anomaly marks', () => {
  const run = (values: number[]) => [values.map((value, i) => ({ ts: i, value }))];
  it.each([
    [[10, 10, 10, 10, 40], [40]],
    [[10, 10, 40], []],
    [[10, 10, 10, 30], []], // exactly 20 above is not more than 20
    [[0, 0, 0, 0, 0, 0, 100, 0], [100]],
  ])('%j marks %j', (values, marked) => expect(anomalies(run(values)).map((p) => p.value)).toEqual(marked));

  it('walks the points of all segments together', () => {
    const runs = [[{ ts: 0, value: 10 }, { ts: 1, value: 10 }], [{ ts: 5, value: 10 }, { ts: 6, value: 45 }]];
    expect(anomalies(runs)).toEqual([{ ts: 6, value: 45 }]);
  });
});

describe('axes', () => {
  it.each([
    [0, 4],
    [-3, 4],
    [0.7, 0.8],
    [1, 1],
    [3, 4],
    [4.5, 5],
    [6, 8],
    [9, 10],
    [55, 80],
    [110, 200],
  ])('niceUp(%s) is %s', (value, nice) => expect(niceUp(value)).toBeCloseTo(nice, 10));

  it.each([
    [4.9, 0],
    [5, 4],
    [30, 20],
    [100, 80],
  ])('niceDown(%s) is %s', (value, nice) => expect(niceDown(value)).toBe(nice));

  it('fits the percent axis to the data and caps it at 100', () => {
    expect(percentAxis([])).toEqual({ bottom: 0, top: 100, ticks: [0, 25, 50, 75, 100] });
    expect(percentAxis([10, 30])).toEqual({ bottom: 8, top: 40, ticks: [8, 16, 24, 32, 40] });
    expect(percentAxis([95, 99]).top).toBe(100);
    expect(rateAxis([0, 0])).toEqual({ bottom: 0, top: 1, ticks: [0, 0.25, 0.5, 0.75, 1] });
  });

  it('places values between 144 and 12 and clamps outside ones', () => {
    const axis = { bottom: 0, top: 100, ticks: [] };
    expect([yOf(0, axis), yOf(50, axis), yOf(100, axis), yOf(150, axis), yOf(-5, axis)]).toEqual([144, 78, 12, 12, 144]);
  });

  it.each([
    [0, '0'],
    [25, '25%'],
    [12.5, '12.5%'],
    [7.25, '7.3%'],
  ])('percent tick %s reads %s', (value, text) => expect(percentTick(value)).toBe(text));

  it.each([
    [0, '0'],
    [NaN, '0'],
    [512, '512B'],
    [1536, '2K'],
    [1_048_576, '1.0M'],
    [5_500_000, '5.2M'],
  ])('rate tick %s reads %s', (value, text) => expect(rateTick(value)).toBe(text));
});

describe('time labels', () => {
  it.each([
    [24 * HOUR, 5 * HOUR],
    [20 * HOUR, 4 * HOUR],
    [6 * HOUR, HOUR],
    [3 * HOUR, 30 * MIN],
    [HOUR, 10 * MIN],
    [30 * MIN, 5 * MIN],
    [10 * MIN, MIN],
    [3 * MIN, 30 * SEC],
    [MIN, 10 * SEC],
    [20 * SEC, 5 * SEC],
  ])('a range of %i ms steps by %i ms', (range, step) => expect(timeStep(range)).toBe(step));

  it('writes whole hours, minutes or seconds by the range, at multiples of the step', () => {
    const base = new Date(2026, 0, 1, 10, 0, 0).getTime();
    expect(timeTicks(base, base + 3 * HOUR).map((t) => t.label)).toEqual(
      ['10:00', '10:00', '11:00', '11:00', '12:00', '12:00', '13:00'],
    );
    expect(timeTicks(base + 7 * MIN, base + 17 * MIN).map((t) => t.label)).toEqual(
      ['10:07', '10:08', '10:09', '10:10', '10:11', '10:12', '10:13', '10:14', '10:15', '10:16', '10:17'],
    );
    expect(timeTicks(base + 3 * SEC, base + 40 * SEC).map((t) => t.label)).toEqual(
      ['10:00:05', '10:00:10', '10:00:15', '10:00:20', '10:00:25', '10:00:30', '10:00:35', '10:00:40'],
    );
    expect(timeTicks(base, base)).toEqual([]);
  });
});

describe('smoothed line', () => {
  it('runs the neighbour rule with control points held inside their segment', () => {
    const hold = { holdInSegment: true };
    expect(smoothCurvePath([{ x: 0, y: 0 }, { x: 60, y: 60 }], hold)).toBe('M0.0,0.0 C10.0,10.0 50.0,50.0 60.0,60.0');
    // The last segment is short beside the one before: without the clamp its first control point would
    // lie at x 117.7, past its own end, and the line would run back in time.
    const uneven = [{ x: 0, y: 100 }, { x: 100, y: 0 }, { x: 106, y: 50 }];
    // The turn at the middle point is flat: neither segment swings past its two values.
    expect(smoothCurvePath(uneven, hold)).toBe(
      'M0.0,100.0 C16.7,83.3 82.3,0.0 100.0,0.0 C106.0,0.0 105.0,41.7 106.0,50.0',
    );
    expect(smoothCurvePath(uneven)).toContain('C117.7,');
  });

  // Each segment as [from, c1, c2, to], read back from the path's text.
  const segmentsOf = (path: string) => {
    const numbers = path.match(/-?\d+\.\d/g)!.map(Number);
    const points: XY[] = [];
    for (let i = 0; i < numbers.length; i += 2) points.push({ x: numbers[i], y: numbers[i + 1] });
    const out: XY[][] = [];
    for (let i = 0; i + 3 < points.length; i += 3) out.push(points.slice(i, i + 4));
    return out;
  };
  const bezierY = ([a, b, c, d]: XY[], t: number) =>
    (1 - t) ** 3 * a.y + 3 * (1 - t) ** 2 * t * b.y + 3 * (1 - t) * t ** 2 * c.y + t ** 3 * d.y;

  it.each([
    ['an idle CPU with one burst', [0, 0, 60, 2, 0, 0]],
    ['a load that falls to nothing', [100, 40, 0, 0, 35, 100]],
    ['a single spike between zeros', [0, 90, 0]],
    ['a steady rise', [0, 10, 30, 70, 100]],
  ])('keeps the line of %s between the values of each segment, never below the zero line', (_, values) => {
    const axis = { bottom: 0, top: 100, ticks: [] };
    const points = values.map((v, i) => ({ x: 42 + i * 100, y: yOf(v, axis) }));
    const runs = segmentsOf(smoothCurvePath(points, { holdInSegment: true }));
    expect(runs).toHaveLength(values.length - 1);
    runs.forEach((run, i) => {
      const low = Math.min(points[i].y, points[i + 1].y);
      const high = Math.max(points[i].y, points[i + 1].y);
      for (let t = 0; t <= 1; t += 0.05) {
        const y = bezierY(run, t);
        expect(y).toBeGreaterThanOrEqual(low - 0.05);
        expect(y).toBeLessThanOrEqual(high + 0.05);
        expect(y).toBeLessThanOrEqual(PLOT_BOTTOM + 0.05);
      }
    });
    // Both sides of every inner point leave it along one line: the curve has no corner there.
    for (let i = 1; i < runs.length; i++) {
      const into = points[i].y - runs[i - 1][2].y;
      const out = runs[i][1].y - points[i].y;
      expect(Math.abs(into - out)).toBeLessThanOrEqual(0.11);
    }
  });

  it('dips below the zero line by the plain neighbour rule, which the charts do not use', () => {
    const axis = { bottom: 0, top: 100, ticks: [] };
    const points = [0, 0, 60, 2, 0, 0].map((v, i) => ({ x: 42 + i * 100, y: yOf(v, axis) }));
    const lowest = Math.max(...segmentsOf(smoothCurvePath(points)).flatMap((run) => [0.25, 0.5, 0.75].map((t) => bezierY(run, t))));
    expect(lowest).toBeGreaterThan(PLOT_BOTTOM + 1);
  });
});

describe('resource page model', () => {
  const snapshot: ResourceSnapshot = {
    cpu_overall_pct: 12.345,
    cpu_per_core_pct: [],
    memory_total_mb: 8000,
    memory_used_mb: 2000,
    memory_available_mb: 6000,
    swap_total_mb: 0,
    swap_used_mb: 0,
    disk_total_gb: 100,
    disk_used_gb: 50,
    disk_active_pct: 7,
    net_rx_bytes_per_sec: 1_572_864,
    net_tx_bytes_per_sec: 2048,
    cpu_top: [],
    memory_top: [],
    gpu: null,
    timestamp_ms: 5000,
  };

  it('reads the tiles', () => {
    expect(tileTexts(snapshot)).toEqual({ cpu: '12.3%', gpu: '--', mem: '25.0%', disk: '7%', net: ['↓ 1.5 MB/s', '↑ 2.0 KB/s'] });
    expect(tileTexts({ ...snapshot, memory_total_mb: 0, gpu: { utilization_pct: 40 }, disk_active_pct: null }))
      .toMatchObject({ mem: '--', gpu: '40%', disk: '--' });
    expect(tileTexts(undefined).cpu).toBe('--');
  });

  it.each([
    [NaN, '--'],
    [0, '0 B/s'],
    [1023.6, '1024 B/s'],
    [1024, '1.0 KB/s'],
    [1_048_576, '1.0 MB/s'],
  ])('byte rate %s reads %s', (value, text) => expect(byteRate(value)).toBe(text));

  it('records a memory point of 0 for a zero total and drops points older than a day', () => {
    const point = chartPointOf({ ...snapshot, memory_total_mb: 0 });
    expect(point).toMatchObject({ ts_ms: 5000, memory_pct: 0, gpu_pct: null, disk_active_pct: 7, is_anomaly: false });
    const now = 86_400_000 + 5000;
    const old = { ...point, ts_ms: 5000 };
    const kept = appendPoint([old, { ...point, ts_ms: 5001 }], { ...point, ts_ms: now }, now);
    expect(kept.map((p) => p.ts_ms)).toEqual([5001, now]);
  });

  it.each([
    [null, { cpuTopCount: 5, memoryTopCount: 5, refreshInterval: 2 }, 2000],
    ['{"refreshInterval":0}', { cpuTopCount: 5, memoryTopCount: 5, refreshInterval: 0 }, 1000],
    ['{"refreshInterval":-3,"cpuTopCount":8}', { cpuTopCount: 8, memoryTopCount: 5, refreshInterval: -3 }, 1000],
    ['{"refreshInterval":5}', { cpuTopCount: 5, memoryTopCount: 5, refreshInterval: 5 }, 5000],
    ['not json', { cpuTopCount: 5, memoryTopCount: 5, refreshInterval: 2 }, 2000],
  ])('settings %s', (stored, settings, interval) => {
    if (stored !== null) localStorage.setItem('resource_settings', stored);
    expect(readResourceSettings()).toEqual(settings);
    expect(pollIntervalMs(readResourceSettings())).toBe(interval);
  });

  it.each([
    [5, 5],
    [2.6, 3],
    [-1, 0],
    ['7', 7],
    ['x', 5],
  ])('top count %j is sent as %i', (value, count) => expect(topCount(value, 5)).toBe(count));
});
