// The printable report of one optical-line query. Every value of the record and the address is escaped:
// they come from the provider's service and from the network.
import { escapeHtml } from '../../lib/format';
import { reportDocument, reportSection, reportTimeText } from '../../lib/reportDocument';
import {
  REPORT_PLACEHOLDER,
  TONE_COLOURS,
  displayValue,
  statusTone,
  valueWithUnit,
  type QualityRecord,
} from './opticalModel';

export interface OpticalReportInput {
  address: string;
  port?: string;
  record: QualityRecord;
  now: Date;
}

const show = (record: QualityRecord, field: string) => escapeHtml(displayValue(record[field], REPORT_PLACEHOLDER));
const showUnit = (record: QualityRecord, field: string, unit: string) =>
  escapeHtml(valueWithUnit(record[field], unit, REPORT_PLACEHOLDER));

const KEY_CARDS: [label: string, field: string, unit: string, colour: string, background: string][] = [
  ['下行速率', 'downrate', 'Mbps', '#2563EB', '#EFF6FF'],
  ['上行速率', 'uprate', 'Mbps', '#0891B2', '#ECFEFF'],
  ['下行光衰', 'dnattn', 'dB', '#0D9488', '#F0FDFA'],
  ['上行光衰', 'upattn', 'dB', '#DC2626', '#FEF2F2'],
];

const QUALITY_TILES: [string, string][] = [
  ['终端状态', 'terminalStatus'],
  ['接入资源', 'accessResources'],
  ['光衰状态', 'attenuationStatus'],
  ['业务兼容性', 'serviceCompatibility'],
];

const DETAIL_ROWS: [label: string, field: string, unit?: string][] = [
  ['宽带账号', 'accNbr'],
  ['业务账号', 'ywAccount'],
  ['产品名称', 'srcProd'],
  ['产品状态', 'prodStatusCd'],
  ['ONU 接收光功率', 'rxpower'],
  ['ONU 发送光功率', 'txpower'],
  ['PON 接口接收光功率', 'prxpower'],
  ['PON 接口发送光功率', 'ptxpower'],
  ['上行光衰', 'upattn', 'dB'],
  ['下行光衰', 'dnattn', 'dB'],
  ['上行实时速率', 'upFlowRate', 'Mbps'],
  ['下行实时速率', 'downFlowRate', 'Mbps'],
  ['记录时间', 'recordTime'],
];

// The optical report's own look on the shared frame: headings with a cyan bar, bordered detail table.
const OPTICAL_STYLES = `
.brand{font-weight:800}
.section-title{font-size:15px;font-weight:700;color:#1E293B;text-transform:none;letter-spacing:0;border-bottom:0;
padding:0 0 0 8px;border-left:3px solid #06B6D4}
.access{display:flex;gap:32px;padding:14px 18px;border:1px solid #E2E8F0;border-radius:10px;background:#F8FAFC}
.access-item span{font-size:11px;color:#64748B;margin-right:10px}
.access-item code{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:14px;color:#0E7490}
.keys{display:grid;grid-template-columns:repeat(4,1fr);gap:12px}
.key{border:1px solid;border-radius:10px;padding:12px 14px}
.key-label{font-size:11px;color:#64748B}
.key-value{font-size:22px;font-weight:800;margin-top:6px;word-break:break-all}
.key-unit{font-size:11px;color:#94A3B8}
.tiles{display:grid;grid-template-columns:repeat(4,1fr);gap:10px}
.tile{display:flex;justify-content:space-between;align-items:center;gap:6px;border:1px solid;border-radius:10px;padding:10px 12px}
.tile-label{font-size:12px;color:#64748B}
.badge{font-size:12px;font-weight:600;padding:2px 8px;border-radius:999px}
table.details{border:1px solid #E2E8F0}
.details th,.details td{border:1px solid #E2E8F0;padding:8px 12px;text-align:left}
.details th{width:38%;background:#F8FAFC;font-size:11px;font-weight:500;color:#64748B}
.details td{font-size:12px;font-family:ui-monospace,Menlo,Consolas,monospace;color:#1E293B;word-break:break-all}
`;

// A tone's colour at 20 % opacity, for the tile's border.
function faint(hex: string): string {
  return `${hex}33`;
}

export function buildOpticalReportHtml({ address, port, record, now }: OpticalReportInput): string {
  const ip = escapeHtml(address);
  const keyCards = KEY_CARDS.map(
    ([label, field, unit, colour, background]) => `
      <div class="key" style="background:${background};border-color:${faint(colour)}">
        <div class="key-label">${label}</div>
        <div class="key-value" style="color:${colour}">${show(record, field)}</div>
        <div class="key-unit">${unit}</div>
      </div>`,
  ).join('');
  const tiles = QUALITY_TILES.map(([label, field]) => {
    const value = displayValue(record[field], REPORT_PLACEHOLDER);
    const tone = TONE_COLOURS[statusTone(value)];
    return `
      <div class="tile" style="border-color:${faint(tone.text)}">
        <span class="tile-label">${label}</span>
        <span class="badge" style="color:${tone.text};background:${tone.background}">${escapeHtml(value)}</span>
      </div>`;
  }).join('');
  const rows = DETAIL_ROWS.map(
    ([label, field, unit]) =>
      `<tr><th>${label}</th><td>${unit ? showUnit(record, field, unit) : show(record, field)}</td></tr>`,
  ).join('');
  const portBox = port ? `<div class="access-item"><span>端口</span><code>${escapeHtml(port)}</code></div>` : '';
  return reportDocument({
    accent: '#06B6D4',
    brandColor: '#0E7490',
    title: '光网诊断报告',
    time: now,
    meta: `检测时间：${escapeHtml(reportTimeText(now))} &nbsp;·&nbsp; 公网地址：${ip}`,
    body: [
      reportSection('接入信息',
        `<div class="access"><div class="access-item"><span>公网 IP</span><code>${ip}</code></div>${portBox}</div>`),
      reportSection('关键指标', `<div class="keys">${keyCards}</div>`),
      reportSection('质量评估', `<div class="tiles">${tiles}</div>`),
      reportSection('详细信息', `<table class="details">${rows}</table>`),
    ].join('\n'),
    styles: OPTICAL_STYLES,
  });
}
