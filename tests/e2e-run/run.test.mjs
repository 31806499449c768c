// The README's main road, walked as a new user walks it: `scripts/run` without a display, its
// few lines of progress and the page address it prints (with its one-time code), a prefix that
// keeps the program inside the repository and shows no drive but C: (the programs installed in
// its Program Files), a Health Check scan that finds junk laid in the user's temporary folder, a
// clean that removes it, and the virtual screen's address where the program's own dialogs open;
// then `kill -TERM` (and, for later runs, `kill -INT`, also to a run that a script started in
// its background) on the process of scripts/run, which stops everything it started and says so
// in its last line. A newcomer types scripts/run again while one runs: the second asks the
// running program for a new page address (or, typed before the first address was opened, hands
// on that one with the time its code expires) and leaves the run as it was. A run killed with
// -9, while it builds or after its start, leaves nothing running past the next scripts/run,
// which names what it ended and starts; the ending reaches nothing but that run's processes.
// scripts/run keeps its own prefix (build/run-prefix), so this runs beside the other end-to-end
// suites. Each case ends the runs it started in its own clean-up, also when it fails, so that
// the next case's scripts/run is a first start of its own.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import http from 'node:http';
import path from 'node:path';
import { describe, test } from 'node:test';
import { buildDir, callFromPage, openPage, prefixUserTemp, sourceDir, waitFor } from '../e2e/harness.mjs';
import { prefixLeaks } from './prefix-check.mjs';

const runPrefix = path.join(buildDir, 'run-prefix');
const runState = path.join(buildDir, 'run-state');
const installed = 'C:\\Program Files\\Vorlent';
const lockFile = path.join(buildDir, 'run.lock');
const pageAddress = /^\s+(http:\/\/127\.0\.0\.1:\d+\/\S*#\S*code=\S+)$/m;

function status(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      res.resume();
      resolve(res.statusCode);
    }).on('error', reject);
  });
}

/** The processes whose environment holds `tag` (everything one scripts/run started carries it). */
function processesTagged(tag) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(tag)) {
        found.push(`${pid} ${readlinkSync(`/proc/${pid}/exe`)} ${readFileSync(`/proc/${pid}/cmdline`, 'latin1').replaceAll('\0', ' ')}`);
      }
    } catch {}
  }
  return found;
}

/**
 * scripts/run as a new user's shell starts it: no display, no Wine prefix of its own. With
 * `inBackgroundOfAScript`, as a script starts it (`scripts/run &` in a shell without job control,
 * which starts it with SIGINT ignored); `run.pid` is then the process of scripts/run that the
 * script's `$!` names, and `run.exited` the script's end, which waits for it.
 */
function startRun(t, { inBackgroundOfAScript = false, args = [] } = {}) {
  const tag = `VORLENT_RUN_CHECK=${randomUUID()}`;
  // A test setting in the caller's environment (the tests' build reads it) reaches no run: the
  // page's code stays good for its minute.
  const env = { ...process.env, [tag.split('=')[0]]: tag.split('=')[1], VORLENT_TEST_PAGE_CODE_SECONDS: '1' };
  delete env.DISPLAY;
  delete env.WINEPREFIX;
  delete env.XAUTHORITY;
  const [command, argv] = inBackgroundOfAScript
    ? ['bash', ['-c', 'scripts/run & echo "started scripts/run as $!"; wait "$!"']]
    : [path.join(sourceDir, 'scripts', 'run'), args];
  // Its own process group, so that the test can clean up after a failure without touching the
  // signals under test (which go to the process of scripts/run alone).
  const child = spawn(command, argv, { cwd: sourceDir, env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, tag, output: '', pid: inBackgroundOfAScript ? undefined : child.pid };
  const take = (d) => {
    run.output += d;
    run.pid ??= Number(/^started scripts\/run as (\d+)$/m.exec(run.output)?.[1]) || undefined;
  };
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  run.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  // The case ends what it started, whatever became of it.
  t.after(() => endRun(run));
  return run;
}

/** The command names (as /proc/PID/comm gives them) of the processes that carry `tag`. */
function namesTagged(tag) {
  return processesTagged(tag).flatMap((line) => {
    try {
      return [readFileSync(`/proc/${line.split(' ')[0]}/comm`, 'utf8').trim()];
    } catch {
      return [];
    }
  });
}

/** Whether a process that the run started for `part` of it (VORLENT_RUN_PART) runs. */
function partRunning(run, part) {
  return processesTagged(run.tag).some((line) => {
    try {
      return readFileSync(`/proc/${line.split(' ')[0]}/environ`, 'latin1').split('\0').includes(`VORLENT_RUN_PART=${part}`);
    } catch {
      return false;
    }
  });
}

/** The run's program and its service run, installed, as processes of the run. */
function programRunning(run) {
  const started = processesTagged(run.tag).join('\n');
  return started.includes(`${installed}\\vorlent.exe`) && started.includes(`${installed}\\VorlentService.exe`);
}

/** The lines of the run's program log (in the run prefix's user folders) that match `pattern`. */
function runLogLines(pattern) {
  const users = path.join(runPrefix, 'drive_c', 'users');
  return readdirSync(users).flatMap((user) => {
    const log = path.join(users, user, 'AppData', 'Roaming', 'vorlent', 'vorlent.log');
    return existsSync(log) ? readFileSync(log, 'utf8').split(/\r?\n/).filter((line) => pattern.test(line)) : [];
  });
}

/** What `promise` gave within `ms`, or null; no timer is left to keep this file's process alive. */
async function within(promise, ms) {
  let timer;
  const outcome = await Promise.race([promise, new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)))]);
  clearTimeout(timer);
  return outcome;
}

/**
 * A scripts/run that ends by itself (a second one, or --new-address), named by `what`: its status
 * and output. One that does not end within 2 minutes (it answers within about 40 s) fails the
 * case, with what it printed, and is killed.
 */
async function finished(run, what) {
  const ended = await within(run.exited, 120_000);
  if (!ended) assert.fail(`${what} did not end within 120 s; it printed:\n${run.output}`);
  return { code: ended.code, output: run.output };
}

/**
 * The addresses the run prints once its program has opened its page, within `ms`: a run whose
 * build is up to date gets there in a minute or two on a busy machine; the suite's first run may
 * make the prefix too.
 */
async function addressesOf(run, ms = 300_000) {
  return waitFor(
    'scripts/run to print its addresses',
    () => {
      if (run.child.exitCode !== null) throw new Error(`scripts/run ended (${run.child.exitCode}):\n${run.output}`);
      const page = pageAddress.exec(run.output);
      const screen = /^\s+(http:\/\/127\.0\.0\.1:\d+\/vnc\.html\?\S+)$/m.exec(run.output);
      return page && screen ? { page: page[1], screen: screen[1] } : null;
    },
    ms,
    250,
  ).catch((error) => assert.fail(`${error.message}; it printed:\n${run.output}`));
}

/** Waits (within `ms`) for `pattern` in what `run` printed; fails, with that, when the run ends first. */
async function printed(run, pattern, what, ms = 120_000) {
  return waitFor(
    what,
    () => {
      const found = pattern.exec(run.output);
      if (found) return found;
      if (run.child.exitCode !== null || run.child.signalCode !== null) throw new Error(`scripts/run ended before ${what}:\n${run.output}`);
      return null;
    },
    ms,
    50,
  ).catch((error) => assert.fail(`${error.message}; it printed:\n${run.output}`));
}

/** Sends `signal` to the process of scripts/run alone; it must end and leave nothing behind. */
async function expectSignalStopsEverything(run, signal) {
  assert.ok(processesTagged(run.tag).length > 0, 'the run has processes to stop');
  assert.ok(run.pid, run.output);
  process.kill(run.pid, signal);
  const ended = await within(run.exited, 90_000);
  assert.ok(ended, `scripts/run did not end within 90 s of ${signal}; still running:\n${processesTagged(run.tag).join('\n')}`);
  let left = [];
  await waitFor('no process of the run to be left', () => (left = processesTagged(run.tag)).length === 0, 30_000, 250).catch(() => {
    assert.fail(`${signal} to scripts/run left these processes behind:\n${left.join('\n')}`);
  });
  assert.equal(run.output.trimEnd().split('\n').at(-1), `The run stopped (${signal}); everything it started has ended.`, run.output);
}

/**
 * Ends a run of the case: TERM to a script still going (it stops what it started), KILL for what
 * is left after a minute, and every process that carries the run's tag; waits (half a minute at
 * most) until none is left, so that the lock and the prefix are free for the next case.
 */
async function endRun(run) {
  const group = run.child.pid;
  const signal = (target, name) => {
    try {
      process.kill(target, name);
    } catch {}
  };
  if (run.child.exitCode === null && run.child.signalCode === null) {
    // A case may have stopped the script's group on purpose.
    signal(-group, 'SIGCONT');
    signal(run.pid ?? group, 'SIGTERM');
    if (!(await within(run.exited, 60_000))) signal(-group, 'SIGKILL');
  }
  signal(-group, 'SIGKILL');
  await waitFor('the run\'s processes to end', () => {
    const left = processesTagged(run.tag);
    for (const line of left) signal(Number(line.split(' ')[0]), 'SIGKILL');
    return left.length === 0;
  }, 30_000, 250).catch(() => {});
}

/** A process of the test's own, which a run's ending must never reach. */
function bystander(t, env = {}) {
  const child = spawn('sleep', ['600'], { stdio: 'ignore', env: { ...process.env, ...env } });
  t.after(() => child.kill('SIGKILL'));
  return child;
}
function stillRunning(child) {
  return child.exitCode === null && child.signalCode === null;
}

/**
 * A process of a run killed with -9, with that run's mark, as its build would leave it: a shell
 * (with `before`, a shell command, at its start and `argument` as its $1) that waits.
 */
function leftProcess(t, mark, before = '', argument = '') {
  const child = spawn('bash', ['-c', `${before} while :; do sleep 1 & wait $!; done`, 'left', argument], {
    stdio: 'ignore',
    env: { ...process.env, VORLENT_RUN_ID: mark, VORLENT_RUN_PART: 'build' },
  });
  t.after(() => child.kill('SIGKILL'));
  return child;
}

/** A mark as scripts/run writes it in build/run-state/run.id: a pid, "-", 32 hex digits. */
function runMark() {
  return `${2_000_000 + Math.floor(Math.random() * 1_000_000)}-${randomBytes(16).toString('hex')}`;
}
/** Writes build/run-state/run.id as a run killed with -9 would have left it. */
function leaveRunId(text) {
  mkdirSync(runState, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(runState, 'run.id'), text);
}

/** Lets a run go as far as its own start, past its ending of the run before, and stops it there. */
async function throughItsStart(run) {
  await printed(run, /^The set-up's output goes to/m, 'the run to end what the run before left and begin');
  await expectSignalStopsEverything(run, 'SIGTERM');
}

/** What the next run prints before its own start: the lines before "The set-up's output goes to". */
function beforeItsStart(run) {
  return run.output.slice(0, run.output.indexOf("The set-up's output goes to"));
}

describe('scripts/run, as the README says', () => {
  test('builds quietly, keeps its prefix inside the repository and prints the addresses; a scan finds the junk in TEMP and a clean removes it; kill -TERM stops everything', async (t) => {
    let browser;
    let junk;
    t.after(async () => {
      await browser?.close();
      if (junk) rmSync(junk, { recursive: true, force: true });
    });
    const run = startRun(t);
    // The suite's first run may make the prefix too.
    const addresses = await addressesOf(run, 480_000);

    // The set-up's, the build's and Wine's output went to their logs; what is printed is a few
    // lines.
    assert.doesNotMatch(run.output, /^\[\d+\/\d+\]|warning:|Read access denied|^(fixme|err):|^added \d+ packages?/m, run.output);
    assert.ok(run.output.split('\n').length < 40, `scripts/run printed more than a few lines:\n${run.output}`);
    assert.ok(existsSync(path.join(runState, 'setup.log')), 'the set-up keeps a log');
    // The lock is the account's alone: another account that held it (a shared lock needs only
    // read access) would keep every run waiting.
    assert.equal(statSync(lockFile).mode & 0o777, 0o600);

    assert.deepEqual(prefixLeaks(runPrefix), []);
    // No drive but C:, the prefix's own: the disk tools never list the repository's files.
    const dosdevices = path.join(runPrefix, 'dosdevices');
    assert.deepEqual(readdirSync(dosdevices).filter((entry) => /^[a-z]:$/.test(entry)), ['c:']);
    assert.equal(realpathSync(path.join(dosdevices, 'c:')), realpathSync(path.join(runPrefix, 'drive_c')));
    // The programs run from where an installer puts them.
    const started = () => processesTagged(run.tag).join('\n');
    await waitFor('the service to run from Program Files', () => started().includes(`${installed}\\VorlentService.exe`), 60_000, 250);
    assert.ok(started().includes(`${installed}\\vorlent.exe`), started());

    // The program's dialogs are reachable: noVNC's page is served for the virtual screen.
    assert.equal(await status(addresses.screen), 200);

    junk = path.join(prefixUserTemp(runPrefix), 'vorlent-run-check');
    mkdirSync(junk, { recursive: true });
    for (let i = 0; i < 4; i++) writeFileSync(path.join(junk, `leftover-${i}.tmp`), Buffer.alloc(64 * 1024, 0x42));

    // The page trades the printed one-time code for its session, as in the user's browser.
    const session = {};
    browser = await openPage(session, addresses.page);
    const page = browser.page;
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.deepEqual(runLogLines(/page address codes stay good for/), [], 'the run\'s program took a test setting');

    // The drives the disk tools list (Disk Space, Large Files, the Duplicate Finder).
    const volumes = await callFromPage(page, session.sessionSecret, 'list_disk_volumes');
    assert.ok(volumes.ok, JSON.stringify(volumes));
    assert.deepEqual(volumes.value.map((volume) => volume.letter), ['C:']);

    await page.locator('button:text-is("Scan Now")').click({ timeout: 60_000 });
    await page.locator('.health-results, .health-empty').first().waitFor({ timeout: 240_000 });
    assert.equal(await page.locator('.error-banner').count(), 0, await page.locator('.error-banner').allTextContents().then(String));
    assert.ok(await page.locator('.health-results').isVisible(), 'the scan found the junk laid in TEMP');

    await page.locator('.health-footer button:text-is("Clean")').click();
    // The page asks before it cleans (confirming is on by default): the user continues.
    const proceed = page.locator('dialog.confirm-dialog[open] button.primary');
    await waitFor(
      'the clean to remove the junk in TEMP',
      async () => {
        if (await proceed.isVisible().catch(() => false)) await proceed.click().catch(() => {});
        return !existsSync(junk) || readdirSync(junk).length === 0;
      },
      240_000,
      500,
    );
    assert.equal(await page.locator('.clean-error-banner').count(), 0);
    await browser.close();
    browser = undefined;

    await expectSignalStopsEverything(run, 'SIGTERM');
  });

  test('a run killed with -9 leaves nothing running: the next one, typed at once, ends what it left (its build; its preparation of the prefix; its virtual screen\'s servers and Wine processes), names it first and starts; no process of the killed run keeps the lock; a stop signals no process but the run\'s', async (t) => {
    // The line that a next run prints when what a killed run left holds the lock (a command of
    // the run that kept its descriptor): the next run would have had to wait for it.
    const heldLock = /build\/run\.lock is held|this waits for its page/;

    // Killed while it builds: the build would go on writing in build/ beside the next run's.
    const building = startRun(t);
    await printed(building, /^Building the page…/m, 'the run to be killed to build its page');
    await waitFor('the run\'s build to run', () => partRunning(building, 'build'), 60_000, 50);
    process.kill(building.pid, 'SIGKILL');
    const preparing = startRun(t);
    // Killed while it prepares the prefix: Wine's programs would go on changing it.
    await printed(preparing, /^Preparing the Wine prefix/m, 'the run to be killed to prepare the prefix', 300_000);
    await waitFor('the run\'s preparation of the prefix to run', () => partRunning(preparing, 'prefix'), 60_000, 50);
    process.kill(preparing.pid, 'SIGKILL');
    assert.deepEqual(processesTagged(building.tag), [], `the run killed while it built left these running; the next run printed:\n${preparing.output}`);
    assert.match(preparing.output, new RegExp(`^An earlier run of this checkout \\(scripts/run, process ${building.pid}\\) did not stop: it left its build running; stopping it… done$`, 'm'), preparing.output);
    assert.doesNotMatch(beforeItsStart(preparing), heldLock, `a process of the run killed while it built kept the lock:\n${preparing.output}`);
    const next = startRun(t);
    await addressesOf(next);
    assert.deepEqual(processesTagged(preparing.tag), [], `the run killed while it prepared the prefix left these running; the next run printed:\n${next.output}`);
    assert.match(next.output, new RegExp(`^An earlier run of this checkout \\(scripts/run, process ${preparing.pid}\\) did not stop: it left its preparation of the Wine prefix \\(build/run-prefix\\) running; stopping it… done$`, 'm'), next.output);
    assert.doesNotMatch(beforeItsStart(next), heldLock, `a process of the run killed while it prepared the prefix kept the lock:\n${next.output}`);
    await waitFor('the program and its service to run', () => programRunning(next), 60_000, 250);

    // Killed after its start: its virtual screen's servers (each holding a loopback port) and
    // its Wine processes would run for good. The line names those that ran.
    const servers = ['Xvfb', 'icewm', 'x11vnc', 'websockify'].filter((name) => namesTagged(next.tag).includes(name));
    if (servers.length < 4) {
      const log = path.join(runState, 'wm.log');
      t.diagnostic(`of the virtual screen's servers only ${servers.join(', ')} ran when the run was killed; wm.log: ${existsSync(log) ? readFileSync(log, 'utf8') : '(none)'}`);
    }
    process.kill(next.pid, 'SIGKILL');
    const run = startRun(t);
    await addressesOf(run);
    const ended = new RegExp(`^An earlier run of this checkout \\(scripts/run, process ${next.pid}\\) did not stop: it left (.*) running; stopping them… done$`, 'm').exec(run.output);
    assert.ok(ended, run.output);
    for (const named of ['its virtual screen\'s servers (', ...servers, 'its Wine processes in build/run-prefix']) {
      assert.ok(ended[1].includes(named), `the line does not name ${named}:\n${run.output}`);
    }
    // Only the run's: no Wine process of the prefix was started by anything else.
    assert.doesNotMatch(ended[1], /no run of this checkout started/, run.output);
    assert.doesNotMatch(beforeItsStart(run), heldLock, `a process of the run killed after its start kept the lock:\n${run.output}`);
    assert.ok(ended.index < run.output.indexOf('Starting vorlent.exe'), `the run's own start follows the line:\n${run.output}`);
    // The prefix is there (the run before made it, if no run had): only the making of a prefix
    // takes its while.
    assert.match(run.output, /^Preparing the Wine prefix \(build\/run-prefix\)… done$/m, run.output);
    assert.deepEqual(processesTagged(next.tag), [], 'the run killed after its start left these running');

    // A record of the window's browser that has outlived it, its pid come round to another
    // process: the stop leaves that process alone.
    const other = bystander(t);
    writeFileSync(path.join(runState, 'browser.pid'), `${other.pid}\n`);
    await expectSignalStopsEverything(run, 'SIGTERM');
    // The run's stop took seconds after any signal it sent: an end of that process has come.
    assert.ok(stillRunning(other), 'the stop signalled a process that is not the run\'s');
  });

  test('typed before the first address is opened, scripts/run hands on that address with the time its code expires, and the page opens with it; typed again while it runs, it asks the running program for a new page address and leaves the run as it was; kill -INT still stops everything; a run killed with -9 blocks no new one', async (t) => {
    let browser;
    t.after(() => browser?.close());
    // A run killed with -9 just after it took the run's lock (its set-up still running), while a
    // scripts/run typed meanwhile waits for its page: the lock it leaves blocks nothing, and the
    // one that waited says that it starts a new run and starts it. Its checks follow.
    const killed = startRun(t);
    await printed(killed, /^The set-up's output goes to/m, 'the run to be killed to begin', 60_000);
    const run = startRun(t);
    await printed(run, /is starting Vorlent; this waits for its page…$/m, 'the scripts/run typed meanwhile to wait for the page', 60_000);
    process.kill(killed.pid, 'SIGKILL');
    const starts = `The run of this checkout (scripts/run, process ${killed.pid}) ended before Vorlent opened its page; this scripts/run starts a new one.\n`;
    await printed(run, new RegExp(`^${starts.replace(/[()]/g, '\\$&')}`, 'm'), 'the scripts/run that waited to start a run of its own', 60_000);
    // Typed at once, before the first address is printed and opened: the second start waits for
    // the run's page and gets the address that is waiting (or, on a machine so slow that the
    // program no longer waits for that launch, a new one).
    const typedAtOnce = startRun(t);
    const addresses = await addressesOf(run);
    const seen = Date.now();
    assert.ok(run.output.indexOf(starts) < run.output.indexOf('Starting vorlent.exe'), run.output);
    assert.deepEqual(processesTagged(killed.tag), [], 'the run killed as it set up left these running');
    const atOnce = await finished(typedAtOnce, 'scripts/run typed before the first address was opened');
    assert.equal(atOnce.code, 0, atOnce.output);
    const handedOn = pageAddress.exec(atOnce.output)?.[1];
    assert.ok(handedOn, `the second start gave no page address:\n${atOnce.output}`);
    if (atOnce.output.includes('has just opened its window, with a new page address; that page has not connected yet.')) {
      t.diagnostic('the second start typed at once handed on the address still waiting');
      assert.equal(handedOn, addresses.page, atOnce.output);
      const expiry = /^before (\d\d):(\d\d):(\d\d), when its code expires/m.exec(atOnce.output);
      assert.ok(expiry, atOnce.output);
      // The code was issued before the run printed the address: it expires at most a minute
      // after the test saw it (the printed time is in whole seconds, rounded down).
      const at = new Date(seen);
      at.setHours(Number(expiry[1]), Number(expiry[2]), Number(expiry[3]), 0);
      if (at.getTime() < seen - 12 * 3600_000) at.setDate(at.getDate() + 1);
      assert.ok(at.getTime() <= seen + 60_000, `the code expires after ${at.toTimeString()}, more than a minute after ${new Date(seen).toTimeString()}:\n${atOnce.output}`);
    } else {
      t.diagnostic('the second start typed at once came after the program waited for its launch: it got a new address');
      assert.match(atOnce.output, /Vorlent is running already: it opened its window again, with a new page address\./, atOnce.output);
      assert.notEqual(handedOn, addresses.page, atOnce.output);
    }
    await waitFor('the program and its service to run', () => programRunning(run), 60_000, 250);

    // Each second start names the running run and its screen, and leaves the run's page working.
    const namesTheRun = (second) => {
      assert.match(second.output, new RegExp(`\\(scripts/run, process ${run.pid}\\)`), second.output);
      assert.ok(second.output.split('\n').includes(`    ${addresses.screen}`), second.output);
    };
    namesTheRun(atOnce);
    const session = {};
    browser = await openPage(session, handedOn);
    const second = await finished(startRun(t), 'scripts/run typed again while a page is connected');
    assert.equal(second.code, 0, second.output);
    assert.ok(second.output.includes('Vorlent is running already, and a page is connected to it: close that page first for a new page address.'), second.output);
    namesTheRun(second);
    assert.ok((await callFromPage(browser.page, session.sessionSecret, 'list_disk_volumes')).ok, 'the page still talks to the program');
    await browser.close();
    browser = undefined;

    // With no page, --new-address has the window opened again. The core sees the page's channel
    // close at its own pace: until it has, the page still counts as connected.
    const reopened = await waitFor('a second start to open the window again', async () => {
      const answer = await finished(startRun(t, { args: ['--new-address'] }), 'scripts/run --new-address with no page connected');
      return answer.output.includes('a page is connected to it') ? null : answer;
    }, 120_000, 500);
    assert.equal(reopened.code, 0, reopened.output);
    assert.ok(reopened.output.includes('Vorlent is running already: it opened its window again, with a new page address.'), reopened.output);
    namesTheRun(reopened);
    const address = pageAddress.exec(reopened.output)?.[1];
    assert.ok(address && address !== addresses.page && address !== handedOn, reopened.output);
    // The first run prints the same block for it, its virtual screen's address too.
    await waitFor('the run to print the new address', () => run.output.includes(`    ${address}\n`), 30_000, 250);
    const block = run.output.slice(run.output.indexOf(`    ${address}\n`)).split(/^=+$/m)[0];
    assert.ok(block.includes(`\n    ${addresses.screen}\n`), run.output);
    browser = await openPage({}, address);
    await browser.close();
    browser = undefined;
    assert.ok(programRunning(run), processesTagged(run.tag).join('\n'));

    await expectSignalStopsEverything(run, 'SIGINT');

    // With no run going, --new-address says so and touches nothing of the run's.
    const before = { lock: readFileSync(lockFile, 'utf8'), state: readdirSync(runState).sort() };
    const none = await finished(startRun(t, { args: ['--new-address'] }), 'scripts/run --new-address with no run going');
    assert.equal(none.code, 1, none.output);
    assert.equal(none.output.trim(), 'No Vorlent is running in build/run-prefix; scripts/run starts one.');
    assert.deepEqual({ lock: readFileSync(lockFile, 'utf8'), state: readdirSync(runState).sort() }, before);
  });

  test('a dead run\'s ending reaches only what is its own: no second line of its run.id; a Wine process of the prefix started by hand is named as such; what it left holding the lock is ended and named; the lock is mended to the account\'s alone', async (t) => {
    // A lock file that a run made with the caller's umask, which another account may open.
    if (existsSync(lockFile)) chmodSync(lockFile, 0o644);
    // A run.id with a second line that names a variable of a process of the test's own, beside
    // the mark of a run that left its build running.
    const probe = `VORLENT_RUN_CHECK_PROBE=${randomUUID()}`;
    const reachable = bystander(t, { [probe.split('=')[0]]: probe.split('=')[1] });
    const twoLines = runMark();
    const leftBuild = leftProcess(t, twoLines);
    leaveRunId(`${twoLines}\n${probe}\n`);
    // A Wine server of the run's prefix that someone started by hand: the next run ends it as
    // any Wine process of the prefix, and says what it is.
    let byHand;
    if (existsSync(path.join(runPrefix, 'dosdevices'))) {
      byHand = spawn('wineserver', ['-f', '-p'], { stdio: 'ignore', env: { ...process.env, WINEPREFIX: runPrefix } });
      t.after(() => byHand.kill('SIGKILL'));
      await waitFor('the Wine server started by hand to run', () => {
        try {
          return /wineserver/.test(readlinkSync(`/proc/${byHand.pid}/exe`));
        } catch {
          return false;
        }
      }, 30_000, 50);
    } else {
      t.diagnostic('no Wine process started by hand is checked: build/run-prefix is not made yet');
    }
    const withTwoLines = startRun(t);
    await throughItsStart(withTwoLines);
    assert.ok(stillRunning(reachable), `the second line of run.id reached a process of the test's own:\n${withTwoLines.output}`);
    assert.match(withTwoLines.output, /^build\/run-state\/run\.id holds no single mark of a run \(one line, as scripts\/run writes it\): it is ignored, and nothing is ended for it\.$/m, withTwoLines.output);
    assert.ok(stillRunning(leftBuild), `a run.id that was not the run's own ended what carries its first line's mark:\n${withTwoLines.output}`);
    if (byHand) {
      assert.match(beforeItsStart(withTwoLines), /^Wine processes that no run of this checkout started are running in its prefix, build\/run-prefix \(wineserver[^)]*\); stopping them… done$/m, withTwoLines.output);
      assert.doesNotMatch(withTwoLines.output, /An earlier run/, withTwoLines.output);
      assert.ok(!stillRunning(byHand), 'the Wine server started by hand in the run\'s prefix still runs');
    }
    assert.equal(statSync(lockFile).mode & 0o777, 0o600, 'the lock was left open to other accounts');

    // What a killed run left holds the lock (a command that kept its descriptor): the next run
    // names it, ends it and starts, where it would have waited for as long as that ran.
    const leftHolding = runMark();
    leaveRunId(`${leftHolding}\n`);
    const holder = spawn('flock', ['-s', lockFile, 'sleep', '600'], { stdio: 'ignore', env: { ...process.env, VORLENT_RUN_ID: leftHolding, VORLENT_RUN_PART: 'build' } });
    t.after(() => holder.kill('SIGKILL'));
    await waitFor('the left process to hold the lock', () => readFileSync('/proc/locks', 'utf8').includes(`:${statSync(lockFile).ino} `), 30_000, 50);
    const afterHolder = startRun(t);
    await throughItsStart(afterHolder);
    assert.match(beforeItsStart(afterHolder), new RegExp(`^build/run\\.lock is held by what the run of this checkout \\(scripts/run, process ${leftHolding.split('-')[0]}\\) left`, 'm'), afterHolder.output);
    assert.match(afterHolder.output, new RegExp(`^An earlier run of this checkout \\(scripts/run, process ${leftHolding.split('-')[0]}\\) did not stop: it left its build running; stopping it… done$`, 'm'), afterHolder.output);
    assert.ok(!stillRunning(holder), 'what the killed run left still runs');
  });

  test('a dead run\'s ending signals a process again only while it is the one that got TERM: a pid that came round before the KILL is another\'s', async (t) => {
    // A process of the dead run that ends only after TERM, and whose pid a process of the test's
    // own takes before the run's KILL: that process is not the one that got TERM. Its pid comes
    // round at once through the kernel's next pid (ns_last_pid, which only root may set), while
    // the next run's script is stopped: the process stops it as it ends, and the test lets it go
    // on once the pid is taken.
    try {
      writeFileSync('/proc/sys/kernel/ns_last_pid', readFileSync('/proc/sys/kernel/ns_last_pid', 'utf8'));
    } catch (error) {
      t.skip(`/proc/sys/kernel/ns_last_pid cannot be set here (${error.code}): no pid can be made to come round`);
      return;
    }
    const reused = runMark();
    leaveRunId(`${reused}\n`);
    const scratch = mkdtempSync(path.join(os.tmpdir(), 'vorlent-run-check-'));
    t.after(() => rmSync(scratch, { recursive: true, force: true }));
    const groupFile = path.join(scratch, 'group');
    const ending = leftProcess(t, reused, 'trap \'kill -STOP -- "-$(cat "$1")"; exit 0\' TERM;', groupFile);
    const endingPid = ending.pid;
    const endingGone = new Promise((resolve) => ending.once('exit', (code, signal) => resolve({ code, signal })));
    await waitFor('the dead run\'s process to run', () => processesTagged(`VORLENT_RUN_ID=${reused}`).length > 0, 30_000, 50);
    const afterReuse = startRun(t);
    writeFileSync(groupFile, `${afterReuse.child.pid}\n`);
    assert.ok(await within(endingGone, 60_000), `the next run never sent TERM to the dead run's process:\n${afterReuse.output}`);
    let taker;
    for (let i = 0; i < 20 && taker?.pid !== endingPid; i++) {
      taker?.kill('SIGKILL');
      writeFileSync('/proc/sys/kernel/ns_last_pid', String(endingPid - 1));
      taker = bystander(t);
    }
    process.kill(-afterReuse.child.pid, 'SIGCONT');
    await throughItsStart(afterReuse);
    if (taker.pid !== endingPid) {
      t.skip(`another process took pid ${endingPid} first, each time`);
      return;
    }
    assert.ok(stillRunning(taker), `the run's KILL reached process ${taker.pid}, which took the pid of the dead run's process after its TERM`);
    assert.match(afterReuse.output, new RegExp(`^An earlier run of this checkout \\(scripts/run, process ${reused.split('-')[0]}\\) did not stop: it left its build running; stopping it… done$`, 'm'), afterReuse.output);
  });

  test('started in the background by a script, which starts it with SIGINT ignored, kill -INT still stops everything', async (t) => {
    const run = startRun(t, { inBackgroundOfAScript: true });
    await addressesOf(run);
    await expectSignalStopsEverything(run, 'SIGINT');
  });
});
