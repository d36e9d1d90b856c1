import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  clearEntries,
  deleteEntry,
  filterEntries,
  loadReportHistory,
  normalizeReportStatus,
  parseReportDate,
  saveEntryNote,
  type Filters,
} from '../src/pages/report/reportHistory';
import { REPORT_HISTORY_KEY, addReportHistoryEntry, type ReportHistoryEntry } from '../src/stores/reportStore';

const stored = () => JSON.parse(localStorage.getItem(REPORT_HISTORY_KEY)!) as Record<string, unknown>[];
const store = (list: unknown) => localStorage.setItem(REPORT_HISTORY_KEY, JSON.stringify(list));

function entry(id: string, extra: Partial<ReportHistoryEntry> = {}): ReportHistoryEntry {
  return { id, name: `测速 ${id}`, date: '2025/6/15 23:06:40', type: '测速', status: '已完成', summary: '', ...extra };
}

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('normalizeReportStatus', () => {
  it.each([
    [undefined, '已完成'],
    ['', '已完成'],
    ['  ', '已完成'],
    ['done', '已完成'],
    ['Success', '已完成'],
    [' completed ', '已完成'],
    ['Error', '失败'],
    ['failed', '失败'],
    ['pending', '进行中'],
    ['TESTING', '进行中'],
    [' 已取消 ', '已取消'],
    [42, '已完成'],
  ])('%j -> %s', (status, shown) => expect(normalizeReportStatus(status)).toBe(shown));
});

describe('parseReportDate', () => {
  it.each([
    ['2025/6/15 23:06:40', new Date(2025, 5, 15, 23, 6, 40).getTime()],
    ['2025/06/05 08:01:02', new Date(2025, 5, 5, 8, 1, 2).getTime()],
    ['2025-06-15 23:06:40', new Date(2025, 5, 15, 23, 6, 40).getTime()],
    ['2025-06-15T23:06:40Z', Date.UTC(2025, 5, 15, 23, 6, 40)],
    ['not a date', undefined],
    ['', undefined],
  ])('%j', (text, time) => expect(parseReportDate(text)).toBe(time));

  it('is what the writers store: the zh-CN text of a moment, to the second', () => {
    const moment = new Date(2026, 11, 17, 9, 5, 7);
    expect(parseReportDate(moment.toLocaleString('zh-CN'))).toBe(moment.getTime());
  });
});

describe('loadReportHistory', () => {
  it.each([
    ['an absent key', null],
    ['text that does not parse', '[{"name":'],
    ['JSON that is not a list', '{"name":"a","date":"b"}'],
  ])('reads %s as empty', (_, text) => {
    if (text !== null) localStorage.setItem(REPORT_HISTORY_KEY, text);
    expect(loadReportHistory()).toEqual([]);
  });

  it('keeps objects with text name and date, and fills the defaults', () => {
    store([
      { id: 'speed-1', name: '测速 1', date: '2025/6/1 10:00:00', status: 'done', scene: 'live', action_id: 'flush_dns' },
      { id: 'x', name: 5, date: 'd' },
      { id: 'y', name: 'n' },
      'text',
      null,
      [1],
    ]);
    expect(loadReportHistory()).toEqual([
      {
        id: 'speed-1', name: '测速 1', date: '2025/6/1 10:00:00', type: 'AI', status: '已完成', summary: '', note: '',
        scene: 'live', action_id: 'flush_dns',
      },
    ]);
  });

  it('gives an entry without id "ai-" and its place among the kept ones, and writes that id back at once', () => {
    store([
      { name: 'bad', date: 1 },
      { name: 'A', date: 'd1' },
      { id: 'speed-9', name: 'B', date: 'd2' },
      { id: '', name: 'C', date: 'd3' },
    ]);
    expect(loadReportHistory().map((e) => e.id)).toEqual(['ai-0', 'speed-9', 'ai-2']);
    expect(stored().map((e) => e.id)).toEqual([undefined, 'ai-0', 'speed-9', 'ai-2']);
  });

  it('writes nothing when every entry has its id', () => {
    const text = JSON.stringify([{ id: 'a', name: 'A', date: 'd', status: 'done' }]);
    localStorage.setItem(REPORT_HISTORY_KEY, text);
    loadReportHistory();
    expect(localStorage.getItem(REPORT_HISTORY_KEY)).toBe(text);
  });
});

// The page's list is loaded, then a test finishes in the background and files its report.
describe('changes re-read storage first', () => {
  function openPageThenFile() {
    store([{ name: 'AI 旧', date: 'd0' }, entry('latency-1'), entry('speed-2')]);
    const page = loadReportHistory();
    addReportHistoryEntry(entry('trace-3'));
    return page;
  }

  it('a note keeps the report filed since, and hits the entry the operator saw', () => {
    const page = openPageThenFile();
    const kept = saveEntryNote(page, 'ai-0', '客户已确认');
    expect(stored().map((e) => [e.id, e.note])).toEqual([
      ['trace-3', ''],
      ['ai-0', '客户已确认'],
      ['latency-1', ''],
      ['speed-2', ''],
    ]);
    expect(kept.map((e) => e.id)).toEqual(['trace-3', 'ai-0', 'latency-1', 'speed-2']);
  });

  it('a delete keeps the report filed since and removes only its own document', () => {
    const page = openPageThenFile();
    localStorage.setItem('report_html_latency-1', '<html>1</html>');
    localStorage.setItem('report_html_trace-3', '<html>3</html>');
    deleteEntry(page, 'latency-1');
    expect(stored().map((e) => e.id)).toEqual(['trace-3', 'ai-0', 'speed-2']);
    expect(localStorage.getItem('report_html_latency-1')).toBeNull();
    expect(localStorage.getItem('report_html_trace-3')).toBe('<html>3</html>');
  });

  it('clearing removes every entry the page listed with its document, and keeps the one filed since', () => {
    const page = openPageThenFile();
    for (const id of ['ai-0', 'speed-2', 'trace-3']) localStorage.setItem(`report_html_${id}`, id);
    expect(clearEntries(page).map((e) => e.id)).toEqual(['trace-3']);
    expect(stored().map((e) => e.id)).toEqual(['trace-3']);
    expect(localStorage.getItem('report_html_ai-0')).toBeNull();
    expect(localStorage.getItem('report_html_speed-2')).toBeNull();
    expect(localStorage.getItem('report_html_trace-3')).toBe('trace-3');
  });

  it('drops elements without text name or date at the change, and stores normalised values', () => {
    store([entry('a', { status: 'Error' }), { id: 'b', name: 'no date' }]);
    const page = loadReportHistory();
    saveEntryNote(page, 'a', 'x');
    expect(stored()).toEqual([{ ...entry('a'), status: '失败', note: 'x' }]);
  });

  it('a list removed since counts as empty: the change brings nothing back', () => {
    const page = openPageThenFile();
    localStorage.removeItem(REPORT_HISTORY_KEY);
    expect(saveEntryNote(page, 'latency-1', 'n')).toEqual([]);
    expect(stored()).toEqual([]);
  });

  it('an unreadable list is kept under a backup key and the page list is written in its place', () => {
    const page = openPageThenFile();
    localStorage.setItem(REPORT_HISTORY_KEY, '[{"id":');
    saveEntryNote(page, 'speed-2', 'n', 1_700_000_000_000);
    expect(localStorage.getItem('ai_report_history_backup_1700000000000')).toBe('[{"id":');
    expect(stored().map((e) => [e.id, e.note])).toEqual([['ai-0', ''], ['latency-1', ''], ['speed-2', 'n']]);
  });
});

describe('filterEntries', () => {
  const NOW = new Date(2026, 0, 31, 12, 0, 0).getTime();
  const zh = (daysAgo: number) => new Date(NOW - daysAgo * 86_400_000).toLocaleString('zh-CN');
  const list: ReportHistoryEntry[] = [
    entry('old', { date: zh(20), scene: 'normal' }),
    entry('undated', { date: '昨天', scene: 'live' }),
    entry('trace', { date: zh(1), type: '路由追踪', note: 'ISP 回程 LOSS' }),
    entry('live', { date: zh(3), scene: 'live', action_id: 'flush_dns' }),
    entry('edge', { date: new Date(NOW - 604_800_000).toLocaleString('zh-CN'), scene: 'normal' }),
    entry('late', { date: new Date(NOW - 604_801_000).toLocaleString('zh-CN'), scene: 'normal' }),
  ];
  const all: Filters = { scene: 'all', time: 'all', search: '' };

  it.each<[string, Partial<Filters>, string[]]>([
    ['everything, newest first, the undated last', {}, ['trace', 'live', 'edge', 'late', 'old', 'undated']],
    ['the live scene: entries without a scene are dropped', { scene: 'live' }, ['live', 'undated']],
    ['the normal scene', { scene: 'normal' }, ['edge', 'late', 'old']],
    ['7 days: the undated and the older are hidden, exactly 7 days stays', { time: '7d' }, ['trace', 'live', 'edge']],
    ['30 days', { time: '30d' }, ['trace', 'live', 'edge', 'late', 'old']],
    ['search in lower case finds an upper-case note', { search: '  isp 回程 loss ' }, ['trace']],
    ['search finds the action id', { search: 'FLUSH' }, ['live']],
    ['search finds the date text', { search: '昨天' }, ['undated']],
    ['filters combine', { scene: 'live', time: '7d' }, ['live']],
  ])('%s', (_, filters, ids) => {
    expect(filterEntries(list, { ...all, ...filters }, NOW).map((e) => e.id)).toEqual(ids);
  });

  it('keeps the stored order among equal times', () => {
    const same = ['a', 'b', 'c'].map((id) => entry(id, { date: zh(2) }));
    expect(filterEntries(same, all, NOW).map((e) => e.id)).toEqual(['a', 'b', 'c']);
  });
});
