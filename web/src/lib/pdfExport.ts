// A finished HTML document printed to a PDF file the operator picks in the save dialog.
import { invoke } from '../commands';
import { chooseSavePath } from './dialogs';

export const PDF_FILTER = { name: 'PDF 文件', extensions: ['pdf'] };

// The written file's path, or undefined when the dialog was cancelled; a failure rejects with its text.
export async function exportHtmlAsPdf(baseName: string, html: string): Promise<string | undefined> {
  const savePath = await chooseSavePath(`${baseName}.pdf`, [PDF_FILTER]);
  if (savePath === null) return undefined;
  return invoke('export_report_pdf', { savePath, htmlContent: html });
}
