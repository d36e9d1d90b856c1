// The outside services of the PC and line queries as the browser tests play them, all on loopback: the
// optical-quality service over HTTPS (port 8899, as the core asks it) with a certificate of a test CA that
// the settings name as the trust anchor, a plain-text public-address echo, a name server (port 53, where
// the process may bind it) whose TXT answer echoes a resolver address, a site for the health check and
// the IP region service (nothing of these pages asks it; it points here so that nothing leaves the machine).
import { execFileSync } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const OPTICAL_PATH = '/business/qualityResult/getDovuQualityResultByAccNbr';
export const OPTICAL_AUTHORIZATION = 'optical-secret-of-the-test';

// A CA and a server certificate for one IP address, made with the openssl tool.
function makeCertificates(dir, ip) {
  const openssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl('req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Pathlyra e2e CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', `/CN=${ip}`);
  writeFileSync(join(dir, 'server.ext'),
    `subjectAltName=IP:${ip}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n`);
  openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext');
  return { ca: join(dir, 'ca.pem'), key: readFileSync(join(dir, 'server.key')), cert: readFileSync(join(dir, 'server.pem')) };
}

export const DNS_ECHO_NAME = 'whoami.resolver.test';
export const DNS_ECHO_ANSWER = '192.0.2.53';

// Answers every question with one TXT record holding `text`: the question is copied back, the answer
// points at its name.
function dnsAnswer(query, text) {
  let end = 12;
  while (end < query.length && query[end] !== 0) end += query[end] + 1;
  end += 5; // the closing zero, type and class
  if (end > query.length) return undefined;
  const header = Buffer.from([query[0], query[1], 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0]);
  const value = Buffer.from(text);
  const record = Buffer.concat([Buffer.from([0xc0, 0x0c, 0, 16, 0, 1, 0, 0, 0, 0, 0, value.length + 1, value.length]), value]);
  return Buffer.concat([header, query.subarray(12, end), record]);
}

// A name server on port 53 of `host`, or undefined where this process may not bind that port.
async function startNameServer(host, text) {
  const socket = createSocket('udp4');
  socket.on('message', (query, peer) => {
    const reply = dnsAnswer(query, text);
    if (reply) socket.send(reply, peer.port, peer.address);
  });
  try {
    await new Promise((resolve, reject) => {
      socket.once('error', reject);
      socket.bind(53, host, resolve);
    });
    return socket;
  } catch {
    socket.close();
    return undefined;
  }
}

function listen(server, host, port = 0) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server.address().port));
  });
}

function readBody(request) {
  return new Promise((resolve) => {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => resolve(body));
  });
}

// `services.publicIp` is what the echo answers, `services.optical` the optical service's reply
// ({status, body, contentType}); every request is recorded.
export async function startHostServices() {
  const dir = mkdtempSync(join(tmpdir(), 'pathlyra-e2e-services-'));
  const services = {
    publicIp: '203.0.113.7',
    optical: { status: 200, body: { code: 200, msg: 'ok', data: {} } },
    opticalRequests: [],
    echoRequests: 0,
    siteRequests: 0,
  };
  // A loopback address of its own, so the fixed port 8899 does not meet another test's server.
  let opticalHost;
  let opticalServer;
  for (let attempt = 0; !opticalServer; attempt++) {
    opticalHost = `127.${10 + Math.floor(Math.random() * 200)}.${Math.floor(Math.random() * 250)}.${1 + Math.floor(Math.random() * 250)}`;
    const { key, cert, ca } = makeCertificates(dir, opticalHost);
    services.anchor = ca;
    const server = createTlsServer({ key, cert }, async (request, response) => {
      const body = await readBody(request);
      services.opticalRequests.push({ path: request.url, body, authorization: request.headers.authorization ?? null });
      const reply = services.optical;
      response.writeHead(reply.status ?? 200, { 'Content-Type': reply.contentType ?? 'application/json' });
      response.end(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body));
    });
    try {
      await listen(server, opticalHost, 8899);
      opticalServer = server;
    } catch (error) {
      if (attempt > 5) throw error;
    }
  }

  const plain = createServer(async (request, response) => {
    await readBody(request);
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname === '/ip') {
      services.echoRequests += 1;
      response.writeHead(200, { 'Content-Type': 'text/plain' });
      response.end(services.publicIp);
    } else {
      services.siteRequests += 1;
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<html>site</html>');
    }
  });
  const plainPort = await listen(plain, '127.0.0.1');
  const nameServer = await startNameServer(opticalHost, DNS_ECHO_ANSWER);

  Object.assign(services, {
    site: `127.0.0.1:${plainPort}`,
    settings: {
      opticalServer: opticalHost,
      opticalAuthorization: OPTICAL_AUTHORIZATION,
      opticalTrustAnchor: services.anchor,
      publicIpServices: [`http://127.0.0.1:${plainPort}/ip`],
      ipRegionServer: `127.0.0.1:${plainPort}`,
      healthCheckSite: `127.0.0.1:${plainPort}`,
      ...(nameServer ? { dnsEchoName: DNS_ECHO_NAME, dnsEchoServer: opticalHost } : {}),
    },
    dnsEcho: Boolean(nameServer),
    close: async () => {
      await Promise.all([opticalServer, plain].map((server) => new Promise((resolve) => server.close(resolve))));
      nameServer?.close();
      rmSync(dir, { recursive: true, force: true });
    },
  });
  return services;
}
