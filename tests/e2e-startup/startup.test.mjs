// Startup items and launch at login against the real core: seeded Run values, a file in the
// user's Startup folder and the stand-in's legacy task are listed with their impact, switched
// off and on, optimised and added to; Settings and the two command-line switches turn launch
// at login on and off.
//
// Wine starts the Run values of its prefix when its server starts: every seeded value names a
// file that does not exist (or one removed afterwards), and everything seeded is removed again,
// also when a test fails.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { answerFileDialog, buildDir, logMark, logSince, openPage, regQuery, saveScreenshot, scratchFolder, startCore, waitFor, winePath, wineTool, wineToolOutput } from '../e2e/harness.mjs';
import { reachProblem, sharedStyleProblems } from '../e2e/layout.mjs';

const wineRun = path.join(buildDir, 'wine-run');
const vorlentExe = path.join(buildDir, 'bin', 'vorlent.exe');
const RUN = 'Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const RUN_OFF = 'Software\\Microsoft\\Windows\\CurrentVersion\\Run_Disabled';
const MISSING = 'C:\\vorlent-e2e-missing';

/** What reg tells of a value: its data (null when reg answers that there is none) and the query's `told`. */
function regValue(hive, key, name) {
  const asked = regQuery(`${hive}\\${key}`, '/v', name);
  const line = asked.stdout.split(/\r?\n/).find((l) => l.trim().startsWith(name));
  const data = !asked.found ? null : line ? line.trim().slice(name.length).trim().replace(/^REG_\w+\s+/, '') : '';
  return { data, told: asked.told };
}

/** Asserts a value's data (a text, a pattern, or null for none there); a failure says what reg printed. */
function assertValue(hive, key, name, expected) {
  const { data, told } = regValue(hive, key, name);
  if (expected instanceof RegExp) assert.match(data ?? '(none)', expected, told);
  else assert.equal(data, expected, told);
}

// A value written with /f, or removed, is as it was asked for however often reg runs.
function regAdd(hive, key, name, data) {
  wineToolOutput('reg', ['add', `${hive}\\${key}`, '/v', name, '/t', 'REG_SZ', '/d', data, '/f'], { repeatable: true });
}

function regDelete(hive, key, name) {
  wineTool('reg', ['delete', `${hive}\\${key}`, '/v', name, '/f'], { repeatable: true });
}

/** The user's Startup folder in the prefix (Wine names it "StartUp"). */
function userStartupFolder() {
  const users = path.join(buildDir, 'wine-prefix', 'drive_c', 'users');
  for (const user of readdirSync(users)) {
    if (user === 'Public') continue;
    const programs = path.join(users, user, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs');
    if (existsSync(programs)) {
      const name = readdirSync(programs).find((n) => n.toLowerCase() === 'startup') ?? 'StartUp';
      mkdirSync(path.join(programs, name), { recursive: true });
      return path.join(programs, name);
    }
  }
  throw new Error('no user profile in the prefix');
}

function standinCalls(dir) {
  const file = path.join(dir, 'record.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

const QUERY_PRESENT =
  '\r\nFolder: \\Vorlent\r\nTaskName                                 Next Run Time          Status\r\n' +
  '======================================== ====================== ===============\r\n' +
  'Autostart                                N/A                    Ready\r\n';

// Seeded entries: [hive, name, data].
const SEEDED = [
  ['HKCU', 'VorlentE2E Steam', `${MISSING}\\Steam\\steam.exe -silent`],
  ['HKLM', 'VorlentE2E Updater', `"${MISSING}\\Tools\\updater.exe" /background`],
  ['HKCU', 'VorlentE2E Notes', `${MISSING}\\notes.exe`],
];

function removeSeeded(folder, extra = []) {
  for (const [hive, name] of [...SEEDED, ...extra]) {
    regDelete(hive, RUN, name);
    regDelete(hive, RUN_OFF, name);
  }
  regDelete('HKCU', RUN, 'Vorlent');
  if (folder) for (const f of ['VorlentE2E Notes.lnk', 'VorlentE2E Notes.lnk.vorlent-off']) rmSync(path.join(folder, f), { force: true });
}

function useStandin(script) {
  const dir = scratchFolder('vorlent-e2e-standin-');
  writeFileSync(path.join(dir, 'script.json'), JSON.stringify(script));
  const previous = process.env.VORLENT_STANDIN_DIR;
  process.env.VORLENT_STANDIN_DIR = winePath(dir);
  return {
    dir,
    restore() {
      if (previous === undefined) delete process.env.VORLENT_STANDIN_DIR;
      else process.env.VORLENT_STANDIN_DIR = previous;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

function row(page, id) {
  return page.locator(`.startup-table tr[data-id="${id.replaceAll('\\', '\\\\').replaceAll('"', '\\"')}"]`);
}

const regId = (hive, key, name) => `registry:${hive}:${key}:${name}`;

describe('startup items', () => {
  let core;
  let browser;
  let page;
  let standin;
  let folder;
  let scratch;
  const added = 'vorlent-e2e-tool';

  before(async () => {
    folder = userStartupFolder();
    scratch = scratchFolder('vorlent-e2e-startup-');
    removeSeeded(folder, [['HKCU', added]]);
    standin = useStandin({
      tools: {
        // The legacy task exists until it is deleted.
        schtasks: [
          { args: ['/Query', '/TN', 'Vorlent\\Autostart'], unlessFlag: 'task-deleted', stdout: QUERY_PRESENT, exitCode: 0 },
          { args: ['/Query', '/TN', 'Vorlent\\Autostart'], ifFlag: 'task-deleted', stderr: 'ERROR: The system cannot find the file specified.\r\n', exitCode: 1 },
          { args: ['/Delete', '/TN', 'Vorlent\\Autostart', '/F'], setFlag: 'task-deleted', stdout: 'SUCCESS: The scheduled task "Vorlent\\Autostart" was successfully deleted.\r\n', exitCode: 0 },
        ],
      },
    });
    for (const [hive, name, data] of SEEDED) regAdd(hive, RUN, name, data);
    writeFileSync(path.join(folder, 'VorlentE2E Notes.lnk'), 'not a real shortcut');
    core = await startCore();
    browser = await openPage(core);
    page = browser.page;
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator('.sidebar').waitFor();
    await page.click('button.nav[data-page="manage"]');
    await page.locator('.page-tab:has-text("Startup")').click();
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
    removeSeeded(folder, [['HKCU', added]]);
    standin?.restore();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  test('lists the seeded values, the shortcut and the task with impact and location', async () => {
    const expected = [
      [regId('HKCU', RUN, 'VorlentE2E Steam'), '60 Medium', 'Current user (Run)', 'Registry'],
      [regId('HKLM', RUN, 'VorlentE2E Updater'), '70 High', 'All users (Run)', 'Registry'],
      [regId('HKCU', RUN, 'VorlentE2E Notes'), '25 Low', 'Current user (Run)', 'Registry'],
      ['task:Vorlent\\Autostart', '15 Low', 'Scheduled task (elevated)', 'Scheduled task'],
    ];
    for (const [id, impact, location, source] of expected) {
      const r = row(page, id);
      await r.waitFor({ timeout: 120_000 });
      assert.equal(await r.locator('.startup-impact').innerText(), impact, id);
      assert.equal(await r.locator('.startup-location-cell').innerText(), location, id);
      assert.match(await r.innerText(), new RegExp(source), id);
    }
    const shortcut = page.locator('.startup-table tr', { has: page.locator('.startup-name:text-is("VorlentE2E Notes.lnk")') });
    assert.equal(await shortcut.locator('.startup-impact').innerText(), '20 Low');
    assert.equal(await shortcut.locator('.startup-location-cell').innerText(), 'Startup folder (current user)');
    assert.equal(await row(page, 'task:Vorlent\\Autostart').locator('.startup-path').innerText(), await row(page, 'task:Vorlent\\Autostart').locator('.startup-path').getAttribute('title'));
  });

  test('the list at the narrowest window: the header on one row, nothing sideways, the page\'s look', async () => {
    await page.setViewportSize({ width: 900, height: 600 });
    try {
      const actions = page.locator('.startup-page .view-actions .btn');
      const tops = await actions.evaluateAll((buttons) => buttons.map((b) => Math.round(b.getBoundingClientRect().top)));
      assert.equal(new Set(tops).size, 1, `the header's buttons on one row: ${tops}`);
      for (const button of await actions.all()) assert.equal(await reachProblem(button), null);
      assert.deepEqual(await sharedStyleProblems(page), []);
      await saveScreenshot(page, 'ui-startup-900x600.png');
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  test('a value switched off and on moves through Run_Disabled', async () => {
    await row(page, regId('HKCU', RUN, 'VorlentE2E Notes')).locator('[role="switch"]').click();
    const off = row(page, regId('HKCU', RUN_OFF, 'VorlentE2E Notes'));
    await off.waitFor({ timeout: 60_000 });
    assert.equal(await off.getAttribute('class'), 'startup-row-disabled');
    assertValue('HKCU', RUN_OFF, 'VorlentE2E Notes', `${MISSING}\\notes.exe`);
    assertValue('HKCU', RUN, 'VorlentE2E Notes', null);

    await off.locator('[role="switch"]').click();
    await row(page, regId('HKCU', RUN, 'VorlentE2E Notes')).waitFor({ timeout: 60_000 });
    assertValue('HKCU', RUN, 'VorlentE2E Notes', `${MISSING}\\notes.exe`);
    assertValue('HKCU', RUN_OFF, 'VorlentE2E Notes', null);
  });

  test('"Optimize startup" turns off the heavy registry values and shows the count', async () => {
    await page.click('.startup-optimize');
    await page.locator('.confirm-dialog').waitFor();
    await page.click('.confirm-dialog .btn.primary');
    const banner = page.locator('.startup-banner');
    await banner.waitFor({ timeout: 120_000 });
    assert.match(await banner.innerText(), /^Turned off \d+ · skipped \d+$/);
    const [, disabled] = (await banner.innerText()).match(/^Turned off (\d+)/);
    assert.ok(Number(disabled) >= 2, await banner.innerText());
    assertValue('HKCU', RUN_OFF, 'VorlentE2E Steam', `${MISSING}\\Steam\\steam.exe -silent`);
    assertValue('HKLM', RUN_OFF, 'VorlentE2E Updater', `"${MISSING}\\Tools\\updater.exe" /background`);
    // Light ones, the shortcut and the task stay.
    assertValue('HKCU', RUN, 'VorlentE2E Notes', `${MISSING}\\notes.exe`);
    assert.ok(existsSync(path.join(folder, 'VorlentE2E Notes.lnk')));
    await row(page, 'task:Vorlent\\Autostart').waitFor();
    assert.equal(standinCalls(standin.dir).filter((c) => c.args[0] === '/Delete').length, 0);
  });

  test('switching the task off deletes it', async () => {
    await row(page, 'task:Vorlent\\Autostart').locator('[role="switch"]').click();
    await row(page, 'task:Vorlent\\Autostart').waitFor({ state: 'detached', timeout: 60_000 });
    const deletes = standinCalls(standin.dir).filter((c) => c.args[0] === '/Delete');
    assert.equal(deletes.length, 1);
    assert.deepEqual(deletes[0].args, ['/Delete', '/TN', 'Vorlent\\Autostart', '/F']);
    assert.match(deletes[0].commandLine.toLowerCase(), /system32\\schtasks\.exe/);
    assert.equal(await page.locator('.startup-banner').count(), 0);
  });

  test('Add with Browse writes the Run value', async () => {
    const tool = path.join(scratch, `${added}.exe`);
    writeFileSync(tool, 'MZ');
    await page.click('.startup-add');
    const dialog = page.locator('.startup-add-dialog');
    await dialog.locator('.startup-browse').click();
    assert.ok(await answerFileDialog('Open', winePath(tool)), 'the dialog closed before the whole name was typed');
    await waitFor('the chosen path', async () => (await dialog.locator('input[name="startup-path"]').inputValue()) !== '', 30_000);
    assert.equal(await dialog.locator('input[name="startup-name"]').inputValue(), added);
    await dialog.locator('.startup-add-submit').click();
    await row(page, regId('HKCU', RUN, added)).waitFor({ timeout: 60_000 });
    // The row is read from the registry: the value is there by now.
    const { data, told } = regValue('HKCU', RUN, added);
    assert.equal(data?.toLowerCase(), winePath(tool).toLowerCase(), told);
  });
});

describe('launch at login', () => {
  let standin;

  before(() => {
    regDelete('HKCU', RUN, 'Vorlent');
    standin = useStandin({ tools: { schtasks: [{ stderr: 'ERROR: The system cannot find the file specified.\r\n', exitCode: 1 }] } });
  });

  after(() => {
    regDelete('HKCU', RUN, 'Vorlent');
    standin?.restore();
  });

  test("Settings' switch writes the Run value with --tray and removes it", async () => {
    const core = await startCore();
    const browser = await openPage(core);
    try {
      const page = browser.page;
      await page.locator('.sidebar').waitFor();
      await page.click('button.nav[data-page="settings"]');
      const toggle = page
        .locator('.toggle-row', { has: page.locator('.toggle-label:text-is("Launch Vorlent at startup")') })
        .locator('.toggle-switch');
      await waitFor('the launch switch to read off', async () => (await toggle.getAttribute('aria-checked')) === 'false', 60_000);
      await toggle.click();
      await waitFor('the launch switch to read on', async () => (await toggle.getAttribute('aria-checked')) === 'true', 60_000);
      const { data: value, told } = regValue('HKCU', RUN, 'Vorlent');
      assert.match(value ?? '(none)', /vorlent\.exe"? --tray$/i, told);
      assert.ok(value.toLowerCase().includes('\\build\\bin\\vorlent.exe'), told);

      await toggle.click();
      await waitFor('the launch switch to read off again', async () => (await toggle.getAttribute('aria-checked')) === 'false', 60_000);
      assertValue('HKCU', RUN, 'Vorlent', null);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('the command-line switches exit 0 without a window', () => {
    const urlFile = path.join(mkdtempSync(path.join(os.tmpdir(), 'vorlent-e2e-switch-')), 'page-url.txt');
    const run = (flag) =>
      spawnSync(wineRun, [vorlentExe, flag], {
        env: { ...process.env, VORLENT_E2E_URL_FILE: urlFile, VORLENT_BROWSER: 'Z:\\bin\\false' },
        timeout: 120_000,
      }).status;

    // vorlent.log is shared by the prefix, and other suites' programs may write to it while the
    // switches run: one round of both with nothing logged meanwhile shows that they log nothing.
    const written = [];
    for (let round = 0; round < 3; round++) {
      const mark = logMark();
      assert.equal(run('--vorlent-autostart-register'), 0);
      assertValue('HKCU', RUN, 'Vorlent', /vorlent\.exe"? --tray$/i);
      assert.equal(run('--vorlent-autostart-unregister'), 0);
      assertValue('HKCU', RUN, 'Vorlent', null);
      // Neither start opened a window.
      assert.equal(existsSync(urlFile), false);
      written.push(logSince(mark));
      if (written.at(-1).length === 0) break;
    }
    assert.deepEqual(written.at(-1), [], `logged during every round: ${JSON.stringify(written)}`);
    rmSync(path.dirname(urlFile), { recursive: true, force: true });
  });
});
