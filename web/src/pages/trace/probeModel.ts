// What the route probe view shows, computed from a probe run's events alone: the paths (evaluated, or
// provisional ones derived from the topology hops while the run goes), the summary figures, and the
// topology graph with its layout and view box.
import type { ProbeAnomaly, ProbePathSummary } from '../../commands';

// One "topology" event of the "route_probe" stream: one TTL of one flow.
export interface ProbeTopologyHop {
  pathId: string;
  srcPort: number;
  hop: number;
  ip: string;
  rttMs: number;
  lossPct: number;
  status: string;
}

// The path records as the core declares them ("PROBING" marks a provisional path of a running probe).
export type { ProbeAnomaly, ProbeHop, ProbePathSummary } from '../../commands';

export type ProbePathStatus = 'STABLE' | 'UNSTABLE' | 'PROBING';

export interface ProbeEvaluation {
  paths: ProbePathSummary[];
  anomalyNodes: ProbeAnomaly[];
  uniquePathCount: number;
}

export type ProbeRunState = 'idle' | 'running' | 'done';

export const EMPTY_EVALUATION: ProbeEvaluation = { paths: [], anomalyNodes: [], uniquePathCount: 0 };

export function scoreColour(score: number): string {
  if (score >= 75) return '#059669';
  if (score >= 50) return '#D97706';
  return '#DC2626';
}

// The non-"*" addresses of a path in hop order; empty when no hop answered.
function pathSignature(hops: readonly { ip: string }[]): string {
  return hops.filter((h) => h.ip !== '*').map((h) => h.ip).join('|');
}

export function uniquePathCount(paths: readonly ProbePathSummary[]): number {
  return new Set(paths.map((p) => pathSignature(p.hops)).filter((s) => s !== '')).size;
}

// Paths as far as the topology events have told them, in path-id text order.
export function deriveProvisionalPaths(topoHops: readonly ProbeTopologyHop[]): ProbePathSummary[] {
  const groups = new Map<string, ProbeTopologyHop[]>();
  for (const hop of topoHops) {
    const group = groups.get(hop.pathId);
    if (group) group.push(hop);
    else groups.set(hop.pathId, [hop]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([pathId, group]) => {
      const ordered = [...group].sort((a, b) => a.hop - b.hop);
      const destination = ordered.find((h) => h.status === 'reached');
      return {
        pathId,
        srcPort: group[0].srcPort,
        hops: ordered.map((h) => ({ hop: h.hop, ip: h.ip, lossPct: h.lossPct, avgRttMs: h.rttMs, isAnomaly: false,
          anomalyReason: '' })),
        destLatencyMs: destination?.rttMs ?? 0,
        destLossPct: destination?.lossPct ?? 0,
        destReached: destination !== undefined,
        qualityScore: 0,
        status: 'PROBING',
      };
    });
}

export interface ShownProbe {
  provisional: boolean;
  paths: ProbePathSummary[];
  anomalyNodes: ProbeAnomaly[];
  uniquePathCount: number;
  totalProbes: number;
}

export function shownProbe(runState: ProbeRunState, topoHops: readonly ProbeTopologyHop[],
  evaluation: ProbeEvaluation | null, targetPathCount?: number): ShownProbe {
  const provisional = runState === 'running' && !evaluation;
  if (evaluation) {
    return { provisional, paths: evaluation.paths, anomalyNodes: evaluation.anomalyNodes,
      uniquePathCount: evaluation.uniquePathCount, totalProbes: evaluation.paths.length };
  }
  if (provisional) {
    const paths = deriveProvisionalPaths(topoHops);
    return { provisional, paths, anomalyNodes: [], uniquePathCount: uniquePathCount(paths),
      totalProbes: targetPathCount ?? paths.length };
  }
  return { provisional, paths: [], anomalyNodes: [], uniquePathCount: 0, totalProbes: 0 };
}

export interface SummaryFigures {
  total: string;
  unique: string;
  stable: string;
  best: string;
  bestScore?: number;
}

export function summaryFigures(shown: ShownProbe): SummaryFigures {
  const empty = shown.paths.length === 0 && !shown.provisional;
  const final = !empty && !shown.provisional;
  const best = final ? Math.max(...shown.paths.map((p) => p.qualityScore)) : undefined;
  return {
    total: empty ? '--' : String(shown.totalProbes),
    unique: empty ? '--' : String(shown.uniquePathCount),
    stable: final ? String(shown.paths.filter((p) => p.status === 'STABLE').length) : '--',
    best: best === undefined ? '--' : best.toFixed(1),
    bestScore: best,
  };
}

// A delay of more than zero with two decimals, else "--".
export function delayText(ms: number): string {
  return ms > 0 ? `${ms.toFixed(2)} ms` : '--';
}

// ---- the topology graph ----

export const SOURCE_KEY = '__src__';

export interface GraphNode {
  key: string;
  hop: number;
  ip: string;
  anomaly: boolean;
  reached: boolean;
  paths: Set<string>;
  rttMs: number;
  lossPct: number;
}

export interface GraphEdge {
  key: string;
  from: string;
  to: string;
  paths: Set<string>;
}

export interface TopologyGraph {
  nodes: Map<string, GraphNode>;
  edges: Map<string, GraphEdge>;
  columns: GraphNode[][];
}

export function buildTopology(paths: readonly ProbePathSummary[]): TopologyGraph {
  const nodes = new Map<string, GraphNode>();
  const edges = new Map<string, GraphEdge>();
  for (const path of paths) {
    let previous = SOURCE_KEY;
    const answering = path.hops.filter((h) => h.ip !== '*');
    answering.forEach((hop, m) => {
      const key = `${hop.hop}|${hop.ip}`;
      let node = nodes.get(key);
      if (!node) {
        node = { key, hop: hop.hop, ip: hop.ip, anomaly: hop.isAnomaly, reached: false, paths: new Set(),
          rttMs: hop.avgRttMs, lossPct: hop.lossPct };
        nodes.set(key, node);
      } else {
        node.anomaly ||= hop.isAnomaly;
        node.rttMs = (node.rttMs + hop.avgRttMs) / 2;
        node.lossPct = (node.lossPct + hop.lossPct) / 2;
      }
      node.paths.add(path.pathId);
      if (path.destReached && m === answering.length - 1) node.reached = true;
      const edgeKey = `${previous}->${key}`;
      const edge = edges.get(edgeKey) ?? { key: edgeKey, from: previous, to: key, paths: new Set<string>() };
      edge.paths.add(path.pathId);
      edges.set(edgeKey, edge);
      previous = key;
    });
  }
  const byHop = new Map<number, GraphNode[]>();
  for (const node of nodes.values()) byHop.set(node.hop, [...(byHop.get(node.hop) ?? []), node]);
  const columns = [...byHop.entries()]
    .sort(([a], [b]) => a - b)
    .map(([, column]) => column.sort((a, b) => (a.ip < b.ip ? -1 : a.ip > b.ip ? 1 : 0)));
  return { nodes, edges, columns };
}

export const GRAPH = { columnGap: 130, rowGap: 70, side: 70, margin: 32, radius: 18 } as const;

export interface Point {
  x: number;
  y: number;
}

export interface GraphLayout {
  width: number;
  height: number;
  source: Point;
  positions: Map<string, Point>;
}

export function layoutTopology(columns: readonly GraphNode[][]): GraphLayout {
  const { columnGap, rowGap, side, margin } = GRAPH;
  const across = columns.length + 1;
  const rows = Math.max(1, ...columns.map((c) => c.length));
  const width = 2 * side + (across - 1) * columnGap;
  const height = 2 * margin + Math.max(1, rows - 1) * rowGap + rowGap;
  const positions = new Map<string, Point>();
  columns.forEach((column, j) => {
    const x = side + (j + 1) * columnGap;
    const top = (height - (column.length - 1) * rowGap) / 2;
    column.forEach((node, i) => positions.set(node.key, { x, y: top + i * rowGap }));
  });
  return { width, height, source: { x: side, y: height / 2 }, positions };
}

export interface ViewBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The whole graph, widened to the box's aspect ratio and centred.
export function fitViewBox(width: number, height: number, boxWidth: number, boxHeight: number): ViewBox {
  if (boxWidth <= 0 || boxHeight <= 0) return { x: 0, y: 0, width, height };
  const aspect = boxWidth / boxHeight;
  if (aspect > width / height) {
    const wide = height * aspect;
    return { x: -(wide - width) / 2, y: 0, width: wide, height };
  }
  const tall = width / aspect;
  return { x: 0, y: -(tall - height) / 2, width, height: tall };
}

// The view scaled by `factor` about the point at fractions (fx, fy) of the view, which stays in place;
// the view's width stays between 0.4 and 4 times the graph's.
export function zoomViewBox(view: ViewBox, factor: number, graphWidth: number, fx = 0.5, fy = 0.5): ViewBox {
  const width = Math.min(4 * graphWidth, Math.max(0.4 * graphWidth, view.width * factor));
  const height = width * (view.height / view.width);
  const px = view.x + fx * view.width;
  const py = view.y + fy * view.height;
  return { x: px - fx * width, y: py - fy * height, width, height };
}

export function wheelFactor(deltaY: number): number {
  return deltaY < 0 ? 0.85 : 1.15;
}

export function zoomLabel(graphWidth: number, view: ViewBox): string {
  return `${Math.round((graphWidth / view.width) * 100)}%`;
}

export function edgeWidth(edge: GraphEdge): number {
  return Math.min(1 + 0.4 * edge.paths.size, 3);
}
