// What the browser tests share: finding and starting the test bridge, and Debian's Chromium.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
export const { chromium } = require('playwright-core');

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export function findProgram(dir, name, depth = 0) {
  if (depth > 4 || !existsSync(dir)) return undefined;
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (entry === name && statSync(path).isFile()) return path;
    if (statSync(path).isDirectory() && entry !== 'CMakeFiles') {
      const found = findProgram(path, name, depth + 1);
      if (found) return found;
    }
  }
  return undefined;
}

export const buildDir = process.env.PATHLYRA_BUILD;
export const bridgeBinary = buildDir && findProgram(buildDir, 'pathlyra-testbridge');

// Why the browser tests cannot run here, or false.
export const skipReason = !bridgeBinary
  ? `pathlyra-testbridge not found (PATHLYRA_BUILD=${buildDir ?? 'unset'})`
  : !existsSync(CHROMIUM)
    ? `${CHROMIUM} is not installed`
    : false;

// Starts the bridge and resolves with its address once it has printed its listening line.
export function startBridge(args, env = {}) {
  const child = spawn(bridgeBinary, args, { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`no listening line within 30 s: ${seen}`)), 30_000);
    child.on('exit', (code) => reject(new Error(`pathlyra-testbridge exited with ${code}: ${seen}`)));
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /pathlyra-testbridge listening (http:\/\/127\.0\.0\.1:\d+\/)\?token=(\S+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve({ child, base: match[1], token: match[2] });
      }
    });
  });
}

// Ends the bridge and waits until it is gone.
export async function stopBridge(bridge) {
  if (!bridge || bridge.child.exitCode !== null) return;
  const gone = new Promise((resolve) => bridge.child.once('exit', resolve));
  bridge.child.kill('SIGTERM');
  await gone;
}

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
}
