// The multi-path probe's report: a complete HTML page for the report history, and its list entry.
import { escapeHtml } from '../../lib/format';
import { reportEntryDate, reportEntryName, reportTimeText } from '../../lib/reportDocument';
import type { ReportHistoryEntry } from '../../stores/reportStore';
import { delayText, scoreColour, type ProbeAnomaly, type ProbeHop, type ProbePathSummary } from './probeModel';

export interface ProbeReportInput {
  paths: readonly ProbePathSummary[];
  anomalyNodes: readonly ProbeAnomaly[];
  uniquePathCount: number;
  totalPaths: number;
  time: Date;
}

function card(from: string, to: string, colour: string, label: string, value: string, unit: string): string {
  return `<div class="card" style="background:linear-gradient(135deg,${from},${to})">` +
    `<div class="card-label">${label}</div>` +
    `<div class="card-value" style="color:${colour}">${value}<span class="card-unit">${unit}</span></div></div>`;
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
  const style = hop.isAnomaly ? ' style="background:#FEF2F2"' : index % 2 === 1 ? ' style="background:#F8FAFC"' : '';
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

export function buildProbeReportHtml(input: ProbeReportInput): string {
  const time = escapeHtml(reportTimeText(input.time));
  const stable = input.paths.filter((p) => p.status === 'STABLE').length;
  const bestScore = input.paths.length ? Math.max(...input.paths.map((p) => p.qualityScore)) : undefined;
  const best = bestScore === undefined ? '--' : bestScore.toFixed(1);
  const bestColour = bestScore === undefined ? '#94A3B8' : scoreColour(bestScore);
  const ordered = [...input.paths].sort((a, b) => b.qualityScore - a.qualityScore);
  const anomalies = input.anomalyNodes.length
    ? `<h2>异常节点告警</h2><div class="alert"><div class="alert-title">⚠ 异常节点 (${input.anomalyNodes.length} 个)</div>` +
      input.anomalyNodes.map((a) => `<div class="alert-line"><span class="mono bad">${escapeHtml(a.ip)}</span>` +
        `<span>第 ${escapeHtml(a.hop)} 跳</span><span>${escapeHtml(a.pathId)}</span>` +
        `<span>${escapeHtml(a.reason)}</span></div>`).join('') + '</div>'
    : '';
  return `<!DOCTYPE html><html lang="zh-CN"><head><meta charset="UTF-8"><title>多路径精准探测报告</title><style>
body{margin:0;color:#1E293B;font-family:-apple-system,"Microsoft YaHei","PingFang SC",sans-serif;
-webkit-print-color-adjust:exact;print-color-adjust:exact}
.page{max-width:900px;margin:0 auto;padding:48px 44px}
.head{display:flex;justify-content:space-between;align-items:flex-end;border-bottom:3px solid #2563EB;padding-bottom:14px}
.brand{font-size:18px;font-weight:bold;color:#1D4ED8}.brand-sub{font-size:11px;color:#94A3B8}
.head-right{text-align:right;font-size:12px;color:#64748B}
h1{font-size:26px;font-weight:800;margin:28px 0 6px}.subtitle{font-size:13px;color:#64748B}
h2{font-size:16px;margin:28px 0 12px}
.mono{font-family:ui-monospace,Consolas,monospace}
.cards{display:grid;grid-template-columns:repeat(4,1fr);gap:12px}
.card{border-radius:12px;padding:14px 16px}.card-label{font-size:12px;color:#64748B}
.card-value{font-size:26px;font-weight:800;margin-top:6px}.card-unit{font-size:13px;color:#94A3B8;margin-left:4px;font-weight:normal}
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
table{width:100%;border-collapse:collapse;font-size:12px}th{background:#F1F5F9;text-align:left;padding:8px}
td{padding:8px;border-bottom:1px solid #F1F5F9}
.badge{padding:2px 8px;border-radius:10px;font-size:11px}.bad-badge{color:#DC2626;background:#FEE2E2}
.foot{display:flex;justify-content:space-between;margin-top:36px;padding-top:12px;border-top:1px solid #E2E8F0;
font-size:10px;color:#CBD5E1}
</style></head><body><div class="page">
<div class="head"><div><div class="brand">Pathlyra-客户端</div><div class="brand-sub">Norvale Network Diagnostic Platform</div></div>
<div class="head-right"><div>多路径精准探测报告</div><div>${time}</div></div></div>
<h1>多路径精准探测报告</h1><div class="subtitle">检测时间：${time}</div>
<h2>探测摘要</h2><div class="cards">
${card('#EFF6FF', '#DBEAFE', '#1D4ED8', '探测路径数', escapeHtml(input.totalPaths), '条')}
${card('#ECFEFF', '#CFFAFE', '#0E7490', '唯一路径数', escapeHtml(input.uniquePathCount), '条')}
${card('#F0FDF4', '#DCFCE7', '#059669', '稳定路径数', String(stable), '条')}
${card('#FFF7ED', '#FFEDD5', bestColour, '最高质量分', best, '/ 100')}
</div>
${anomalies}
<h2>路径拓扑概览</h2><div class="legend"><span><i style="background:#2563EB"></i>正常</span>
<span><i style="background:#DC2626"></i>异常</span><span><i style="background:#059669"></i>目标</span>
<span><i style="background:#CBD5E1"></i>超时</span></div>
${ordered.map(topologyLine).join('\n')}
<h2>路径明细（按质量得分降序）</h2>
${ordered.map(pathBlock).join('\n')}
<div class="foot"><div>Pathlyra-客户端 · 本报告数据仅供参考</div><div>由 Pathlyra-客户端 自动生成</div></div>
</div></body></html>`;
}

export function probeReportEntry(target: string, paths: readonly ProbePathSummary[], now: Date): ReportHistoryEntry {
  const stable = paths.filter((p) => p.status === 'STABLE').length;
  return {
    id: `probe-${now.getTime()}`,
    name: reportEntryName('精准探测', now),
    date: reportEntryDate(now),
    type: '精准探测',
    status: '已完成',
    summary: `目标 ${target}，${paths.length} 条路径，${stable} 条稳定`,
  };
}
