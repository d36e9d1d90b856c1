// The latency test's report: the means, a bar per site and a row per site, as one HTML document.
import type { LatencySiteResult } from '../../commands';
import { escapeHtml } from '../../lib/format';
import { finite, positiveFixed, reportDocument, reportSceneText, reportSection, reportTimeText } from '../../lib/reportDocument';
import type { Scene } from '../../stores/scene';

// `error`: why the core could not measure the site at all.
export type LatencyReportSite = Pick<LatencySiteResult, 'name' | 'url' | 'avg_ms' | 'min_ms' | 'max_ms' | 'jitter_ms' | 'packet_loss_pct' | 'error'>;

const unmeasured = (site: LatencyReportSite) => typeof site.error === 'string' && site.error !== '';

// Width of the bar chart's name column in px, and the name cut to fit it (11 px text: about 11 px a CJK
// character, 6.5 px any other) with an ellipsis.
const NAME_COLUMN_PX = 66;
export function fittedName(name: string, width = NAME_COLUMN_PX): string {
  const advance = (c: string) => (/[\u2E80-\uFFEF]/.test(c) ? 11 : 6.5);
  const chars = [...name];
  if (chars.reduce((sum, c) => sum + advance(c), 0) <= width) return name;
  let used = advance('…');
  let kept = '';
  for (const c of chars) {
    if (used + advance(c) > width) break;
    used += advance(c);
    kept += c;
  }
  return `${kept}…`;
}

export interface LatencyReportInput {
  sites: readonly LatencyReportSite[];
  scene: Scene;
  time: Date;
}

// Colours of a site's mean round trip in the table and in the bar chart, and of its loss.
export function averageColor(avgMs: number): string {
  return avgMs > 200 ? '#DC2626' : avgMs > 100 ? '#F59E0B' : '#16A34A';
}
export function barColor(avgMs: number): string {
  return avgMs > 200 ? '#EF4444' : avgMs > 100 ? '#F59E0B' : '#10B981';
}
export function lossColor(lossPct: number): string {
  return lossPct > 5 ? '#DC2626' : lossPct > 0 ? '#F59E0B' : '#16A34A';
}

const mean = (values: number[]) => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : undefined);

// Means of the sites that answered (mean round trip above 0); undefined when none did.
export function latencyMeans(sites: readonly LatencyReportSite[]) {
  const answered = sites.filter((site) => finite(site.avg_ms) > 0);
  return {
    answered: answered.length,
    avg: mean(answered.map((s) => finite(s.avg_ms))),
    jitter: mean(answered.map((s) => finite(s.jitter_ms))),
    loss: mean(answered.map((s) => finite(s.packet_loss_pct))),
  };
}

export function latencyBarChart(sites: readonly LatencyReportSite[]): string {
  const answered = sites.filter((site) => finite(site.avg_ms) > 0);
  if (!answered.length) return '<div class="bar-empty">暂无数据</div>';
  const largest = Math.max(...answered.map((s) => finite(s.avg_ms)));
  let svg = `<svg xmlns="http://www.w3.org/2000/svg" width="660" height="${answered.length * 30 + 8}" viewBox="0 0 660 ${answered.length * 30 + 8}" font-family="-apple-system, Microsoft YaHei, sans-serif">`;
  answered.forEach((site, k) => {
    const y = 4 + 30 * k;
    const avg = finite(site.avg_ms);
    const width = Math.max((avg / largest) * 512, 3);
    svg += `<g><title>${escapeHtml(site.name)}</title><text x="0" y="${y + 14}" font-size="11" fill="#475569">${escapeHtml(fittedName(site.name))}</text></g>`;
    svg += `<rect x="72" y="${y}" width="${width.toFixed(1)}" height="20" rx="3" fill="${barColor(avg)}" opacity="0.82"/>`;
    svg += `<text x="${(72 + width + 6).toFixed(1)}" y="${y + 14}" font-size="11" fill="#64748B">${avg.toFixed(1)} ms</text>`;
  });
  return `${svg}</svg>`;
}

function siteRows(sites: readonly LatencyReportSite[]): string {
  if (!sites.length) return '<tr><td class="empty" colspan="7">暂无数据</td></tr>';
  return sites
    .map((site, i) => {
      const avg = finite(site.avg_ms);
      const loss = finite(site.packet_loss_pct);
      const head = `<tr${i % 2 === 1 ? ' class="alt"' : ''}><td class="name" title="${escapeHtml(site.name)}">${escapeHtml(site.name)}</td>` +
        `<td class="address" title="${escapeHtml(site.url)}">${escapeHtml(site.url)}</td>`;
      if (unmeasured(site)) return `${head}<td class="reason" colspan="5">${escapeHtml(site.error)}</td></tr>`;
      return head + `<td class="avg" style="color:${averageColor(avg)}">${positiveFixed(avg, 2)}</td>` +
        `<td>${positiveFixed(site.min_ms, 2)}</td><td>${positiveFixed(site.max_ms, 2)}</td><td>${positiveFixed(site.jitter_ms, 2)}</td>` +
        `<td class="loss" style="color:${lossColor(loss)}">${loss.toFixed(1)}</td></tr>`;
    })
    .join('');
}

const LATENCY_STYLES = `
.summary-cards{display:grid;grid-template-columns:repeat(4,1fr);gap:12px}
.summary-card{border-radius:12px;padding:18px 20px}
.summary-label{font-size:12px;color:#64748B}
.summary-value{font-size:32px;font-weight:800;margin-top:6px}
.summary-unit{font-size:13px;font-weight:600;color:#64748B;margin-left:4px}
.amber{background:linear-gradient(135deg,#FFFBEB,#FEF3C7);border:1px solid #FDE68A}
.amber .summary-value{color:#B45309}
.green{background:linear-gradient(135deg,#F0FDF4,#DCFCE7);border:1px solid #BBF7D0}
.green .summary-value{color:#059669}
.red{background:linear-gradient(135deg,#FFF1F2,#FFE4E6);border:1px solid #FECDD3}
.red .summary-value{color:#DC2626}
.slate{background:linear-gradient(135deg,#F8FAFC,#F1F5F9);border:1px solid #E2E8F0}
.slate .summary-value{color:#1E293B}
.bar-box{background:#FAFBFC;border:1px solid #E2E8F0;border-radius:10px;padding:12px}
.bar-box svg{display:block;max-width:100%;height:auto}
.bar-empty{text-align:center;font-size:12px;color:#CBD5E1;padding:16px}
table{table-layout:fixed}
td.name,td.address{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
th:nth-child(1){width:20%}
th:nth-child(2){width:22%}
td.address{color:#64748B}
td.reason{color:#C2410C}
td.avg,td.loss{font-weight:700}
`;

export function buildLatencyReportHtml(input: LatencyReportInput): string {
  const time = escapeHtml(reportTimeText(input.time));
  const means = latencyMeans(input.sites);
  const two = (value: number | undefined) => (value === undefined ? '--' : value.toFixed(2));
  const card = (tone: string, label: string, value: string, unit: string) =>
    `<div class="summary-card ${tone}"><div class="summary-label">${label}</div><div class="summary-value">${value}<span class="summary-unit">${unit}</span></div></div>`;
  const body = [
    reportSection('检测摘要', `<div class="summary-cards">${card('amber', '平均时延', two(means.avg), 'ms')}${card('green', '平均抖动', two(means.jitter), 'ms')}${card('red', '平均丢包率', two(means.loss), '%')}${card('slate', '检测站点数', String(input.sites.length), '个')}</div>`),
    reportSection('各站点平均时延对比', `<div class="bar-box">${latencyBarChart(input.sites)}</div>`),
    reportSection('站点详细数据', `<table><thead><tr><th>站点名称</th><th>地址</th><th>平均时延 (ms)</th><th>最小 (ms)</th><th>最大 (ms)</th><th>抖动 (ms)</th><th>丢包率 (%)</th></tr></thead><tbody>${siteRows(input.sites)}</tbody></table>`),
  ].join('\n');
  return reportDocument({
    accent: '#F59E0B',
    brandColor: '#B45309',
    title: '网络时延检测报告',
    time: input.time,
    meta: `检测时间：${time} &nbsp;·&nbsp; 场景：${reportSceneText(input.scene)} &nbsp;·&nbsp; 共 ${input.sites.length} 个站点`,
    body,
    styles: LATENCY_STYLES,
  });
}

// The history entry's digest: the mean round trip of the answering sites, the number of sites and how many
// of them could not be measured.
export function latencyReportSummary(sites: readonly LatencyReportSite[]): string {
  const { avg } = latencyMeans(sites);
  const failed = sites.filter(unmeasured).length;
  return `平均时延 ${avg === undefined ? '--' : avg.toFixed(1)} ms，共 ${sites.length} 个站点${failed ? `，其中 ${failed} 个无法检测` : ''}`;
}
