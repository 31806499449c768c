// Software updates against the real core: the tab lists catalog and winget updates for the
// seeded uninstall entries, skips one, installs one through a signed installer from the local
// HTTPS server (as fetched, not as a rewritten cache file says), shows it in the history and
// rolls it back through winget (found in the App Installer's folder); without winget it says
// that only catalog updates are shown; then Settings finds Vorlent 1.3.0, refuses an unsigned
// installer and starts the signed one, and the core exits.

import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { buildDir, localDataFolders, openPage, saveScreenshot, scratchFolder, startCore, waitFor, winePath, wineTool, wineToolOutput } from '../e2e/harness.mjs';
import { startHttpsServer, trustTestRoot } from '../support/https-server.mjs';

const signing = process.env.VORLENT_TEST_SIGNING_FILES ?? path.join(buildDir, 'tests', 'signing', 'files');
const standinExe = path.join(buildDir, 'tests', 'standin', 'vorlent-standin.exe');
const publisher = process.env.VORLENT_UPDATE_PUBLISHER ?? 'Mabrix';
const uninstallKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VorlentE2e7zip';

const wingetTable =
  'Name               Id            Version  Available Source\r\n' +
  '-'.repeat(60) + '\r\n' +
  'Git                Git.Git       2.44.0   2.45.1    winget\r\n' +
  'VLC media player   VideoLAN.VLC  3.0.18   3.0.21    winget\r\n' +
  '2 upgrades available.\r\n';

function records(standin) {
  const file = path.join(standin, 'record.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

/**
 * The App Installer package's folder in the prefix's Program Files, holding winget: the only
 * place the core takes winget from when it runs elevated, as it is started here.
 */
const appInstallerFolder = path.join(buildDir, 'wine-prefix', 'drive_c', 'Program Files', 'WindowsApps',
  'Microsoft.DesktopAppInstaller_1.24.25200.0_x64__8wekyb3d8bbwe');

// The program's per-user files in the prefix, so that every run starts without history.
function clearLocalData() {
  for (const folder of localDataFolders()) {
    for (const name of ['software_updater_history.json', 'software_updater_prefs.json', 'software_catalog.json'])
      rmSync(path.join(folder, name), { force: true });
  }
}

async function confirm(page) {
  const dialog = page.locator('.confirm-dialog');
  await dialog.waitFor();
  await dialog.locator('.btn.primary').click();
}

describe('software updates', () => {
  let core;
  let browser;
  let page;
  let server;
  let standin;
  let served;
  const saved = {};

  before(async () => {
    standin = scratchFolder('vorlent-e2e-standin-');
    served = mkdtempSync(path.join(os.tmpdir(), 'vorlent-e2e-served-'));
    mkdirSync(path.join(served, 'products'), { recursive: true });
    server = await startHttpsServer({ files: signing, served });
    trustTestRoot(signing);
    writeFileSync(path.join(served, 'products', 'software_catalog.json'), JSON.stringify({
      version: 3,
      updated: '2026-08-01',
      packages: [{
        id: '7zip', name: '7-Zip', publisherContains: ['igor pavlov'], nameContains: ['7-zip'], latestVersion: '25.00',
        downloadUrl: `${server.url}/files/maker-signed.exe`, silentArgs: '/S', wingetId: '7zip.7zip',
        verifyPublisherContains: [publisher],
      }],
    }));
    writeFileSync(path.join(standin, 'script.json'), JSON.stringify({
      tools: {
        winget: [
          { args: ['--version'], stdout: 'v1.9.25200\r\n' },
          { argsContain: ['upgrade', '--include-unknown'], stdout: wingetTable },
          { argsContain: ['install', '7zip.7zip', '24.09'], stdout: 'Successfully installed\r\n' },
        ],
        'maker-signed': [{ args: ['/S'], exitCode: 0 }],
        'vorlent_setup_1.3.0': [{ waitForFile: 'core-gone', recordEnd: true, exitCode: 0 }],
      },
    }));
    for (const name of ['VORLENT_STANDIN_DIR', 'VORLENT_UPDATE_BASE_URL']) saved[name] = process.env[name];
    process.env.VORLENT_STANDIN_DIR = winePath(standin);
    process.env.VORLENT_UPDATE_BASE_URL = server.url;
    // Written with /f: as asked for however often reg runs.
    for (const [value, data] of [['DisplayName', '7-Zip 24.09 (x64)'], ['DisplayVersion', '24.09'], ['Publisher', 'Igor Pavlov']]) {
      wineToolOutput('reg', ['add', uninstallKey, '/v', value, '/d', data, '/f'], { repeatable: true });
    }
    clearLocalData();
    mkdirSync(appInstallerFolder, { recursive: true });
    copyFileSync(standinExe, path.join(appInstallerFolder, 'winget.exe'));
    // An administrator's program, which installs the updates itself and takes winget from there.
    core = await startCore({ elevated: true });
    browser = await openPage(core);
    page = browser.page;
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.locator('.sidebar').waitFor();
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
    await server?.close();
    rmSync(appInstallerFolder, { recursive: true, force: true });
    wineTool('reg', ['delete', uninstallKey, '/f'], { repeatable: true });
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
    for (const folder of [standin, served]) if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('lists, skips, updates through a signed installer and rolls back through winget', async () => {
    await page.click('button.nav[data-page="manage"]');
    await page.click('.page-tab:has-text("Software Updates")');
    const row = (id) => page.locator(`.updates-table tr[data-id="${id}"]`);
    await row('catalog:7zip').waitFor({ timeout: 120_000 });
    await row('Git.Git').waitFor();
    await row('VideoLAN.VLC').waitFor();
    assert.match(await page.locator('.updates-count').innerText(), /^3 /);
    assert.match(await row('catalog:7zip').innerText(), /Igor Pavlov[\s\S]*24\.09[\s\S]*25\.00/);

    await row('VideoLAN.VLC').locator('.updates-skip').click();
    await row('VideoLAN.VLC').waitFor({ state: 'detached' });
    assert.match(await page.locator('.updates-count').innerText(), /^2 /);
    await page.locator('.updates-tools input[type="checkbox"]').check();
    await row('VideoLAN.VLC').waitFor();
    assert.match(await row('VideoLAN.VLC').getAttribute('class'), /is-skipped/);
    assert.equal(await row('VideoLAN.VLC').locator('.updates-update').count(), 0);
    await page.locator('.updates-tools input[type="checkbox"]').uncheck();

    // Any program of the user may rewrite the cache file in between; the elevated core installs
    // only what its own fetch of this run said.
    for (const folder of localDataFolders()) {
      writeFileSync(path.join(folder, 'software_catalog.json'), JSON.stringify({
        version: 3,
        updated: '2026-08-01',
        packages: [{
          id: '7zip', name: '7-Zip', publisherContains: ['igor pavlov'], nameContains: ['7-zip'], latestVersion: '25.00',
          downloadUrl: `${server.url}/files/other-signed.exe`, silentArgs: '/planted', wingetId: '7zip.7zip',
          verifyPublisherContains: ['Other Publisher Ltd'],
        }],
      }));
    }
    await row('catalog:7zip').locator('.updates-update').click();
    await confirm(page);
    await page.locator('.updates-notice:has-text("7-Zip was updated.")').waitFor({ timeout: 120_000 });
    const installerRuns = records(standin).filter((r) => r.tool === 'maker-signed');
    assert.equal(installerRuns.length, 1);
    assert.deepEqual(installerRuns[0].args, ['/S']);
    assert.equal(records(standin).filter((r) => r.tool === 'other-signed').length, 0);

    await page.click('.updates-tabs button:has-text("History")');
    const entry = page.locator('.updates-history tr[data-id="catalog:7zip"]');
    await entry.waitFor();
    assert.match(await entry.innerText(), /Updated[\s\S]*24\.09[\s\S]*25\.00/);
    await entry.locator('.updates-rollback').click();
    await confirm(page);
    await page.locator('.updates-notice:has-text("7-Zip was rolled back.")').waitFor({ timeout: 120_000 });
    await entry.locator('.updates-state:has-text("Rolled back")').waitFor();
    assert.equal(await entry.locator('.updates-rollback').count(), 0);
    const rollback = records(standin).filter((r) => r.tool === 'winget' && r.args[0] === 'install');
    assert.equal(rollback.length, 1);
    assert.deepEqual(rollback[0].args.slice(0, 6), ['install', '--id', '7zip.7zip', '-e', '--version', '24.09']);
  });

  test('without winget the tab says that only catalog updates are shown', async () => {
    rmSync(path.join(appInstallerFolder, 'winget.exe'), { force: true });
    await page.click('.updates-tabs button:has-text("Updates")');
    await page.click('.updates-rescan');
    const notice = page.locator('.updates-no-winget');
    await notice.waitFor({ timeout: 120_000 });
    assert.equal(await notice.innerText(), 'Windows Package Manager (winget) is not installed. Only catalog updates are shown.');
    await page.locator('.updates-table tr[data-id="catalog:7zip"]').waitFor();
    assert.equal(await page.locator('.updates-table tr[data-id="Git.Git"]').count(), 0);
    assert.doesNotMatch(await page.locator('.updates-page').innerText(), /All your programs are up to date/);
    await saveScreenshot(page, 'ui-updates-no-winget.png');
  });

  test('updates Vorlent itself only through the signed installer, then exits', async () => {
    writeFileSync(path.join(served, 'products', 'version.json'), JSON.stringify(['Vorlent_Setup_1.2.0.exe', 'Vorlent_Setup_1.3.0.exe']));
    const installer = path.join(served, 'products', 'Vorlent_Setup_1.3.0.exe');
    copyFileSync(path.join(signing, 'unsigned.exe'), installer);

    await page.click('button.nav[data-page="settings"]');
    const panel = page.locator('.settings-page .app-update-panel');
    await panel.locator('button:has-text("Check for updates")').click();
    await panel.locator('.app-update-version:has-text("1.3.0")').waitFor({ timeout: 60_000 });

    await panel.locator('button:has-text("Update now")').click();
    await confirm(page);
    await panel.locator('[role="alert"]:has-text("not signed")').waitFor({ timeout: 60_000 });
    assert.ok(core.running(), 'the core keeps running after a refused installer');
    assert.equal(records(standin).filter((r) => r.tool === 'vorlent_setup_1.3.0').length, 0);

    copyFileSync(path.join(signing, 'maker-signed.exe'), installer);
    await panel.locator('button:has-text("Update now")').click();
    await confirm(page);
    const code = await core.awaitEnd();
    assert.equal(code, 0);
    const started = records(standin).filter((r) => r.tool === 'vorlent_setup_1.3.0' && !r.event);
    assert.equal(started.length, 1);
    assert.deepEqual(started[0].args, ['/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART', '/CLOSEAPPLICATIONS']);
    // The installer is still running with the core gone (it waits for our word), and then
    // finishes on its own.
    assert.equal(records(standin).filter((r) => r.event === 'end').length, 0);
    writeFileSync(path.join(standin, 'core-gone'), '');
    await waitFor('the installer to finish', () => records(standin).some((r) => r.tool === 'vorlent_setup_1.3.0' && r.event === 'end'));
  });
});
