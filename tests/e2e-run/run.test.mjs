// The README's main road, walked as a new user walks it: `scripts/run` without a display, its
// few lines of progress and the page address it prints (with its one-time code), a prefix that
// keeps the program inside the repository and shows no drive but C: (the programs installed in
// its Program Files), a Health Check scan that finds junk laid in the user's temporary folder, a
// clean that removes it, and the virtual screen's address where the program's own dialogs open;
// then `kill -TERM` (and, for later runs, `kill -INT`, also to a run that a script started in
// its background) on the process of scripts/run, which stops everything it started and says so
// in its last line. A newcomer types scripts/run again while one runs: the second asks the
// running program for a new page address and leaves the run as it was. A run killed with -9,
// while it builds or after its start, leaves nothing running past the next scripts/run, which
// names what it ended and starts. scripts/run keeps its own prefix (build/run-prefix), so this
// runs beside the other end-to-end suites.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { buildDir, callFromPage, openPage, prefixUserTemp, sourceDir, waitFor } from '../e2e/harness.mjs';
import { prefixLeaks } from './prefix-check.mjs';

const runPrefix = path.join(buildDir, 'run-prefix');
const runState = path.join(buildDir, 'run-state');
const installed = 'C:\\Program Files\\Vorlent';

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
function startRun({ inBackgroundOfAScript = false, args = [] } = {}) {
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
  return run;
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
  if (!ended) {
    killLeftovers(run);
    assert.fail(`${what} did not end within 120 s; it printed:\n${run.output}`);
  }
  return { code: ended.code, output: run.output };
}

async function addressesOf(run) {
  return waitFor(
    'scripts/run to print its addresses',
    () => {
      if (run.child.exitCode !== null) throw new Error(`scripts/run ended (${run.child.exitCode}):\n${run.output}`);
      const page = /^\s+(http:\/\/127\.0\.0\.1:\d+\/\S*#\S*code=\S+)$/m.exec(run.output);
      const screen = /^\s+(http:\/\/127\.0\.0\.1:\d+\/vnc\.html\?\S+)$/m.exec(run.output);
      return page && screen ? { page: page[1], screen: screen[1] } : null;
    },
    540_000,
    250,
  );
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

function killLeftovers(run) {
  if (!run) return;
  try {
    process.kill(-run.child.pid, 'SIGKILL');
  } catch {}
  for (const line of processesTagged(run.tag)) {
    try {
      process.kill(Number(line.split(' ')[0]), 'SIGKILL');
    } catch {}
  }
}

describe('scripts/run, as the README says', () => {
  const runs = [];
  let browser;
  let junk;

  after(async () => {
    await browser?.close();
    if (junk) rmSync(junk, { recursive: true, force: true });
    runs.forEach(killLeftovers);
  });

  test('builds quietly, keeps its prefix inside the repository and prints the addresses; a scan finds the junk in TEMP and a clean removes it; kill -TERM stops everything', async () => {
    const run = startRun();
    runs.push(run);
    const addresses = await addressesOf(run);

    // The set-up's, the build's and Wine's output went to their logs; what is printed is a few
    // lines.
    assert.doesNotMatch(run.output, /^\[\d+\/\d+\]|warning:|Read access denied|^(fixme|err):|^added \d+ packages?/m, run.output);
    assert.ok(run.output.split('\n').length < 40, `scripts/run printed more than a few lines:\n${run.output}`);
    assert.ok(existsSync(path.join(runState, 'setup.log')), 'the set-up keeps a log');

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

  test('a run killed with -9 leaves nothing running: the next one, typed at once, ends what it left (its build; its virtual screen\'s servers and Wine processes), names it and starts; a stop signals no process but the run\'s', async () => {
    // Killed while it builds: the build would go on writing in build/ beside the next run's.
    const building = startRun();
    runs.push(building);
    await waitFor('the run to be killed to build its page', () => /^Building the page…/m.test(building.output), 120_000, 50);
    process.kill(building.pid, 'SIGKILL');
    const next = startRun();
    runs.push(next);
    await addressesOf(next);
    assert.deepEqual(processesTagged(building.tag), [], `the run killed while it built left these running; the next run printed:\n${next.output}`);
    await waitFor('the program and its service to run', () => programRunning(next), 60_000, 250);

    // Killed after its start: its virtual screen's servers (each holding a loopback port) and
    // its Wine processes would run for good.
    process.kill(next.pid, 'SIGKILL');
    const run = startRun();
    runs.push(run);
    await addressesOf(run);
    const ended = new RegExp(`^An earlier run of this checkout \\(scripts/run, process ${next.pid}\\) did not stop: it left (.*) running; they are stopped\\.$`, 'm').exec(run.output);
    assert.ok(ended, run.output);
    for (const named of ['its virtual screen\'s servers (', 'Xvfb', 'icewm', 'x11vnc', 'websockify', 'its Wine processes in build/run-prefix']) {
      assert.ok(ended[1].includes(named), `the line does not name ${named}:\n${run.output}`);
    }
    assert.ok(ended.index < run.output.indexOf('Starting vorlent.exe'), `the run's own start follows the line:\n${run.output}`);
    assert.deepEqual(processesTagged(next.tag), [], 'the run killed after its start left these running');

    // A record of the window's browser that has outlived it, its pid come round to another
    // process: the stop leaves that process alone.
    const other = spawn('sleep', ['600'], { stdio: 'ignore' });
    writeFileSync(path.join(runState, 'browser.pid'), `${other.pid}\n`);
    try {
      await expectSignalStopsEverything(run, 'SIGTERM');
      // The run's stop took seconds after any signal it sent: an end of that process has come.
      assert.deepEqual({ code: other.exitCode, signal: other.signalCode }, { code: null, signal: null }, 'the stop signalled a process that is not the run\'s');
    } finally {
      other.kill('SIGKILL');
    }
  });

  test('typed again while it runs, scripts/run (or scripts/run --new-address) asks the running program for a new page address and leaves the run as it was; kill -INT still stops everything; a run killed with -9 blocks no new one', async () => {
    // A run killed with -9 just after it took the run's lock (its set-up still running), while a
    // scripts/run typed meanwhile waits for its page: the lock it leaves blocks nothing, and the
    // one that waited says that it starts a new run and starts it. Its checks follow.
    const killed = startRun();
    runs.push(killed);
    await waitFor('the run to be killed to begin', () => /^The set-up's output goes to/m.test(killed.output), 60_000, 100);
    const run = startRun();
    runs.push(run);
    await waitFor('the scripts/run typed meanwhile to wait for the page', () => /is starting Vorlent; this waits for its page…$/m.test(run.output) || run.child.exitCode !== null, 60_000, 100);
    process.kill(killed.pid, 'SIGKILL');
    const addresses = await addressesOf(run);
    const starts = `The run of this checkout (scripts/run, process ${killed.pid}) ended before Vorlent opened its page; this scripts/run starts a new one.\n`;
    assert.ok(run.output.includes(starts) && run.output.indexOf(starts) < run.output.indexOf('Starting vorlent.exe'), run.output);
    assert.deepEqual(processesTagged(killed.tag), [], 'the run killed as it set up left these running');
    await waitFor('the program and its service to run', () => programRunning(run), 60_000, 250);

    // Each second start names the running run and its screen, and leaves the run's page working.
    const namesTheRun = (second) => {
      assert.match(second.output, new RegExp(`\\(scripts/run, process ${run.pid}\\)`), second.output);
      assert.ok(second.output.split('\n').includes(`    ${addresses.screen}`), second.output);
    };
    const session = {};
    browser = await openPage(session, addresses.page);
    const second = await finished(startRun(), 'scripts/run typed again while a page is connected');
    assert.equal(second.code, 0, second.output);
    assert.ok(second.output.includes('Vorlent is running already, and a page is connected to it: close that page first for a new page address.'), second.output);
    namesTheRun(second);
    assert.ok((await callFromPage(browser.page, session.sessionSecret, 'list_disk_volumes')).ok, 'the page still talks to the program');
    await browser.close();
    browser = undefined;

    // With no page, --new-address has the window opened again. The core sees the page's channel
    // close at its own pace: until it has, the page still counts as connected.
    const newAddress = /^\s+(http:\/\/127\.0\.0\.1:\d+\/\S*#\S*code=\S+)$/m;
    const reopened = await waitFor('a second start to open the window again', async () => {
      const answer = await finished(startRun({ args: ['--new-address'] }), 'scripts/run --new-address with no page connected');
      return answer.output.includes('a page is connected to it') ? null : answer;
    }, 120_000, 500);
    assert.equal(reopened.code, 0, reopened.output);
    assert.ok(reopened.output.includes('Vorlent is running already: it opened its window again, with a new page address.'), reopened.output);
    namesTheRun(reopened);
    const address = newAddress.exec(reopened.output)?.[1];
    assert.ok(address && address !== addresses.page, reopened.output);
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
    const lock = path.join(buildDir, 'run.lock');
    const before = { lock: readFileSync(lock, 'utf8'), state: readdirSync(runState).sort() };
    const none = await finished(startRun({ args: ['--new-address'] }), 'scripts/run --new-address with no run going');
    assert.equal(none.code, 1, none.output);
    assert.equal(none.output.trim(), 'No Vorlent is running in build/run-prefix; scripts/run starts one.');
    assert.deepEqual({ lock: readFileSync(lock, 'utf8'), state: readdirSync(runState).sort() }, before);
  });

  test('started in the background by a script, which starts it with SIGINT ignored, kill -INT still stops everything', async () => {
    const run = startRun({ inBackgroundOfAScript: true });
    runs.push(run);
    await addressesOf(run);
    await expectSignalStopsEverything(run, 'SIGINT');
  });
});
