// Drives the real vorlent.exe under Wine from end-to-end tests, and the page in Debian's
// headless Chromium through playwright-core.
//
//   const core = await startCore();            // vorlent.exe on a port of its own
//   const { page, close } = await openPage(core);
//   ...
//   await close(); await core.stop();
//
// The core's browser is a small script that records the page address (with its launch
// secret) in a file, so that tests know the address the core would have opened.

import { execFile, execFileSync, spawn, spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readSync, readdirSync, readlinkSync, realpathSync, rmSync, statSync, writeFileSync, writeSync } from 'node:fs';
import net from 'node:net';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, afterEach } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../..');
export const buildDir = process.env.VORLENT_BUILD_DIR ?? path.join(sourceDir, 'build');
const wineRun = path.join(buildDir, 'wine-run');
const vorlentExe = path.join(buildDir, 'bin', 'vorlent.exe');
const captureScript = path.join(here, 'capture-page-url.sh');
const chromiumPath = process.env.VORLENT_CHROMIUM ?? '/usr/bin/chromium';

// The programs read development settings and test hooks from their environment (VORLENT_*: the
// local update server, the window's browser, the port, the stand-ins' folder...). Those of the
// shell that started the tests (a developer's VORLENT_UPDATE_BASE_URL for a run of their own)
// must not reach what the tests start: each test sets what it depends on. They go here, before
// any suite starts anything, so that every program a suite starts has none of them (its cores,
// scripts/run, Wine's tools); the suites' own inputs stay.
const suiteInputs = new Set(['VORLENT_BUILD_DIR', 'VORLENT_CHROMIUM', 'VORLENT_TEST_SIGNING_FILES', 'VORLENT_UPDATE_PUBLISHER']);
for (const name of Object.keys(process.env)) {
  if (name.startsWith('VORLENT_') && !suiteInputs.has(name)) delete process.env[name];
}

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * A Linux path in this repository as Wine names it: the prefixes made by
 * tests/harness/prepare-prefix have the repository's folder as drive Z:, and no drive beyond it.
 */
export function winePath(linuxPath) {
  const relative = path.relative(sourceDir, path.resolve(linuxPath));
  if (relative.startsWith('..') || path.isAbsolute(relative)) {
    throw new Error(`${linuxPath} is outside ${sourceDir}, which is all the prefix's drive Z: shows`);
  }
  return 'Z:\\' + relative.replaceAll('/', '\\');
}

/**
 * A fresh folder for files the program is handed by path (scripts, stand-in scripts, files for
 * its dialogs): in the build tree, which the prefix reaches through drive Z:.
 */
export function scratchFolder(prefix = 'vorlent-e2e-') {
  const root = path.join(buildDir, 'tmp');
  mkdirSync(root, { recursive: true });
  return mkdtempSync(path.join(root, prefix));
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(what, check, timeoutMs = 90_000, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

function readLines(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean);
}

/** A plain GET against the core; resolves with { status, headers, body }. */
export function httpGet(port, target, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, headers }, (res) => {
      let body = '';
      res.setEncoding('latin1');
      res.on('data', (c) => (body += c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

/**
 * Asks for a WebSocket upgrade with the given headers; resolves with the HTTP status the core
 * answered (101 when it accepted the channel).
 */
export function tryUpgrade(port, target, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1',
      port,
      path: target,
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
        ...headers,
      },
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.end();
  });
}

// Every core of this test file: an end of one that no test asked for (an abort, a crash whose
// status Wine left 0, a quiet exit) fails the case it came in, the core's stop, or the file's end.
const cores = new Set();

/** The running vorlent.exe of one test, with its page address once the core opened one. */
class Core {
  #exited;
  #endAsked = false;
  #endReported = false;

  constructor(port, urlFile, child, workDir) {
    this.port = port;
    this.urlFile = urlFile;
    this.child = child;
    this.workDir = workDir;
    this.exitCode = undefined;
    this.#exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => {
        this.exitCode = code ?? signal;
        resolve(this.exitCode);
      });
    });
    cores.add(this);
  }

  /**
   * The test's wait for an end it brought about (it closed the window, it had an installer end
   * the program): resolves with the core's exit status, which the test checks.
   */
  awaitEnd() {
    this.#endAsked = true;
    return this.#exited;
  }

  /**
   * How the core ended, once, when it ended without a test asking it to (neither stop() nor
   * awaitEnd()); otherwise null.
   */
  unaskedEnd() {
    if (this.running() || this.#endAsked || this.#endReported) return null;
    this.#endReported = true;
    return `${this.#named()} ended with ${typeof this.exitCode === 'string' ? `signal ${this.exitCode}` : `exit status ${this.exitCode}`} while no test had asked it to end`;
  }

  /** The core as the harness's failures name it. */
  #named() {
    return `vorlent.exe (pid ${this.child.pid}, port ${this.port})`;
  }

  get origin() {
    return `http://127.0.0.1:${this.port}`;
  }

  /** Every page address the core has opened a window for, oldest first. */
  openedAddresses() {
    return readLines(this.urlFile);
  }

  /** Waits until the core has opened `count` windows; the newest address. */
  async waitForWindow(count = 1) {
    return waitFor(`window ${count} of the core`, () => {
      const lines = this.openedAddresses();
      return lines.length >= count ? lines[count - 1] : null;
    });
  }

  /** The one-time code of the page address of window `count`. */
  async launchCode(count = 1) {
    const url = await this.waitForWindow(count);
    return new URL(url).hash.replace(/^#/, '').split('&').find((p) => p.startsWith('code='))?.slice(5);
  }

  /** The session secret, as the page opened by openPage received it over its first channel. */
  async secret() {
    return waitFor('the page to receive the session secret', () => this.sessionSecret ?? null);
  }

  /** Every command line the core started the browser with, one array of arguments per start. */
  browserCommandLines() {
    return readLines(`${this.urlFile}.argv`).map((line) => JSON.parse(line));
  }

  running() {
    return this.exitCode === undefined;
  }

  /** Starts vorlent.exe a second time with these arguments; resolves with its exit code. */
  async secondStart(args = []) {
    return (await this.secondStartTold(args)).code;
  }

  /**
   * As secondStart; resolves with its exit code and what it printed (trimmed) on its standard
   * output, where it tells the person who started it what came of the start.
   */
  async secondStartTold(args = []) {
    const child = spawnVorlent(args, this.port, this.urlFile, 'pipe');
    let said = '';
    child.stdout.setEncoding('utf8').on('data', (text) => (said += text));
    const code = await new Promise((resolve) => child.once('close', (code) => resolve(code)));
    return { code, said: said.trim() };
  }

  /** Ends the core; fails when it had ended before without a test asking it to. */
  async stop() {
    const ended = this.unaskedEnd();
    const killed = this.running();
    if (killed) this.child.kill('SIGKILL');
    this.#endAsked = true;
    await endWithin(`vorlent.exe (pid ${this.child.pid}) to end`, this.#exited);
    if (killed) await endConnectionsWineKept(this.port);
    rmSync(this.workDir, { recursive: true, force: true });
    cores.delete(this);
    // A core that ended by itself just as the kill was sent ended with its own status.
    const late = killed && this.exitCode !== 'SIGKILL' ? `${this.#named()} ended with exit status ${this.exitCode} by itself as it was stopped` : null;
    if (ended ?? late) throw harnessFailure(`harness: ${ended ?? late}`);
  }
}

// Node 22 (the project's own Node where Debian's is older) lets a test file pass whose
// describe-level `after` hook failed, though it reports the suite as not ok: each failure of the
// harness's own checks is kept, and the file's last hook, which fails the file on every Node,
// raises them once more.
const harnessFailures = [];
function harnessFailure(text) {
  harnessFailures.push(text);
  return new Error(text);
}

/** Fails with every end of a product program of this file that no test asked for, as yet unreported. */
function failOnUnaskedEnds() {
  const ends = [...cores].map((core) => core.unaskedEnd()).filter(Boolean);
  ends.push(...serviceEndsUnasked());
  if (ends.length > 0) {
    const text = ends.map((end) => `harness: ${end}`).join('\n');
    process.stderr.write(`${text}\n`);
    throw harnessFailure(text);
  }
}
// Checked after each case, where the case it came in fails, and once more after the file's last
// hook: an end between the last case and the `after` hooks fails the file.
afterEach(failOnUnaskedEnds);
after(() => {
  try {
    try {
      failOnUnaskedEnds();
    } catch {
      // Kept with the others, raised below.
    }
    if (harnessFailures.length > 0) throw new Error(`harness: this file failed its checks:\n${harnessFailures.join('\n')}`);
  } finally {
    stopServiceWatch();
  }
});

const testPrefix = path.join(buildDir, 'wine-prefix');

// ss reads every process's descriptors, and one process that cannot be read (a busy machine)
// would hold it, and with it the whole test file, which waits for it without running a timer.
const ssTimeoutMs = 60_000;

/**
 * Waits for a step of a test's clean-up (a browser closing, a process ending), which a failed
 * case must not turn into a wait for ever: a step still running after `ms` is named on the
 * test's standard error and `end` (which kills what it waits for) is called, and a step that
 * has not ended `ms` after that fails with its name. Resolves with what the step resolved with.
 */
export async function endWithin(what, step, { ms = 120_000, end } = {}) {
  const late = Symbol('late');
  let timer;
  const within = () => Promise.race([step, new Promise((resolve) => (timer = setTimeout(resolve, ms, late)))]);
  try {
    const ended = await within();
    if (ended !== late) return ended;
    process.stderr.write(`harness: ${what} took longer than ${ms / 1000} s${end ? '; what it waits for is killed' : ''}\n`);
    if (end) {
      end();
      const killed = await within();
      if (killed !== late) return killed;
    }
    throw new Error(`harness: ${what} did not end${end ? ', even once killed' : ''}`);
  } finally {
    clearTimeout(timer);
  }
}

/** Kills the browser started with this profile folder (this test's own, as no other uses it). */
function killBrowserOf(profile) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').includes(`--user-data-dir=${profile}`)) process.kill(Number(entry), 'SIGKILL');
    } catch {
      // It ended while it was read.
    }
  }
}

/**
 * The TCP connections whose local end is `port` and which the Wine server of the tests' prefix
 * holds (a Windows program's sockets are the server's), as { local, peer } addresses; none
 * where ss (iproute2) is missing.
 */
function connectionsWineHolds(port) {
  let listed;
  try {
    listed = execFileSync('ss', ['-Htnp', 'state', 'established', `( sport = :${port} )`], { encoding: 'utf8', timeout: ssTimeoutMs });
  } catch {
    return [];
  }
  return listed.split('\n').flatMap((line) => {
    const [, local, peer, pid] = /(\S+:\d+)\s+(\S+:\d+)\s+users:\(\("wineserver[^"]*",pid=(\d+)/.exec(line) ?? [];
    if (!pid) return [];
    try {
      const prefix = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').find((entry) => entry.startsWith('WINEPREFIX='));
      if (!prefix || realpathSync(prefix.slice('WINEPREFIX='.length)) !== realpathSync(testPrefix)) return [];
    } catch {
      return [];
    }
    return [{ local, peer }];
  });
}

/**
 * Wine 8 at times keeps a socket of a program killed from outside open for as long as its server
 * runs: when data comes in on it while the server is ending the program's threads one by one,
 * the read that waits on it belongs to a thread that has ended, is never finished, and holds the
 * socket (the server lists it as it exits: an Async of an ended thread with the socket's Fd). The
 * peer, a page of the killed core, then never sees its channel close. Once the server has had
 * ample time to let go of a killed core, whatever it still holds on the core's port is ended
 * here (`ss -K`, which takes the right to administer the network), and named on the test's
 * standard error.
 */
async function endConnectionsWineKept(port) {
  let kept = [];
  for (const deadline = Date.now() + 10_000; Date.now() < deadline; ) {
    kept = connectionsWineHolds(port);
    if (kept.length === 0) return;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  for (const { peer } of kept) {
    const peerPort = peer.slice(peer.lastIndexOf(':') + 1);
    try {
      execFileSync('ss', ['-K', '-tn', 'state', 'established', `( sport = :${port} and dport = :${peerPort} )`], { stdio: 'ignore', timeout: ssTimeoutMs });
    } catch {
      // Without the right to, the connection stays: the test then sees what Wine did.
    }
  }
  const left = connectionsWineHolds(port);
  const named = kept.map((c) => `${c.local} to ${c.peer}`).join(', ');
  process.stderr.write(left.length === 0
    ? `harness: Wine kept connections of the killed core open (${named}); they are ended\n`
    : `harness: Wine kept connections of the killed core open (${named}); ss could not end ${left.length} of them\n`);
}

const standinTools = readFileSync(path.join(sourceDir, 'tests', 'harness', 'standin-tools.txt'), 'utf8')
  .split('\n')
  .filter((line) => line && !line.startsWith('#'))
  .map((line) => path.basename(line.trim()).toLowerCase());

/** The stand-in tools by the names their scripts give them (`powershell`, `schtasks`...). */
export const standinToolNames = standinTools.map((tool) => tool.replace(/\.exe$/, ''));

// Wine's loaders: a program that is still starting shows the loader's command line, with the
// Windows program as its first argument; a started one shows its Windows command line alone.
const wineLoaders = ['wine', 'wine64', 'wine-preloader', 'wine64-preloader'];

function windowsProgram(commandLine) {
  const [first = '', second] = commandLine.split('\0');
  return second !== undefined && wineLoaders.includes(path.basename(first)) ? second : first;
}

// The pipes a process holds open, by identity (device and inode), with how it holds them.
function pipesOf(pid) {
  const pipes = new Map();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const stat = statSync(`/proc/${pid}/fd/${fd}`);
      if (!stat.isFIFO()) continue;
      const flags = Number.parseInt(/^flags:\s*(\d+)/m.exec(readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8'))[1], 8);
      const key = `${stat.dev}:${stat.ino}`;
      const held = pipes.get(key) ?? { reads: false, writes: false };
      if ((flags & 3) === 0 || (flags & 3) === 2) held.reads = true;
      if ((flags & 3) !== 0) held.writes = true;
      pipes.set(key, held);
    } catch {
      // The descriptor was closed while it was read.
    }
  }
  return pipes;
}

/**
 * Whether the Wine server has let go of a Wine process: it writes to a pipe that no process
 * reads and that no other process holds, which is its request pipe once the server has closed
 * its end. Wine 8 does that when it ends a process whose first thread has not yet met the server
 * (a kill-on-close job closing as the process starts): the Windows program has ended, but its
 * Linux process waits for ever for the answer to its first request, holding the output it was
 * handed down. A program the server still serves always has the server at the other end.
 */
function abandonedByWine(pid) {
  const ownWriteOnly = [...pipesOf(pid)].filter(([, held]) => held.writes && !held.reads).map(([key]) => key);
  if (ownWriteOnly.length === 0) return false;
  const heldElsewhere = new Set();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === pid) continue;
    try {
      for (const key of pipesOf(entry).keys()) heldElsewhere.add(key);
    } catch {
      // The process ended while it was read.
    }
  }
  return ownWriteOnly.some((key) => !heldElsewhere.has(key));
}

// A Wine program that is starting hands its pipes to the Wine server over a socket, and while a
// descriptor is in flight no process holds it: for that instant the program looks let go. A
// program that Wine has let go stays so for ever, so one is taken for let go only once it has
// looked so for this long; until then it counts as running.
const letGoForMs = 3_000;
const seenLetGoSince = new Map();

// Ends a process of this test that Wine has let go (see abandonedByWine), naming it on the
// test's standard error; whether it did. `atOnce` ends one that looks let go now (at the test
// file's end, when nothing of it may still start).
function endIfAbandonedByWine({ pid, program }, { atOnce = false } = {}) {
  try {
    if (!abandonedByWine(pid)) {
      seenLetGoSince.delete(pid);
      return false;
    }
    if (!seenLetGoSince.has(pid)) seenLetGoSince.set(pid, Date.now());
    if (!atOnce && Date.now() - seenLetGoSince.get(pid) < letGoForMs) return false;
    process.kill(pid, 'SIGKILL');
  } catch {
    return false;  // it ended while it was read
  }
  seenLetGoSince.delete(pid);
  process.stderr.write(`harness: Wine ended ${program} (pid ${pid}) as it started but left its process waiting for ever; it is killed\n`);
  return true;
}

/**
 * The Wine programs that write to this test's standard error, as { pid, program }: Wine hands
 * its programs' children the program's own standard error, so theirs is this test's (which,
 * under ctest, is this test's alone). A program is recognised while Wine still starts it too.
 */
function wineProgramsOfThisTest() {
  const output = readlinkSync('/proc/self/fd/2');
  const programs = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readlinkSync(`/proc/${entry}/fd/2`) !== output) continue;
      const program = windowsProgram(readFileSync(`/proc/${entry}/cmdline`, 'utf8'));
      if (/^([a-z]:)?\\/i.test(program)) programs.push({ pid: Number(entry), program });
    } catch {
      // The process ended while it was read.
    }
  }
  return programs;
}

/**
 * The stand-in tools that this test's cores started and that are still there, as
 * { pid, program, letGo }. A tool whose Windows program Wine has ended but whose Linux process it
 * left waiting does not run: once it has looked so for a few seconds it is ended, so that it
 * cannot hold the test's output (and the test runner with it) open for ever, and comes in this
 * answer once more with `letGo` true. That is a guess from its pipes: a caller that checks that
 * no tool outlived something names those, so that a wrong guess shows.
 */
export function toolsOfThisTest() {
  return wineProgramsOfThisTest()
    .filter((found) => standinTools.some((tool) => found.program.toLowerCase().endsWith(`\\${tool}`)))
    .map((found) => ({ ...found, letGo: endIfAbandonedByWine(found) }));
}

// Wine's background programs write their error stream to this file (tests/harness/with-wine),
// and so does every service of the prefix: VorlentService and the tools it starts. What they wrote
// while a test file ran goes into its output as it ends, where ctest sees a crash among them as
// it sees one of the file's own programs. (Beside the end-to-end suites, the unit suites' own
// copies of the service run too: a crash of one of those shows here as well.)
const backgroundLog = path.join(buildDir, 'wine-background.log');
const backgroundLogStart = existsSync(backgroundLog) ? statSync(backgroundLog).size : 0;

/** What the prefix's background programs and services wrote since this test file started. */
export function backgroundOutput() {
  if (!existsSync(backgroundLog)) return '';
  const fd = openSync(backgroundLog, 'r');
  try {
    const length = Math.max(0, statSync(backgroundLog).size - backgroundLogStart);
    const bytes = Buffer.alloc(length);
    return bytes.subarray(0, readSync(fd, bytes, 0, length, backgroundLogStart)).toString('utf8');
  } finally {
    closeSync(fd);
  }
}

// Any test that kills a core may catch a program of it as it starts: whatever Wine left that
// way goes with the test file, which would otherwise never be seen to end.
process.on('exit', () => {
  stopServiceWatch();
  for (const found of wineProgramsOfThisTest()) endIfAbandonedByWine(found, { atOnce: true });
  const lines = backgroundOutput().split('\n').filter(Boolean);
  if (lines.length > 0) writeSync(2, lines.map((line) => `harness: the prefix's services wrote: ${line}\n`).join(''));
});

// An administrator's start of the program ("Run as administrator"): a manifest beside it asks for
// the highest level its user has, which Wine (from 10 on, as Windows) grants at the start and Wine
// 8 gives every program anyway. The program has no manifest of its own, so the one beside it
// counts; it is there only while that start is made.
const elevatedManifest = `${vorlentExe}.manifest`;
const highestAvailableManifest = path.join(sourceDir, 'cmake', 'highest-available.manifest');

function spawnVorlent(args, port, urlFile, output = 'ignore', env = {}) {
  return spawn(wineRun, [vorlentExe, ...args], {
    env: {
      ...process.env,
      ...env,
      VORLENT_PORT: String(port),
      VORLENT_BROWSER: winePath(captureScript),
      VORLENT_E2E_URL_FILE: urlFile,
    },
    stdio: ['ignore', output, 'inherit'],
  });
}

const startLevelExe = path.join(buildDir, 'tests', 'e2e', 'start_level.exe');
let startsElevated;

/**
 * Whether this Wine starts a program elevated even as the user starts it (Wine 8 starts every
 * program so; Wine 10 starts one without a manifest that asks for more unelevated). A probe
 * started exactly as startCore starts vorlent.exe without `elevated` tells its own token's
 * level: the cases of the user's start skip on this fact of the machine, never on what the
 * program under test made of its start. Asked once per suite.
 */
export function wineStartsEveryProgramElevated() {
  if (startsElevated === undefined) {
    if (!existsSync(startLevelExe)) throw new Error(`${startLevelExe} is missing: build the project first`);
    const answer = execFileSync(wineRun, [startLevelExe], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }).trim();
    if (answer !== 'elevated' && answer !== 'not elevated') throw new Error(`start_level.exe answered ${JSON.stringify(answer)}`);
    startsElevated = answer === 'elevated';
  }
  return startsElevated;
}

/**
 * Starts vorlent.exe on a free port of its own (or on `port`) and waits until it serves the page. With
 * `--tray` among the arguments the core opens no window; otherwise this also waits for the
 * window's address. `elevated`: started as an administrator's "Run as administrator" would;
 * otherwise as the user starts it (unelevated, where Wine starts programs so). `env`: variables
 * for this core alone (a test setting, say).
 */
export async function startCore({ args = [], port: wanted, elevated = false, env = {} } = {}) {
  if (!existsSync(vorlentExe)) throw new Error(`${vorlentExe} is missing: build the project first`);
  removeLeftoverService();
  const port = wanted ?? (await freePort());
  const workDir = mkdtempSync(path.join(os.tmpdir(), 'vorlent-e2e-'));
  const urlFile = path.join(workDir, 'page-url.txt');
  if (elevated) writeFileSync(elevatedManifest, readFileSync(highestAvailableManifest));
  const core = new Core(port, urlFile, spawnVorlent(args, port, urlFile, 'ignore', env), workDir);
  try {
    await waitFor('the core to serve its page', async () => {
      if (!core.running()) {
        throw new Error(`vorlent.exe ended (${core.exitCode}) before serving: is another copy running in this prefix?`);
      }
      try {
        const res = await httpGet(port, '/', { Host: `127.0.0.1:${port}` });
        return res.status === 200;
      } catch {
        return false;
      }
    });
  } finally {
    // Serving, the program has long started with its level.
    if (elevated) rmSync(elevatedManifest, { force: true });
  }
  if (!args.includes('--tray')) await core.waitForWindow();
  return core;
}

/**
 * Opens the core's page (its own address, with a one-time code) in a fresh headless Chromium.
 * The load must be clean: an error in the page's console (a script the page's policy blocks, a
 * failed request, an uncaught exception) from the start until the page has its session, and
 * until `ready(page)` resolves when given, fails the opening with those errors. With `session`
 * false (an address whose code is spent) nothing waits for the page to get its session. With
 * `clock`, the page's timers run on Playwright's clock (page.clock), which flows as time does
 * until the test moves it on.
 */
export async function openPage(core, address, { ready, session = true, clock = false } = {}) {
  const url = address ?? (await core.waitForWindow());
  const profile = mkdtempSync(path.join(os.tmpdir(), 'vorlent-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  const close = async () => {
    try {
      await endWithin("the page's browser to close", context.close(), { end: () => killBrowserOf(profile) });
    } finally {
      rmSync(profile, { recursive: true, force: true });
    }
  };
  const page = context.pages()[0] ?? (await context.newPage());
  const loadErrors = [];
  const onConsole = (message) => {
    if (message.type() === 'error') loadErrors.push(`console error: ${message.text()}`);
  };
  const onPageError = (error) => loadErrors.push(`uncaught exception: ${error.message}`);
  page.on('console', onConsole);
  page.on('pageerror', onPageError);
  let response;
  try {
    // The page trades the address's one-time code for the session secret on its first channel,
    // and keeps it in its memory alone: the tests read it off that channel's first frame.
    core.sessionSecret = undefined;
    watchSessionSecret(page, core);
    if (clock) await page.clock.install();
    response = await page.goto(url);
    if (session) {
      await waitFor('the page to trade its code for the session secret', () => {
        if (core.running?.() === false) throw new Error(`the core ended (${core.exitCode}) before the page had its session`);
        return core.sessionSecret ?? null;
      });
    }
    if (ready) await ready(page);
  } catch (error) {
    await close();
    throw error;
  } finally {
    page.off('console', onConsole);
    page.off('pageerror', onPageError);
  }
  if (loadErrors.length > 0) {
    await close();
    throw new Error(`the page logged errors while it loaded:\n${loadErrors.join('\n')}`);
  }
  return { page, response, context, close, profile };
}

/** Keeps the session secret the core hands to the page as `core.sessionSecret`. */
export function watchSessionSecret(page, core) {
  page.on('websocket', (ws) => {
    ws.on('framereceived', ({ payload }) => {
      if (typeof payload !== 'string' || !payload.startsWith('{"secret":')) return;
      const { secret } = JSON.parse(payload);
      if (typeof secret === 'string') core.sessionSecret = secret;
    });
  });
}

/**
 * Reloads the page as a person would. The reloaded page has no secret (it keeps it in memory
 * only) and asks the core, with its reopen ticket, to open the window again; the address the
 * core issued for that new window (with a fresh one-time code) is then opened in the same page,
 * which, as a new code came into its address, reloads itself to take it. Resolves when the page
 * is connected again.
 */
export async function reloadPage(core, page) {
  const windows = core.openedAddresses().length;
  // The reloaded page asks for its window with the ticket it was given on its first channel.
  // (Asked from here: the page's policy lets Playwright's own polling in the page run no code.)
  await waitFor('the page to keep its reopen ticket', () => page.evaluate(() => sessionStorage.getItem('vorlent-reopen-ticket')));
  await page.reload();
  const address = await core.waitForWindow(windows + 1);
  const reloaded = page.waitForEvent('load');
  await page.goto(address);
  await reloaded;
  await page.locator('html[data-connection="connected"]').waitFor({ timeout: 90_000 });
}

/**
 * Opens the core's page at the size a suite lays it out for, once its sidebar shows (the page
 * has its session and its first answers).
 */
export async function openApp(core, viewport = { width: 1200, height: 800 }) {
  return openPage(core, undefined, {
    ready: async (page) => {
      await page.setViewportSize(viewport);
      await page.locator('.sidebar').waitFor();
    },
  });
}

/**
 * Scripts the stand-in tools for the cores started from now on: a fresh folder with
 * `script.json` (and any other files the stand-in reads, by name), handed to them through
 * VORLENT_STANDIN_DIR. `restore()` puts the variable back and removes the folder.
 */
export function scriptStandin(script, { files = {}, prefix = 'vorlent-e2e-standin-' } = {}) {
  const dir = scratchFolder(prefix);
  writeFileSync(path.join(dir, 'script.json'), JSON.stringify(script));
  for (const [name, content] of Object.entries(files)) writeFileSync(path.join(dir, name), content);
  const previous = process.env.VORLENT_STANDIN_DIR;
  process.env.VORLENT_STANDIN_DIR = winePath(dir);
  return {
    dir,
    /** The calls the stand-in recorded, oldest first. */
    calls() {
      const record = path.join(dir, 'record.jsonl');
      if (!existsSync(record)) return [];
      return readFileSync(record, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    restore() {
      if (previous === undefined) delete process.env.VORLENT_STANDIN_DIR;
      else process.env.VORLENT_STANDIN_DIR = previous;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * Opens a channel from the page (the page's origin) with the given query (`code=…`) and resolves
 * with the code it closed with; a refused upgrade closes with 1006.
 */
export async function channelCloseCode(page, query) {
  return page.evaluate(
    (query) =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/ws?${query}`);
        ws.onclose = (ev) => resolve(ev.code);
      }),
    query,
  );
}

/**
 * Calls a command over a channel that the page itself opens (the page's origin, the session
 * secret the page received); resolves with the answer frame {id, ok, value | error}.
 */
export async function callFromPage(page, secret, cmd, args = {}) {
  return page.evaluate(
    ({ secret, cmd, args }) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/ws?token=${encodeURIComponent(secret)}`);
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd, args }));
        ws.onmessage = (ev) => {
          const frame = JSON.parse(ev.data);
          if (frame.id === 1) {
            ws.close();
            resolve(frame);
          }
        };
        ws.onerror = () => reject(new Error('channel refused'));
      }),
    { secret, cmd, args },
  );
}

/**
 * The program's local folders (%LOCALAPPDATA%\\vorlent) of the prefix's users. Windows names
 * folders without regard to letter case, so it may be "Vorlent" or "vorlent", whichever was
 * made first; the host's file system does not.
 */
export function localDataFolders() {
  const users = path.join(buildDir, 'wine-prefix', 'drive_c', 'users');
  return readdirSync(users)
    .map((user) => path.join(users, user, 'AppData', 'Local'))
    .filter((local) => existsSync(local))
    .flatMap((local) => readdirSync(local).filter((name) => name.toLowerCase() === 'vorlent').map((name) => path.join(local, name)));
}

/**
 * The temporary folder (TEMP in the user's environment) of a prefix's user, as a Linux path.
 * Asked of Wine itself: a fresh prefix writes its registry files only when its server ends.
 */
export function prefixUserTemp(prefix = path.join(buildDir, 'wine-prefix')) {
  const asked = { prefix, repeatable: true, timeoutMs: 120_000 };
  const windowsPath = wineToolOutput('cmd', ['/c', 'echo %TEMP%'], asked).trim();
  if (!/^[A-Za-z]:\\/.test(windowsPath)) throw new Error(`no TEMP in the user environment of ${prefix}: ${windowsPath}`);
  return wineToolOutput('winepath', ['-u', windowsPath], asked).trim();
}

/** The prefix user's roaming application data folder, as a Linux path. */
export function roamingAppData() {
  const users = path.join(buildDir, 'wine-prefix', 'drive_c', 'users');
  for (const user of readdirSync(users)) {
    const roaming = path.join(users, user, 'AppData', 'Roaming');
    if (user !== 'Public' && existsSync(roaming)) return roaming;
  }
  throw new Error('no user profile in the prefix');
}

/** A file of the program's data folder (%APPDATA%\\vorlent) in the prefix, or null. */
function dataFile(name) {
  const users = path.join(buildDir, 'wine-prefix', 'drive_c', 'users');
  for (const user of readdirSync(users)) {
    const file = path.join(users, user, 'AppData', 'Roaming', 'vorlent', name);
    if (existsSync(file)) return file;
  }
  return null;
}

/** preferences.json of the prefix's user, parsed. */
export function readPreferencesFile() {
  const file = dataFile('preferences.json');
  if (!file) throw new Error('preferences.json not found in the prefix');
  return JSON.parse(readFileSync(file, 'utf8'));
}

/**
 * A mark in vorlent.log; `logSince(mark)` gives the lines written after it (the log is shared
 * by every run in the prefix).
 */
export function logMark() {
  const file = dataFile('vorlent.log');
  return file ? statSync(file).size : 0;
}

export function logSince(mark) {
  const file = dataFile('vorlent.log');
  if (!file) return [];
  return readFileSync(file).subarray(mark).toString('utf8').split(/\r?\n/).filter(Boolean);
}

export { waitFor };

/** A picture of the page for people to look at: build/screenshots/<name>. */
export async function saveScreenshot(page, name) {
  const dir = path.join(buildDir, 'screenshots');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, name) });
}

const runTool = promisify(execFile);

// xdotool reads every window of the display as it searches, and one that goes meanwhile (a
// dialog closing, a browser window opening) ends the search with X's BadWindow error: such a
// search is made again. Any other failure (none found) is the search's own.
async function searchWindows(args, options) {
  for (let tries = 1; ; tries++) {
    try {
      const { stdout } = await runTool('xdotool', ['search', ...args], options);
      return stdout.split('\n').filter(Boolean);
    } catch (error) {
      if (tries === 20 || !/BadWindow/.test(`${error.stderr ?? ''}${error.message}`)) throw error;
    }
  }
}

/**
 * Plays the user at a native file dialog of the core (a Wine window on the test display):
 * waits for the window with this title, types the path into its file name field and confirms.
 * Resolves with whether the dialog closed after the whole name was typed into it and confirmed:
 * false when it went while the keys were still being sent (it took whatever it held then), which
 * the caller asserts against. `returnDelayMs` sets xdotool's delay for the Return that confirms
 * (it holds the key for half of it): the harness's own check makes it long, as a loaded machine
 * can. `beforeKeys({ attempt, step })` is awaited before each step of keys ('clear', 'type',
 * 'confirm') of each try: the harness's own check makes the dialog slow there.
 */
export async function answerFileDialog(title, windowsPath, { returnDelayMs, beforeKeys } = {}) {
  const returnDelay = returnDelayMs === undefined ? [] : ['--delay', String(returnDelayMs)];
  const [id] = await searchWindows(['--sync', '--onlyvisible', '--name', `^${title}$`], { timeout: 60_000 });
  // Whether a Return has followed the whole name. A busy Wine can take that Return only after
  // the wait below has given up, while the next try types the name again: the keys reach the
  // dialog in the order they were sent, so the Return came first and the dialog closed with the
  // whole name; the next try's keys then find it gone.
  let confirmedInFull = false;
  try {
    // On a loaded machine Wine may show the window before its file name field has the focus,
    // and keys sent then are lost: type again until the dialog closes.
    for (let attempt = 1; ; attempt++) {
      let typed = false;
      await new Promise((resolve) => setTimeout(resolve, 500 * attempt));
      await runTool('xdotool', ['windowactivate', '--sync', id]).catch(() => {});
      await runTool('xdotool', ['windowfocus', '--sync', id]).catch(() => {});
      try {
        // The file name field has the focus when the dialog opens; replace whatever it holds.
        await beforeKeys?.({ attempt, step: 'clear' });
        await runTool('xdotool', ['key', '--window', id, 'End', 'shift+Home', 'Delete']);
        await beforeKeys?.({ attempt, step: 'type' });
        await runTool('xdotool', ['type', '--window', id, '--delay', '20', windowsPath]);
        typed = true;
        await beforeKeys?.({ attempt, step: 'confirm' });
        await runTool('xdotool', ['key', ...returnDelay, '--window', id, 'Return']);
        confirmedInFull = true;
      } catch (error) {
        // Keys sent to a window that has gone fail. The dialog took the whole name if a Return
        // followed it in an earlier try, or if this try had typed all of it (only its Return
        // found the window gone: the earlier Return closed it); otherwise whatever it held.
        if (!(await windowExists(id, title))) return confirmedInFull || typed;
        throw error;
      }
      const closed = await waitFor(`the dialog "${title}" to close`, async () => !(await windowExists(id, title)), 5_000)
        .then(() => true, () => false);
      if (closed) return true;
      if (attempt === 5) throw new Error(`the dialog "${title}" did not take the file name`);
    }
  } finally {
    // xdotool presses a key of the focused window through the X server, and releases it the
    // same way only if that window still has the focus: when the dialog goes between the press
    // and the release (Wine closes it on the Return; a try is cut short by an earlier Return),
    // the release goes to the gone window and fails, and the X server keeps the key held down.
    // The next Wine window to take the focus (a file dialog of a later program) then gets it
    // pressed: a Return closes it with what it holds, a Shift changes what is typed into it.
    // So the keys the answer presses are released through the X server whatever came of it; a
    // key that is up stays up.
    await runTool('xdotool', ['keyup', 'Return', 'shift']).catch(() => {});
  }
}

/** Whether a window titled `title` is shown (a dialog the tests answer, say). */
export async function windowTitledIsShown(title) {
  try {
    return (await searchWindows(['--onlyvisible', '--name', `^${title}$`])).length > 0;
  } catch {
    return false;
  }
}

// Whether the window with this id still shows with this title. X gives a gone window's id to
// the next program that connects (one that a neighbouring suite starts): the title tells them
// apart.
async function windowExists(id, title) {
  try {
    return (await searchWindows(['--onlyvisible', '--name', `^${title}$`])).includes(id);
  } catch {
    return false;
  }
}

const serviceExe = path.join(buildDir, 'bin', 'VorlentService.exe');

// ---- The prefix's Windows tools (reg, sc, taskkill, net…) as the suites call them ----------

// As many tries as the product makes of a start that Wine failed (process_start_tries,
// src/platform/process.h), a little later each time.
const toolTries = 4;
const toolTryPauseMs = 200;

// Wine starts a tool named without its folder (`wine reg …`) through its start.exe, which makes
// the tool's process as the product makes its own. On a busy machine Wine now and then fails that
// start with its internal error (the new process ended before it was ready to run: the error the
// product's own starts try again on, retry_process_start in src/platform/process.cpp); start.exe
// then says so on its output and ends with status 1, and the tool never ran. The tools run with
// Wine's messages in English (toolEnvironment), which this reads.
const wineFailedTheStart = /^ShellExecuteEx failed: Internal error\.?\s*$/m;
// Errors of the start of wine-run itself that mean that nothing was started: the system had no
// process (or memory) to spare just then.
const systemFailedTheStart = new Set(['EAGAIN', 'ENOMEM']);

/**
 * Why a run of a tool is to be made again, or null when what came of it stands. `run` is what
 * spawnSync answered ({ error, status, signal, stdout, stderr }). A start that Wine or the system
 * failed is made again whatever the call: the tool never ran, so nothing was done. A call that
 * may be made again (`repeatable`: a query, or a write whose second run changes nothing) is made
 * again also when the tool ended with a failure and printed nothing, which is no answer: `reg`
 * names each failure it reports (a value it did not find among them), and Wine's `sc` prints
 * nothing when it could not reach the Service Control Manager (nor when the service is not
 * there: that answer stands after the last try). A tool that did not end in time is not run
 * again: its failure is reported as it is.
 */
export function toolRetryReason({ error, status, stdout = '', stderr = '' }, { repeatable = false } = {}) {
  if (error && systemFailedTheStart.has(error.code)) return `the system could not start it (${error.code})`;
  if (error) return null;
  if (status === 1 && wineFailedTheStart.test(`${stdout}\n${stderr}`)) return 'Wine failed its start (internal error)';
  if (repeatable && typeof status === 'number' && status !== 0 && `${stdout}${stderr}`.trim() === '') return `it ended with exit status ${status} and printed nothing`;
  return null;
}

// A tool's command line as a person would type it (Windows paths with their backslashes as they are).
function toolCommandLine(command) {
  return command.map((arg) => (arg === '' || /[\s"]/.test(arg) ? `"${arg.replaceAll('"', '\\"')}"` : arg)).join(' ');
}

// What a program of the prefix printed on one of its streams, as a failure's message shows it.
function printedText(text = '') {
  return text.trim() === '' ? '(nothing)' : `"${text.trim().replace(/\r?\n/g, '\\n')}"`;
}

// How a tool's last try ended and what it printed: the one text every failure of a tool call
// gives, whoever reports it.
function toolRunText(commandLine, run, tries, timeoutMs) {
  const ending =
    run.error?.code === 'ETIMEDOUT' ? `did not end within ${timeoutMs / 1000} s and was killed`
      : run.error ? `could not be started (${run.error.message})`
      : run.signal ? `ended with signal ${run.signal}`
      : `ended with exit status ${run.status}`;
  const at = tries > 1 ? ` at try ${tries} of ${toolTries}` : '';
  return `${commandLine} ${ending}${at}; it printed: stdout ${printedText(run.stdout)}, stderr ${printedText(run.stderr)}`;
}

function pause(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

/**
 * Runs a tool through `runOnce` (which answers as spawnSync does), again while toolRetryReason
 * says so, up to toolTries; each try made again is named on the test's standard error, as the
 * product logs its own. Resolves with the last try: { ok (it ended with status 0), status,
 * stdout, stderr, tries, told (the call, how it ended and what it printed, for a failure's
 * message) }. Used by wineTool; its own checks hand it tries of their own.
 */
export function runToolWithRetries(command, runOnce, { repeatable = false, timeoutMs = 60_000 } = {}) {
  const commandLine = toolCommandLine(command);
  for (let tries = 1; ; tries++) {
    const run = runOnce();
    const again = tries < toolTries ? toolRetryReason(run, { repeatable }) : null;
    if (again) {
      process.stderr.write(`harness: ${commandLine}: try ${tries} of ${toolTries} failed: ${again}; trying again\n`);
      pause(toolTryPauseMs * tries);
      continue;
    }
    return {
      ok: !run.error && run.status === 0,
      status: run.status ?? run.signal ?? null,
      stdout: run.stdout ?? '',
      stderr: run.stderr ?? '',
      tries,
      told: toolRunText(commandLine, run, tries, timeoutMs),
    };
  }
}

// The tools' messages are read (a value not found, a start Wine failed): they are Wine's English
// ones, whatever the locale of the shell that started the tests.
const toolEnvironment = { LC_ALL: 'C.UTF-8', LANGUAGE: '' };

/**
 * Runs a Windows tool of the tests' prefix (`reg`, `sc`, `taskkill`, `net`, `cmd`…, as Wine's
 * command line names it) with these arguments, and gives the tool's last try (see
 * runToolWithRetries); a failure is returned, not thrown. `repeatable`: the call may be made
 * again when the tool gave no answer (see toolRetryReason). `prefix`: another prefix than the
 * tests' own (which wine-run prepares).
 */
export function wineTool(tool, args = [], { repeatable = false, prefix, timeoutMs = 60_000 } = {}) {
  const [program, programArgs, env] = prefix
    ? ['wine', [tool, ...args], { ...process.env, ...toolEnvironment, WINEPREFIX: prefix, WINEDEBUG: '-all', WINEARCH: 'win64' }]
    : [wineRun, [tool, ...args], { ...process.env, ...toolEnvironment }];
  return runToolWithRetries([tool, ...args], () =>
    spawnSync(program, programArgs, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: timeoutMs }),
  { repeatable, timeoutMs });
}

/** As wineTool; fails with the tool's `told` unless it ended with status 0, else gives what it printed. */
export function wineToolOutput(tool, args = [], options = {}) {
  const run = wineTool(tool, args, options);
  if (!run.ok) throw new Error(run.told);
  return run.stdout;
}

// reg's answer for a key, or a value of it, that is not there.
const regFoundNone = /^reg: Unable to find the specified registry (key|value)\s*$/m;

/**
 * Asks the prefix's reg about a key (`reg query <key> [args…]`, a value with `/v <name>`): the
 * tool's last try (see runToolWithRetries) with `found`, false when reg answered that the key (or
 * the value) is not there. Any other end fails, with the call, its status and what it printed.
 */
export function regQuery(key, ...args) {
  const run = wineTool('reg', ['query', key, ...args], { repeatable: true });
  if (run.ok) return { ...run, found: true };
  if (run.status === 1 && regFoundNone.test(run.stdout)) return { ...run, found: false };
  throw new Error(run.told);
}

/**
 * Runs the prefix's sc; whether it ended with status 0. For a call whose failure is of no
 * consequence (stopping a service that may not run, removing one that may not be there);
 * where it counts, wineToolOutput('sc', …) says what came of it.
 */
export function sc(...args) {
  return wineTool('sc', args).ok;
}

/**
 * A service's state as the prefix's Service Control Manager tells it (`sc query`), asked again
 * while sc gives no answer: { state (RUNNING, STOPPED, START_PENDING…; null when sc still gave
 * none, or the service is not registered: Wine's sc says nothing of either), told (the query's
 * `told`, for a message) }.
 */
export function serviceQuery(name) {
  const run = wineTool('sc', ['query', name], { repeatable: true });
  return { state: run.ok ? (/STATE\s*:\s*\d+\s+(\w+)/.exec(run.stdout)?.[1] ?? null) : null, told: run.told };
}

/** A service's state, as serviceQuery tells it. */
export function serviceState(name) {
  return serviceQuery(name).state;
}

/**
 * Starts a registered service of the prefix (sc start). The Service Control Manager starts the
 * service's process as any start is made, which Wine may fail on a busy machine, and Wine's sc
 * says nothing of why a start failed: a start that failed while the service stayed stopped is
 * made again, up to toolTries. Fails, with the last start's `told` and the state, when the
 * service neither runs nor is starting.
 */
export function startService(name) {
  for (let tries = 1; ; tries++) {
    const run = wineTool('sc', ['start', name]);
    if (run.ok) return;
    const state = serviceState(name);
    if (state === 'RUNNING' || state === 'START_PENDING') return;
    if (state !== 'STOPPED' || tries === toolTries) throw new Error(`${run.told}; the service's state then: ${state ?? 'no answer'}`);
    process.stderr.write(`harness: ${name} did not start at try ${tries} of ${toolTries} and is stopped; starting it again\n`);
    pause(toolTryPauseMs * tries);
  }
}

// A suite that died before its `after` hook (ctest's time limit, a kill) left the real service
// registered, and the next suite's cores would reach it: the first core of a suite that
// registers none removes it. One that registers it removes the old one there.
let leftoverServiceChecked = false;
function removeLeftoverService() {
  if (leftoverServiceChecked) return;
  leftoverServiceChecked = true;
  sc('stop', 'VorlentService');
  if (sc('delete', 'VorlentService')) {
    process.stderr.write('harness: VorlentService was still registered, by a suite that ended before removing it; it is removed\n');
  }
}

// Wine's Service Control Manager goes on calling a service whose process has ended "running",
// and tells nothing of how it ended: from its first registration on, a file's service is watched
// by service_ends.exe, which tells the harness how each of its processes ended. The service's own
// end (after it has reported its stop, the core's or the harness's) has status 0; any other is one
// that nobody asked for (an abort, a crash, a stop handler that never returned).
const serviceEndsExe = path.join(buildDir, 'tests', 'e2e', 'service_ends.exe');
let serviceWatch;

function watchServiceEnds() {
  if (serviceWatch) return;
  if (!existsSync(serviceEndsExe)) throw new Error(`${serviceEndsExe} is missing: build the project first`);
  const child = spawn(wineRun, [serviceEndsExe, 'VorlentService'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const watch = { child, running: null, ends: [], reported: 0, stopped: false, said: '', lost: null };
  let partial = '';
  child.stderr.setEncoding('utf8').on('data', (text) => (watch.said = `${watch.said}${text}`.slice(-2000)));
  // It ends only when the harness ends it: an end before leaves the service's ends unseen, which
  // fails the file as an end nobody asked for would.
  child.once('exit', (code, signal) => {
    if (watch.stopped) return;
    const ending = signal ? `signal ${signal}` : `exit status ${code}`;
    watch.lost = `service_ends.exe, which watches how VorlentService's processes end, ended with ${ending} (it printed ${printedText(watch.said)}): the service's ends from then on are not seen`;
  });
  child.stdout.setEncoding('utf8').on('data', (text) => {
    const lines = (partial + text).split(/\r?\n/);
    partial = lines.pop();
    for (const line of lines) {
      const [what, pid, status] = line.trim().split(' ');
      if (what === 'running') watch.running = Number(pid);
      if (what === 'ended') {
        watch.running = null;
        watch.ends.push({ pid: Number(pid), status: Number(status) });
      }
    }
  });
  // It runs for as long as the test file, which it does not keep from ending.
  child.unref();
  child.stdout.unref();
  child.stderr.unref();
  serviceWatch = watch;
}

function stopServiceWatch() {
  if (!serviceWatch) return;
  serviceWatch.stopped = true;
  serviceWatch.child.kill('SIGKILL');
}

/**
 * The id of the process of VorlentService that runs now, as the watch of its ends saw it start
 * (from installService() on); null while none runs.
 */
export function serviceProcess() {
  return serviceWatch?.running ?? null;
}

function serviceEndsUnasked() {
  if (!serviceWatch) return [];
  const fresh = serviceWatch.ends.slice(serviceWatch.reported);
  serviceWatch.reported = serviceWatch.ends.length;
  const ends = fresh
    .filter(({ status }) => status !== 0)
    .map(({ pid, status }) => `VorlentService (process ${pid}) ended with exit status ${status} (0x${status.toString(16)}), not through its own stop`);
  if (serviceWatch.lost) ends.push(serviceWatch.lost);
  serviceWatch.lost = null;
  return ends;
}

// Until the service's last process has ended (it has been stopped), as far as the watch saw it.
async function serviceProcessEnded() {
  if (!serviceWatch || serviceWatch.running === null) return;
  await waitFor('the stopped VorlentService to end', () => serviceWatch.running === null, 60_000);
}

/**
 * Registers the built service with the prefix's Service Control Manager, as an installer would.
 * `args`: arguments for the service's command line besides its program (a test hook of the
 * tests' build, say).
 */
export function installService({ args = [] } = {}) {
  leftoverServiceChecked = true;
  sc('stop', 'VorlentService');
  sc('delete', 'VorlentService');
  watchServiceEnds();
  // The service's command line as the manager reads it: a piece with a blank is quoted.
  const commandLine = [winePath(serviceExe), ...args].map((piece) => (/\s/.test(piece) ? `"${piece}"` : piece)).join(' ');
  const made = wineTool('sc', ['create', 'VorlentService', 'binPath=', commandLine, 'start=', 'demand']);
  if (!made.ok) throw new Error(`could not register VorlentService in the prefix: ${made.told}`);
}

/**
 * Stops and removes the service; fails when it did not take its stop or its process ended
 * otherwise than through it (here or before).
 */
export async function removeService() {
  const running = serviceState('VorlentService') === 'RUNNING';
  const stop = wineTool('sc', ['stop', 'VorlentService']);
  const stopTaken = stop.ok;
  sc('delete', 'VorlentService');
  // A service that was not running (never started, or starting) was not asked to end here; one
  // that did not take its stop has ended before it, or as it took it.
  if (stopTaken) await serviceProcessEnded();
  else if (running) await serviceProcessEnded().catch(() => {});
  const ends = serviceEndsUnasked();
  if (running && !stopTaken) ends.unshift(`VorlentService was running but did not take its stop: ${stop.told}`);
  if (ends.length > 0) throw harnessFailure(ends.map((end) => `harness: ${end}`).join('\n'));
}
