// The report history as the report page reads and changes it: normalised entries, the filters and the
// changes, each of which re-reads storage first so that a report filed while the page is open is kept.
import type { Scene } from '../../stores/scene';
import {
  REPORT_HISTORY_BACKUP_PREFIX,
  REPORT_HISTORY_KEY,
  parseList,
  reportHtmlKey,
  type ReportDelta,
  type ReportHistoryEntry,
} from '../../stores/reportStore';
import { readText, removeKey, writeJson, writeText } from '../../stores/storage';

export type SceneFilter = 'all' | Scene;
export type TimeFilter = 'all' | '7d' | '30d';

export const TIME_WINDOW_MS: Record<Exclude<TimeFilter, 'all'>, number> = { '7d': 604_800_000, '30d': 2_592_000_000 };

const DONE = '已完成';
const STATUS_WORDS: [string[], string][] = [
  [['completed', 'done', 'success'], DONE],
  [['failed', 'error'], '失败'],
  [['running', 'testing', 'pending'], '进行中'],
];

export function normalizeReportStatus(status: unknown): string {
  const text = typeof status === 'string' ? status.trim() : '';
  if (!text) return DONE;
  const lower = text.toLowerCase();
  return STATUS_WORDS.find(([words]) => words.includes(lower))?.[1] ?? text;
}

// Epoch ms, or undefined when the text is no date. The zh-CN text a writer stores ("2025/6/15 23:06:40")
// is read by the engine's own parser; "2025-06-15 23:06:40" needs the "T" on engines that refuse the blank.
export function parseReportDate(text: string): number | undefined {
  const direct = Date.parse(text);
  if (!Number.isNaN(direct)) return direct;
  const again = Date.parse(text.replace(' ', 'T'));
  return Number.isNaN(again) ? undefined : again;
}

type Stored = Record<string, unknown>;

function isListed(value: unknown): value is Stored {
  return (
    typeof value === 'object' &&
    value !== null &&
    !Array.isArray(value) &&
    typeof (value as Stored).name === 'string' &&
    typeof (value as Stored).date === 'string'
  );
}

function hasId(element: Stored): boolean {
  return element.id !== undefined && element.id !== null && element.id !== '';
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function normalize(element: Stored, position: number): ReportHistoryEntry {
  const entry: ReportHistoryEntry = {
    id: hasId(element) ? String(element.id) : `ai-${position}`,
    name: element.name as string,
    date: element.date as string,
    type: text(element.type) || 'AI',
    status: normalizeReportStatus(element.status),
    summary: text(element.summary),
    note: text(element.note),
  };
  if (element.scene !== undefined) entry.scene = element.scene as Scene;
  if (element.action_id !== undefined) entry.action_id = element.action_id as string;
  if (element.delta !== undefined) entry.delta = element.delta as Record<string, ReportDelta>;
  return entry;
}

// The stored list as it stands, or undefined when the key is absent or its text is no JSON list.
function readStoredList(): { text: string | null; list: unknown[] | undefined } {
  const stored = readText(REPORT_HISTORY_KEY);
  return { text: stored, list: stored === null ? undefined : parseList(stored) };
}

export function saveReportHistory(entries: ReportHistoryEntry[]): void {
  writeJson(REPORT_HISTORY_KEY, entries);
}

// The normalised list. Elements that had no id get theirs written back at once: an id made from a position
// would shift as soon as another report is filed, and a later note or delete would hit the wrong entry.
export function loadReportHistory(): ReportHistoryEntry[] {
  const { list } = readStoredList();
  if (!list) return [];
  let position = 0;
  let assigned = false;
  const entries: ReportHistoryEntry[] = [];
  for (const element of list) {
    if (!isListed(element)) continue;
    if (!hasId(element)) {
      element.id = `ai-${position}`;
      assigned = true;
    }
    entries.push(normalize(element, position++));
  }
  if (assigned) writeJson(REPORT_HISTORY_KEY, list);
  return entries;
}

// Applies a change to the list as it is stored now, saves the result and returns it. An absent list is an
// empty one; only when the stored text is unreadable does the page's list stand in (that text is kept
// under a backup key first).
function changeStoredList(
  pageList: ReportHistoryEntry[],
  change: (entries: ReportHistoryEntry[]) => ReportHistoryEntry[],
  now: number,
): ReportHistoryEntry[] {
  const { text: storedText, list } = readStoredList();
  let base: ReportHistoryEntry[];
  if (list) {
    base = list.filter(isListed).map((element, position) => normalize(element, position));
  } else if (storedText === null) {
    base = [];
  } else {
    writeText(REPORT_HISTORY_BACKUP_PREFIX + now, storedText);
    base = pageList;
  }
  const changed = change(base);
  saveReportHistory(changed);
  return changed;
}

export function saveEntryNote(
  pageList: ReportHistoryEntry[],
  id: string,
  note: string,
  now = Date.now(),
): ReportHistoryEntry[] {
  return changeStoredList(pageList, (entries) => entries.map((e) => (e.id === id ? { ...e, note } : e)), now);
}

export function deleteEntry(pageList: ReportHistoryEntry[], id: string, now = Date.now()): ReportHistoryEntry[] {
  const kept = changeStoredList(pageList, (entries) => entries.filter((e) => e.id !== id), now);
  removeKey(reportHtmlKey(id));
  return kept;
}

// Removes every entry the page lists, filtered out or not, with its document; a report filed since the
// page was opened stays.
export function clearEntries(pageList: ReportHistoryEntry[], now = Date.now()): ReportHistoryEntry[] {
  const ids = new Set(pageList.map((e) => e.id));
  for (const id of ids) removeKey(reportHtmlKey(id));
  return changeStoredList(pageList, (entries) => entries.filter((e) => !ids.has(e.id)), now);
}

export interface Filters {
  scene: SceneFilter;
  time: TimeFilter;
  search: string;
}

function searchText(entry: ReportHistoryEntry): string {
  return [entry.name, entry.type, entry.summary, entry.note ?? '', entry.action_id ?? '', entry.date]
    .join(' ')
    .toLowerCase();
}

// The entries shown, newest first; an entry whose date does not parse counts as time 0.
export function filterEntries(entries: ReportHistoryEntry[], filters: Filters, now = Date.now()): ReportHistoryEntry[] {
  const query = filters.search.trim().toLowerCase();
  const timed = entries.map((entry) => ({ entry, time: parseReportDate(entry.date) }));
  return timed
    .filter(({ entry, time }) => {
      if (filters.scene !== 'all' && entry.scene !== filters.scene) return false;
      if (filters.time !== 'all' && (time === undefined || now - time > TIME_WINDOW_MS[filters.time])) return false;
      return !query || searchText(entry).includes(query);
    })
    .sort((a, b) => (b.time ?? 0) - (a.time ?? 0))
    .map(({ entry }) => entry);
}
