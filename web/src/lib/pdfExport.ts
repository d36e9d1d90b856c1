// A finished HTML document printed to a PDF file the operator picks in the save dialog.
import { invoke } from '../commands';
import { chooseSavePath } from './dialogs';
import { PRINT_PAGE_STYLE } from './reportDocument';

export const PDF_FILTER = { name: 'PDF 文件', extensions: ['pdf'] };

// The document with its paper set to A4 when it does not set a page of its own (a report stored before its
// frame did), so that every PDF prints on A4.
export function onA4Paper(html: string): string {
  if (html.includes('@page')) return html;
  const rule = `<style>${PRINT_PAGE_STYLE}</style>`;
  const head = /<head[^>]*>/i.exec(html);
  if (!head) return rule + html;
  const at = head.index + head[0].length;
  return html.slice(0, at) + rule + html.slice(at);
}

// The written file's path, or undefined when the dialog was cancelled; a failure rejects with its text.
export async function exportHtmlAsPdf(baseName: string, html: string): Promise<string | undefined> {
  const savePath = await chooseSavePath(`${baseName}.pdf`, [PDF_FILTER]);
  if (savePath === null) return undefined;
  return invoke('export_report_pdf', { savePath, htmlContent: onA4Paper(html) });
}
