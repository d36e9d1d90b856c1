// The two documents the report page prints itself: the filtered list, and one entry whose own report
// document is missing. Every value that came from a run or from the operator is escaped.
import { escapeHtml } from '../../lib/format';
import { PRINT_PAGE_STYLE } from '../../lib/reportDocument';
import type { ReportHistoryEntry } from '../../stores/reportStore';
import { SCENE_LABELS } from '../../stores/scene';
import type { SceneFilter, TimeFilter } from './reportHistory';

export function escapeReportText(value: unknown): string {
  return value === null || value === undefined ? '' : escapeHtml(value);
}

export function sceneLabel(scene: unknown): string {
  return scene === 'live' || scene === 'normal' ? SCENE_LABELS[scene] : '';
}

export function rangeLabel(filter: TimeFilter | string): string {
  return filter === '7d' ? '最近 7 天' : filter === '30d' ? '最近 30 天' : '全部时间';
}

const two = (n: number) => String(n).padStart(2, '0');

// Local time as YYYYMMDD_HHMM, for file names and titles.
export function exportStamp(now: Date): string {
  return `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}_${two(now.getHours())}${two(now.getMinutes())}`;
}

export const LIST_STYLE =
  PRINT_PAGE_STYLE +
  'body{font-family:Arial,sans-serif;margin:24px;color:#1e293b}' +
  'h1{font-size:22px;margin:0 0 8px}' +
  'h2{font-size:14px;margin:16px 0 8px}' +
  '.meta{font-size:12px;color:#475569;margin-bottom:6px}' +
  'table{width:100%;border-collapse:collapse;font-size:12px}' +
  'th,td{border:1px solid #e2e8f0;padding:6px 8px;text-align:left;vertical-align:top}' +
  'th{background:#f8fafc;font-weight:600}';

function documentOf(title: string, body: string): string {
  return (
    `<!DOCTYPE html><html><head><meta charset="UTF-8"><title>${title}</title>` +
    `<style>${LIST_STYLE}</style></head><body>${body}</body></html>`
  );
}

const row = (cells: string[], tag = 'td') => `<tr>${cells.map((c) => `<${tag}>${c}</${tag}>`).join('')}</tr>`;

export function buildHistoryListHtml(
  entries: ReportHistoryEntry[],
  scene: SceneFilter,
  time: TimeFilter,
  now: Date,
): string {
  const header = row(['名称', '类型', '时间', '状态', '摘要', '备注'], 'th');
  const rows = entries
    .map((e) => row([e.name, e.type, e.date, e.status, e.summary, e.note ?? ''].map(escapeReportText)))
    .join('');
  return documentOf(
    `Pathlyra_历史报告_${exportStamp(now)}`,
    '<h1>Pathlyra 诊断历史报告</h1>' +
      `<div class="meta">导出时间：${escapeReportText(now.toLocaleString())}</div>` +
      `<div class="meta">场景筛选：${scene === 'all' ? '全部场景' : sceneLabel(scene)}</div>` +
      `<div class="meta">时间范围：${rangeLabel(time)}</div>` +
      `<div class="meta">共 ${entries.length} 条记录</div>` +
      `<table><thead>${header}</thead><tbody>${rows}</tbody></table>`,
  );
}

export function entryTypeLabel(entry: ReportHistoryEntry): string {
  return entry.type || '诊断报告';
}

// The operator's note under a stored report, or nothing for an empty note.
export function noteBlock(note: string): string {
  if (!note) return '';
  return (
    '<div style="max-width:760px;margin:0 auto;padding:0 44px 32px;' +
    "font-family:-apple-system,'Microsoft YaHei',sans-serif\">" +
    '<div style="border-top:1px solid #E2E8F0;padding-top:16px">' +
    '<div style="font-size:11px;font-weight:700;color:#64748B;text-transform:uppercase;' +
    'letter-spacing:0.08em;margin-bottom:8px">备注</div>' +
    `<div style="font-size:13px;color:#334155;line-height:1.6">${escapeReportText(note)}</div>` +
    '</div></div>'
  );
}

function deltaTable(delta: ReportHistoryEntry['delta']): string {
  if (!delta || typeof delta !== 'object') return '';
  const shown = Object.entries(delta).filter(([, value]) => value !== null && value !== undefined);
  if (shown.length === 0) return '';
  const cell = (value: unknown) => (value === null || value === undefined ? '--' : escapeReportText(value));
  const rows = shown
    .map(([metric, value]) => {
      const v = value as unknown as Record<string, unknown>;
      return row([escapeReportText(metric), cell(v.before), cell(v.after), cell(v.delta)]);
    })
    .join('');
  return `<h2>指标变化</h2><table>${row(['指标', '修复前', '修复后', '变化'], 'th')}${rows}</table>`;
}

// The single entry's fallback document, when no report document is stored for it.
export function buildFallbackEntryHtml(entry: ReportHistoryEntry, now: Date): string {
  const label = entryTypeLabel(entry);
  const rows: [string, unknown][] = [
    ['类型', label],
    ['时间', entry.date],
    ['状态', entry.status],
    ['场景', sceneLabel(entry.scene)],
    ['摘要', entry.summary || '--'],
    ['备注', entry.note || '--'],
  ];
  if (entry.action_id !== undefined && entry.action_id !== null) rows.push(['动作编号', entry.action_id]);
  const table = rows.map(([name, value]) => `<tr><th>${name}</th><td>${escapeReportText(value)}</td></tr>`).join('');
  return documentOf(
    `Pathlyra_${escapeReportText(label)}_${exportStamp(now)}`,
    `<h1>${escapeReportText(entry.name)}</h1>` +
      `<div class="meta">导出时间：${escapeReportText(now.toLocaleString())}</div>` +
      `<table>${table}</table>${deltaTable(entry.delta)}`,
  );
}

// The stored report with the note block just before its first "</body>", or the fallback document.
export function buildEntryExportHtml(
  entry: ReportHistoryEntry,
  storedDocument: string | null,
  note: string,
  now: Date,
): string {
  if (storedDocument === null) return buildFallbackEntryHtml(entry, now);
  const at = storedDocument.indexOf('</body>');
  if (at < 0) return storedDocument;
  return storedDocument.slice(0, at) + noteBlock(note.trim()) + storedDocument.slice(at);
}
