// The PC's load while a line is diagnosed: five metric tiles, the day's trend and the busiest processes.
// Monitoring polls the core's snapshot, which also feeds its sampling and history; it may go on in the
// background while other pages are shown.
import { h } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, type ProcessUsage, type ResourceChartPoint, type ResourceSnapshot } from '../../commands';
import { PageFrame } from '../../components/PageFrame';
import { NotSavedNote } from '../../components/NotSavedNote';
import { PageHead } from '../../components/PageHead';
import { RunControls } from '../../components/RunControls';
import { useMountedTimers } from '../../lib/useMountedTimers';
import { CpuIcon } from '../../look/icons';
import {
  finishBackgroundTask,
  isBackgroundTaskRunning,
  notifyBackgroundTaskUpdate,
  onBackgroundTaskUpdate,
  registerBackgroundTask,
} from '../../stores/backgroundTasks';
import { loadCachedResult, resultCacheKey, saveCachedResult } from '../../stores/resultCache';
import { useScene } from '../../stores/scene';
import { METRICS, TrendChartCard, type MetricKey } from './ResourceCharts';
import {
  DAY_MS,
  RESOURCE_DEFAULTS,
  appendPoint,
  chartPointOf,
  pollIntervalMs,
  readResourceSettings,
  tileTexts,
  topCount,
} from './resourceModel';
import './resource.css';

const TASK = 'resource';

function cachedSnapshot(scene: string): ResourceSnapshot | undefined {
  return loadCachedResult<{ snapshot?: ResourceSnapshot }>(resultCacheKey(TASK, scene))?.snapshot;
}

function ProcessTable({ title, rows, valueHead, value }: {
  title: string;
  rows: ProcessUsage[];
  valueHead: string;
  value: (row: ProcessUsage) => string;
}) {
  return (
    <section class="card resource-table">
      <div class="resource-card-head">
        <h3>{title}</h3>
        <span class="resource-count">{rows.length} 个进程</span>
      </div>
      <table>
        <thead>
          <tr>
            <th>进程名称</th>
            <th>{valueHead}</th>
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={2} class="resource-empty">暂无数据</td>
            </tr>
          ) : (
            rows.map((row) => (
              <tr key={`${row.pid}-${row.name}`}>
                <td title={row.name}>{row.name}</td>
                <td>{value(row)}</td>
              </tr>
            ))
          )}
        </tbody>
      </table>
    </section>
  );
}

export default function ResourcePage() {
  const { scene } = useScene();
  const [snapshot, setSnapshot] = useState<ResourceSnapshot | undefined>(() => cachedSnapshot(scene));
  const [monitoring, setMonitoring] = useState(() => isBackgroundTaskRunning(TASK));
  const [background, setBackground] = useState(true);
  const [metric, setMetric] = useState<MetricKey>('cpu');
  const [points, setPoints] = useState<ResourceChartPoint[]>([]);
  const timers = useMountedTimers();
  // The poll outlives the page when it runs in the background, so it is not one of the page's timers.
  const timer = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const starting = useRef(false);
  const asking = useRef(false);
  const runs = useRef(0);
  const backgroundRef = useRef(background);
  backgroundRef.current = background;

  const loadChart = () => {
    invoke('get_resource_chart_data', { sinceMs: Date.now() - DAY_MS }).then(
      (list) => timers.mounted() && setPoints(list),
      () => {},
    );
  };

  // One question at a time: a tick that finds the previous snapshot unanswered is skipped, so a slow core
  // never faces a growing queue of samples.
  const poll = () => {
    if (asking.current) return;
    asking.current = true;
    const settings = readResourceSettings();
    invoke('get_resource_snapshot', {
      cpuTopCount: topCount(settings.cpuTopCount, RESOURCE_DEFAULTS.cpuTopCount),
      memoryTopCount: topCount(settings.memoryTopCount, RESOURCE_DEFAULTS.memoryTopCount),
    }).then(
      (next) => {
        asking.current = false;
        saveCachedResult(resultCacheKey(TASK, scene), { snapshot: next });
        notifyBackgroundTaskUpdate(TASK);
        if (!timers.mounted()) return;
        setSnapshot(next);
        setPoints((list) => appendPoint(list, chartPointOf(next), Date.now()));
      },
      () => {
        asking.current = false;
      },
    );
  };

  const start = async () => {
    if (timer.current !== undefined || starting.current) return;
    starting.current = true;
    const run = ++runs.current;
    finishBackgroundTask(TASK);
    try {
      await invoke('start_resource_run', { scene });
    } catch {
      // polling still feeds the snapshot
    }
    starting.current = false;
    // A stop while the run was opening, or leaving the page without the background option, ends it here.
    if (run !== runs.current || (!timers.mounted() && !backgroundRef.current)) return;
    if (timers.mounted()) setMonitoring(true);
    const interval = pollIntervalMs(readResourceSettings());
    poll();
    const id = setInterval(poll, interval);
    timer.current = id;
    registerBackgroundTask(TASK, () => {
      clearInterval(id);
      if (timer.current === id) timer.current = undefined;
    });
  };

  const stop = () => {
    runs.current += 1;
    clearInterval(timer.current);
    timer.current = undefined;
    setMonitoring(false);
    finishBackgroundTask(TASK);
    invoke('finish_resource_run', {}).catch(() => {});
  };

  useEffect(() => {
    loadChart();
    if (isBackgroundTaskRunning(TASK)) void start();
    const stopListening = onBackgroundTaskUpdate(TASK, () => {
      const cached = cachedSnapshot(scene);
      if (cached && timers.mounted()) setSnapshot(cached);
    });
    return () => {
      stopListening();
      if (backgroundRef.current && timer.current !== undefined) return;
      clearInterval(timer.current);
      timer.current = undefined;
      finishBackgroundTask(TASK);
    };
  }, []);

  const texts = tileTexts(snapshot);
  const tiles: [MetricKey, string | [string, string]][] = [
    ['cpu', texts.cpu],
    ['gpu', texts.gpu],
    ['mem', texts.mem],
    ['disk', texts.disk],
    ['net', texts.net],
  ];

  return (
    <PageFrame title="资源监控">
      <PageHead icon={CpuIcon} accent="resource" title="资源监控" subtitle="实时监控 CPU、内存、磁盘与网络吞吐">
        <RunControls running={monitoring} background={background} onBackgroundChange={setBackground}
          onStart={() => void start()} onStop={stop} startLabel="开始监控" stopLabel="停止监控" />
      </PageHead>
      {monitoring && <NotSavedNote text={snapshot?.not_saved} />}
      <div class="resource-tiles">
        {tiles.map(([key, text]) => (
          <button
            key={key}
            type="button"
            class={key === metric ? 'resource-tile active' : 'resource-tile'}
            style={key === metric ? { boxShadow: `0 0 0 2px ${METRICS[key].colour}` } : undefined}
            aria-pressed={key === metric}
            onClick={() => setMetric(key)}
          >
            <span class="resource-tile-label">
              <i style={{ background: METRICS[key].colour }} />
              {METRICS[key].label}
            </span>
            {Array.isArray(text) ? (
              <span class="resource-tile-value net">
                <span>{text[0]}</span>
                <span>{text[1]}</span>
              </span>
            ) : (
              <span class="resource-tile-value">{text}</span>
            )}
          </button>
        ))}
      </div>
      <TrendChartCard metric={metric} points={points} onRefresh={loadChart} />
      <div class="resource-tables">
        <ProcessTable title="CPU TOP" rows={snapshot?.cpu_top ?? []} valueHead="CPU 占用"
          value={(row) => `${row.cpu_usage.toFixed(1)}%`} />
        <ProcessTable title="内存 TOP" rows={snapshot?.memory_top ?? []} valueHead="内存占用"
          value={(row) => `${row.memory_mb} MB`} />
      </div>
    </PageFrame>
  );
}
