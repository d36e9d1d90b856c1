// The report history: a list of the newest reports and one stored HTML document per listed report.
import type { Scene } from './scene';
import { readText, removeKey, writeJson, writeText } from './storage';

export const REPORT_HISTORY_KEY = 'ai_report_history';
// An unreadable list is moved here (with the moment it was found) instead of blocking every later report.
export const REPORT_HISTORY_BACKUP_PREFIX = 'ai_report_history_backup_';
export const REPORT_HTML_PREFIX = 'report_html_';
export const REPORT_HISTORY_LIMIT = 50;

export interface ReportDelta {
  before: number | string;
  after: number | string;
  delta: number | string;
}

export interface ReportHistoryEntry {
  id: string;
  name: string;
  date: string;
  type: string;
  status: string;
  summary: string;
  scene?: Scene;
  note?: string;
  action_id?: string;
  delta?: Record<string, ReportDelta>;
}

// The stored history text as a list, or undefined when it is no JSON list.
export function parseList(text: string): ReportHistoryEntry[] | undefined {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? (value as ReportHistoryEntry[]) : undefined;
  } catch {
    return undefined;
  }
}

// Damage reads as an empty history.
export function readReportHistory(): ReportHistoryEntry[] {
  const text = readText(REPORT_HISTORY_KEY);
  return (text !== null && parseList(text)) || [];
}

export function reportHtmlKey(id: string): string {
  return REPORT_HTML_PREFIX + id;
}

// Puts the entry first (dropping an older one of the same id) and keeps the newest 50; the documents of
// entries that fall off the list go with them. Nothing is reported: a failure leaves storage as it was.
export function addReportHistoryEntry(entry: ReportHistoryEntry, now = Date.now()): void {
  const text = readText(REPORT_HISTORY_KEY);
  let list = text === null ? [] : parseList(text);
  if (!list) {
    if (!writeText(REPORT_HISTORY_BACKUP_PREFIX + now, text!)) return;
    list = [];
  }
  const next = [entry, ...list.filter((item) => item?.id !== entry.id)];
  const kept = next.slice(0, REPORT_HISTORY_LIMIT);
  if (!writeJson(REPORT_HISTORY_KEY, kept)) return;
  const keptIds = new Set(kept.map((item) => item?.id));
  for (const dropped of next.slice(REPORT_HISTORY_LIMIT)) {
    if (typeof dropped?.id === 'string' && !keptIds.has(dropped.id)) removeKey(reportHtmlKey(dropped.id));
  }
}

// The document first, then the entry; a document that does not fit is given up, the entry still listed.
export function saveReport(entry: ReportHistoryEntry, html: string, now = Date.now()): void {
  writeText(reportHtmlKey(entry.id), html);
  addReportHistoryEntry(entry, now);
}
