// The geometry of the resource charts: thinning, breaks at pauses, anomaly marks, axes, time labels and
// the smoothed line, all on the chart's fixed 800 by 170 canvas.

export const CHART_WIDTH = 800;
export const CHART_HEIGHT = 170;
export const PLOT_RIGHT = 788;
export const PLOT_BOTTOM = 144;
export const PLOT_HEIGHT = 132;
export const MAX_POINTS = 600;

export interface XY {
  x: number;
  y: number;
}

// At most 600 points are kept whole; a longer list keeps every k-th point and always the last one.
export function downsample<T>(points: T[]): T[] {
  if (points.length <= MAX_POINTS) return points;
  const k = Math.ceil(points.length / MAX_POINTS);
  const kept = points.filter((_, i) => i % k === 0);
  if ((points.length - 1) % k !== 0) kept.push(points[points.length - 1]);
  return kept;
}

// Three times the typical spacing (the upper middle of the sorted spacings); none below three points.
export function gapLimit(times: number[]): number {
  if (times.length < 3) return Infinity;
  const steps = times
    .slice(1)
    .map((t, i) => t - times[i])
    .sort((a, b) => a - b);
  return 3 * steps[Math.floor(steps.length / 2)];
}

export interface Sample {
  ts: number;
  value: number;
}

// Runs of present values, broken at every missing value and at every pause longer than the limit.
export function segments(times: number[], values: (number | null | undefined)[], limit = gapLimit(times)): Sample[][] {
  const out: Sample[][] = [];
  let run: Sample[] = [];
  times.forEach((ts, i) => {
    const value = values[i];
    if (value == null || !Number.isFinite(value)) {
      if (run.length) out.push(run);
      run = [];
      return;
    }
    if (run.length && ts - run[run.length - 1].ts > limit) {
      out.push(run);
      run = [];
    }
    run.push({ ts, value });
  });
  if (run.length) out.push(run);
  return out;
}

// From the fourth point on, a point more than 20 above the mean of the up to five before it.
export function anomalies(runs: Sample[][]): Sample[] {
  const all = runs.flat();
  const marked: Sample[] = [];
  all.forEach((point, i) => {
    if (i < 3) return;
    const before = all.slice(Math.max(0, i - 5), i);
    const mean = before.reduce((sum, p) => sum + p.value, 0) / before.length;
    if (point.value - mean > 20) marked.push(point);
  });
  return marked;
}

function powerOfTen(value: number): number {
  return 10 ** Math.floor(Math.log10(value));
}

export function niceUp(value: number): number {
  if (value <= 0) return 4;
  const p = powerOfTen(value);
  const step = [1, 2, 4, 5, 8, 10].find((s) => value / p <= s + 1e-9) ?? 10;
  return step * p;
}

export function niceDown(value: number): number {
  if (value < 5) return 0;
  const c = 0.85 * value;
  const p = powerOfTen(c);
  return Math.floor(c / p) * p;
}

export interface Axis {
  bottom: number;
  top: number;
  ticks: number[];
}

function ticks(bottom: number, top: number): number[] {
  return [0, 1, 2, 3, 4].map((i) => bottom + ((top - bottom) * i) / 4);
}

export function percentAxis(values: number[]): Axis {
  if (values.length === 0) return { bottom: 0, top: 100, ticks: ticks(0, 100) };
  const top = Math.min(niceUp(Math.max(1.1 * Math.max(...values), 0)), 100);
  const bottom = Math.max(niceDown(Math.min(...values)), 0);
  return { bottom, top, ticks: ticks(bottom, top) };
}

export function rateAxis(values: number[]): Axis {
  const top = niceUp(Math.max(...values, 1));
  const bottom = values.length ? niceDown(Math.min(...values)) : 0;
  return { bottom, top, ticks: ticks(bottom, top) };
}

export function yOf(value: number, axis: Axis): number {
  const clamped = Math.min(Math.max(value, axis.bottom), axis.top);
  const span = axis.top - axis.bottom || 1;
  return PLOT_BOTTOM - ((clamped - axis.bottom) / span) * PLOT_HEIGHT;
}

export function xOf(ts: number, first: number, last: number, left: number): number {
  if (last <= first) return left;
  return left + ((ts - first) / (last - first)) * (PLOT_RIGHT - left);
}

export function percentTick(value: number): string {
  if (value === 0) return '0';
  return Number.isInteger(value) ? `${value}%` : `${value.toFixed(1)}%`;
}

export function rateTick(value: number): string {
  if (value === 0 || !Number.isFinite(value)) return '0';
  if (value < 1024) return `${Math.round(value)}B`;
  if (value < 1_048_576) return `${Math.round(value / 1024)}K`;
  return `${(value / 1_048_576).toFixed(1)}M`;
}

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;

export function timeStep(range: number): number {
  const raw = range / 5;
  if (raw >= 4 * HOUR) return Math.ceil(raw / HOUR) * HOUR;
  for (const step of [HOUR, 30 * MINUTE, 10 * MINUTE, 5 * MINUTE, MINUTE, 30 * SECOND, 10 * SECOND])
    if (raw >= step) return step;
  return 5 * SECOND;
}

const two = (n: number) => String(n).padStart(2, '0');

export function timeLabel(ts: number, range: number): string {
  const d = new Date(ts);
  if (range >= 2 * HOUR) return `${two(d.getHours())}:00`;
  if (range >= 2 * MINUTE) return `${two(d.getHours())}:${two(d.getMinutes())}`;
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// The multiples of the step (counted from the epoch) inside the range.
export function timeTicks(first: number, last: number): { ts: number; label: string }[] {
  const range = last - first;
  if (!(range > 0)) return [];
  const step = timeStep(range);
  const out: { ts: number; label: string }[] = [];
  for (let ts = Math.ceil(first / step) * step; ts <= last; ts += step) out.push({ ts, label: timeLabel(ts, range) });
  return out;
}
