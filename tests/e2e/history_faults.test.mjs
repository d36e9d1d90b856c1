// The AI page and the AI settings card in Chromium against the real core, whose history folder becomes
// read-only while the pages are open (a read-only view mounted over it, which refuses root too): the
// settings card says it in the measuring pages' words; the AI page shows the store's own text, as the core
// answers it. Screenshots to look at.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  OPERATOR, PASSWORD, PROXY_KEY, buildDir, invoke, launchBrowser, logInThroughPage, skipReason, startDeployment,
  startTokenService,
} from './harness.mjs';
import { startChatService } from './chat_service.mjs';

const VIEWPORT = { width: 1440, height: 900 };
const READ_ONLY_TEXT = '历史文件只读，请联系技术人员恢复数据文件夹的写入权限';
// What a read the folder stopped says: a read failed, and what mends it.
const UNREADABLE_TEXT = '数据文件夹只读，历史文件无法读取，请联系技术人员恢复数据文件夹的写入权限';

const card = (page, title) => page.locator('.settings-card', { has: page.locator('h3', { hasText: title }) });
const field = (section, label) => section.locator('.settings-field', { has: section.page().locator(`span:text-is("${label}")`) }).locator('input, select');

const mountSkip = skipReason ?? (process.getuid?.() === 0 ? undefined : 'mounting a read-only view needs root');

// `folder` seen again over itself, refusing every write; the returned function takes the view away.
function makeReadOnly(folder) {
  const steps = [['--bind', folder, folder], ['-o', 'remount,bind,ro', folder]];
  for (const [i, args] of steps.entries()) {
    const done = spawnSync('mount', args, { encoding: 'utf8' });
    if (done.status !== 0) {
      if (i > 0) spawnSync('umount', [folder]);
      throw new Error(`mount ${args.join(' ')}: ${done.stderr}`);
    }
  }
  return () => spawnSync('umount', [folder]);
}

describe('AI pages over a history that takes no writes', { skip: mountSkip }, () => {
  let tokens;
  let chat;
  let deployment;
  let browser;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    mkdirSync(shots, { recursive: true });
    tokens = await startTokenService(PROXY_KEY);
    chat = await startChatService();
    deployment = await startDeployment(tokens, { settings: { aiGatewayHost: chat.host } });
    browser = await launchBrowser();
    assert.deepEqual(await invoke(deployment.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }), { ok: true });
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    await chat?.close();
    await tokens?.close();
  });

  it('the AI settings card says the history is read-only, not to wait', async () => {
    const { bridge } = deployment;
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(`${bridge.base}settings?token=${bridge.token}`);
    await page.locator('.settings-preset').first().waitFor();
    const ai = card(page, 'AI 诊断配置');
    const writable = makeReadOnly(dirname(deployment.database));
    try {
      await field(ai, '最大 Token').fill('2048');
      await ai.getByRole('button', { name: '保存' }).click();
      await ai.getByText(`保存失败：${READ_ONLY_TEXT}`).waitFor();
      assert.equal(await ai.getByText('已保存').count(), 0);
      assert.equal(await ai.getByText('请稍后重试').count(), 0);
      await ai.screenshot({ path: join(shots, 'settings-ai-read-only.png') });
    } finally {
      writable();
    }
    await page.close();
  });

  it('the AI settings card opened over the read-only folder names the read that failed', async () => {
    const { bridge } = deployment;
    const page = await browser.newPage({ viewport: VIEWPORT });
    const writable = makeReadOnly(dirname(deployment.database));
    try {
      await page.goto(`${bridge.base}settings?token=${bridge.token}`);
      const ai = card(page, 'AI 诊断配置');
      await ai.locator('.settings-load-failed').waitFor();
      assert.equal(await ai.getByRole('alert').textContent(), `读取设置失败：${UNREADABLE_TEXT}，请重新打开本页`);
      await page.waitForFunction(() => document.fonts.status === 'loaded');
      await page.evaluate(() => document.querySelector('.page-content').scrollTo(0, 0));
      await ai.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(shots, 'settings-ai-read-only-opening.png') });
      await ai.screenshot({ path: join(shots, 'settings-ai-read-only-opening-card.png') });
    } finally {
      writable();
    }
    await page.close();
  });

  it('the AI page shows the store\'s own text when a diagnosis cannot be kept', async () => {
    const { page } = await logInThroughPage(browser, deployment.bridge, VIEWPORT);
    await page.goto(`${deployment.bridge.base}ai?token=${deployment.bridge.token}`);
    await page.locator('.ai-start-button').waitFor();
    const writable = makeReadOnly(dirname(deployment.database));
    try {
      const request = { probePolicy: 'none', scene: 'normal', timeRangeStartMs: null, timeRangeEndMs: null };
      const { error } = await invoke(deployment.bridge, 'ai_create_session', { request });
      assert.match(error, /readonly|read-only|journal_mode/i, 'the store\'s own text');
      await page.click('.ai-start-button');
      await page.locator('.ai-failure p').getByText(error, { exact: true }).waitFor({ timeout: 30_000 });
      assert.equal(await page.getByText(READ_ONLY_TEXT).count(), 0);
      await page.screenshot({ path: join(shots, 'ai-read-only-history.png') });
    } finally {
      writable();
    }
    await page.close();
  });
});
