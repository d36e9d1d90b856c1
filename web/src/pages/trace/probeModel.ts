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

export function scoreColour(score: number): string {
  if (score >= 75) return '#059669';
  if (score >= 50) return '#D97706';
  return '#DC2626';
}

// ---- one path, heard by several flows ----
// Routers that limit their ICMP answers leave some probes of some flows unanswered. Two flows whose hops
// differ only where one of them heard nothing are one path: at each TTL the same address, or "*" on either
// side; past the end of a flow that reached its destination, the other may only have heard nothing or the
// destination (which its own lost answers made it meet at a later TTL).

type PathHop = ProbePathSummary['hops'][number];

interface Route {
  hops: Map<number, PathHop>; // the answered hops by TTL
  end: number; // the last TTL the flow probed
  reached: boolean;
}

function routeOf(path: ProbePathSummary): Route {
  const hops = new Map<number, PathHop>();
  let end = 0;
  for (const hop of path.hops) {
    end = Math.max(end, hop.hop);
    if (hop.ip !== '*') hops.set(hop.hop, hop);
  }
  return { hops, end, reached: path.destReached };
}

// Whether what `a` heard past its end fits `b` there: nothing, or the destination at b's own end.
function fitsPastEnd(a: Route, b: Route): boolean {
  if (!a.reached) return true; // a flow still going may yet hear anything
  for (const [ttl] of b.hops) if (ttl > a.end && !(b.reached && ttl === b.end)) return false;
  return true;
}

function sameRoute(a: Route, b: Route): boolean {
  if (a.hops.size === 0 || b.hops.size === 0) return false;
  for (const [ttl, hop] of a.hops) {
    const other = b.hops.get(ttl);
    if (other && other.ip !== hop.ip) return false;
  }
  return fitsPastEnd(a, b) && fitsPastEnd(b, a);
}

// `into` with the hops `route` heard where it heard nothing, ending where the earlier of two reached ends.
function mergeRoute(into: Route, route: Route): Route {
  const hops = new Map(into.hops);
  for (const [ttl, hop] of route.hops) if (!hops.has(ttl)) hops.set(ttl, hop);
  if (!into.reached && !route.reached) return { hops, end: Math.max(into.end, route.end), reached: false };
  const end = into.reached && route.reached ? Math.min(into.end, route.end) : into.reached ? into.end : route.end;
  const destination = (into.reached && into.end === end ? into : route).hops.get(end);
  for (const ttl of [...hops.keys()]) if (ttl >= end) hops.delete(ttl);
  if (destination) hops.set(end, destination);
  return { hops, end, reached: true };
}

// The real paths behind the flows (the most completely heard flows first), and for each flow the paths it
// fits.
function groupPaths(paths: readonly ProbePathSummary[]): { routes: Route[]; fits: number[][] } {
  const own = paths.map(routeOf);
  const order = own.map((_, i) => i).sort((a, b) => own[b].hops.size - own[a].hops.size || a - b);
  const routes: Route[] = [];
  for (const i of order) {
    if (own[i].hops.size === 0) continue;
    const at = routes.findIndex((route) => sameRoute(route, own[i]));
    if (at < 0) routes.push(own[i]);
    else routes[at] = mergeRoute(routes[at], own[i]);
  }
  const fits = own.map((route) => routes.flatMap((r, j) => (sameRoute(r, route) ? [j] : [])));
  // A hole of a path that every flow fitting it, and heard there, heard from the same router is that router:
  // the flows it took were not all told apart from another path's. Where a flow met its destination, it
  // heard no router: a destination met late fills no hole.
  const router = (flow: Route, ttl: number) => (flow.reached && ttl === flow.end ? undefined : flow.hops.get(ttl));
  routes.forEach((route, j) => {
    for (let ttl = 1; ttl < route.end; ttl += 1) {
      if (route.hops.has(ttl)) continue;
      const heard = own.flatMap((flow, i) => {
        const hop = fits[i].includes(j) ? router(flow, ttl) : undefined;
        return hop ? [hop] : [];
      });
      if (heard.length > 0 && heard.every((hop) => hop.ip === heard[0].ip)) route.hops.set(ttl, heard[0]);
    }
  });
  return { routes, fits };
}

// Distinct paths among the flows that heard anything.
export function uniquePathCount(paths: readonly ProbePathSummary[]): number {
  return groupPaths(paths).routes.length;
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

// The flows' hops as the graph draws them: where a flow heard nothing, the hop every path it fits heard
// there; where those paths differ, no edge across what it missed. A flow that met its destination later
// than the paths it fits (its answers lost) is drawn to the destination where the first of them met it.
function drawnHops(path: ProbePathSummary, fitting: readonly Route[]) {
  const own = routeOf(path);
  // What the fitting paths agree on at a TTL: a hop, nothing heard by any (a plain hole), or no agreement.
  const agreed = (ttl: number): { hop?: PathHop; known: boolean } => {
    const heard = fitting.map((route) => route.hops.get(ttl));
    if (heard.every((hop) => !hop)) return { known: true };
    const first = heard[0];
    return first && heard.every((hop) => hop?.ip === first.ip) ? { hop: first, known: true } : { known: false };
  };
  const reachedAll = own.reached && fitting.length > 0 && fitting.every((route) => route.reached);
  const end = reachedAll ? Math.min(own.end, ...fitting.map((route) => route.end)) : own.end;
  const destination = own.reached ? own.hops.get(own.end) : undefined;
  const drawn: { hop: PathHop; own?: PathHop; chain: boolean }[] = [];
  let chain = true;
  for (let ttl = 1; ttl <= end; ttl += 1) {
    const { hop: filled, known } = agreed(ttl);
    const atDestination = destination && ttl === end;
    const mine = atDestination ? destination : own.hops.get(ttl);
    const hop = atDestination ? { ...destination, hop: end } : mine ?? filled;
    if (!hop) {
      chain = chain && known;
      continue;
    }
    drawn.push({ hop, own: mine, chain });
    chain = true;
  }
  return drawn;
}

export function buildTopology(paths: readonly ProbePathSummary[]): TopologyGraph {
  const nodes = new Map<string, GraphNode>();
  const edges = new Map<string, GraphEdge>();
  const { routes, fits } = groupPaths(paths);
  paths.forEach((path, p) => {
    let previous = SOURCE_KEY;
    const drawn = drawnHops(path, fits[p].map((j) => routes[j]));
    drawn.forEach(({ hop, own, chain }, m) => {
      const key = `${hop.hop}|${hop.ip}`;
      const figures = own ?? hop;
      let node = nodes.get(key);
      if (!node) {
        node = { key, hop: hop.hop, ip: hop.ip, anomaly: figures.isAnomaly, reached: false, paths: new Set(),
          rttMs: figures.avgRttMs, lossPct: figures.lossPct };
        nodes.set(key, node);
      } else if (own) {
        node.anomaly ||= own.isAnomaly;
        node.rttMs = (node.rttMs + own.avgRttMs) / 2;
        node.lossPct = (node.lossPct + own.lossPct) / 2;
      }
      node.paths.add(path.pathId);
      if (path.destReached && m === drawn.length - 1) node.reached = true;
      if (chain) {
        const edgeKey = `${previous}->${key}`;
        const edge = edges.get(edgeKey) ?? { key: edgeKey, from: previous, to: key, paths: new Set<string>() };
        edge.paths.add(path.pathId);
        edges.set(edgeKey, edge);
      }
      previous = key;
    });
  });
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
