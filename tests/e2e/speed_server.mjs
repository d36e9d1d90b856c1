// The speed-test server as the browser tests play it, on loopback: GET /lantest.bin streams bytes and
// POST / reads what it is sent, each connection paced to about 20 Mbps so that the six workers of each
// direction draw a steady curve without loading the machine. `failDownload` answers the download 500.
import { createServer } from 'node:http';

const BLOCK = Buffer.alloc(64 * 1024, 0x64);
const PACE_MS = 25;

export async function startSpeedServer() {
  const state = { failDownload: false, downloads: 0, uploads: 0, uploadedBytes: 0 };
  const timers = new Set();
  const later = (fn) => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      fn();
    }, PACE_MS);
    timers.add(timer);
  };
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (request.method === 'GET' && url.pathname === '/lantest.bin') {
      state.downloads += 1;
      if (state.failDownload) {
        response.writeHead(500).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(1 << 30) });
      let sent = 0;
      const push = () => {
        if (response.destroyed || sent >= 1 << 30) return;
        sent += BLOCK.length;
        response.write(BLOCK);
        later(push);
      };
      push();
      return;
    }
    if (request.method === 'POST' && url.pathname === '/') {
      state.uploads += 1;
      request.on('data', (chunk) => {
        state.uploadedBytes += chunk.length;
        request.pause();
        later(() => request.resume());
      });
      request.on('end', () => response.writeHead(200, { 'Content-Type': 'text/plain' }).end('ok'));
      return;
    }
    response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    state,
    downloadUrl: `${base}/lantest.bin`,
    uploadUrl: `${base}/`,
    close: () => {
      for (const timer of timers) clearTimeout(timer);
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
