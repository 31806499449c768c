// The Services and Context menu tabs against the real core: services of the prefix's own
// Service Control Manager listed, started and stopped from the page; menu entries seeded in
// the prefix's registry listed in their tabs and switched off and on.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { buildDir, callFromPage, openPage, regQuery, sc, startCore, waitFor, winePath, wineTool, wineToolOutput } from '../e2e/harness.mjs';

/** The display names of the running services, as the prefix's `net start` lists them. */
function runningServices() {
  const out = wineToolOutput('net', ['start'], { repeatable: true });
  return out.split(/\r?\n/).slice(1).map((line) => line.trim()).filter(Boolean);
}

/** Asserts whether a value is there; a failure says what reg printed. */
function assertValueThere(key, name, there) {
  const asked = regQuery(key, '/v', name);
  assert.equal(asked.found, there, asked.told);
}
// Written with /f, or removed: as asked for however often reg runs.
const regAdd = (...args) => wineToolOutput('reg', ['add', ...args, '/f'], { repeatable: true });
const regDelete = (...args) => wineTool('reg', ['delete', ...args, '/f'], { repeatable: true });

const testService = `VorlentE2eSvc${process.pid}`;
const testServiceShown = `Vorlent e2e test service ${process.pid}`;
const serviceExe = path.join(buildDir, 'bin', 'VorlentService.exe');

const verbKey = 'HKCU\\Software\\Classes\\*\\shell\\VorlentE2eFileVerb';
const backgroundKey = 'HKLM\\Software\\Classes\\Directory\\Background\\shell\\VorlentE2eBackground';
const extensionKey = 'HKLM\\Software\\Classes\\*\\shellex\\ContextMenuHandlers\\VorlentE2eExtension';
const clsid = '{5E2E0C1A-7B3D-4F60-9A1B-C0FFEE0E2E01}';
const userBlocked = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked';
const machineBlocked = 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked';

function seedMenus() {
  for (const [key, name] of [
    [verbKey, 'E2E file verb'],
    [backgroundKey, 'E2E background verb'],
  ]) {
    regAdd(key, '/v', 'MUIVerb', '/d', name);
    regAdd(`${key}\\command`, '/ve', '/d', 'notepad.exe "%1"');
  }
  regAdd(extensionKey, '/ve', '/d', clsid);
}

function removeMenus() {
  for (const key of [verbKey, backgroundKey, extensionKey]) regDelete(key);
  regDelete(userBlocked, '/v', clsid);
  regDelete(machineBlocked, '/v', clsid);
}

describe('services and context menus', () => {
  let core;
  let browser;
  let page;

  before(async () => {
    // A do-nothing service of the test's own: a copy of the built service under its own name.
    sc('delete', testService);
    const command = `${winePath(serviceExe)} --service-name ${testService}`;
    wineToolOutput('sc', ['create', testService, 'binPath=', command, 'start=', 'demand', 'DisplayName=', testServiceShown]);
    removeMenus();
    seedMenus();
    core = await startCore();
    browser = await openPage(core);
    page = browser.page;
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator('.sidebar').waitFor();
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
    sc('stop', testService);
    sc('delete', testService);
    removeMenus();
  });

  test('lists the services and starts and stops one after the confirmation', async () => {
    await page.click('button.nav[data-page="manage"]');
    await page.click('.page-tab:has-text("Services")');
    const spooler = page.locator('tr[data-service="Spooler"]');
    await spooler.waitFor({ timeout: 60_000 });
    assert.equal(await spooler.locator('.services-name').innerText(), 'Print Spooler');

    const row = page.locator(`tr[data-service="${testService}"]`);
    await row.waitFor();
    assert.equal(await row.getAttribute('class'), 'service-row-stopped');
    assert.equal(await row.locator('.services-name').innerText(), testServiceShown);
    assert.equal(await row.locator('.services-start-type').innerText(), 'Manual');
    assert.ok(!runningServices().includes(testServiceShown));

    await row.locator('button').click();
    await page.locator('.confirm-dialog').waitFor();
    assert.match(await page.locator('.confirm-dialog-message').innerText(), new RegExp(`Start service ${testServiceShown}\\?`));
    await page.click('.confirm-dialog .btn.primary');
    await waitFor('the row to show it running', async () => (await row.getAttribute('class')) === '', 60_000);
    assert.equal(await row.locator('button').innerText(), 'Stop');
    assert.ok(runningServices().includes(testServiceShown));

    await row.locator('button').click();
    await page.locator('.confirm-dialog').waitFor();
    await page.click('.confirm-dialog .btn.primary');
    await waitFor('the row to show it stopped', async () => (await row.getAttribute('class')) === 'service-row-stopped', 60_000);
    assert.ok(!runningServices().includes(testServiceShown));
  });

  test('refuses to stop a protected service', async () => {
    const answer = await callFromPage(page, await core.secret(), 'stop_service', { name: 'RpcSs' });
    assert.equal(answer.ok, false);
    assert.equal(answer.error, 'Service is protected and cannot be changed: RpcSs');
    assert.ok(runningServices().includes('Remote Procedure Call (RPC)'));
  });

  test('lists the seeded menu entries in their tabs and switches them', async () => {
    await page.click('.page-tab:has-text("Context Menu")');
    const fileVerb = page.locator(`.context-menu-row[data-id="verb|HKCU|Software\\\\Classes\\\\*\\\\shell\\\\VorlentE2eFileVerb"]`);
    const extension = page.locator(`.context-menu-row[data-id="ext|merged|${clsid}"]`);
    await fileVerb.waitFor({ timeout: 60_000 });
    assert.equal(await fileVerb.locator('.context-menu-name').innerText(), 'E2E file verb');
    assert.equal(await extension.locator('.context-menu-name').innerText(), 'VorlentE2eExtension');
    assert.equal(await page.locator('.context-menu-row:has-text("E2E background verb")').count(), 0);

    await page.click('.context-menu-tab[data-tab="desktop"]');
    const background = page.locator('.context-menu-row:has-text("E2E background verb")');
    await background.waitFor();
    assert.match(await background.locator('.context-menu-row-where').innerText(), /Folder background/);
    await page.click('.context-menu-tab[data-tab="file"]');

    // The verb off: LegacyDisable on its own key; listed first, off, with the box ticked.
    await fileVerb.locator('[role="switch"]').click();
    await waitFor('the verb to show off', async () => (await fileVerb.locator('[role="switch"]').getAttribute('aria-checked')) === 'false', 30_000);
    assertValueThere(verbKey, 'LegacyDisable', true);
    assert.equal(await page.locator('.context-menu-show-disabled input').isChecked(), true);
    assert.equal(await page.locator('.context-menu-row').first().getAttribute('data-id'), await fileVerb.getAttribute('data-id'));

    await fileVerb.locator('[role="switch"]').click();
    await waitFor('the verb to show on', async () => (await fileVerb.locator('[role="switch"]').getAttribute('aria-checked')) === 'true', 30_000);
    assertValueThere(verbKey, 'LegacyDisable', false);

    // The machine-wide extension off: blocked for the user only.
    await extension.locator('[role="switch"]').click();
    await waitFor('the extension to show off', async () => (await extension.locator('[role="switch"]').getAttribute('aria-checked')) === 'false', 30_000);
    assertValueThere(userBlocked, clsid, true);
    assertValueThere(machineBlocked, clsid, false);
  });
});
