// The window's start-up check: exercises the shell's bridge, storage, dialogs and link rules from inside the
// real page and hands the findings to the shell, which records them and closes the window.
import { callCommand, callShell, listenEvent } from '../src/bridge';

export const STORAGE_KEY = 'pathlyra_selftest_runs';

type Outcome = { ok: unknown } | { error: string };

export async function outcome(step: () => unknown): Promise<Outcome> {
  try {
    return { ok: (await step()) ?? null };
  } catch (error) {
    return { error: String(error) };
  }
}

export function within<T>(ms: number, promise: Promise<T>): Promise<T> {
  return Promise.race([promise, new Promise<T>((_, reject) => setTimeout(() => reject(`no answer within ${ms} ms`), ms))]);
}

async function eventRoundTrip(): Promise<unknown> {
  let unlisten = () => {};
  const received = new Promise((resolve) => {
    void listenEvent('test_event', (event) => resolve(event)).then((stop) => (unlisten = stop));
  });
  await callCommand('test_emit', { name: 'test_event', payload: { n: 1, text: '事件' } });
  try {
    return await within(5000, received);
  } finally {
    unlisten();
  }
}

// A sync command that holds its lane for a while must leave the window free: an async command invoked after
// it answers first.
async function staysResponsive(): Promise<unknown> {
  const order: string[] = [];
  const waiting = callCommand('test_wait', { ms: 1500 }).then(() => order.push('wait'));
  await within(1000, callCommand('test_echo', { during: 'wait' }));
  order.push('echo');
  await within(5000, waiting);
  return order;
}

// Link cases: each anchor is clicked with the given modifiers; the shell's opener records what it opened.
export const LINK_CASES: { href: string; target?: string; init?: MouseEventInit; handledByPage?: boolean }[] = [
  { href: 'http://127.0.0.1:9/blank', target: '_blank' },
  { href: 'https://127.0.0.1:9/ctrl', init: { ctrlKey: true } },
  { href: 'mailto:staff@example.invalid', init: { shiftKey: true } },
  { href: 'http://127.0.0.1:9/alt', target: '_blank', init: { altKey: true } },
  { href: 'http://127.0.0.1:9/handled', target: '_blank', handledByPage: true },
  { href: 'file:///etc/hostname', target: '_blank' },
];

function clickLinks() {
  for (const link of LINK_CASES) {
    const anchor = document.createElement('a');
    anchor.href = link.href;
    if (link.target) anchor.target = link.target;
    if (link.handledByPage) anchor.addEventListener('click', (event) => event.preventDefault());
    document.body.append(anchor);
    anchor.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...link.init }));
    anchor.remove();
  }
}

// The interface shows its first page: without a login the guard sends the start route to the login
// page, whose chunk must arrive over the window's own scheme.
async function firstPage(): Promise<unknown> {
  const deadline = Date.now() + 10_000;
  while (!document.querySelector('.login-form')) {
    if (Date.now() > deadline) throw `no login page at ${location.pathname}`;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return location.pathname;
}

// The helpers the window program starts, found in its own folder with no helper setting: one route probe of
// loopback (a closed port answers at the first hop) and one live capture on the loopback device.
async function probeLoopback(): Promise<unknown> {
  let unlisten = () => {};
  const ended = new Promise<Record<string, unknown>>((resolve) => {
    void listenEvent<Record<string, unknown>>('route_probe', ({ payload }) => {
      if (payload.phase === 'done' || payload.phase === 'error') resolve(payload);
    }).then((stop) => (unlisten = stop));
  });
  try {
    await callCommand('start_route_probe', { target: '127.0.0.1', destPort: 33434 });
    const last = await within(60_000, ended);
    return last.phase === 'done' ? { phase: 'done', reached: last.reached } : last;
  } finally {
    unlisten();
  }
}

async function captureLoopback(): Promise<unknown> {
  await callCommand('start_live_capture', { interface: 'lo' });
  try {
    const deadline = Date.now() + 20_000;
    for (;;) {
      const snapshot = await callCommand<{ captureStatus: string }>('get_live_snapshot');
      if (snapshot.captureStatus !== 'stopped' || Date.now() > deadline) return snapshot.captureStatus;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  } finally {
    await callCommand('stop_live_capture');
  }
}

export async function runSelfTest(startedAt: string) {
  const report: Record<string, Outcome | unknown> = { location: startedAt };
  report.storageBefore = localStorage.getItem(STORAGE_KEY);
  localStorage.setItem(STORAGE_KEY, String(Number(report.storageBefore ?? 0) + 1));
  report.echo = await outcome(() => callCommand('test_echo', { value: '往返 round trip' }));
  report.event = await outcome(eventRoundTrip);
  report.responsive = await outcome(staysResponsive);
  report.unknownCommand = await outcome(() => callCommand('no_such_command'));
  report.foreignShellCall = await outcome(() => callShell('run_program', { path: '/bin/sh' }));
  report.openFileUrl = await outcome(() => callShell('open_url', { url: 'file:///etc/hostname' }));
  report.routeFallback = await outcome(async () => (await (await fetch('/settings')).text()).includes('id="root"'));
  // A chunk the build does not have is missing, not the page.
  report.missingChunk = await outcome(async () => (await fetch('/assets/no-such-chunk.js')).status);
  report.firstPage = await outcome(firstPage);
  report.save = await outcome(() =>
    within(5000, callShell('dialog_save', { defaultPath: '/var/tmp/报告.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] })),
  );
  report.confirm = await outcome(() => within(5000, Promise.resolve(window.confirm('自检：确认？'))));
  report.probe = await outcome(probeLoopback);
  report.capture = await outcome(captureLoopback);
  clickLinks();
  await outcome(() => callShell('selftest_report', { report }));
}
