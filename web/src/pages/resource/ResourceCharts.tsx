// The trend card of the resource page: one system metric with its anomaly marks, or the network's two
// directions, over the last day.
import { h, Fragment } from 'preact';
import type { ResourceChartPoint } from '../../commands';
import { areaPath, smoothCurvePath } from '../../lib/chart';
import { RefreshIcon } from '../../look/icons';
import {
  CHART_HEIGHT,
  CHART_WIDTH,
  PLOT_BOTTOM,
  PLOT_RIGHT,
  anomalies,
  downsample,
  percentAxis,
  percentTick,
  rateAxis,
  rateTick,
  segments,
  timeTicks,
  xOf,
  yOf,
  type Axis,
  type Sample,
} from './chartGeometry';

// Samples are unevenly spaced in time: the lines never run back.
const HOLD = { holdInSegment: true };

export type MetricKey = 'cpu' | 'gpu' | 'mem' | 'disk' | 'net';

export const METRICS: Record<MetricKey, { label: string; colour: string }> = {
  cpu: { label: 'CPU', colour: '#8B5CF6' },
  gpu: { label: 'GPU', colour: '#3B82F6' },
  mem: { label: '内存', colour: '#10B981' },
  disk: { label: '磁盘', colour: '#F59E0B' },
  net: { label: '网络', colour: '#0EA5E9' },
};

const RX_COLOUR = '#3B82F6';
const TX_COLOUR = '#F97316';

function metricValue(point: ResourceChartPoint, metric: Exclude<MetricKey, 'net'>): number | null | undefined {
  if (metric === 'cpu') return point.cpu_pct;
  if (metric === 'gpu') return point.gpu_pct;
  if (metric === 'mem') return point.memory_pct;
  return point.disk_active_pct;
}

interface Frame {
  axis: Axis;
  left: number;
  first: number;
  last: number;
  tickText: (value: number) => string;
}

function Grid({ frame }: { frame: Frame }) {
  return (
    <g class="chart-grid">
      {frame.axis.ticks.map((value) => {
        const y = yOf(value, frame.axis);
        return (
          <g key={value}>
            <line x1={frame.left} x2={PLOT_RIGHT} y1={y} y2={y} stroke="#EEF2F6" stroke-width="1" />
            <text x={frame.left - 6} y={y + 3} text-anchor="end" font-size="8" fill="#94A3B8">
              {frame.tickText(value)}
            </text>
          </g>
        );
      })}
      {timeTicks(frame.first, frame.last).map(({ ts, label }) => (
        <text key={ts} x={xOf(ts, frame.first, frame.last, frame.left)} y={CHART_HEIGHT - 8} text-anchor="middle"
          font-size="8" fill="#94A3B8">
          {label}
        </text>
      ))}
    </g>
  );
}

function Series({ id, runs, frame, colour }: { id: string; runs: Sample[][]; frame: Frame; colour: string }) {
  return (
    <g>
      <defs>
        <linearGradient id={id} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stop-color={colour} stop-opacity="0.18" />
          <stop offset="100%" stop-color={colour} stop-opacity="0.01" />
        </linearGradient>
      </defs>
      {runs
        .filter((run) => run.length >= 2)
        .map((run, i) => {
          const xy = run.map((p) => ({ x: xOf(p.ts, frame.first, frame.last, frame.left), y: yOf(p.value, frame.axis) }));
          return (
            <g key={i}>
              <path d={areaPath(xy, PLOT_BOTTOM, HOLD)} fill={`url(#${id})`} stroke="none" />
              <path class="chart-line" d={smoothCurvePath(xy, HOLD)} fill="none" stroke={colour} stroke-width="1.5"
                stroke-linejoin="round" stroke-linecap="round" />
            </g>
          );
        })}
    </g>
  );
}

function Empty() {
  return (
    <text x={CHART_WIDTH / 2} y={CHART_HEIGHT / 2} text-anchor="middle" font-size="13" fill="#94A3B8">
      暂无数据
    </text>
  );
}

function Legend({ items }: { items: [string, string][] }) {
  return (
    <div class="chart-legend">
      {items.map(([colour, label]) => (
        <span key={label}>
          <i style={{ background: colour }} />
          {label}
        </span>
      ))}
    </div>
  );
}

export function ResourceTrendChart({ points, metric }: { points: ResourceChartPoint[]; metric: Exclude<MetricKey, 'net'> }) {
  const thin = downsample(points);
  const times = thin.map((p) => p.ts_ms);
  const values = thin.map((p) => metricValue(p, metric));
  const present = values.filter((v): v is number => v != null && Number.isFinite(v));
  const hasData = thin.length >= 2 && present.length >= 2;
  const runs = segments(times, values).filter((run) => run.length > 0);
  const frame: Frame = {
    axis: percentAxis(hasData ? present : []),
    left: 42,
    first: times[0] ?? 0,
    last: times[times.length - 1] ?? 0,
    tickText: percentTick,
  };
  const { colour, label } = METRICS[metric];
  return (
    <div class="resource-chart" data-metric={metric}>
      <svg viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`} width="100%">
        {hasData ? (
          <>
            <Grid frame={frame} />
            <Series id={`resource-grad-${metric}`} runs={runs} frame={frame} colour={colour} />
            {anomalies(runs).map((p) => (
              <circle key={p.ts} class="chart-anomaly" cx={xOf(p.ts, frame.first, frame.last, frame.left)}
                cy={yOf(p.value, frame.axis)} r="3" fill="#EF4444" stroke="#fff" stroke-width="1.5" />
            ))}
          </>
        ) : (
          <>
            <Grid frame={{ ...frame, first: 0, last: 0 }} />
            <Empty />
          </>
        )}
      </svg>
      <Legend items={[[colour, label], ['#EF4444', '异常点']]} />
    </div>
  );
}

export function NetworkThroughputChart({ points }: { points: ResourceChartPoint[] }) {
  const thin = downsample(points);
  const times = thin.map((p) => p.ts_ms);
  const rx = thin.map((p) => p.net_rx_bps);
  const tx = thin.map((p) => p.net_tx_bps);
  const all = [...rx, ...tx].filter((v) => Number.isFinite(v));
  const hasData = thin.length >= 2 && all.length >= 2;
  const frame: Frame = {
    axis: rateAxis(all),
    left: 54,
    first: times[0] ?? 0,
    last: times[times.length - 1] ?? 0,
    tickText: rateTick,
  };
  return (
    <div class="resource-chart" data-metric="net">
      <svg viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`} width="100%">
        <Grid frame={hasData ? frame : { ...frame, first: 0, last: 0 }} />
        {hasData ? (
          <>
            <Series id="resource-grad-rx" runs={segments(times, rx)} frame={frame} colour={RX_COLOUR} />
            <Series id="resource-grad-tx" runs={segments(times, tx)} frame={frame} colour={TX_COLOUR} />
          </>
        ) : (
          <Empty />
        )}
      </svg>
      <Legend items={[[RX_COLOUR, '下载'], [TX_COLOUR, '上传']]} />
    </div>
  );
}

export function TrendChartCard({ metric, points, onRefresh }: { metric: MetricKey; points: ResourceChartPoint[]; onRefresh: () => void }) {
  return (
    <section class="card resource-chart-card">
      <div class="resource-card-head">
        <h3>{metric === 'net' ? '网络吞吐趋势' : `系统资源趋势 · ${METRICS[metric].label}`}</h3>
        <button type="button" class="resource-refresh" title="刷新趋势数据" aria-label="刷新趋势数据" onClick={onRefresh}>
          <RefreshIcon size={14} />
        </button>
      </div>
      {metric === 'net' ? <NetworkThroughputChart points={points} /> : <ResourceTrendChart points={points} metric={metric} />}
    </section>
  );
}
