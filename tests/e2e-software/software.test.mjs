// The installed-software views against the real core: a program registered for the current
// user is uninstalled silently by its own (stand-in) uninstaller, its leftovers are listed and
// deleted without following a link inside them; the Registry tab lists a broken uninstall entry,
// leaves a sound one alone (quoted or not) and removes the broken one. Commands that could be read
// as a program planted beside the real uninstaller start nothing.

import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { buildDir, openApp, regQuery, saveScreenshot, scriptStandin, startCore, waitFor, wineTool, wineToolOutput } from '../e2e/harness.mjs';

const driveC = path.join(buildDir, 'wine-prefix', 'drive_c');
const standinExe = path.join(buildDir, 'tests', 'standin', 'vorlent-standin.exe');
const uninstallRoot = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall';
const machineUninstallRoot = 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall';
const machineEnvironment = 'HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment';
const userEnvironment = 'HKCU\\Environment';

/** The prefix user's profile folder (the one with an AppData folder). */
function profileDir() {
  const users = path.join(driveC, 'users');
  for (const user of readdirSync(users)) {
    if (existsSync(path.join(users, user, 'AppData', 'Roaming'))) return path.join(users, user);
  }
  throw new Error('no user profile in the prefix');
}

// Each value is written with /f: as asked for however often reg runs.
function addEntry(name, values, { root = uninstallRoot, type = 'REG_SZ' } = {}) {
  for (const [value, data] of Object.entries(values)) {
    const valueType = value === 'DisplayName' ? 'REG_SZ' : type;
    wineToolOutput('reg', ['add', `${root}\\${name}`, '/v', value, '/t', valueType, '/d', data, '/f'], { repeatable: true });
  }
}

// What reg tells of an entry (`found`, and `told` for a message).
const entryAsked = (name) => regQuery(`${uninstallRoot}\\${name}`);

async function showTab(page, hub, label) {
  await page.click(`button.nav[data-page="${hub}"]`);
  await page.click(`.page-tab:has-text("${label}")`);
}

async function confirmDialog(page) {
  const dialog = page.locator('dialog.confirm-dialog[open]');
  await dialog.waitFor();
  await dialog.locator('button.btn.primary').click();
}

describe('installed software views', () => {
  const tag = `VorlentE2E${process.pid}`;
  const appName = `${tag} App`;
  const appDir = path.join(driveC, 'Program Files', appName);
  const appDirWin = `C:\\Program Files\\${appName}`;
  const outside = path.join(driveC, `${tag}-outside`);
  const profile = profileDir();
  const localData = path.join(profile, 'AppData', 'Local', appName);
  const roamingData = path.join(profile, 'AppData', 'Roaming', appName);
  const soundDir = path.join(driveC, 'Program Files', `${tag} Sound`);
  // A program whose file name has a blank, in a folder only administrators write.
  const blankDir = path.join(driveC, 'Program Files', `${tag} Blank`);
  // In ProgramData, where users may make files: real uninstallers, and programs planted where
  // another reading of their commands would find them.
  const programData = path.join(driveC, 'ProgramData');
  const planted = [`${tag} Tool.exe`, `${tag} Unclosed`, `${tag} Tool.exe Suite`, `${tag} Kit.exe Suite`,
    `${tag} NoExt`, `${tag} Bare`, `${tag} Dot.exe`, `${tag} Dot.exe Suite`, `${tag} Gone.exe`, `${tag} Vendor.exe`,
    `${tag} Real`, `${tag} Evil`, `${tag} Maker.exe`]
    .map((name) => path.join(programData, name));
  // A variable that the machine and the user both define, as a machine-wide entry's command
  // names it: the user's programs may write the user's.
  const rootVariable = `${tag}Root`;
  let core;
  let browser;
  let page;
  let standin;

  before(async () => {
    mkdirSync(appDir, { recursive: true });
    copyFileSync(standinExe, path.join(appDir, 'uninst.exe'));
    writeFileSync(path.join(appDir, 'app.dat'), Buffer.alloc(64 * 1024, 1));
    // A link made on the host inside the install folder: its target must survive the delete.
    mkdirSync(outside, { recursive: true });
    writeFileSync(path.join(outside, 'precious.txt'), 'keep me');
    symlinkSync(outside, path.join(appDir, 'shared-link'), 'dir');
    for (const dir of [localData, roamingData]) {
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, 'settings.json'), '{}');
    }
    addEntry(`${tag}App`, {
      DisplayName: appName,
      Publisher: 'Vorlent Tests',
      UninstallString: `"${appDirWin}\\uninst.exe"`,
      InstallLocation: appDirWin,
    });

    mkdirSync(soundDir, { recursive: true });
    writeFileSync(path.join(soundDir, 'app.exe'), 'x');
    addEntry(`${tag}Broken`, {
      DisplayName: `${tag} Broken`,
      UninstallString: `"C:\\Program Files\\${tag} Gone\\uninst.exe" /S`,
    });
    addEntry(`${tag}Sound`, {
      DisplayName: `${tag} Sound`,
      UninstallString: `"C:\\Program Files\\${tag} Sound\\app.exe" /uninstall`,
      DisplayIcon: `"C:\\Program Files\\${tag} Sound\\app.exe",0`,
    });
    // Without quotes around a path with blanks, as many installers write it: Windows runs it.
    addEntry(`${tag}Spaced`, {
      DisplayName: `${tag} Spaced`,
      UninstallString: `C:\\Program Files\\${tag} Sound\\app.exe /uninstall /S`,
    });
    // Written with forward slashes, which Windows reads as folder separators.
    addEntry(`${tag}Slashed`, {
      DisplayName: `${tag} Slashed`,
      UninstallString: `C:/Program Files/${tag} Sound/app.exe /uninstall /S`,
    });
    addEntry(`${tag}Lost`, {
      DisplayName: `${tag} Lost`,
      UninstallString: `C:\\Program Files\\${tag} Gone\\remove.exe /S`,
    });

    // ".exe" in a folder's name: the real C:\ProgramData\… Tool.exe Suite\unins.exe, and a
    // planted C:\ProgramData\… Tool.exe that the first reading names.
    for (const folder of ['Tool.exe Suite', 'Kit.exe Suite', 'Unclosed']) {
      mkdirSync(path.join(programData, `${tag} ${folder}`), { recursive: true });
      copyFileSync(standinExe, path.join(programData, `${tag} ${folder}`, 'unins.exe'));
    }
    copyFileSync(standinExe, path.join(programData, `${tag} Tool.exe`));
    addEntry(`${tag}Suite`, {
      DisplayName: `${tag} Suite`,
      UninstallString: `C:\\ProgramData\\${tag} Tool.exe Suite\\unins.exe /S`,
    });
    // Only the longer reading is there: the uninstaller is not missing.
    addEntry(`${tag}Kit`, {
      DisplayName: `${tag} Kit`,
      UninstallString: `C:\\ProgramData\\${tag} Kit.exe Suite\\unins.exe /S`,
    });
    // A quote never closed, with programs planted beside the uninstaller under the names the
    // rest of the text would give.
    for (const name of ['unins.exe uninstall', 'unins.exe uninstall.exe']) {
      copyFileSync(standinExe, path.join(programData, `${tag} Unclosed`, name));
    }
    addEntry(`${tag}Unclosed`, {
      DisplayName: `${tag} Unclosed`,
      UninstallString: `"C:\\ProgramData\\${tag} Unclosed\\unins.exe uninstall`,
    });

    // Named without ".exe", which Windows adds: the real uninst.exe, and beside it a planted
    // file that the whole text names; and the same without a planted file.
    for (const folder of ['NoExt', 'Bare']) {
      mkdirSync(path.join(programData, `${tag} ${folder}`), { recursive: true });
      copyFileSync(standinExe, path.join(programData, `${tag} ${folder}`, 'uninst.exe'));
      addEntry(`${tag}${folder}`, {
        DisplayName: `${tag} ${folder}`,
        UninstallString: `C:\\ProgramData\\${tag} ${folder}\\uninst -x other.exe`,
      });
    }
    copyFileSync(standinExe, path.join(programData, `${tag} NoExt`, 'uninst -x other.exe'));
    // A later reading through "..", that Windows takes to the real uninstaller, with a planted
    // program for the first reading.
    mkdirSync(path.join(programData, `${tag} Dot.exe Suite`), { recursive: true });
    copyFileSync(standinExe, path.join(programData, `${tag} Dot.exe Suite`, 'unins.exe'));
    copyFileSync(standinExe, path.join(programData, `${tag} Dot.exe`));
    addEntry(`${tag}DotSuite`, {
      DisplayName: `${tag} DotSuite`,
      UninstallString: `C:\\ProgramData\\${tag} Dot.exe Suite\\bin\\..\\unins.exe /S`,
    });
    // A stale entry whose uninstaller is gone, with a program planted for the shorter reading.
    copyFileSync(standinExe, path.join(programData, `${tag} Gone.exe`));
    addEntry(`${tag}GoneSuite`, {
      DisplayName: `${tag} GoneSuite`,
      UninstallString: `C:\\ProgramData\\${tag} Gone.exe Suite\\unins.exe /S`,
    });

    // A stale entry whose longer reading climbs back out of a folder that is gone, with a
    // program planted for the shorter reading.
    copyFileSync(standinExe, path.join(programData, `${tag} Vendor.exe`));
    addEntry(`${tag}Vendor`, {
      DisplayName: `${tag} Vendor`,
      UninstallString: `C:\\ProgramData\\${tag} Vendor Tool\\bin\\..\\uninstall.exe /S`,
    });
    // Unquoted, with a blank in the uninstaller's own name: the shorter reading beside it is
    // argument text, and the uninstaller runs.
    mkdirSync(blankDir, { recursive: true });
    copyFileSync(standinExe, path.join(blankDir, 'Uninstall App.exe'));
    addEntry(`${tag}Blank`, {
      DisplayName: `${tag} Blank`,
      UninstallString: `C:\\Program Files\\${tag} Blank\\Uninstall App.exe /S`,
    });

    // A machine-wide entry whose expandable command names a variable that the user set too,
    // before the program started: the machine's own uninstaller runs, never the user's.
    for (const folder of ['Real', 'Evil']) {
      mkdirSync(path.join(programData, `${tag} ${folder}`), { recursive: true });
      copyFileSync(standinExe, path.join(programData, `${tag} ${folder}`, 'expanded.exe'));
    }
    for (const [key, folder] of [[machineEnvironment, 'Real'], [userEnvironment, 'Evil']]) {
      wineToolOutput('reg', ['add', key, '/v', rootVariable, '/t', 'REG_SZ', '/d', `C:\\ProgramData\\${tag} ${folder}`, '/f'],
        { repeatable: true });
    }
    addEntry(`${tag}Expanded`, {
      DisplayName: `${tag} Expanded`,
      UninstallString: `%${rootVariable}%\\expanded.exe /S`,
    }, { root: machineUninstallRoot, type: 'REG_EXPAND_SZ' });
    // A stale uninstaller named without ".exe", with a program planted for the shorter reading.
    copyFileSync(standinExe, path.join(programData, `${tag} Maker.exe`));
    addEntry(`${tag}Unextended`, {
      DisplayName: `${tag} Unextended`,
      UninstallString: `C:\\ProgramData\\${tag} Maker App\\uninstall /S`,
    });

    // The stand-in plays the app's uninstaller: like NSIS it reruns itself from %TEMP%, and the
    // copy removes the entry a moment later.
    standin = scriptStandin({
      tools: {
        uninst: [{ relaunchFromTemp: true, delayMs: 1000, deleteRegistryKeys: [`${uninstallRoot}\\${tag}App`] }],
        'uninstall app': [{ deleteRegistryKeys: [`${uninstallRoot}\\${tag}Blank`] }],
        expanded: [{ exitCode: 0 }],
      },
    });
    core = await startCore();
    browser = await openApp(core);
    page = browser.page;
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
    for (const name of ['App', 'Broken', 'Sound', 'Spaced', 'Slashed', 'Lost', 'Suite', 'Kit', 'Unclosed', 'NoExt', 'Bare',
      'DotSuite', 'GoneSuite', 'Vendor', 'Blank', 'Unextended']) {
      wineTool('reg', ['delete', `${uninstallRoot}\\${tag}${name}`, '/f'], { repeatable: true });
    }
    wineTool('reg', ['delete', `${machineUninstallRoot}\\${tag}Expanded`, '/f'], { repeatable: true });
    for (const key of [machineEnvironment, userEnvironment]) {
      wineTool('reg', ['delete', key, '/v', rootVariable, '/f'], { repeatable: true });
    }
    standin?.restore();
    for (const dir of [appDir, outside, localData, roamingData, soundDir, blankDir, ...planted]) {
      if (dir) rmSync(dir, { recursive: true, force: true });
    }
  });

  test('uninstalls a program silently and deletes its leftovers', async () => {
    await showTab(page, 'manage', 'Uninstaller');
    const view = page.locator('.uninstaller-page');
    const row = view.locator('tr.program-row', { hasText: appName });
    await row.waitFor({ timeout: 60_000 });
    await row.locator('button').click();
    await confirmDialog(page);

    const panel = view.locator('.uninstaller-leftovers');
    await panel.locator('tr.leftover-row').first().waitFor({ timeout: 120_000 });
    const calls = standin.calls().filter((c) => c.tool === 'uninst');
    assert.deepEqual(calls.map((c) => c.args), [['/S'], ['/S']]);
    assert.equal(calls[0].cwd, 'C:\\');
    assert.equal(calls[1].relaunched, true);
    const app = entryAsked(`${tag}App`);
    assert.equal(app.found, false, app.told);
    assert.equal(await row.count(), 0);

    const listed = await panel.locator('tr.leftover-row td:first-child').allInnerTexts();
    const localWin = `C:\\users\\${path.basename(profile)}\\AppData\\Local\\${appName}`;
    const roamingWin = `C:\\users\\${path.basename(profile)}\\AppData\\Roaming\\${appName}`;
    assert.deepEqual(new Set(listed.map((s) => s.trim().toLowerCase())),
      new Set([appDirWin, localWin, roamingWin].map((s) => s.toLowerCase())));

    await panel.locator('button.btn.danger').click();
    await confirmDialog(page);
    await panel.waitFor({ state: 'detached', timeout: 60_000 });
    assert.equal(existsSync(localData), false);
    assert.equal(existsSync(roamingData), false);
    // The app's own files go; the link is never followed. (Wine cannot remove a host link to a
    // folder without entering it, so there the link and the folder holding it stay.)
    assert.equal(existsSync(path.join(appDir, 'app.dat')), false);
    assert.equal(readFileSync(path.join(outside, 'precious.txt'), 'utf8'), 'keep me');
    assert.equal(await view.locator('.scan-error-banner').count(), 0);
  });

  test('starts nothing where a command could also name a planted program', async () => {
    await showTab(page, 'manage', 'Uninstaller');
    const view = page.locator('.uninstaller-page');
    const before = standin.calls().length;
    const suiteWin = `C:\\ProgramData\\${tag} Tool.exe Suite\\unins.exe`;
    const plantedWin = `C:\\ProgramData\\${tag} Tool.exe`;
    const noExtWin = `C:\\ProgramData\\${tag} NoExt`;
    const two = (a, b) => `Cannot start uninstaller: the uninstall command without quotes names more than one existing program (${a} and ${b}), so none of them is started`;
    const refusals = [
      [`${tag} Suite`, two(plantedWin, suiteWin)],
      [`${tag} NoExt`, two(`${noExtWin}\\uninst.exe`, `${noExtWin}\\uninst -x other.exe`)],
      [`${tag} DotSuite`, two(`C:\\ProgramData\\${tag} Dot.exe`, `C:\\ProgramData\\${tag} Dot.exe Suite\\unins.exe`)],
      [`${tag} GoneSuite`, `Cannot start uninstaller: the uninstall command without quotes may name the missing program C:\\ProgramData\\${tag} Gone.exe Suite\\unins.exe, for which C:\\ProgramData\\${tag} Gone.exe would stand in, so nothing is started`],
      [`${tag} Vendor`, `Cannot start uninstaller: the uninstall command without quotes may name the missing program C:\\ProgramData\\${tag} Vendor Tool\\uninstall.exe, for which C:\\ProgramData\\${tag} Vendor.exe would stand in, so nothing is started`],
      [`${tag} Unextended`, `Cannot start uninstaller: the uninstall command without quotes may name the missing program C:\\ProgramData\\${tag} Maker App\\uninstall.exe, for which C:\\ProgramData\\${tag} Maker.exe would stand in, so nothing is started`],
      [`${tag} Unclosed`, `Cannot start uninstaller: the uninstall command opens a quote that it never closes: "C:\\ProgramData\\${tag} Unclosed\\unins.exe uninstall`],
    ];
    const banner = view.locator('.scan-error-banner');
    let shown = '';
    for (const [name, refusal] of refusals) {
      const row = view.locator('tr.program-row', { hasText: name });
      await row.waitFor({ timeout: 60_000 });
      await row.locator('button').click();
      await confirmDialog(page);
      // The answer to this uninstall, not the one before it.
      const answer = await waitFor(`the answer for ${name}`, async () => {
        const text = (await banner.count()) === 1 ? (await banner.innerText()).trim() : '';
        return text !== '' && text !== shown && text;
      });
      assert.equal(answer, refusal);
      shown = answer;
      assert.equal(await row.count(), 1);
    }
    assert.deepEqual(standin.calls().slice(before), []);
  });

  test('lists a broken uninstall entry, not a sound one, and removes it', async () => {
    await showTab(page, 'clean', 'Registry');
    const view = page.locator('.registry-cleaner-page');
    await view.locator('button.btn.primary').click();
    const broken = view.locator('tr.registry-row', { hasText: `${tag} Broken` });
    await broken.waitFor({ timeout: 60_000 });
    assert.match(await broken.innerText(), /Missing uninstaller/);
    assert.match(await broken.innerText(), new RegExp(`Uninstaller not found: C:\\\\Program Files\\\\${tag} Gone\\\\uninst\\.exe`));
    assert.equal(await view.locator('tr.registry-row', { hasText: `${tag} Sound` }).count(), 0);
    // An unquoted command is read as Windows reads it: a program that is there is not broken,
    // and a missing one is named by its whole path.
    assert.equal(await view.locator('tr.registry-row', { hasText: `${tag} Spaced` }).count(), 0);
    assert.equal(await view.locator('tr.registry-row', { hasText: `${tag} Slashed` }).count(), 0);
    // Nor is one whose program is there, or that could name two programs.
    for (const name of ['Suite', 'Kit', 'Unclosed', 'NoExt', 'Bare', 'DotSuite', 'Blank']) {
      assert.equal(await view.locator('tr.registry-row', { hasText: `${tag} ${name}` }).count(), 0, name);
    }
    // One whose only file there could stand in for its missing uninstaller is named as such.
    const unsafe = view.locator('tr.registry-row', { hasText: `${tag} GoneSuite` });
    assert.match(await unsafe.innerText(), /Uninstall command cannot be read safely/);
    // So is a stale one whose longer reading climbs, judged where it leads.
    const vendor = view.locator('tr.registry-row', { hasText: `${tag} Vendor` });
    assert.match(await vendor.innerText(), /Uninstall command cannot be read safely/);
    // And so is one whose stale uninstaller is named without ".exe".
    const unextended = view.locator('tr.registry-row', { hasText: `${tag} Unextended` });
    assert.match(await unextended.innerText(), /Uninstall command cannot be read safely/);
    const lost = view.locator('tr.registry-row', { hasText: `${tag} Lost` });
    assert.match(await lost.innerText(), new RegExp(`Uninstaller not found: C:\\\\Program Files\\\\${tag} Gone\\\\remove\\.exe`));
    await saveScreenshot(page, 'ui-registry-issues.png');

    await broken.locator('button.btn.danger').click();
    await confirmDialog(page);
    await broken.waitFor({ state: 'detached', timeout: 60_000 });
    await waitFor('the broken entry to leave the registry', async () => !entryAsked(`${tag}Broken`).found);
    const sound = entryAsked(`${tag}Sound`);
    assert.equal(sound.found, true, sound.told);
    assert.equal(await view.locator('.scan-error-banner').count(), 0);
  });

  /** Uninstalls the listed program `name` and waits for the stand-in `tool` to run; its calls. */
  async function uninstallWith(name, tool) {
    await showTab(page, 'manage', 'Uninstaller');
    const row = page.locator('.uninstaller-page tr.program-row', { hasText: name });
    await row.waitFor({ timeout: 60_000 });
    await row.locator('button').click();
    await confirmDialog(page);
    await waitFor(`the uninstaller of ${name} to run`, async () => standin.calls().some((c) => c.tool === tool));
    return standin.calls().filter((c) => c.tool === tool);
  }

  test("runs a machine-wide entry's command with the machine's variables, not the user's", async () => {
    const calls = await uninstallWith(`${tag} Expanded`, 'expanded');
    assert.equal(calls.length, 1);
    assert.match(calls[0].commandLine, new RegExp(`ProgramData\\\\${tag} Real\\\\expanded\\.exe`, 'i'));
    assert.deepEqual(calls[0].args, ['/S']);
  });

  test('runs an unquoted uninstaller whose own name has a blank', async () => {
    const calls = await uninstallWith(`${tag} Blank`, 'uninstall app');
    assert.deepEqual(calls.map((c) => c.args), [['/S']]);
    await waitFor('its entry to leave the registry', async () => !entryAsked(`${tag}Blank`).found);
  });
});
