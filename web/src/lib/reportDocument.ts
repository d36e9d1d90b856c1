// The frame every test report shares: a self-contained zh-CN document with one inline style sheet,
// printed with exact colours. Values from a run or the network pass through escapeHtml before they are
// placed; the frame itself never puts such a value in an attribute.
import { SCENE_LABELS, type Scene } from '../stores/scene';
import { escapeHtml } from './format';

export const REPORT_BRAND = 'Pathlyra-客户端';
export const REPORT_BRAND_LINE = 'Norvale Network Diagnostic Platform';

// Year, two-digit month, day, hour, minute and second in the zh-CN form.
export function reportTimeText(time: Date): string {
  return time.toLocaleString('zh-CN', {
    year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit',
    hour12: false,
  });
}

export function reportSceneText(scene: Scene | string): string {
  return SCENE_LABELS[scene === 'live' ? 'live' : 'normal'];
}

// A finite number above 0 with the given decimals, else "--".
export function positiveFixed(value: unknown, decimals: number): string {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value.toFixed(decimals) : '--';
}

export function finite(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function reportSection(title: string, body: string): string {
  return `<section><h2 class="section-title">${escapeHtml(title)}</h2>${body}</section>`;
}

export interface ReportFrame {
  accent: string; // header rule
  brandColor: string;
  title: string;
  time: Date;
  meta: string; // the line under the title, already escaped
  body: string; // the sections, already escaped
  styles: string; // the report's own rules
  footerNote?: string; // the note beside the brand at the foot, plain text
}

// Printed on A4; the page's own side padding is the paper's side margin.
export const PRINT_PAGE_STYLE = '@page{size:A4;margin:10mm 0}';

const BASE_STYLES = `
${PRINT_PAGE_STYLE}
*{box-sizing:border-box}
html,body{margin:0;background:#fff}
body{font-family:-apple-system,"Microsoft YaHei","PingFang SC",sans-serif;color:#1E293B;-webkit-print-color-adjust:exact;print-color-adjust:exact}
.page{max-width:760px;margin:0 auto;padding:48px 44px}
.report-header{display:flex;justify-content:space-between;align-items:flex-end;padding-bottom:14px;border-bottom:3px solid var(--accent)}
.brand{font-size:18px;font-weight:700;color:var(--brand)}
.brand-line{font-size:11px;color:#94A3B8;margin-top:2px}
.header-right{text-align:right;font-size:11px;color:#64748B;line-height:1.6}
.report-title{font-size:26px;font-weight:800;color:#0F172A;margin:28px 0 6px}
.report-meta{font-size:12px;color:#64748B;margin-bottom:24px}
section{margin-top:26px}
.section-title{font-size:11px;font-weight:700;color:#64748B;text-transform:uppercase;letter-spacing:0.08em;margin:0 0 12px;padding-bottom:8px;border-bottom:1px solid #E2E8F0}
.chart-box{background:#FAFBFC;border:1px solid #E2E8F0;border-radius:10px;padding:12px}
table{width:100%;border-collapse:collapse;font-size:12px}
th{text-align:left;font-weight:600;color:#64748B;background:#F1F5F9;padding:8px 10px}
td{padding:7px 10px;border-bottom:1px solid #F1F5F9}
tr.alt td{background:#F8FAFC}
td.empty{text-align:center;color:#94A3B8;padding:18px}
.report-footer{display:flex;justify-content:space-between;margin-top:36px;padding-top:12px;border-top:1px solid #E2E8F0;font-size:10px;color:#CBD5E1}
`;

export function reportDocument(frame: ReportFrame): string {
  const time = escapeHtml(reportTimeText(frame.time));
  const title = escapeHtml(frame.title);
  return `<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<title>${title}</title>
<style>:root{--accent:${frame.accent};--brand:${frame.brandColor}}${BASE_STYLES}${frame.styles}</style>
</head>
<body>
<div class="page">
<header class="report-header">
<div><div class="brand">${REPORT_BRAND}</div><div class="brand-line">${REPORT_BRAND_LINE}</div></div>
<div class="header-right"><div>${title}</div><div>${time}</div></div>
</header>
<h1 class="report-title">${title}</h1>
<div class="report-meta">${frame.meta}</div>
${frame.body}
<footer class="report-footer"><span>${REPORT_BRAND} · ${escapeHtml(frame.footerNote ?? '本报告数据仅供参考')}</span><span>由 ${REPORT_BRAND} 自动生成</span></footer>
</div>
</body>
</html>
`;
}

// The history entry's name: the kind's label and the local month/day hour:minute.
export function reportEntryName(label: string, time: Date): string {
  const stamp = time.toLocaleString('zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hour12: false });
  return `${label} ${stamp}`;
}

export function reportEntryDate(time: Date): string {
  return time.toLocaleString('zh-CN');
}
