// One direction's rate over the 10-second measurement window, drawn live.
import { h } from 'preact';
import { useMemo } from 'preact/hooks';
import { areaPath, clamp, niceAxisMax, rateAxisLabel, smoothCurvePath } from '../../lib/chart';
import { AreaGradient, LastPointMarker, ValueGrid, nextChartId, unstretch, useUnstretch } from './chartParts';

export interface SpeedPoint {
  t: number;
  v: number;
}

const LEFT = 52;
const RIGHT = 784;
const TOP = 16;
const BOTTOM = 152;
const WINDOW_S = 10;

export const speedX = (t: number) => LEFT + (clamp(t, 0, WINDOW_S) / WINDOW_S) * (RIGHT - LEFT);
export const speedY = (v: number, top: number) => BOTTOM - (clamp(v, 0, top) / top) * (BOTTOM - TOP);

export function SpeedCurveChart({ data, color, live }: { data: readonly SpeedPoint[]; color: string; live: boolean }) {
  const { ref, factor } = useUnstretch(800);
  const gradient = useMemo(() => nextChartId('speed-area'), []);
  const top = niceAxisMax(data.map((p) => p.v), 10);
  const points = data.map((p) => ({ x: speedX(p.t), y: speedY(p.v, top) }));
  const last = points[points.length - 1];
  return (
    <svg ref={ref} class="speed-curve-chart" viewBox="0 0 800 180" width="100%" height="180" preserveAspectRatio="none">
      <defs>
        <AreaGradient id={gradient} color={color} />
      </defs>
      <ValueGrid top={top} left={LEFT} right={RIGHT} plotTop={TOP} plotBottom={BOTTOM} y={(v) => speedY(v, top)}
        label={rateAxisLabel} title="Mbps" factor={factor} />
      {[0, 2, 4, 6, 8, 10].map((t) => (
        <text key={t} x={speedX(t)} y="174" transform={unstretch(speedX(t), 174, factor)} text-anchor="middle" font-size="10" fill="#CBD5E1">
          {`${t}s`}
        </text>
      ))}
      {points.length >= 2 && (
        <g>
          <path class="chart-area" d={areaPath(points, BOTTOM)} fill={`url(#${gradient})`} />
          <path class="chart-line" d={smoothCurvePath(points)} fill="none" stroke={color} stroke-width="2.5"
            stroke-linecap="round" stroke-linejoin="round" />
        </g>
      )}
      {last && (
        <g>
          <line x1={last.x} x2={last.x} y1={TOP} y2={BOTTOM} stroke={color} stroke-dasharray="3 3" opacity="0.35" />
          <LastPointMarker point={last} color={color} live={live} factor={factor} />
        </g>
      )}
      {!last && (
        <text x="400" y="90" transform={unstretch(400, 90, factor)} text-anchor="middle" dominant-baseline="middle" font-size="12" fill="#E2E8F0">
          等待数据...
        </text>
      )}
    </svg>
  );
}
