// The fast trace's report: a complete HTML page for the report history, and its list summary.
import type { TraceHop } from '../../commands';
import { escapeHtml } from '../../lib/format';
import {
  reportDocument, reportSection, reportTimeText,
} from '../../lib/reportDocument';
import { averageCell, averageText, sampleText, timeoutCount } from './traceFigures';

// A summary card on a light gradient; the reports of both trace modes draw their figures with it.
export function gradientCard(from: string, to: string, colour: string, label: string, value: string, unit: string,
  valueStyle = ''): string {
  return `<div class="card" style="background:linear-gradient(135deg,${from},${to})">` +
    `<div class="card-label">${label}</div>` +
    `<div class="card-value" style="color:${colour};${valueStyle}">${value}` +
    (unit ? `<span class="card-unit">${unit}</span>` : '') + '</div></div>';
}

// The card rules both trace reports share; each report sets its value size.
export const CARD_RULES = `
.cards{display:grid;grid-template-columns:repeat(4,1fr);gap:12px}
.card{border-radius:12px;padding:14px 16px}.card-label{font-size:12px;color:#64748B}
.card-value{font-weight:800;margin-top:6px}.card-unit{font-size:13px;color:#94A3B8;margin-left:4px;font-weight:normal}
.mono{font-family:ui-monospace,Consolas,monospace}
.badge{padding:2px 8px;border-radius:10px;font-size:11px}
`;

const TRACE_STYLES = `${CARD_RULES}
.card-value{font-size:32px}
.box{border:1px solid #E2E8F0;border-radius:10px;padding:14px 16px;font-size:13px;color:#64748B}
.box .mono{color:#0E7490;margin-left:12px}
`;

const CARD_COLOURS = {
  cyan: ['#ECFEFF', '#CFFAFE', '#0E7490'],
  blue: ['#EFF6FF', '#DBEAFE', '#1D4ED8'],
  red: ['#FFF1F2', '#FFE4E6', '#DC2626'],
  teal: ['#F0FDFA', '#CCFBF1', '#0F766E'],
} as const;

function card(kind: keyof typeof CARD_COLOURS, label: string, value: string, unit: string, valueStyle = ''): string {
  const [from, to, colour] = CARD_COLOURS[kind];
  return gradientCard(from, to, colour, label, value, unit, valueStyle);
}

function hopRow(hop: TraceHop, index: number): string {
  const ok = hop.status === 'ok';
  const badge = ok
    ? '<span class="badge" style="color:#16A34A;background:#F0FDF4">正常</span>'
    : '<span class="badge" style="color:#DC2626;background:#FEF2F2">超时</span>';
  return `<tr${index % 2 === 1 ? ' class="alt"' : ''}>` +
    `<td><b>${escapeHtml(hop.hop)}</b></td><td class="mono">${escapeHtml(hop.address)}</td>` +
    [0, 1, 2].map((k) => `<td>${escapeHtml(sampleText(hop, k))}</td>`).join('') +
    `<td>${escapeHtml(averageCell(hop))}</td><td>${badge}</td></tr>`;
}

export function buildTraceReportHtml(target: string, hops: readonly TraceHop[], reached: boolean, canceled: boolean,
  now: Date): string {
  const safeTarget = escapeHtml(target);
  const result = canceled
    ? ['已取消', '#64748B']
    : reached ? ['已到达', '#059669'] : ['未到达', '#DC2626'];
  const rows = hops.length
    ? hops.map(hopRow).join('')
    : '<tr><td colspan="7" class="empty">暂无跳路数据</td></tr>';
  const body = [
    reportSection('目标信息', `<div class="box">追踪目标<span class="mono">${safeTarget}</span></div>`),
    reportSection('追踪摘要', '<div class="cards">' +
      card('cyan', '探测跳数', String(hops.length), 'hop') +
      card('blue', '平均时延', averageText(hops), 'ms') +
      card('red', '超时跳数', String(timeoutCount(hops)), 'hop') +
      card('teal', '追踪结果', result[0], '', `font-size:22px;color:${result[1]}`) + '</div>'),
    reportSection('逐跳路由明细', '<table><thead><tr><th>Hop</th><th>节点 IP</th><th>RTT #1</th><th>RTT #2</th>' +
      `<th>RTT #3</th><th>平均时延</th><th>状态</th></tr></thead><tbody>${rows}</tbody></table>`),
  ].join('\n');
  return reportDocument({
    accent: '#06B6D4',
    brandColor: '#0E7490',
    title: '路由追踪报告',
    time: now,
    meta: `检测时间：${escapeHtml(reportTimeText(now))} &nbsp;·&nbsp; 目标：${safeTarget}`,
    body,
    styles: TRACE_STYLES,
  });
}

export function traceReportSummary(target: string, hops: readonly TraceHop[]): string {
  return `目标 ${target}，${hops.length} 跳，均值 ${averageText(hops, 1)} ms`;
}
