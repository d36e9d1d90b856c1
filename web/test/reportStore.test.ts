import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  REPORT_HISTORY_KEY,
  addReportHistoryEntry,
  readReportHistory,
  saveReport,
  type ReportHistoryEntry,
} from '../src/stores/reportStore';

const NOW = 1_750_000_000_000;

function entry(id: string): ReportHistoryEntry {
  return { id, name: `测速 ${id}`, date: '2025/6/15 23:06:40', type: '测速', status: '已完成', summary: '下行 93.5 Mbps' };
}

const storedIds = () => (JSON.parse(localStorage.getItem(REPORT_HISTORY_KEY)!) as ReportHistoryEntry[]).map((e) => e.id);

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('report history', () => {
  it('puts a new entry first and moves a listed id to the front without duplicating it', () => {
    for (const id of ['speed-1', 'latency-2', 'trace-3']) addReportHistoryEntry(entry(id));
    addReportHistoryEntry({ ...entry('speed-1'), note: '复测' });
    expect(storedIds()).toEqual(['speed-1', 'trace-3', 'latency-2']);
    expect(readReportHistory()[0].note).toBe('复测');
  });

  it('keeps the 50 newest; the 51st pushes out the oldest and its document', () => {
    for (let i = 1; i <= 50; i++) saveReport(entry(`speed-${i}`), `<html>${i}</html>`);
    expect(storedIds()).toHaveLength(50);
    saveReport(entry('speed-51'), '<html>51</html>');
    const ids = storedIds();
    expect(ids).toHaveLength(50);
    expect(ids[0]).toBe('speed-51');
    expect(ids).not.toContain('speed-1');
    expect(localStorage.getItem('report_html_speed-1')).toBeNull();
    expect(localStorage.getItem('report_html_speed-2')).toBe('<html>2</html>');
    expect(localStorage.getItem('report_html_speed-51')).toBe('<html>51</html>');
  });

  it('keeps the document of a re-added entry', () => {
    saveReport(entry('ai-x'), '<html>old</html>');
    saveReport(entry('ai-x'), '<html>new</html>');
    expect(storedIds()).toEqual(['ai-x']);
    expect(localStorage.getItem('report_html_ai-x')).toBe('<html>new</html>');
  });

  it.each([
    ['text that does not parse', '[{"id":'],
    ['JSON that is not a list', '{"id":"speed-1"}'],
  ])('moves %s to a backup key and starts a new list', (_, damaged) => {
    localStorage.setItem(REPORT_HISTORY_KEY, damaged);
    expect(readReportHistory()).toEqual([]);
    saveReport(entry('latency-9'), '<html>9</html>', NOW);
    expect(storedIds()).toEqual(['latency-9']);
    expect(localStorage.getItem(`ai_report_history_backup_${NOW}`)).toBe(damaged);
    expect(localStorage.getItem('report_html_latency-9')).toBe('<html>9</html>');
  });

  it('leaves an unreadable list alone when its backup cannot be written', () => {
    localStorage.setItem(REPORT_HISTORY_KEY, 'damaged');
    const setItem = localStorage.setItem.bind(localStorage);
    vi.spyOn(localStorage, 'setItem').mockImplementation((key: string, value: string) => {
      if (key.startsWith('ai_report_history_backup_')) throw new DOMException('full', 'QuotaExceededError');
      setItem(key, value);
    });
    addReportHistoryEntry(entry('speed-1'), NOW);
    expect(localStorage.getItem(REPORT_HISTORY_KEY)).toBe('damaged');
  });

  it('still lists the entry when its document does not fit, and keeps older documents when the list does not', () => {
    saveReport(entry('speed-1'), '<html>1</html>');
    const setItem = localStorage.setItem.bind(localStorage);
    const refuse = new Set(['report_html_speed-2']);
    vi.spyOn(localStorage, 'setItem').mockImplementation((key: string, value: string) => {
      if (refuse.has(key)) throw new DOMException('full', 'QuotaExceededError');
      setItem(key, value);
    });
    saveReport(entry('speed-2'), '<html>2</html>');
    expect(storedIds()).toEqual(['speed-2', 'speed-1']);
    expect(localStorage.getItem('report_html_speed-2')).toBeNull();

    refuse.add(REPORT_HISTORY_KEY);
    saveReport(entry('speed-3'), '<html>3</html>');
    expect(storedIds()).toEqual(['speed-2', 'speed-1']);
  });
});
