// The multi-path probe's report: a complete HTML page for the report history, and its list summary.
import { escapeHtml } from '../../lib/format';
import {
  reportDocument, reportSection, reportTimeText,
} from '../../lib/reportDocument';
import { CARD_RULES, gradientCard } from './traceReport';
import { delayText, scoreColour, type ProbeAnomaly, type ProbeHop, type ProbePathSummary } from './probeModel';

export interface ProbeReportInput {
  target: string;
  destPort: number;
  paths: readonly ProbePathSummary[];
  anomalyNodes: readonly ProbeAnomaly[];
  uniquePathCount: number;
  totalPaths: number;
  time: Date;
}

const CHIP = {
  source: ['#FFFFFF', '#1E293B'],
  timeout: ['#94A3B8', '#F1F5F9'],
  reached: ['#047857', '#ECFDF5'],
  anomaly: ['#B91C1C', '#FEF2F2'],
  normal: ['#1D4ED8', '#EFF6FF'],
} as const;

function chip(kind: keyof typeof CHIP, text: string): string {
  const [colour, background] = CHIP[kind];
  return `<span class="chip" style="color:${colour};background:${background}">${text}</span>`;
}

function topologyLine(path: ProbePathSummary): string {
  const last = path.hops.length - 1;
  const chips = path.hops.map((hop, i) => {
    const kind = hop.ip === '*' ? 'timeout'
      : path.destReached && i === last ? 'reached'
        : hop.isAnomaly ? 'anomaly' : 'normal';
    return chip(kind, `${escapeHtml(hop.hop)} ${escapeHtml(hop.ip)}`);
  });
  return `<div class="topo-line"><span class="path-id">${escapeHtml(path.pathId)}</span>` +
    `<span class="mono port">:${escapeHtml(path.srcPort)}</span>` +
    [chip('source', '本机'), ...chips].join('<span class="arrow">→</span>') + '</div>';
}

function destText(path: ProbePathSummary, value: number): string {
  return path.destReached ? value.toFixed(1) : '--';
}

function hopRow(hop: ProbeHop, index: number): string {
  const style = hop.isAnomaly ? ' class="anomaly"' : index % 2 === 1 ? ' class="alt"' : '';
  const strong = hop.isAnomaly ? ' class="bad"' : '';
  const reason = hop.isAnomaly ? `<span class="badge bad-badge">${escapeHtml(hop.anomalyReason)}</span>` : '—';
  return `<tr${style}><td><b>${escapeHtml(hop.hop)}</b></td><td class="mono"><span${strong}>${escapeHtml(hop.ip)}` +
    `</span></td><td>${escapeHtml(delayText(hop.avgRttMs))}</td>` +
    `<td><span${strong}>${escapeHtml(hop.lossPct.toFixed(1))}%</span></td><td>${reason}</td></tr>`;
}

function pathBlock(path: ProbePathSummary): string {
  const stable = path.status === 'STABLE';
  const badge = stable
    ? '<span class="badge" style="color:#059669;background:#F0FDF4">稳定</span>'
    : '<span class="badge" style="color:#DC2626;background:#FEF2F2">不稳定</span>';
  return `<div class="path"><div class="path-head"><span class="path-id">${escapeHtml(path.pathId)}</span>` +
    `<span class="mono port">:${escapeHtml(path.srcPort)}</span>${badge}<span class="path-figures">` +
    `目标时延 <b>${destText(path, path.destLatencyMs)}</b> ms &nbsp; 目标丢包 <b>${destText(path, path.destLossPct)}</b>%` +
    ` &nbsp; <b style="color:${scoreColour(path.qualityScore)}">Q ${path.qualityScore.toFixed(1)}</b></span></div>` +
    '<table><thead><tr><th>Hop</th><th>节点 IP</th><th>时延</th><th>丢包率</th><th>异常原因</th></tr></thead>' +
    `<tbody>${path.hops.map(hopRow).join('')}</tbody></table></div>`;
}

const PROBE_STYLES = `${CARD_RULES}
.page{max-width:900px}
.card-value{font-size:26px}
tr.anomaly td{background:#FEF2F2}
.alert{border:1px solid #FECACA;background:#FEF2F2;border-radius:10px;padding:12px 16px;font-size:12px}
.alert-title{color:#DC2626;font-weight:700;margin-bottom:6px}.alert-line{display:flex;gap:16px;padding:3px 0;color:#7F1D1D}
.bad{color:#DC2626;font-weight:700}
.legend{display:flex;gap:14px;font-size:11px;color:#64748B;margin-bottom:10px}
.legend i{display:inline-block;width:9px;height:9px;border-radius:50%;margin-right:4px}
.topo-line{display:flex;flex-wrap:wrap;align-items:center;gap:4px;font-size:11px;padding:6px 0;border-bottom:1px dashed #E2E8F0}
.path-id{font-weight:700;margin-right:2px}.port{color:#64748B;margin-right:8px}
.chip{padding:2px 8px;border-radius:8px;font-family:ui-monospace,Consolas,monospace}.arrow{color:#94A3B8}
.path{border:1px solid #E2E8F0;border-radius:10px;margin-bottom:14px;overflow:hidden}
.path-head{display:flex;align-items:center;gap:6px;padding:10px 14px;background:#F8FAFC;font-size:13px}
.path-figures{margin-left:auto;font-size:12px;color:#64748B}
.bad-badge{color:#DC2626;background:#FEE2E2}
`;

const LEGEND = '<div class="legend"><span><i style="background:#2563EB"></i>正常</span>' +
  '<span><i style="background:#DC2626"></i>异常</span><span><i style="background:#059669"></i>目标</span>' +
  '<span><i style="background:#CBD5E1"></i>超时</span></div>';

export function buildProbeReportHtml(input: ProbeReportInput): string {
  const stable = input.paths.filter((p) => p.status === 'STABLE').length;
  const bestScore = input.paths.length ? Math.max(...input.paths.map((p) => p.qualityScore)) : undefined;
  const best = bestScore === undefined ? '--' : bestScore.toFixed(1);
  const bestColour = bestScore === undefined ? '#94A3B8' : scoreColour(bestScore);
  const ordered = [...input.paths].sort((a, b) => b.qualityScore - a.qualityScore);
  const sections = [
    reportSection('探测摘要', '<div class="cards">' +
      gradientCard('#EFF6FF', '#DBEAFE', '#1D4ED8', '探测路径数', escapeHtml(input.totalPaths), '条') +
      gradientCard('#ECFEFF', '#CFFAFE', '#0E7490', '唯一路径数', escapeHtml(input.uniquePathCount), '条') +
      gradientCard('#F0FDF4', '#DCFCE7', '#059669', '稳定路径数', String(stable), '条') +
      gradientCard('#FFF7ED', '#FFEDD5', bestColour, '最高质量分', best, '/ 100') + '</div>'),
  ];
  if (input.anomalyNodes.length) {
    sections.push(reportSection('异常节点告警', '<div class="alert">' +
      `<div class="alert-title">⚠ 异常节点 (${input.anomalyNodes.length} 个)</div>` +
      input.anomalyNodes.map((a) => `<div class="alert-line"><span class="mono bad">${escapeHtml(a.ip)}</span>` +
        `<span>第 ${escapeHtml(a.hop)} 跳</span><span>${escapeHtml(a.pathId)}</span>` +
        `<span>${escapeHtml(a.reason)}</span></div>`).join('') + '</div>'));
  }
  sections.push(reportSection('路径拓扑概览', LEGEND + ordered.map(topologyLine).join('\n')));
  sections.push(reportSection('路径明细（按质量得分降序）', ordered.map(pathBlock).join('\n')));
  return reportDocument({
    accent: '#2563EB',
    brandColor: '#1D4ED8',
    title: '多路径精准探测报告',
    time: input.time,
    meta: `检测时间：${escapeHtml(reportTimeText(input.time))} &nbsp;·&nbsp; 目标：${escapeHtml(input.target)}` +
      ` &nbsp;·&nbsp; 目标端口：${escapeHtml(input.destPort)}`,
    body: sections.join('\n'),
    styles: PROBE_STYLES,
  });
}

export function probeReportSummary(target: string, paths: readonly ProbePathSummary[]): string {
  const stable = paths.filter((p) => p.status === 'STABLE').length;
  return `目标 ${target}，${paths.length} 条路径，${stable} 条稳定`;
}
