// The AI diagnosis as a printable document, and its entry in the report history.
import { escapeHtml } from '../../lib/format';
import {
  finite, reportDocument, reportEntryDate, reportEntryName, reportSceneText, reportSection, reportTimeText,
} from '../../lib/reportDocument';
import { readReportHistory, saveReport, type ReportHistoryEntry } from '../../stores/reportStore';
import type { Scene } from '../../stores/scene';
import type { AiSession } from '../../commands';
import {
  figureText, hasLatencyData, list, lossText, unmeasuredSiteNames, type StoredFinding, type StoredRecommendation, type StoredReport, type StoredSummary,
} from './aiModel';

type Badge = [background: string, color: string, label: string];

const SEVERITY_BADGES: Record<string, Badge> = {
  critical: ['#FEF2F2', '#DC2626', '严重'],
  high: ['#FFF7ED', '#EA580C', '高'],
  medium: ['#FFFBEB', '#D97706', '中'],
  low: ['#EFF6FF', '#2563EB', '低'],
};
const PRIORITY_BADGES: Record<string, Badge> = {
  high: ['#FFF7ED', '#EA580C', '高优先'],
  medium: ['#FFFBEB', '#D97706', '中优先'],
  low: ['#F0FDF4', '#16A34A', '低优先'],
};
const DIFFICULTY_BADGES: Record<string, Badge> = {
  easy: ['#F0FDF4', '#059669', '简单'],
  medium: ['#EFF6FF', '#2563EB', '中等'],
  hard: ['#F5F3FF', '#7C3AED', '较难'],
};

// The badge's colours are the document's own; only the label of an unknown value comes from the model.
function badge(table: Record<string, Badge>, value: unknown, weight: number): string {
  const key = String(value ?? '');
  const [background, color, label] = Object.hasOwn(table, key) ? table[key] : ['#F1F5F9', '#64748B', key];
  return `<span class="badge" style="background:${background};color:${color};font-weight:${weight}">${escapeHtml(label)}</span>`;
}

const policyText = (policy: string) => (policy === 'none' ? '纯观测' : policy === 'force_all' ? '全量探测' : '智能探测');
const has = (value: unknown) => value !== undefined && value !== null && String(value) !== '';
const bullets = (items: unknown[]) => `<ul>${items.map((item) => `<li>${escapeHtml(item)}</li>`).join('')}</ul>`;

function metricRows(summary: StoredSummary | null): string {
  const m = summary?.metricsSummary;
  if (!m) return '';
  const row = (a: string, av: string, b: string, bv: string) =>
    `<tr><td class="label">${a}</td><td>${escapeHtml(av)}</td><td class="label">${b}</td><td>${escapeHtml(bv)}</td></tr>`;
  let rows = '';
  if (m.latency && hasLatencyData(m.latency)) {
    const ms = (value: unknown) => figureText(value, 2, ' ms');
    rows += row('平均时延', ms(m.latency.avgMs), 'P95 时延', ms(m.latency.p95Ms));
    rows += row('丢包率', lossText(m.latency, 2, ' %'), '抖动均值', ms(m.latency.jitterAvgMs));
  }
  const unmeasured = unmeasuredSiteNames(m.latency);
  if (unmeasured.length) rows += row('无法测量站点', unmeasured.join(', '), '站点数', `${unmeasured.length} 个`);
  if (m.speed) {
    rows += row('下行速率 (avg)', `${finite(m.speed.downloadMbps?.avg).toFixed(2)} Mbps`,
      '上行速率 (avg)', `${finite(m.speed.uploadMbps?.avg).toFixed(2)} Mbps`);
  }
  if (m.resource) {
    rows += row('CPU 均值', `${finite(m.resource.cpuAvgPct).toFixed(1)} %`, '内存均值', `${finite(m.resource.memoryAvgPct).toFixed(1)} %`);
  }
  return rows;
}

function findingRow(f: StoredFinding, i: number): string {
  const evidence = list<string>(f.evidence);
  return `<div class="item${i % 2 === 1 ? ' alt' : ''}"><div class="item-head">${badge(SEVERITY_BADGES, f.severity, 700)}<b>${escapeHtml(f.title ?? '')}</b></div>`
    + `<div class="item-text">${escapeHtml(f.description ?? '')}</div>`
    + (has(f.impact) ? `<div class="item-note">影响：${escapeHtml(f.impact)}</div>` : '')
    + (evidence.length ? bullets(evidence) : '')
    + '</div>';
}

function recommendationRow(r: StoredRecommendation, i: number): string {
  return `<div class="item${i % 2 === 1 ? ' alt' : ''}"><div class="item-head">${badge(PRIORITY_BADGES, r.priority, 600)}${badge(DIFFICULTY_BADGES, r.difficulty, 600)}<b>${escapeHtml(r.title ?? '')}</b></div>`
    + `<div class="item-text">${escapeHtml(r.description ?? '')}</div></div>`;
}

const STYLES = `
.badge{display:inline-block;padding:2px 8px;border-radius:4px;font-size:11px;margin-right:6px}
.summary-box{background:#F8FAFC;border:1px solid #E2E8F0;border-radius:14px;padding:16px 18px;font-size:13px;line-height:1.8}
.summary-box ul{margin:8px 0 0;padding-left:20px}
.items{border:1px solid #E2E8F0;border-radius:10px;overflow:hidden}
.item{padding:12px 14px;border-bottom:1px solid #F1F5F9;font-size:12px;line-height:1.7}
.item:last-child{border-bottom:0}
.item.alt{background:#FAFBFC}
.item-head{margin-bottom:4px}
.item-head b{font-size:13px}
.item-note{color:#64748B}
.item ul{margin:4px 0 0;padding-left:18px;color:#475569}
.items .none{padding:18px;text-align:center;color:#94A3B8;font-size:12px}
td.label{width:18%;font-size:11px;font-weight:600;color:#475569;background:#F8FAFC}
`;

// The whole document; every text from the report or the summary is escaped.
export function buildAiReportHtml(session: AiSession, report: StoredReport, summary: StoredSummary | null, time = new Date()): string {
  const stamp = reportTimeText(time);
  const meta = [`诊断时间：${stamp}`, `场景：${reportSceneText(session.scene)}`, `探测策略：${policyText(session.probePolicy)}`]
    .map(escapeHtml).join('&nbsp;·&nbsp;');
  const highlights = list<string>(report.highlights);
  let body = reportSection('诊断摘要',
    `<div class="summary-box">${escapeHtml(report.summary ?? '')}${highlights.length ? bullets(highlights) : ''}</div>`);
  const rows = metricRows(summary);
  if (rows) body += reportSection('采集指标摘要', `<table>${rows}</table>`);
  const findings = list<StoredFinding>(report.findings);
  body += reportSection(`发现的问题（${findings.length} 项）`,
    `<div class="items">${findings.length ? findings.map(findingRow).join('') : '<div class="none">未发现异常问题</div>'}</div>`);
  const recommendations = list<StoredRecommendation>(report.recommendations);
  body += reportSection(`优化建议（${recommendations.length} 项）`,
    `<div class="items">${recommendations.length ? recommendations.map(recommendationRow).join('') : '<div class="none">无优化建议</div>'}</div>`);
  const env = summary?.environment;
  if (env) {
    const dns = list<string>(env.dnsServers);
    let table = `<tr><td class="label">操作系统</td><td>${escapeHtml(env.os ?? '')}</td><td class="label">处理器</td><td>${escapeHtml(env.cpu ?? '')}</td></tr>`;
    table += `<tr><td class="label">公网 IP</td><td>${escapeHtml(env.publicIp ?? '')}</td><td class="label">网络接口</td><td>${escapeHtml(env.networkInterface ?? '')}</td></tr>`;
    if (dns.length) table += `<tr><td class="label">DNS 服务器</td><td colspan="3">${escapeHtml(dns.join('  /  '))}</td></tr>`;
    body += reportSection('诊断环境', `<table>${table}</table>`);
  }
  return reportDocument({
    accent: '#7C3AED',
    brandColor: '#6D28D9',
    title: 'AI 智能诊断报告',
    time,
    meta,
    body,
    styles: STYLES,
    footerNote: '本报告数据仅供参考，AI 分析结果请结合实际网络情况判断',
  });
}

export const aiEntryId = (sessionId: string) => `ai-${sessionId}`;

// Files the report (again, for a restored session): the entry goes first with a fresh name, date and
// document; a note the report page attached to the earlier entry stays with it.
export function saveAiReportToHistory(session: AiSession, report: StoredReport, summary: StoredSummary | null, time = new Date()): void {
  const id = aiEntryId(session.id);
  const earlier = readReportHistory().find((entry) => entry?.id === id);
  const entry: ReportHistoryEntry = {
    id,
    name: reportEntryName('AI诊断', time),
    date: reportEntryDate(time),
    type: 'AI',
    status: 'completed',
    ...(typeof report.summary === 'string' && report.summary ? { summary: report.summary.slice(0, 100) } : {}),
    scene: (session.scene === 'live' ? 'live' : 'normal') as Scene,
    ...(typeof earlier?.note === 'string' ? { note: earlier.note } : {}),
  } as ReportHistoryEntry;
  saveReport(entry, buildAiReportHtml(session, report, summary, time), time.getTime());
}
