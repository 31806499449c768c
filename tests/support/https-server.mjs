// The local HTTPS server of the software update tests: https://localhost:<port>, with the
// certificate of the test root that tests/signing makes. Routes:
//   /products/<name>, /served/<path>  files that a test wrote below <state>/served
//   /files/<name>                     the signed test installers and certificates
//   /status/<code>                    that status, with a short body
//   /redirect/<n>/<path>              n redirects, then to /<path>
//   /to-http/<path>                   a redirect to http://localhost:<port>/<path>
//   /bytes/<n>                        n bytes of a fixed pattern
// As a program: `start --files F --state S` starts it in the background (and trusts the test
// root in the Wine prefix named by WINEPREFIX), `stop --state S` ends it. It also ends by
// itself after two hours.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const servedLimitMs = 2 * 60 * 60 * 1000;

function sendFile(res, file) {
  if (!fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
    return;
  }
  const type = file.endsWith('.json') ? 'application/json; charset=utf-8' : 'application/octet-stream';
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': fs.statSync(file).size });
  fs.createReadStream(file).pipe(res);
}

function inside(root, relative) {
  const full = path.resolve(root, relative);
  return full.startsWith(path.resolve(root) + path.sep) ? full : null;
}

export function startHttpsServer({ files, served, port = 0 }) {
  const server = https.createServer(
    { cert: fs.readFileSync(path.join(files, 'server.crt')), key: fs.readFileSync(path.join(files, 'server.key')) },
    (req, res) => {
      const url = new URL(req.url, 'https://localhost');
      const parts = url.pathname.split('/').filter(Boolean).map(decodeURIComponent);
      const [head, ...rest] = parts;
      const here = server.address().port;
      if (head === 'status') {
        res.writeHead(Number(rest[0]), { 'Content-Type': 'text/plain' });
        res.end(`status ${rest[0]}`);
      } else if (head === 'redirect') {
        const n = Number(rest[0]);
        const target = n > 0 ? `/redirect/${n - 1}/${rest.slice(1).join('/')}` : `/${rest.slice(1).join('/')}`;
        res.writeHead(302, { Location: target });
        res.end();
      } else if (head === 'to-http') {
        res.writeHead(302, { Location: `http://localhost:${here}/${rest.join('/')}` });
        res.end();
      } else if (head === 'bytes') {
        const n = Number(rest[0]);
        const body = Buffer.alloc(n);
        for (let i = 0; i < n; i++) body[i] = i % 251;
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': n });
        res.end(body);
      } else if (head === 'files') {
        const file = inside(files, rest.join('/'));
        if (file) sendFile(res, file);
        else { res.writeHead(404); res.end(); }
      } else if (head === 'products' || head === 'served') {
        const file = inside(served, (head === 'products' ? ['products', ...rest] : rest).join('/'));
        if (file) sendFile(res, file);
        else { res.writeHead(404); res.end(); }
      } else {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found');
      }
    });
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      const actual = server.address().port;
      resolve({ port: actual, url: `https://localhost:${actual}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

// The test root in the prefix's Root store of the current user, as Wine keeps it in the
// registry; WinHTTP's and WinVerifyTrust's chains trust that store and the machine's alike. Not
// the machine's: Wine 10 keeps HKLM's Root certificates as its copy of the host's roots, and a
// program that opens that store and finds there a certificate the host lacks rewrites the key
// from the host's roots alone, so a test root there was gone from the second run on.
export function trustTestRoot(files) {
  if (!process.env.WINEPREFIX) return;
  const der = fs.readFileSync(path.join(files, 'root.der'));
  const thumb = fs.readFileSync(path.join(files, 'root.thumb'), 'utf8').trim().toUpperCase();
  const header = Buffer.alloc(12);
  header.writeUInt32LE(32, 0);  // CERT_CERT_PROP_ID
  header.writeUInt32LE(1, 4);
  header.writeUInt32LE(der.length, 8);
  const blob = Buffer.concat([header, der]).toString('hex');
  execFileSync('wine', ['reg', 'add', `HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\${thumb}`,
    '/v', 'Blob', '/t', 'REG_BINARY', '/d', blob, '/f'], { stdio: 'ignore' });
}

function option(name) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : undefined;
}

async function main() {
  const command = process.argv[2];
  const state = option('state');
  if (command === 'start') {
    const files = option('files');
    fs.rmSync(state, { recursive: true, force: true });
    fs.mkdirSync(path.join(state, 'served', 'products'), { recursive: true });
    trustTestRoot(files);
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), 'serve', '--files', files, '--state', state],
      { detached: true, stdio: 'ignore' });
    child.unref();
    const portFile = path.join(state, 'port');
    for (let i = 0; i < 200 && !fs.existsSync(portFile); i++) await new Promise((r) => setTimeout(r, 50));
    if (!fs.existsSync(portFile)) throw new Error('the HTTPS test server did not start');
    console.log(`HTTPS test server on port ${fs.readFileSync(portFile, 'utf8')}`);
  } else if (command === 'serve') {
    const server = await startHttpsServer({ files: option('files'), served: path.join(state, 'served') });
    fs.writeFileSync(path.join(state, 'pid'), String(process.pid));
    fs.writeFileSync(path.join(state, 'port.tmp'), String(server.port));
    fs.renameSync(path.join(state, 'port.tmp'), path.join(state, 'port'));
    setTimeout(() => process.exit(0), servedLimitMs).unref();
    setInterval(() => {}, 60000);
  } else if (command === 'stop') {
    const pidFile = path.join(state, 'pid');
    if (fs.existsSync(pidFile)) {
      try { process.kill(Number(fs.readFileSync(pidFile, 'utf8'))); } catch { /* already gone */ }
      fs.rmSync(pidFile);
    }
  } else {
    throw new Error('usage: https-server.mjs start|serve|stop --state <folder> [--files <folder>]');
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((e) => { console.error(e.message); process.exit(1); });
}
