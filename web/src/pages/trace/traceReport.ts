// The fast trace's report: a complete HTML page for the report history, and its list entry.
import type { TraceHop } from '../../commands';
import { escapeHtml } from '../../lib/format';
import { reportEntryDate, reportEntryName, reportTimeText } from '../../lib/reportDocument';
import type { ReportHistoryEntry } from '../../stores/reportStore';
import { averageCell, averageText, sampleText, timeoutCount } from './traceFigures';

const CARD_STYLES = {
  cyan: ['#ECFEFF', '#CFFAFE', '#0E7490'],
  blue: ['#EFF6FF', '#DBEAFE', '#1D4ED8'],
  red: ['#FFF1F2', '#FFE4E6', '#DC2626'],
  teal: ['#F0FDFA', '#CCFBF1', '#0F766E'],
} as const;

function card(kind: keyof typeof CARD_STYLES, label: string, value: string, unit: string, valueStyle = ''): string {
  const [from, to, colour] = CARD_STYLES[kind];
  return `<div class="card" style="background:linear-gradient(135deg,${from},${to})">` +
    `<div class="card-label">${label}</div>` +
    `<div class="card-value" style="color:${colour};${valueStyle}">${value}` +
    (unit ? `<span class="card-unit">${unit}</span>` : '') + '</div></div>';
}

function hopRow(hop: TraceHop, index: number): string {
  const ok = hop.status === 'ok';
  const badge = ok
    ? '<span class="badge" style="color:#16A34A;background:#F0FDF4">正常</span>'
    : '<span class="badge" style="color:#DC2626;background:#FEF2F2">超时</span>';
  return `<tr${index % 2 === 1 ? ' style="background:#F8FAFC"' : ''}>` +
    `<td><b>${escapeHtml(hop.hop)}</b></td><td class="mono">${escapeHtml(hop.address)}</td>` +
    [0, 1, 2].map((k) => `<td>${escapeHtml(sampleText(hop, k))}</td>`).join('') +
    `<td>${escapeHtml(averageCell(hop))}</td><td>${badge}</td></tr>`;
}

export function buildTraceReportHtml(target: string, hops: readonly TraceHop[], reached: boolean, canceled: boolean,
  now: Date): string {
  const time = escapeHtml(reportTimeText(now));
  const safeTarget = escapeHtml(target);
  const result = canceled
    ? ['已取消', '#64748B']
    : reached ? ['已到达', '#059669'] : ['未到达', '#DC2626'];
  const rows = hops.length
    ? hops.map(hopRow).join('')
    : '<tr><td colspan="7" style="text-align:center;color:#94A3B8">暂无跳路数据</td></tr>';
  return `<!DOCTYPE html><html lang="zh-CN"><head><meta charset="UTF-8"><title>路由追踪报告</title><style>
body{margin:0;color:#1E293B;font-family:-apple-system,"Microsoft YaHei","PingFang SC",sans-serif;
-webkit-print-color-adjust:exact;print-color-adjust:exact}
.page{max-width:760px;margin:0 auto;padding:48px 44px}
.head{display:flex;justify-content:space-between;align-items:flex-end;border-bottom:3px solid #06B6D4;padding-bottom:14px}
.brand{font-size:18px;font-weight:bold;color:#0E7490}.brand-sub{font-size:11px;color:#94A3B8}
.head-right{text-align:right;font-size:12px;color:#64748B}
h1{font-size:26px;font-weight:800;margin:28px 0 6px}.subtitle{font-size:13px;color:#64748B}
h2{font-size:16px;margin:28px 0 12px}
.box{border:1px solid #E2E8F0;border-radius:10px;padding:14px 16px;font-size:13px;color:#64748B}
.box .mono{color:#0E7490;margin-left:12px}
.mono{font-family:ui-monospace,Consolas,monospace}
.cards{display:grid;grid-template-columns:repeat(4,1fr);gap:12px}
.card{border-radius:12px;padding:14px 16px}.card-label{font-size:12px;color:#64748B}
.card-value{font-size:32px;font-weight:800;margin-top:6px}.card-unit{font-size:13px;color:#94A3B8;margin-left:4px;font-weight:normal}
table{width:100%;border-collapse:collapse;font-size:12px}th{background:#F1F5F9;text-align:left;padding:8px}
td{padding:8px;border-bottom:1px solid #F1F5F9}
.badge{padding:2px 8px;border-radius:10px;font-size:11px}
.foot{display:flex;justify-content:space-between;margin-top:36px;padding-top:12px;border-top:1px solid #E2E8F0;
font-size:10px;color:#CBD5E1}
</style></head><body><div class="page">
<div class="head"><div><div class="brand">Pathlyra-客户端</div><div class="brand-sub">Norvale Network Diagnostic Platform</div></div>
<div class="head-right"><div>路由追踪报告</div><div>${time}</div></div></div>
<h1>路由追踪报告</h1><div class="subtitle">检测时间：${time} &nbsp;·&nbsp; 目标：${safeTarget}</div>
<h2>目标信息</h2><div class="box">追踪目标<span class="mono">${safeTarget}</span></div>
<h2>追踪摘要</h2><div class="cards">
${card('cyan', '探测跳数', String(hops.length), 'hop')}
${card('blue', '平均时延', averageText(hops), 'ms')}
${card('red', '超时跳数', String(timeoutCount(hops)), 'hop')}
${card('teal', '追踪结果', result[0], '', `font-size:22px;color:${result[1]}`)}
</div>
<h2>逐跳路由明细</h2><table><thead><tr><th>Hop</th><th>节点 IP</th><th>RTT #1</th><th>RTT #2</th><th>RTT #3</th>
<th>平均时延</th><th>状态</th></tr></thead><tbody>${rows}</tbody></table>
<div class="foot"><div>Pathlyra-客户端 · 本报告数据仅供参考</div><div>由 Pathlyra-客户端 自动生成</div></div>
</div></body></html>`;
}

export function traceReportEntry(target: string, hops: readonly TraceHop[], now: Date): ReportHistoryEntry {
  return {
    id: `trace-${now.getTime()}`,
    name: reportEntryName('路由追踪', now),
    date: reportEntryDate(now),
    type: '路由追踪',
    status: '已完成',
    summary: `目标 ${target}，${hops.length} 跳，均值 ${averageText(hops, 1)} ms`,
  };
}
