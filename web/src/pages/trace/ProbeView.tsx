// The precise mode's body: four summary cards, one tab per probed path with its hop table, and a zoomable
// topology graph of all paths. While a run goes it shows the paths derived from the hops received so far.
import { h } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { RouteIcon, WarningIcon } from '../../look/icons';
import {
  buildTopology, delayText, edgeWidth, fitViewBox, GRAPH, layoutTopology, scoreColour, shownProbe, SOURCE_KEY,
  summaryFigures, wheelFactor, zoomLabel, zoomViewBox, type ProbeEvaluation, type ProbePathSummary,
  type ProbeRunState, type ProbeTopologyHop, type ViewBox,
} from './probeModel';
import { useIpRegions } from './useIpRegions';

export interface ProbeViewProps {
  runState: ProbeRunState;
  topoHops: ProbeTopologyHop[];
  evaluation: ProbeEvaluation | null;
  probeError: string;
  targetPathCount?: number;
}

const MUTED = '#CBD5E1';

function ProbeCard({ label, value, unit, colour, bar }: {
  label: string; value: string; unit: string; colour: string; bar?: number;
}) {
  const shown = value !== '--';
  return (
    <div class="probe-card">
      <div class="probe-card-head">
        <span class="probe-card-dot" style={{ background: shown ? colour : MUTED }} />
        {label}
      </div>
      <div class="probe-card-value" style={{ color: shown ? colour : MUTED }}>
        {value}
        <span class="trace-card-unit">{unit}</span>
      </div>
      {bar !== undefined && (
        <div class="probe-card-bar">
          <span style={{ width: `${Math.min(bar, 100)}%`, background: colour }} />
        </div>
      )}
    </div>
  );
}

function StatusBadge({ status }: { status: string }) {
  if (status === 'PROBING') return <span class="probe-status probing">探测中</span>;
  if (status === 'STABLE') return <span class="probe-status stable">稳定</span>;
  return <span class="probe-status unstable">不稳定</span>;
}

function PathCard({ path, provisional, regions }: {
  path: ProbePathSummary; provisional: boolean; regions: Map<string, string>;
}) {
  const colour = provisional ? '#94A3B8' : scoreColour(path.qualityScore);
  const dest = (value: number) => (path.destReached ? value.toFixed(1) : '--');
  return (
    <div class="probe-path">
      <div class="probe-path-head">
        <span class="probe-path-id">{path.pathId}</span>
        <span class="trace-mono probe-port">:{path.srcPort}</span>
        <StatusBadge status={path.status} />
        <div class="probe-path-figures">
          <span>目标时延 <b>{dest(path.destLatencyMs)}</b> ms</span>
          <span>目标丢包 <b>{dest(path.destLossPct)}</b> %</span>
          <span class="probe-path-score" style={{ color: colour }}>
            {provisional ? 'Q --' : `Q ${path.qualityScore.toFixed(1)}`}
            {!provisional && (
              <span class="probe-score-bar">
                <span style={{ width: `${Math.min(path.qualityScore, 100)}%`, background: colour }} />
              </span>
            )}
          </span>
        </div>
      </div>
      <table class="probe-table">
        <thead>
          <tr>
            {['Hop', '节点 IP', 'IP归属区域', '时延', '丢包率', '异常原因'].map((c) => <th key={c}>{c}</th>)}
          </tr>
        </thead>
        <tbody>
          {path.hops.map((hop, i) => {
            const region = regions.get(hop.ip);
            return (
              <tr key={hop.hop} class={hop.isAnomaly ? 'anomaly' : i % 2 === 1 ? 'alt' : ''}>
                <td class="trace-hop">{hop.hop}</td>
                <td class="trace-mono probe-ip">{hop.ip}</td>
                <td class="trace-region" title={region}>{region ?? (hop.ip === '*' ? '--' : '查询中…')}</td>
                <td>{delayText(hop.avgRttMs)}</td>
                <td class="probe-loss">{hop.lossPct.toFixed(1)}%</td>
                <td>{hop.isAnomaly ? <span class="probe-reason">{hop.anomalyReason}</span> : '—'}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function PathTabs({ paths, provisional }: { paths: ProbePathSummary[]; provisional: boolean }) {
  const [selected, setSelected] = useState(0);
  const regions = useIpRegions(paths.flatMap((p) => p.hops.map((hop) => hop.ip)));
  if (!paths.length) {
    return (
      <div class="probe-paths">
        <p class="probe-hint">暂无路径，开始探测后将以 Tab 形式列出每条路径</p>
        <div class="probe-empty-box">暂无路径详情</div>
      </div>
    );
  }
  const index = Math.min(selected, paths.length - 1);
  return (
    <div class="probe-paths">
      <div class="probe-tabs" role="tablist">
        {paths.map((path, i) => {
          const colour = provisional ? '#94A3B8' : scoreColour(path.qualityScore);
          const active = i === index;
          return (
            <button type="button" role="tab" aria-selected={active} key={path.pathId} class={active ? 'active' : ''}
              onClick={() => setSelected(i)}>
              <span class="probe-path-id">{path.pathId}</span>
              <span class="trace-mono probe-port">:{path.srcPort}</span>
              <span class="probe-score-badge"
                style={active ? { color: '#fff', background: colour } : { color: colour, background: '#F1F5F9' }}>
                {provisional ? 'Q --' : `Q${path.qualityScore.toFixed(0)}`}
              </span>
              <StatusBadge status={path.status} />
            </button>
          );
        })}
      </div>
      <PathCard path={paths[index]} provisional={provisional} regions={regions} />
    </div>
  );
}

const NODE_LOOK = {
  reached: ['#ECFDF5', '#059669', '#047857'],
  anomaly: ['#FEF2F2', '#DC2626', '#B91C1C'],
  normal: ['#EFF6FF', '#2563EB', '#1D4ED8'],
} as const;

function useBoxSize(ref: { current: HTMLDivElement | null }) {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const box = ref.current;
    if (!box || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) =>
      setSize({ width: entry.contentRect.width, height: entry.contentRect.height }));
    observer.observe(box);
    return () => observer.disconnect();
  }, []);
  return size;
}

function TopologyGraph({ paths }: { paths: ProbePathSummary[] }) {
  const graph = useMemo(() => buildTopology(paths), [paths]);
  const layout = useMemo(() => layoutTopology(graph.columns), [graph]);
  const box = useRef<HTMLDivElement>(null);
  const size = useBoxSize(box);
  const [view, setView] = useState<ViewBox>({ x: 0, y: 0, width: layout.width, height: layout.height });
  const drag = useRef<{ x: number; y: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const fit = () => setView(fitViewBox(layout.width, layout.height, size.width, size.height));
  useEffect(fit, [layout.width, layout.height, size.width, size.height]);

  const empty = graph.nodes.size === 0;
  useEffect(() => {
    const element = box.current;
    if (!element || empty) return;
    // Registered by hand, not passively, so the wheel zooms the graph instead of scrolling the page.
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const rect = element.getBoundingClientRect();
      const fx = rect.width ? (event.clientX - rect.left) / rect.width : 0.5;
      const fy = rect.height ? (event.clientY - rect.top) / rect.height : 0.5;
      setView((v) => zoomViewBox(v, wheelFactor(event.deltaY), layout.width, fx, fy));
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [empty, layout.width]);

  const position = (key: string) => (key === SOURCE_KEY ? layout.source : layout.positions.get(key));
  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };
  const onMouseMove = (event: MouseEvent) => {
    const from = drag.current;
    const element = box.current;
    if (!from || !element) return;
    const rect = element.getBoundingClientRect();
    const scale = rect.width ? view.width / rect.width : 1;
    drag.current = { x: event.clientX, y: event.clientY };
    setView((v) => ({ ...v, x: v.x - (event.clientX - from.x) * scale, y: v.y - (event.clientY - from.y) * scale }));
  };

  return (
    <div class="probe-graph-card">
      <div class="probe-graph-head">
        <div>
          <strong>路径拓扑图</strong>
          <span class="probe-graph-count">· {graph.nodes.size} 个节点 · {graph.edges.size} 条链路</span>
        </div>
        <div class="probe-legend">
          {([['正常', '#2563EB'], ['异常', '#DC2626'], ['目标', '#059669'], ['超时', '#CBD5E1']] as const).map(
            ([label, colour]) => (
              <span key={label}><i style={{ background: colour }} />{label}</span>
            ))}
        </div>
      </div>
      <div class="probe-graph-tools">
        <span class="probe-graph-hint">滚轮缩放 · 拖拽平移</span>
        <button type="button" onClick={() => setView((v) => zoomViewBox(v, 1.2, layout.width))}>缩小</button>
        <span class="probe-zoom">{zoomLabel(layout.width, view)}</span>
        <button type="button" onClick={() => setView((v) => zoomViewBox(v, 0.8, layout.width))}>放大</button>
        <button type="button" onClick={fit}>自适应</button>
      </div>
      <div ref={box} class={`probe-graph-box${dragging ? ' dragging' : ''}`}
        onMouseDown={(event) => {
          drag.current = { x: event.clientX, y: event.clientY };
          setDragging(true);
        }}
        onMouseMove={onMouseMove} onMouseUp={endDrag} onMouseLeave={endDrag}>
        {empty ? (
          <div class="probe-graph-empty">
            <RouteIcon size={36} />
            <p>暂无路径数据，开始探测后此处将显示拓扑</p>
          </div>
        ) : (
          <svg width="100%" height="100%" viewBox={`${view.x} ${view.y} ${view.width} ${view.height}`}>
            {[...graph.edges.values()].map((edge) => {
              const from = position(edge.from);
              const to = position(edge.to);
              if (!from || !to) return null;
              const anomalous = graph.nodes.get(edge.to)?.anomaly;
              return (
                <line key={edge.key} x1={from.x} y1={from.y} x2={to.x} y2={to.y}
                  stroke={anomalous ? '#FCA5A5' : '#CBD5E1'} stroke-width={edgeWidth(edge)} />
              );
            })}
            <g class="probe-node-source">
              <circle cx={layout.source.x} cy={layout.source.y} r={GRAPH.radius} fill="#1E293B" stroke="#0F172A"
                stroke-width={2} />
              <text x={layout.source.x} y={layout.source.y + 3.5} text-anchor="middle" font-size="10"
                font-weight="bold" fill="#fff">本机</text>
              <text x={layout.source.x} y={layout.source.y + 32} text-anchor="middle" font-size="10"
                fill="#64748B">源</text>
            </g>
            {[...graph.nodes.values()].map((node) => {
              const at = layout.positions.get(node.key);
              if (!at) return null;
              const [fill, stroke, text] = NODE_LOOK[node.reached ? 'reached' : node.anomaly ? 'anomaly' : 'normal'];
              return (
                <g key={node.key} class="probe-node">
                  <circle cx={at.x} cy={at.y} r={GRAPH.radius} fill={fill} stroke={stroke} stroke-width={2} />
                  <text x={at.x} y={at.y + 4} text-anchor="middle" font-size="11" font-weight="bold" fill={text}>
                    {node.hop}
                  </text>
                  <text x={at.x} y={at.y + 32} text-anchor="middle" font-size="10"
                    font-family="ui-monospace, Consolas, monospace" fill={node.anomaly ? '#DC2626' : '#334155'}>
                    {node.ip}
                  </text>
                  {node.rttMs > 0 && (
                    <text x={at.x} y={at.y + 44} text-anchor="middle" font-size="9" fill="#94A3B8">
                      {`${node.rttMs.toFixed(1)}ms`}
                    </text>
                  )}
                </g>
              );
            })}
          </svg>
        )}
      </div>
    </div>
  );
}

export function ProbeView({ runState, topoHops, evaluation, probeError, targetPathCount }: ProbeViewProps) {
  const shown = useMemo(() => shownProbe(runState, topoHops, evaluation, targetPathCount),
    [runState, topoHops, evaluation, targetPathCount]);
  if (probeError) {
    return (
      <div class="trace-error probe-error">
        <WarningIcon size={16} />
        <span>{probeError}</span>
      </div>
    );
  }
  const figures = summaryFigures(shown);
  const bestColour = figures.bestScore === undefined ? MUTED : scoreColour(figures.bestScore);
  return (
    <div class="probe-view">
      <div class="trace-cards">
        <ProbeCard label="探测路径数" value={figures.total} unit="条" colour="#2563EB" />
        <ProbeCard label="唯一路径数" value={figures.unique} unit="条" colour="#0E7490" />
        <ProbeCard label="稳定路径数" value={figures.stable} unit="条" colour="#059669" />
        <ProbeCard label="最高质量分" value={figures.best} unit="/ 100" colour={bestColour}
          bar={figures.bestScore ?? 0} />
      </div>
      <PathTabs paths={shown.paths} provisional={shown.provisional} />
      <TopologyGraph paths={shown.paths} />
    </div>
  );
}
