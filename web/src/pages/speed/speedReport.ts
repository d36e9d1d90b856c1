// The speed test's report: both rates, both curves and every sample, as one HTML document.
import { escapeHtml } from '../../lib/format';
import { finite, positiveFixed, reportDocument, reportSceneText, reportSection, reportTimeText } from '../../lib/reportDocument';
import type { Scene } from '../../stores/scene';

export interface SpeedSample {
  t: number;
  v: number;
}

export interface SpeedReportInput {
  downloadMbps: number;
  uploadMbps: number;
  downloadData: readonly SpeedSample[];
  uploadData: readonly SpeedSample[];
  scene: Scene;
  time: Date;
}

const CHART_FONT = '-apple-system, Microsoft YaHei, sans-serif';

// The report's static chart: straight segments, a faint area and a dot at every sample.
export function speedReportChart(data: readonly SpeedSample[], color: string): string {
  const open = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 680 130" width="100%" font-family="${CHART_FONT}">`;
  if (!data.length) {
    return `${open}<text x="340" y="65" text-anchor="middle" dominant-baseline="middle" font-size="12" fill="#CBD5E1">暂无数据</text></svg>`;
  }
  const largest = Math.max(...data.map((p) => finite(p.v)), 1);
  const top = Math.max(Math.ceil(largest / 10) * 10, 10);
  const x = (t: number) => 52 + (Math.min(Math.max(finite(t), 0), 10) / 10) * 612;
  const y = (v: number) => 102 - (finite(v) / top) * 90;
  const n = (value: number) => value.toFixed(1);
  let svg = open;
  for (const k of [0, 0.25, 0.5, 0.75, 1]) {
    const gy = n(y(top * k));
    svg += `<line x1="52" x2="664" y1="${gy}" y2="${gy}" stroke="#F1F5F9"/>`;
    svg += `<text x="46" y="${n(y(top * k) + 3)}" text-anchor="end" font-size="9" fill="#94A3B8">${(top * k).toFixed(0)}</text>`;
  }
  for (const t of [0, 5, 10]) svg += `<text x="${n(x(t))}" y="124" text-anchor="middle" font-size="9" fill="#94A3B8">${t}s</text>`;
  svg += `<text x="12" y="57" transform="rotate(-90 12 57)" text-anchor="middle" font-size="9" fill="#94A3B8">Mbps</text>`;
  const points = data.map((p) => `${n(x(p.t))},${n(y(p.v))}`);
  const first = data[0];
  const last = data[data.length - 1];
  svg += `<path d="M${points.join(' L')} L${n(x(last.t))},102 L${n(x(first.t))},102 Z" fill="${color}" fill-opacity="0.08"/>`;
  svg += `<path d="M${points.join(' L')}" fill="none" stroke="${color}" stroke-width="2" stroke-linejoin="round" stroke-linecap="round"/>`;
  for (const p of points) {
    const [px, py] = p.split(',');
    svg += `<circle cx="${px}" cy="${py}" r="2.5" fill="${color}"/>`;
  }
  return `${svg}</svg>`;
}

function sampleRows(download: readonly SpeedSample[], upload: readonly SpeedSample[]): string {
  const count = Math.max(download.length, upload.length);
  if (count === 0) return '<tr><td class="empty" colspan="3">暂无采样数据</td></tr>';
  let rows = '';
  for (let i = 0; i < count; i++) {
    const time = download[i]?.t ?? upload[i]?.t ?? i;
    const rate = (point: SpeedSample | undefined) => (point ? finite(point.v).toFixed(2) : '--');
    rows += `<tr${i % 2 === 1 ? ' class="alt"' : ''}><td>${escapeHtml(finite(time).toFixed(1))} s</td><td>${rate(download[i])}</td><td>${rate(upload[i])}</td></tr>`;
  }
  return rows;
}

const SPEED_STYLES = `
.rate-cards{display:grid;grid-template-columns:1fr 1fr;gap:16px}
.rate-card{border-radius:12px;padding:20px 22px}
.rate-card.down{background:linear-gradient(135deg,#EFF6FF,#DBEAFE);border:1px solid #BFDBFE}
.rate-card.up{background:linear-gradient(135deg,#F0FDF4,#DCFCE7);border:1px solid #BBF7D0}
.rate-label{font-size:12px;color:#64748B}
.rate-value{font-size:38px;font-weight:800;margin-top:6px}
.down .rate-value{color:#1D4ED8}
.up .rate-value{color:#059669}
.rate-unit{font-size:14px;font-weight:600;color:#64748B;margin-left:6px}
.rate-tag{font-size:12px;margin-top:4px}
.down .rate-tag{color:#3B82F6}
.up .rate-tag{color:#10B981}
`;

export function buildSpeedReportHtml(input: SpeedReportInput): string {
  const time = escapeHtml(reportTimeText(input.time));
  const card = (kind: string, label: string, value: number, tag: string) =>
    `<div class="rate-card ${kind}"><div class="rate-label">${label}</div><div class="rate-value">${positiveFixed(value, 2)}<span class="rate-unit">Mbps</span></div><div class="rate-tag">${tag}</div></div>`;
  const body = [
    reportSection('检测结果', `<div class="rate-cards">${card('down', '下行速率（Download）', input.downloadMbps, '↓ 下行')}${card('up', '上行速率（Upload）', input.uploadMbps, '↑ 上行')}</div>`),
    reportSection('下行速率曲线', `<div class="chart-box">${speedReportChart(input.downloadData, '#2563EB')}</div>`),
    reportSection('上行速率曲线', `<div class="chart-box">${speedReportChart(input.uploadData, '#10B981')}</div>`),
    reportSection('采样数据明细', `<table><thead><tr><th>时间点</th><th>下行速率 (Mbps)</th><th>上行速率 (Mbps)</th></tr></thead><tbody>${sampleRows(input.downloadData, input.uploadData)}</tbody></table>`),
  ].join('\n');
  return reportDocument({
    accent: '#2563EB',
    brandColor: '#2563EB',
    title: '网络速率检测报告',
    time: input.time,
    meta: `检测时间：${time} &nbsp;·&nbsp; 场景：${reportSceneText(input.scene)}`,
    body,
    styles: SPEED_STYLES,
  });
}

export function speedReportSummary(downloadMbps: number, uploadMbps: number): string {
  return `下行 ${finite(downloadMbps).toFixed(2)} Mbps，上行 ${finite(uploadMbps).toFixed(2)} Mbps`;
}
