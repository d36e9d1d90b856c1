// The report page inside the real window: the zh-CN dates this engine writes are read back by the page's
// date filter, and the filtered list is printed through the window's own save dialog (which the window
// check answers with a file in its folder) and the core's PDF export.
import { callCommand, callShell } from '../src/bridge';
import { navigate } from '../src/lib/router';
import { parseReportDate } from '../src/pages/report/reportHistory';
import { outcome } from './selftest';

// The operator the window test provisions for this check.
export const CHECK_OPERATOR = 'W2001';
export const CHECK_PASSWORD = '窗口 check-2001';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

async function until<T>(what: string, probe: () => T | null | undefined | false, ms = 10_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = probe();
    if (found) return found;
    if (Date.now() > deadline) throw `no ${what} within ${ms} ms`;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const two = (n: number) => String(n).padStart(2, '0');
// The other form writers of other engines leave: "2026-12-17 09:05:07", local time.
const dashed = (d: Date) =>
  `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;

function seed(now: number) {
  const dated = [
    ['两小时前', new Date(now - 2 * HOUR).toLocaleString('zh-CN'), now - 2 * HOUR],
    ['三天前', new Date(now - 3 * DAY).toLocaleString('zh-CN'), now - 3 * DAY],
    ['五天前 横线', dashed(new Date(now - 5 * DAY)), now - 5 * DAY],
    ['十天前', new Date(now - 10 * DAY).toLocaleString('zh-CN'), now - 10 * DAY],
    ['四十天前', new Date(now - 40 * DAY).toLocaleString('zh-CN'), now - 40 * DAY],
    ['无法识别', '上周某天', null],
  ] as const;
  const list = dated.map(([name, date], i) => ({
    id: `speed-${i}`, name, date, type: '测速', status: '已完成', summary: '', scene: 'normal',
  }));
  localStorage.setItem('ai_report_history', JSON.stringify(list));
  // What the page's parser makes of each text, beside the moment it was written (to the second).
  return dated.map(([name, date, time]) => ({
    name, date, parsed: parseReportDate(date) ?? null, expected: time === null ? null : Math.floor(time / 1000) * 1000,
  }));
}

const rowNames = () => [...document.querySelectorAll('.report-row .report-name > span')].map((s) => s.textContent);

async function chooseTime(value: string): Promise<unknown> {
  const select = await until('time filter', () => document.querySelector<HTMLSelectElement>('select[name="time"]'));
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  await new Promise((resolve) => setTimeout(resolve, 100));
  return rowNames();
}

export async function runReportCheck() {
  const report: Record<string, unknown> = { check: 'report' };
  report.firstPage = await outcome(() => until('login page', () => document.querySelector('.login-form')).then(() => location.pathname));
  report.login = await outcome(() =>
    callCommand('verify_login', { username: CHECK_OPERATOR, password: CHECK_PASSWORD, remember: false }),
  );
  report.dates = seed(Date.now());
  navigate('/report');
  report.all = await outcome(async () => {
    await until('report rows', () => document.querySelectorAll('.report-row').length === 6);
    return rowNames();
  });
  report.week = await outcome(() => chooseTime('7d'));
  report.month = await outcome(() => chooseTime('30d'));
  report.export = await outcome(async () => {
    await chooseTime('7d');
    document.querySelector<HTMLButtonElement>('.report-export')!.click();
    const message = await until('export message', () => document.querySelector('.report-message')?.textContent, 90_000);
    return message;
  });
  await outcome(() => callShell('selftest_report', { report }));
}
