import { h } from 'preact';
import { useMemo, useRef, useState } from 'preact/hooks';
import { errorText } from '../../bridge';
import { PageFrame } from '../../components/PageFrame';
import { exportHtmlAsPdf } from '../../lib/pdfExport';
import { useMountedTimers } from '../../lib/useMountedTimers';
import { DownloadIcon, DocumentIcon, InboxIcon, ReportIcon, SearchIcon, TrashIcon } from '../../look/icons';
import { reportHtmlKey, type ReportHistoryEntry } from '../../stores/reportStore';
import { readText } from '../../stores/storage';
import {
  buildEntryExportHtml,
  buildHistoryListHtml,
  entryTypeLabel,
  exportStamp,
} from './reportDocuments';
import {
  clearEntries,
  deleteEntry,
  filterEntries,
  loadReportHistory,
  saveEntryNote,
  type SceneFilter,
  type TimeFilter,
} from './reportHistory';
import './report.css';

const MESSAGE_MS = 2500;
const EXPORTED_MS = 4000;
const NOTE_SAVED_MS = 1800;

const SCENE_OPTIONS: [SceneFilter, string][] = [
  ['all', '全部场景'],
  ['normal', '普通'],
  ['live', '直播'],
];
const TIME_OPTIONS: [TimeFilter, string][] = [
  ['all', '全部时间'],
  ['7d', '最近 7 天'],
  ['30d', '最近 30 天'],
];

function FilterSelect<T extends string>(props: {
  name: string;
  value: T;
  options: [T, string][];
  onValue: (value: T) => void;
}) {
  return (
    <select class="report-select" name={props.name} value={props.value} onChange={(e) => props.onValue(e.currentTarget.value as T)}>
      {props.options.map(([value, label]) => (
        <option value={value}>{label}</option>
      ))}
    </select>
  );
}

// The card's status line: a failure is said as one, in whole.
interface Message {
  text: string;
  failed: boolean;
}

function useMessage(): [Message, (text: string, ms?: number, failed?: boolean) => void] {
  const [message, setMessage] = useState<Message>({ text: '', failed: false });
  const shown = useRef(0);
  const timers = useMountedTimers();
  // Each message clears itself after its time, but never a newer message that replaced it.
  const show = (text: string, ms = MESSAGE_MS, failed = false) => {
    const mine = ++shown.current;
    setMessage({ text, failed });
    timers.later(ms, () => shown.current === mine && setMessage({ text: '', failed: false }));
  };
  return [message, show];
}

export default function ReportPage() {
  const [entries, setEntries] = useState<ReportHistoryEntry[]>(loadReportHistory);
  const [scene, setScene] = useState<SceneFilter>('all');
  const [time, setTime] = useState<TimeFilter>('all');
  const [search, setSearch] = useState('');
  const [typed, setTyped] = useState<Record<string, string>>({});
  const [message, showMessage] = useMessage();

  const shown = useMemo(() => filterEntries(entries, { scene, time, search }), [entries, scene, time, search]);

  async function exportDocument(baseName: string, html: string) {
    try {
      const path = await exportHtmlAsPdf(baseName, html);
      if (path) showMessage(`已导出到：${path}`, EXPORTED_MS);
    } catch (error) {
      // The core's refusals already begin with what failed; others are given that start here.
      const text = errorText(error);
      showMessage(text.startsWith('导出失败') ? text : `导出失败：${text}`, MESSAGE_MS, true);
    }
  }

  function exportList() {
    const now = new Date();
    void exportDocument(`Pathlyra_历史报告_${exportStamp(now)}`, buildHistoryListHtml(shown, scene, time, now));
  }

  function exportEntry(entry: ReportHistoryEntry) {
    const now = new Date();
    const note = (entry.id in typed ? typed[entry.id] : (entry.note ?? '')).trim();
    const html = buildEntryExportHtml(entry, readText(reportHtmlKey(entry.id)), note, now);
    void exportDocument(`Pathlyra_${entryTypeLabel(entry)}_${exportStamp(now)}`, html);
  }

  function saveNote(entry: ReportHistoryEntry) {
    const note = (entry.id in typed ? typed[entry.id] : (entry.note ?? '')).trim();
    if (note === (entry.note ?? '')) return;
    const merged = saveEntryNote(entries, entry.id, note);
    setEntries(merged);
    // An entry removed from storage meanwhile (pushed out by newer reports) has nothing left to note.
    if (merged.some((e) => e.id === entry.id)) showMessage('备注已保存。', NOTE_SAVED_MS);
  }

  function remove(entry: ReportHistoryEntry) {
    setEntries(deleteEntry(entries, entry.id));
    showMessage('已删除所选记录。');
  }

  function clearAll() {
    setEntries(clearEntries(entries));
    showMessage('已清空全部历史记录。');
  }

  return (
    <PageFrame title="历史报告">
      <header class="report-head">
        <span class="report-head-tile">
          <ReportIcon size={22} />
        </span>
        <div>
          <h1>历史报告</h1>
          <p>查看并将诊断历史记录导出为 PDF，可保存至本地任意位置。</p>
        </div>
      </header>

      <section class="report-card">
        <div class="report-card-head">
          <ReportIcon size={16} class="report-card-icon" />
          <span class="report-card-title">历史报告</span>
          <span class="report-count">{shown.length} 条</span>
          <div class="report-tools">
            <span class="report-message" title={message.failed ? undefined : message.text}>
              {message.failed ? '' : message.text}
            </span>
            <label class="report-search">
              <SearchIcon size={14} />
              <input
                type="search"
                placeholder="搜索 名称 / 类型 / 动作编号"
                value={search}
                onInput={(e) => setSearch(e.currentTarget.value)}
              />
            </label>
            <FilterSelect name="scene" value={scene} options={SCENE_OPTIONS} onValue={setScene} />
            <FilterSelect name="time" value={time} options={TIME_OPTIONS} onValue={setTime} />
            <button type="button" class="report-export" disabled={shown.length === 0} onClick={exportList}>
              <DownloadIcon size={14} />
              导出 PDF
            </button>
            <button type="button" class="report-clear" onClick={() => void clearAll()}>
              <TrashIcon size={14} />
              清空历史
            </button>
          </div>
        </div>

        {message.failed && (
          <p class="report-failure" role="alert">
            {message.text}
          </p>
        )}

        <div class="report-columns">
          <span>报告名称</span>
          <span>类型</span>
          <span>生成时间</span>
          <span>备注</span>
          <span>操作</span>
        </div>

        {shown.length === 0 ? (
          <div class="report-empty">
            <InboxIcon size={32} />
            <span>暂无历史报告</span>
          </div>
        ) : (
          <ul class="report-rows">
            {shown.map((entry) => (
              <li class="report-row" key={entry.id} data-id={entry.id}>
                <span class="report-name" title={entry.summary || entry.name}>
                  <DocumentIcon size={16} />
                  <span>{entry.name}</span>
                </span>
                <span>
                  <span class="report-type">{entry.type}</span>
                </span>
                <span class="report-date">{entry.date}</span>
                <span>
                  <input
                    class="report-note"
                    type="text"
                    placeholder="添加备注..."
                    value={entry.id in typed ? typed[entry.id] : (entry.note ?? '')}
                    onInput={(e) => {
                      const value = e.currentTarget.value;
                      setTyped((notes) => ({ ...notes, [entry.id]: value }));
                    }}
                    onBlur={() => saveNote(entry)}
                  />
                </span>
                <span class="report-actions">
                  <button type="button" class="report-pdf" onClick={() => exportEntry(entry)}>
                    PDF
                  </button>
                  <button type="button" class="report-delete" aria-label="删除" title="删除" onClick={() => remove(entry)}>
                    <TrashIcon size={14} />
                  </button>
                </span>
              </li>
            ))}
          </ul>
        )}
      </section>
    </PageFrame>
  );
}
