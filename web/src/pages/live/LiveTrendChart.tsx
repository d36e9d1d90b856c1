// One line per shown stream over its recent history of the chosen metric, newest point at the right.
import { h } from 'preact';
import { areaPath, smoothCurvePath } from '../../lib/chart';
import { CHART, gradientId, plotX, plotY, tickLabel, yAxis, type Series } from './liveModel';

const PLOT_RIGHT = CHART.width - CHART.right;
const PLOT_BOTTOM = CHART.height - CHART.bottom;

export function LiveTrendChart({ series, axisLabel }: { series: Series[]; axisLabel: string }) {
  const values = series.flatMap((s) => s.values).filter(Number.isFinite);
  if (series.length === 0 || values.length === 0) {
    return <div class="live-chart-empty">暂无图表数据</div>;
  }
  const axis = yAxis(values);
  const plotWidth = PLOT_RIGHT - CHART.left;
  return (
    <div class="live-chart">
      <svg viewBox={`0 0 ${CHART.width} ${CHART.height}`} width="100%" role="img" aria-label={axisLabel}>
        <defs>
          {series.map((s) => (
            <linearGradient key={s.key} id={gradientId(s.key)} x1="0" y1="0" x2="0" y2="1">
              <stop offset="0%" stop-color={s.colour} stop-opacity="0.18" />
              <stop offset="80%" stop-color={s.colour} stop-opacity="0.03" />
              <stop offset="100%" stop-color={s.colour} stop-opacity="0" />
            </linearGradient>
          ))}
        </defs>
        {[0, 0.25, 0.5, 0.75, 1].map((k) => (
          <line key={k} x1={CHART.left + plotWidth * k} x2={CHART.left + plotWidth * k} y1={CHART.top} y2={PLOT_BOTTOM}
            stroke="#F8FAFC" stroke-width="1" />
        ))}
        {axis.ticks.map((tick) => {
          const y = plotY(tick, axis);
          return (
            <g key={tick}>
              <line x1={CHART.left} x2={PLOT_RIGHT} y1={y} y2={y} stroke={tick === 0 ? '#E2E8F0' : '#F1F5F9'} stroke-width="1" />
              <text x={CHART.left - 6} y={y + 3} text-anchor="end" font-size="8" fill="#94A3B8">{tickLabel(tick)}</text>
            </g>
          );
        })}
        <text class="live-axis-label" transform={`translate(12 ${(CHART.top + PLOT_BOTTOM) / 2}) rotate(-90)`}
          text-anchor="middle" font-size="8" fill="#94A3B8">
          {axisLabel}
        </text>
        {series
          .filter((s) => s.values.length >= 2)
          .map((s) => {
            const points = s.values.map((v, i) => ({ x: plotX(i, s.values.length), y: plotY(v, axis) }));
            const last = points[points.length - 1];
            return (
              <g key={s.key} class="live-series">
                <path d={areaPath(points, PLOT_BOTTOM)} fill={`url(#${gradientId(s.key)})`} stroke="none" />
                <path class="live-line" d={smoothCurvePath(points)} fill="none" stroke={s.colour} stroke-width="2.5"
                  stroke-linejoin="round" stroke-linecap="round" />
                <line x1={last.x} x2={last.x} y1={CHART.top} y2={PLOT_BOTTOM} stroke={s.colour} stroke-opacity="0.25"
                  stroke-dasharray="3 3" />
                <circle cx={last.x} cy={last.y} r="3.5" fill={s.colour} stroke="#fff" stroke-width="1.5" />
              </g>
            );
          })}
      </svg>
      <div class="live-legend">
        {series.map((s) => (
          <span key={s.key}>
            <i style={{ background: s.colour }} />
            {s.label}
          </span>
        ))}
      </div>
    </div>
  );
}
