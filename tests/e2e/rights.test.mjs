// The trace page run by a user without network rights, with the helpers the build put beside the program
// (or copies of them where the checkout's folder keeps that user out):
// the core and the browser run as `nobody` inside a namespace of their own whose ping_group_range admits no
// group. The fast trace says which right the trace tool lacks and what to run, not that the target or the
// line failed; the precise mode names the capture helper's missing right and the command that grants it.
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { buildDir, findProgram, launchBrowserInNamespace, openLoggedInPage, skipReason, startDeployment }
  from './harness.mjs';

const VIEWPORT = { width: 1440, height: 810 };
const NS = `pr${process.pid % 10000}`;
const NOBODY = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'];

function makeNamespace() {
  if (process.getuid() !== 0) return 'needs root to make a namespace and drop to another user';
  for (const args of [['netns', 'add', NS], ['-n', NS, 'link', 'set', 'lo', 'up']]) {
    const made = spawnSync('ip', args, { encoding: 'utf8' });
    if (made.status !== 0) return `namespaces cannot be made here: ${made.stderr.trim()}`;
  }
  const range = spawnSync('ip', ['netns', 'exec', NS, 'sysctl', '-qw', 'net.ipv4.ping_group_range=1 0'],
    { encoding: 'utf8' });
  return range.status === 0 ? false : `sysctl failed: ${range.stderr.trim()}`;
}

// The built helpers when the user can reach them; else (a checkout in a folder only its owner may enter)
// the same two files, without any right, in a folder of their own beside nothing else, as a user who
// copied the program would have them.
function helperFolder(built) {
  const reachable = spawnSync(NOBODY[0], [...NOBODY.slice(1), 'test', '-x', join(built, 'pathlyra-tracert')]);
  if (reachable.status === 0) return { dir: built, copied: false };
  const dir = mkdtempSync(join(tmpdir(), 'pathlyra-tools-'));
  chmodSync(dir, 0o755);
  for (const helper of ['pathlyra-tracert', 'pathlyra-capture']) {
    copyFileSync(join(built, helper), join(dir, helper));
    chmodSync(join(dir, helper), 0o755);
  }
  return { dir, copied: true };
}

describe('trace page as a user without network rights', { skip: skipReason }, () => {
  let deployment;
  let browser;
  let why;
  const shots = buildDir && join(buildDir, 'screenshots');
  const builtTools = buildDir && join(findProgram(buildDir, 'pathlyra') ?? '', '..');
  let tools;
  let toolDir;

  before(async () => {
    why = makeNamespace();
    if (why) return;
    tools = helperFolder(builtTools);
    toolDir = tools.dir;
    deployment = await startDeployment(undefined, { prefix: ['ip', 'netns', 'exec', NS, ...NOBODY],
      owner: '65534:65534', ...(tools.copied ? { tools: toolDir } : {}) });
    browser = await launchBrowserInNamespace(NS);
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    spawnSync('ip', ['netns', 'del', NS]);
    if (tools?.copied) rmSync(tools.dir, { recursive: true, force: true });
  });

  async function openTracePage() {
    const opened = await openLoggedInPage(browser, deployment.bridge, 'trace', VIEWPORT);
    await opened.page.locator('.trace-heading h1').waitFor();
    return opened;
  }

  it('the fast trace names the missing ICMP right and what to run', async (t) => {
    if (why) return t.skip(why);
    const { page, errors } = await openTracePage();
    await page.fill('#trace-target', '127.0.0.1');
    await page.getByRole('button', { name: '开始追踪' }).click();
    const error = page.locator('.trace-error');
    await error.waitFor({ timeout: 20_000 });
    const text = await error.textContent();
    assert.ok(text.startsWith('路由追踪工具缺少发送 ICMP 的权限：'), text);
    assert.match(text, /net\.ipv4\.ping_group_range/);
    assert.ok(text.endsWith(`sudo setcap cap_net_raw+ep ${join(toolDir, 'pathlyra-tracert')}`), text);
    assert.doesNotMatch(text, /请检查目标地址或网络状态/);
    await page.screenshot({ path: join(shots, 'trace-no-icmp-right.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('the precise mode names the capture helper without cap_net_raw and the command that grants it',
    async (t) => {
      if (why) return t.skip(why);
      const { page, errors } = await openTracePage();
      await page.getByRole('button', { name: '精准' }).click();
      const cause = page.locator('.trace-notice .capture-cause');
      await cause.waitFor({ timeout: 20_000 });
      assert.equal(await cause.textContent(), '抓包助手 pathlyra-capture 缺少 cap_net_raw 权限，请运行：' +
        `sudo setcap cap_net_raw+ep ${join(toolDir, 'pathlyra-capture')}`);
      assert.equal(await page.getByRole('button', { name: '开始探测' }).isDisabled(), true);
      await page.screenshot({ path: join(shots, 'trace-no-capture-right.png') });
      assert.deepEqual(errors, []);
      await page.close();
    });
});
