// The AI page against a stand-in chat service of another make: @dwmkerr/mock-llm with its default rules,
// which echo the last message back and leave out what common gateways leave out (the choices' index, the
// token counts). A diagnosis through the page and a streamed chat about its report both complete.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { PROXY_KEY, buildDir, launchBrowser, logInThroughPage, skipReason, startDeployment, startTokenService } from './harness.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const VIEWPORT = { width: 1440, height: 900 };
// What the analyzer makes of an answer that holds no report: the echo of its request is one.
const FALLBACK_SUMMARY = '报告格式解析异常，请重新执行诊断';

// A loopback port nobody holds at this moment, for a server that cannot be told to pick its own.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The service started from its package, in an empty folder so that no rules file of ours is read, on a
// loopback port; resolves once it says it is listening.
async function startMockLlm() {
  const main = join(dirname(require.resolve('@dwmkerr/mock-llm/package.json')), 'dist', 'main.js');
  const scratch = mkdtempSync(join(tmpdir(), 'pathlyra-mock-llm-'));
  const port = await freePort();
  const child = spawn(process.execPath, [main], {
    cwd: scratch, env: { ...process.env, HOST: '127.0.0.1', PORT: String(port) }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let seen = '';
  await new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`mock-llm exited with ${code}: ${seen}`)));
    const read = (chunk) => {
      seen += chunk;
      if (/server running on 127\.0\.0\.1:\d+/.test(seen)) resolve();
    };
    child.stdout.on('data', read);
    child.stderr.on('data', read);
  });
  return {
    host: `127.0.0.1:${port}`,
    close: async () => {
      if (child.exitCode === null) {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await gone;
      }
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

describe('AI page against mock-llm', { skip: skipReason }, () => {
  let tokens;
  let llm;
  let deployment;
  let browser;
  const shots = buildDir && join(buildDir, 'screenshots');

  before(async () => {
    tokens = await startTokenService(PROXY_KEY);
    llm = await startMockLlm();
    deployment = await startDeployment(tokens, { settings: { aiGatewayHost: llm.host } });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await deployment?.close();
    await llm?.close();
    await tokens?.close();
  });

  it('completes a diagnosis and a streamed chat about it', async () => {
    const { page, errors } = await logInThroughPage(browser, deployment.bridge, VIEWPORT);
    await page.goto(`${deployment.bridge.base}ai?token=${deployment.bridge.token}`);
    await page.click('.ai-start-button');
    await page.locator('.ai-report, .ai-failure').first().waitFor();
    assert.equal(await page.locator('.ai-failure').count(), 0,
      `the diagnosis failed: ${await page.locator('.ai-failure').textContent().catch(() => '')}`);
    assert.equal(await page.locator('.ai-report-summary').textContent(), FALLBACK_SUMMARY);
    assert.deepEqual(await page.locator('.ai-step').evaluateAll((list) => list.map((s) => s.className)),
      ['ai-step done', 'ai-step done', 'ai-step done']);

    await page.click('.ai-chat-entry button');
    const question = '晚高峰时延偏高是什么原因 mock-llm 应原样回答这句话并分成多段推送给界面';
    await page.fill('.chat-panel textarea', question);
    await page.press('.chat-panel textarea', 'Enter');
    await page.locator('.chat-panel textarea:not([disabled])').waitFor();
    const bubbles = await page.locator('.chat-bubble').evaluateAll((list) => list.map((b) => [b.dataset.role, b.textContent]));
    assert.deepEqual(bubbles, [['user', question], ['assistant', question]]);
    await page.locator('.chat-panel').screenshot({ path: join(shots, 'ai-chat-mock-llm.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
