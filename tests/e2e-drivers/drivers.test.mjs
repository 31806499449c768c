// The Drivers view against the real core: the stand-in's device table plays the machine's
// devices, Windows Update offers and driver store; PowerShell and pnputil answer from it and
// change it, so every step below is checked on the page and in the table.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { buildDir, callFromPage, localDataFolders, openApp, scriptStandin, startCore, waitFor } from '../e2e/harness.mjs';
import { sharedStyleProblems } from '../e2e/layout.mjs';

const audioId = 'HDAUDIO\\FUNC_01&VEN_10EC&DEV_0257&SUBSYS_17AA225D\\4&2A1B3C4D&0&0001';
const cameraId = 'USB\\VID_04F2&PID_B6D9&MI_00\\6&1C2D3E4F&0&0000';
const xtuId = 'ROOT\\SOFTWARECOMPONENT\\0000';
const audioUpdate = '5c0f4b4a-1234-4f2a-9a0b-0123456789ab';

function dev(name, instanceId, className, extra = {}) {
  return { name, instanceId, className, status: 'OK', problem: 0, provider: 'Microsoft', driverVersion: '10.0.1', driverDate: '2025-06-01', signed: true, ...extra };
}

const table = {
  devices: [
    dev('Realtek High Definition Audio', audioId, 'MEDIA', { provider: 'Realtek', driverVersion: '6.0.1' }),
    dev('Integrated Camera', cameraId, 'Camera', { status: 'Error', problem: 22, problemText: 'CM_PROB_DISABLED' }),
    dev('Intel(R) XTU Component Device', xtuId, 'SoftwareComponent', { provider: 'Intel' }),
    dev('Intel(R) Ethernet Connection I219-V', 'PCI\\VEN_8086&DEV_15B8\\3&11583659&0&FE', 'Net', { provider: 'Intel' }),
    dev('NVMe Samsung SSD 980', 'SCSI\\DISK&VEN_NVME&PROD_SAMSUNG\\5&1', 'DiskDrive'),
  ],
  updates: [
    {
      updateId: audioUpdate,
      title: 'Realtek Semiconductor Corp. - MEDIA - 6.0.9',
      description: 'Realtek audio driver',
      sizeBytes: 48_000_000,
      deviceName: 'Realtek High Definition Audio',
      manufacturer: 'Realtek Semiconductor Corp.',
      driverClass: 'MEDIA',
      availableVersion: '6.0.9',
      hardwareId: 'HDAUDIO\\FUNC_01&VEN_10EC&DEV_0257',
      deviceId: audioId,
    },
    {
      updateId: '6d0f4b4a-1234-4f2a-9a0b-0123456789ab',
      title: 'Intel Corporation - SoftwareComponent - XTU Component 7.0',
      deviceName: 'Intel XTU Component',
      availableVersion: '7.0',
    },
  ],
  packages: [
    { folder: 'oem12.inf_amd64_8d7e1f2a', inf: 'oem12.inf', padBytes: 2048 },
    { folder: 'oem40.inf_amd64_0a1b2c3d', inf: 'oem40.inf', padBytes: 4096 },
  ],
  // Slow enough for the page to show each phase of the install.
  answers: { wu_download: { delayMs: 2500 }, wu_install: { delayMs: 2500 } },
};

const prefixC = path.join(buildDir, 'wine-prefix', 'drive_c');

/** Every copy of the report file in the prefix's user profiles. */
function reportFiles() {
  return localDataFolders()
    .map((folder) => path.join(folder, 'driver_health_last.json'))
    .filter((file) => existsSync(file));
}

describe('drivers view', () => {
  let core;
  let browser;
  let page;
  let secret;
  let standin;
  const backupRoot = path.join(prefixC, 'ProgramData', 'Vorlent', 'DriverBackup');

  const readTable = () => JSON.parse(readFileSync(path.join(standin.dir, 'drivers.json'), 'utf8'));
  const calls = () => standin.calls();
  const confirm = async () => {
    await page.locator('.confirm-dialog').waitFor();
    await page.click('.confirm-dialog .btn.primary');
  };
  const group = (name) => page.locator(`tr.driver-group[data-group="${name}"]`);
  const idle = () => page.locator('button.driver-rescan:not([disabled])').waitFor({ timeout: 180_000 });

  before(async () => {
    // A first visit: no saved report, no backups of earlier runs in this prefix.
    for (const file of reportFiles()) rmSync(file);
    rmSync(backupRoot, { recursive: true, force: true });
    standin = scriptStandin(
      { recordEnv: ['VORLENT_DEVICE_ID', 'VORLENT_UPDATE_ID'], tools: { powershell: [{ driverTable: true }], pnputil: [{ driverTable: true }] } },
      { files: { 'drivers.json': JSON.stringify(table) } },
    );
    // An administrator's program: only an elevated one makes driver backups (an unelevated one
    // fails with backup_need_admin) and changes devices in-process.
    core = await startCore({ elevated: true });
    browser = await openApp(core, { width: 1280, height: 900 });
    page = browser.page;
    // The page trades the address's one-time code for the session secret.
    secret = await core.secret();
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
    standin?.restore();
  });

  test('a first visit scans: the score and the grouped devices', async () => {
    await page.click('button.nav[data-page="optimize"]');
    await page.click('.page-tab:has-text("Driver Health")');
    const score = page.locator('.driver-score-value');
    await score.waitFor({ timeout: 180_000 });
    // One disabled camera: 8 points.
    assert.equal(await score.innerText(), '92');
    assert.match(await page.locator('.driver-health-score').innerText(), /5 devices/);
    assert.match(await page.locator('.driver-deductions').innerText(), /Device disabled · Integrated Camera/);

    await page.click('.driver-tab:has-text("Devices")');
    assert.equal(await page.locator('tr.driver-group').count(), 5);
    assert.equal(await group('Integrated Camera').getAttribute('data-status'), 'disabled');
    assert.equal(await group('Intel(R) XTU Component Device').getAttribute('data-status'), 'optional');
    assert.match(await page.locator('.driver-chips').innerText(), /Optional \(1\)/);
    // The report is saved as the scan ends, beside its last event.
    await waitFor('the saved report', () => reportFiles().length === 1, 30_000);
  });

  test('the report at the narrowest window in both themes: the page\'s look, the score in the theme\'s colour', async () => {
    const dir = path.join(buildDir, 'screenshots');
    mkdirSync(dir, { recursive: true });
    await page.setViewportSize({ width: 900, height: 600 });
    try {
      for (const theme of ['dark', 'light']) {
        await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
        for (const tab of ['Overview', 'Devices']) {
          await page.click(`.driver-tab:has-text("${tab}")`);
          assert.deepEqual(await sharedStyleProblems(page), [], `${tab} (${theme})`);
          await page.screenshot({ path: path.join(dir, `ui-drivers-${tab.toLowerCase()}-${theme}-900x600.png`) });
        }
        await page.click('.driver-tab:has-text("Overview")');
        // 92 is a good score: it takes the theme's success colour.
        const [shown, success] = await page.locator('.driver-score-value').evaluate((el) => {
          const probe = document.createElement('span');
          probe.style.color = 'var(--success)';
          document.body.appendChild(probe);
          const colours = [getComputedStyle(el).color, getComputedStyle(probe).color];
          probe.remove();
          return colours;
        });
        assert.equal(shown, success);
      }
    } finally {
      await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
      await page.setViewportSize({ width: 1280, height: 900 });
    }
  });

  test('Check Windows Update lists the one offer (the XTU one is filtered out)', async () => {
    await page.click('.driver-tab:has-text("Overview")');
    await page.click('.driver-header .driver-wu-check');
    const rows = page.locator('.driver-recs-table tbody tr');
    await rows.first().waitFor({ timeout: 180_000 });
    assert.equal(await rows.count(), 1);
    const row = await rows.first().innerText();
    assert.match(row, /Realtek High Definition Audio/);
    assert.match(row, /6\.0\.1/);
    assert.match(row, /6\.0\.9/);
    assert.match(await page.locator('.driver-info').innerText(), /1 Windows Update suggestion/);
  });

  test('Update installs with live progress and rescans', async () => {
    await page.click(`.driver-recs-table tr[data-update-id="${audioUpdate}"] button`);
    await confirm();
    await page.locator('.driver-progress-text:has-text("Downloading the recommended driver")').waitFor({ timeout: 120_000 });
    await page.locator('.driver-progress-text:has-text("Installing the recommended driver")').waitFor({ timeout: 120_000 });
    await page.locator('.driver-info:has-text("Driver installed for Realtek High Definition Audio.")').waitFor({ timeout: 180_000 });
    await idle();
    const installs = calls().filter((c) => c.tool === 'powershell' && c.env.VORLENT_UPDATE_ID === audioUpdate);
    assert.equal(installs.length, 2, 'one download and one install');
    assert.ok(installs.every((c) => !c.commandLine.includes(audioUpdate)), 'the id travels only in the environment');
    assert.equal(readTable().devices[0].driverVersion, '6.0.9');
    await page.click('.driver-tab:has-text("Devices")');
    assert.match(await group('Realtek High Definition Audio').innerText(), /v6\.0\.9/);
  });

  test('Enable repairs the disabled camera', async () => {
    await page.click('.driver-tab:has-text("Devices")');
    await group('Integrated Camera').locator('button.driver-action').click();
    await confirm();
    await page.locator('.driver-info:has-text("Device recovered: Integrated Camera")').waitFor({ timeout: 180_000 });
    await idle();
    assert.equal(await group('Integrated Camera').getAttribute('data-status'), 'ok');
    assert.equal(readTable().devices[1].problem, 0);
    const enable = calls().filter((c) => c.tool === 'pnputil' && c.args[0] === '/enable-device');
    assert.deepEqual(enable.map((c) => c.args), [['/enable-device', cameraId]]);
  });

  test('Remove leftover removes the XTU device', async () => {
    await page.click('.driver-tab:has-text("Devices")');
    await group('Intel(R) XTU Component Device').locator('button.driver-action').click();
    await confirm();
    await page.locator('.driver-info:has-text("Leftover removed: Intel(R) XTU Component Device")').waitFor({ timeout: 180_000 });
    await idle();
    assert.equal(await group('Intel(R) XTU Component Device').count(), 0);
    assert.equal(readTable().devices[2].present, false);
    assert.equal(await page.locator('tr.driver-group').count(), 4);
  });

  test('Backup shows on the Protect tab, with its .inf files and metadata on disk', async () => {
    await page.click('.driver-tab:has-text("Backup")');
    await page.click('.driver-protect button.driver-backup');
    await confirm();
    const row = page.locator('.driver-backups tbody tr');
    await row.first().waitFor({ timeout: 180_000 });
    assert.match(await page.locator('.driver-info').innerText(), /Backup complete: 2 drivers/);
    const id = await row.first().getAttribute('data-backup-id');
    assert.match(id, /^\d{8}-\d{6}$/);
    const folder = path.join(backupRoot, id);
    assert.ok(existsSync(path.join(folder, 'oem12.inf_amd64_8d7e1f2a', 'oem12.inf')));
    assert.ok(existsSync(path.join(folder, 'oem40.inf_amd64_0a1b2c3d', 'oem40.inf')));
    const meta = JSON.parse(readFileSync(path.join(folder, 'vorlent-meta.json'), 'utf8'));
    assert.equal(meta.id, id);
    assert.equal(meta.driverCount, 2);
    assert.ok(meta.sizeBytes > 6000);
  });

  test('a page call with a hostile id leaves the table unchanged', async () => {
    const before = JSON.stringify(readTable());
    const ran = calls().length;
    for (const [cmd, instanceId] of [
      ['remove_driver_leftover', '*XTU*'],
      ['remove_driver_leftover', 'ROOT\\SOFTWARECOMPONENT\\000?'],
      ['repair_driver_device', 'USB\\[a-z]*\\0'],
      ['repair_driver_device', "ROOT\\x';Remove-Item C:\\ -Recurse;'\\0"],
    ]) {
      const answer = await callFromPage(page, secret, cmd, { instanceId });
      if (cmd === 'remove_driver_leftover') assert.deepEqual(answer.value, { success: false, message: 'leftover_not_found', rebootRequired: false });
      else assert.deepEqual([answer.ok, answer.error], [false, 'repair_not_found']);
    }
    const update = await callFromPage(page, secret, 'install_driver_update', { updateId: "x'; Remove-Item C:\\" });
    assert.deepEqual([update.ok, update.error], [false, 'wu_not_found']);
    assert.equal(JSON.stringify(readTable()), before);
    assert.equal(calls().length, ran, 'nothing was run');
  });
});
