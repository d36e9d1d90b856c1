import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  buildEntryExportHtml,
  buildFallbackEntryHtml,
  buildHistoryListHtml,
  escapeReportText,
  exportStamp,
  noteBlock,
  rangeLabel,
  sceneLabel,
} from '../src/pages/report/reportDocuments';
import type { ReportHistoryEntry } from '../src/stores/reportStore';

const NOW = new Date(2026, 2, 5, 9, 7, 30);
const HOSTILE = `<img src=x onerror="alert('x')">&`;
const ESCAPED = '&lt;img src=x onerror=&quot;alert(&#39;x&#39;)&quot;&gt;&amp;';

function entry(extra: Partial<ReportHistoryEntry> = {}): ReportHistoryEntry {
  return { id: 'speed-1', name: '测速 03/05 09:07', date: '2026/3/5 09:07:30', type: '测速', status: '已完成', summary: '', ...extra };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (globalThis as { webkit?: unknown }).webkit;
});

describe('labels and escaping', () => {
  it.each([
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [HOSTILE, ESCAPED],
    ['普通 text', '普通 text'],
  ])('escapeReportText(%j)', (value, text) => expect(escapeReportText(value)).toBe(text));

  it.each([
    ['live', '直播场景', '7d', '最近 7 天'],
    ['normal', '普通场景', '30d', '最近 30 天'],
    [undefined, '', 'all', '全部时间'],
    ['LIVE', '', 'x', '全部时间'],
  ])('scene %j is %j, range %j is %j', (scene, sceneText, range, rangeText) => {
    expect(sceneLabel(scene)).toBe(sceneText);
    expect(rangeLabel(range)).toBe(rangeText);
  });

  it('stamps local time as YYYYMMDD_HHMM', () => {
    expect(exportStamp(NOW)).toBe('20260305_0907');
    expect(exportStamp(new Date(2026, 10, 25, 23, 59))).toBe('20261125_2359');
  });
});

describe('the list document', () => {
  it('has its title, filter lines, count and one escaped row per entry', () => {
    const html = buildHistoryListHtml(
      [entry({ name: HOSTILE, note: '</td><script>x</script>' }), entry({ id: 'b', type: '时延', summary: HOSTILE })],
      'live',
      '7d',
      NOW,
    );
    expect(html).toMatch(/^<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Pathlyra_历史报告_20260305_0907<\/title>/);
    expect(html).toContain('<h1>Pathlyra 诊断历史报告</h1>');
    expect(html).toContain('<div class="meta">场景筛选：直播场景</div><div class="meta">时间范围：最近 7 天</div>');
    expect(html).toContain('<div class="meta">共 2 条记录</div>');
    expect(html).toContain('<th>名称</th><th>类型</th><th>时间</th><th>状态</th><th>摘要</th><th>备注</th>');
    expect(html).toContain(`<td>${ESCAPED}</td><td>测速</td>`);
    expect(html).toContain('<td>&lt;/td&gt;&lt;script&gt;x&lt;/script&gt;</td>');
    expect(html).not.toContain('<script>');
    expect(html).not.toContain('<img');
    expect(buildHistoryListHtml([], 'all', 'all', NOW)).toContain('场景筛选：全部场景');
  });
});

describe('one entry', () => {
  it('a stored document gets the escaped note block just before its first </body>', () => {
    const stored = '<html><body><p>报告</p></body></html><!-- </body> -->';
    const html = buildEntryExportHtml(entry(), stored, `  ${HOSTILE}  `, NOW);
    expect(html).toBe(`<html><body><p>报告</p>${noteBlock(HOSTILE)}</body></html><!-- </body> -->`);
    expect(noteBlock(HOSTILE)).toContain(`line-height:1.6">${ESCAPED}</div>`);
    expect(noteBlock(HOSTILE)).toContain('>备注</div>');
  });

  it.each([
    ['a note of blanks adds nothing', '<body>x</body>', '   ', '<body>x</body>'],
    ['a document without </body> goes unchanged', '<p>x</p>', '注', '<p>x</p>'],
  ])('%s', (_, stored, note, html) => expect(buildEntryExportHtml(entry(), stored, note, NOW)).toBe(html));

  it('without a stored document the fallback shows the fields, escaped, with "--" for what is empty', () => {
    const html = buildEntryExportHtml(entry({ name: HOSTILE, type: '', scene: 'live', action_id: HOSTILE }), null, '', NOW);
    expect(html).toContain('<title>Pathlyra_诊断报告_20260305_0907</title>');
    expect(html).toContain(`<h1>${ESCAPED}</h1>`);
    expect(html).toContain('<tr><th>类型</th><td>诊断报告</td></tr><tr><th>时间</th><td>2026/3/5 09:07:30</td></tr>');
    expect(html).toContain('<tr><th>场景</th><td>直播场景</td></tr><tr><th>摘要</th><td>--</td></tr><tr><th>备注</th><td>--</td></tr>');
    expect(html).toContain(`<tr><th>动作编号</th><td>${ESCAPED}</td></tr>`);
    expect(html).not.toContain('指标变化');
    expect(buildFallbackEntryHtml(entry(), NOW)).not.toContain('动作编号');
  });

  it('lists the delta rows with every value escaped, skipping null metrics', () => {
    const delta = {
      [HOSTILE]: { before: 12.5, after: '<b>3</b>', delta: -9.5 },
      dns_ms: { before: 80, after: undefined, delta: null },
      gone: null,
    } as unknown as ReportHistoryEntry['delta'];
    const html = buildFallbackEntryHtml(entry({ delta }), NOW);
    expect(html).toContain('<h2>指标变化</h2><table><tr><th>指标</th><th>修复前</th><th>修复后</th><th>变化</th></tr>');
    expect(html).toContain(`<tr><td>${ESCAPED}</td><td>12.5</td><td>&lt;b&gt;3&lt;/b&gt;</td><td>-9.5</td></tr>`);
    expect(html).toContain('<tr><td>dns_ms</td><td>80</td><td>--</td><td>--</td></tr>');
    expect(html).not.toContain('<td>gone</td>');
    expect(html).not.toContain('<b>');
    const onlyNull = buildFallbackEntryHtml(entry({ delta: { x: null } as unknown as ReportHistoryEntry['delta'] }), NOW);
    expect(onlyNull).not.toContain('指标变化');
  });
});

describe('exportHtmlAsPdf', () => {
  async function inWindow(replies: Record<string, string>) {
    const calls: { handler: string; name: string; args: unknown }[] = [];
    const handler = (kind: string) => ({
      postMessage: vi.fn(async ({ name, args }: { name: string; args: unknown }) => {
        calls.push({ handler: kind, name, args });
        return replies[name];
      }),
    });
    (globalThis as { webkit?: unknown }).webkit = {
      messageHandlers: { pathlyraInvoke: handler('invoke'), pathlyraShell: handler('shell') },
    };
    vi.resetModules();
    const { exportHtmlAsPdf } = await import('../src/lib/pdfExport');
    return { calls, exportHtmlAsPdf };
  }

  it('asks the save dialog with the base name and the PDF filter, then prints to the chosen path', async () => {
    const { calls, exportHtmlAsPdf } = await inWindow({
      dialog_save: '{"ok":"/home/u/报告 1.pdf"}',
      export_report_pdf: '{"ok":"/home/u/报告 1.pdf"}',
    });
    await expect(exportHtmlAsPdf('Pathlyra_历史报告_20260305_0907', '<html><head></head></html>')).resolves.toBe('/home/u/报告 1.pdf');
    // A document that sets no page of its own is printed on A4 all the same.
    expect(calls).toEqual([
      { handler: 'shell', name: 'dialog_save',
        args: { defaultPath: 'Pathlyra_历史报告_20260305_0907.pdf', filters: [{ name: 'PDF 文件', extensions: ['pdf'] }] } },
      { handler: 'invoke', name: 'export_report_pdf',
        args: { savePath: '/home/u/报告 1.pdf', htmlContent: '<html><head><style>@page{size:A4;margin:10mm 0}</style></head></html>' } },
    ]);
  });

  it('exports nothing when the dialog is cancelled', async () => {
    const { calls, exportHtmlAsPdf } = await inWindow({ dialog_save: '{"ok":null}' });
    await expect(exportHtmlAsPdf('a', '<html></html>')).resolves.toBeUndefined();
    expect(calls.map((c) => c.name)).toEqual(['dialog_save']);
  });

  it('passes the command’s error text on', async () => {
    const { exportHtmlAsPdf } = await inWindow({
      dialog_save: '{"ok":"/tmp/a.pdf"}',
      export_report_pdf: '{"error":"PDF 生成失败：未生成输出文件"}',
    });
    await expect(exportHtmlAsPdf('a', '<html></html>')).rejects.toBe('PDF 生成失败：未生成输出文件');
  });
});
