// The trend of one metric for the streams shown, with the metric buttons.
import { h } from 'preact';
import type { LiveStreamRow } from '../../../commands';
import { LiveTrendChart } from '../LiveTrendChart';
import { METRICS, METRIC_AXIS, METRIC_BUTTONS, chartSeries, type HistoryMap, type Metric } from '../liveModel';

export function TrendSection({ shown, history, metric, onMetric }: {
  shown: LiveStreamRow[];
  history: HistoryMap;
  metric: Metric;
  onMetric(metric: Metric): void;
}) {
  return (
    <section class="card live-trend">
      <div class="live-card-head">
        <h3>实时走势</h3>
        <div class="live-metrics">
          {METRICS.map((m) => (
            <button key={m} type="button" class={m === metric ? 'active' : ''} aria-pressed={m === metric}
              onClick={() => onMetric(m)}>
              {METRIC_BUTTONS[m]}
            </button>
          ))}
        </div>
      </div>
      <LiveTrendChart series={chartSeries(shown, history, metric)} axisLabel={METRIC_AXIS[metric]} />
    </section>
  );
}
