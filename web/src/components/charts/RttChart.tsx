// Every ping of one site in arrival order, laid out for the whole run from the first ping.
import { h } from 'preact';
import { useMemo } from 'preact/hooks';
import { areaPath, clamp, niceAxisMax, rttAxisLabel, smoothCurvePath, type ChartPoint } from '../../lib/chart';
import { AreaGradient, LastPointMarker, ValueGrid, nextChartId, unstretch, useUnstretch } from './chartParts';

const LEFT = 52;
const RIGHT = 602;
const TOP = 16;
const BOTTOM = 172;
const COLOR = '#F59E0B';

export function rttX(index: number, positions: number): number {
  return LEFT + (index / Math.max(positions - 1, 1)) * (RIGHT - LEFT);
}
export const rttY = (v: number, top: number) => BOTTOM - (clamp(v, 0, top) / top) * (BOTTOM - TOP);

// Runs of consecutive answered pings, cut at every lost one (a negative time).
export function answeredRuns(rtts: readonly number[]): { index: number; v: number }[][] {
  const runs: { index: number; v: number }[][] = [];
  let current: { index: number; v: number }[] = [];
  rtts.forEach((v, index) => {
    if (v >= 0) current.push({ index, v });
    else if (current.length) {
      runs.push(current);
      current = [];
    }
  });
  if (current.length) runs.push(current);
  return runs;
}

// Said in place of the pings of a site that could not be measured at all, above the core's reason.
export const UNMEASURED_CHART_TEXT = '无法测量';

export function RttChart({ rtts, requestCount, live, unmeasured }: {
  rtts: readonly number[];
  requestCount: number;
  live: boolean;
  // Why the site could not be measured, when it could not.
  unmeasured?: string;
}) {
  const { ref, factor } = useUnstretch(620);
  const gradient = useMemo(() => nextChartId('rtt-area'), []);
  const valid = rtts.filter((v) => v >= 0);
  const top = niceAxisMax(valid, 30);
  const positions = Math.max(requestCount, rtts.length, 1);
  const toPoint = (index: number, v: number): ChartPoint => ({ x: rttX(index, positions), y: rttY(v, top) });
  const mean = valid.length ? valid.reduce((a, b) => a + b, 0) / valid.length : 0;
  const lastIndex = rtts.reduce((found, v, i) => (v >= 0 ? i : found), -1);
  return (
    <svg ref={ref} class="rtt-chart" viewBox="0 0 620 200" width="100%" height="200" preserveAspectRatio="none">
      <defs>
        <AreaGradient id={gradient} color={COLOR} />
      </defs>
      <ValueGrid top={top} left={LEFT} right={RIGHT} plotTop={TOP} plotBottom={BOTTOM} y={(v) => rttY(v, top)}
        label={rttAxisLabel} title="ms" factor={factor} />
      <text x={RIGHT} y="194" transform={unstretch(RIGHT, 194, factor)} text-anchor="end" font-size="10" fill="#CBD5E1">
        次
      </text>
      {mean > 0 && (
        <g class="rtt-mean">
          <line x1={LEFT} x2={RIGHT} y1={rttY(mean, top)} y2={rttY(mean, top)} stroke={COLOR} stroke-dasharray="4 3"
            opacity="0.5" />
          <text x={RIGHT} y={rttY(mean, top) - 4} transform={unstretch(RIGHT, rttY(mean, top) - 4, factor)} text-anchor="end" font-size="9" fill={COLOR} opacity="0.7">
            {`均值 ${mean.toFixed(1)}`}
          </text>
        </g>
      )}
      {answeredRuns(rtts)
        .filter((run) => run.length >= 2)
        .map((run) => {
          const points = run.map((p) => toPoint(p.index, p.v));
          return (
            <g key={run[0].index}>
              <path class="chart-area" d={areaPath(points, BOTTOM)} fill={`url(#${gradient})`} />
              <path class="chart-line" d={smoothCurvePath(points)} fill="none" stroke={COLOR} stroke-width="2.5"
                stroke-linecap="round" stroke-linejoin="round" />
            </g>
          );
        })}
      {rtts.map((v, i) => {
        if (v >= 0) return null;
        const x = rttX(i, positions);
        return (
          <g key={`lost-${i}`} class="rtt-lost" transform={unstretch(x, 164, factor)} stroke="#EF4444" stroke-width="1.5" stroke-linecap="round">
            <line x1={x - 4} y1="160" x2={x + 4} y2="168" />
            <line x1={x + 4} y1="160" x2={x - 4} y2="168" />
          </g>
        );
      })}
      {lastIndex >= 0 && <LastPointMarker point={toPoint(lastIndex, rtts[lastIndex])} color={COLOR} live={live} factor={factor} />}
      {rtts.length === 0 && (unmeasured ? (
        <g class="rtt-unmeasured" text-anchor="middle" dominant-baseline="middle">
          <text x="310" y="88" transform={unstretch(310, 88, factor)} font-size="13" font-weight="600" fill="#DC2626">
            {UNMEASURED_CHART_TEXT}
          </text>
          <text x="310" y="110" transform={unstretch(310, 110, factor)} font-size="12" fill="#94A3B8">
            {unmeasured}
          </text>
        </g>
      ) : (
        <text x="310" y="100" transform={unstretch(310, 100, factor)} text-anchor="middle" dominant-baseline="middle" font-size="12" fill="#E2E8F0">
          等待数据...
        </text>
      ))}
    </svg>
  );
}
