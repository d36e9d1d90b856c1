// Geometry shared by the hand-drawn SVG charts of the test pages.

export interface ChartPoint {
  x: number;
  y: number;
}

// A round axis top above the largest value: 2, 5, 10 or 20 times a power of ten, never below `floor`.
// Without values (largest 0) the floor itself.
export function niceAxisMax(values: readonly number[], floor: number): number {
  const m = values.length ? Math.max(...values, 1) : 0;
  if (!(m > 0) || !Number.isFinite(m)) return floor;
  let p = 10 ** Math.floor(Math.log10(m));
  // log10 may land one step off next to an exact power of ten.
  if (p * 10 <= m) p *= 10;
  else if (p > m) p /= 10;
  const r = m / p;
  const top = r <= 1.5 ? p * 2 : r <= 3.5 ? p * 5 : r <= 7.5 ? p * 10 : p * 20;
  return Math.max(top, floor);
}

export function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

const coordinate = (n: number) => n.toFixed(1);

export interface CurveOptions {
  // Hold each control point between the two ends of its segment: horizontally, so that a line over time
  // never runs back where samples are unevenly spaced; vertically, so that it never swings past its values
  // (below a zero line, over a full scale). The vertical slope at a point is the neighbour rule's, cut to
  // the smaller rise beside it and flat at a peak or a trough, so that both sides of a point still meet
  // smoothly.
  holdInSegment?: boolean;
}

// The vertical offset of the control points beside point i: a sixth of the rise between its neighbours,
// held within both segments that meet there.
function heldSlope(points: readonly ChartPoint[], i: number): number {
  const at = (k: number) => points[clamp(k, 0, points.length - 1)];
  const slope = (at(i + 1).y - at(i - 1).y) / 6;
  const before = at(i).y - at(i - 1).y;
  const after = at(i + 1).y - at(i).y;
  // At either end one neighbour is the point itself, and the rule stays within the one segment there.
  if (i === 0 || i === points.length - 1) return slope;
  if (before * after <= 0) return 0;
  const limit = Math.min(Math.abs(before), Math.abs(after));
  return Math.sign(slope) * Math.min(Math.abs(slope), limit);
}

// A curve through every point: each segment a cubic Bézier whose control points follow the neighbours'
// direction (a Catmull-Rom spline of tension 1/6); the ends repeat the first and last point.
export function smoothCurvePath(points: readonly ChartPoint[], options: CurveOptions = {}): string {
  if (points.length < 2) return '';
  const at = (i: number) => points[clamp(i, 0, points.length - 1)];
  let path = `M${coordinate(points[0].x)},${coordinate(points[0].y)}`;
  for (let i = 0; i < points.length - 1; i++) {
    const previous = at(i - 1);
    const from = at(i);
    const to = at(i + 1);
    const next = at(i + 2);
    const hold = (x: number) =>
      options.holdInSegment ? clamp(x, Math.min(from.x, to.x), Math.max(from.x, to.x)) : x;
    const c1x = hold(from.x + (to.x - previous.x) / 6);
    const c1y = from.y + (options.holdInSegment ? heldSlope(points, i) : (to.y - previous.y) / 6);
    const c2x = hold(to.x - (next.x - from.x) / 6);
    const c2y = to.y - (options.holdInSegment ? heldSlope(points, i + 1) : (next.y - from.y) / 6);
    path += ` C${coordinate(c1x)},${coordinate(c1y)} ${coordinate(c2x)},${coordinate(c2y)} ${coordinate(to.x)},${coordinate(to.y)}`;
  }
  return path;
}

// The curve closed down to the base line below its last and first point, for the area fill.
export function areaPath(points: readonly ChartPoint[], baseY: number, options: CurveOptions = {}): string {
  const curve = smoothCurvePath(points, options);
  if (!curve) return '';
  const first = points[0];
  const last = points[points.length - 1];
  return `${curve} L${coordinate(last.x)},${coordinate(baseY)} L${coordinate(first.x)},${coordinate(baseY)} Z`;
}

// Axis labels of rates and counts: thousands with `suffix` ("1.5G" from 1500 Mbps, "2k" from 2000 kbps),
// whole numbers from 10, one decimal above 0, else "0".
export function thousandsAxisLabel(value: number, suffix: string): string {
  if (value >= 1000) {
    const thousands = value / 1000;
    return `${Number.isInteger(thousands) ? thousands.toFixed(0) : thousands.toFixed(1)}${suffix}`;
  }
  if (value >= 10) return value.toFixed(0);
  if (value > 0) return value.toFixed(1);
  return '0';
}

export function rateAxisLabel(value: number): string {
  return thousandsAxisLabel(value, 'G');
}

// Round-trip axis labels: seconds with one decimal from 1000 ms, else whole milliseconds.
export function rttAxisLabel(value: number): string {
  return value >= 1000 ? `${(value / 1000).toFixed(1)}s` : value.toFixed(0);
}

// The five grid values: 0, a quarter, a half, three quarters and all of the top.
export function gridValues(top: number): number[] {
  return [0, 0.25, 0.5, 0.75, 1].map((k) => top * k);
}
