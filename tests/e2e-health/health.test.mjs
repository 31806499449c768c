// The Health Check page, the Memory tab and the Power tab against the real core under Wine:
// after a new start the Last Clean card shows the newest clean that the history holds; the
// advisor scores six areas and its "Scan for junk files" fix scans and asks again, and a
// clean that leaves no junk keeps the junk score; the
// monitor, the disk health rows and the prefix's drives show; a power mode is switched in the
// stand-in powercfg's state; memory is freed after the confirmation.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { callFromPage, installService, openApp, prefixUserTemp, removeService, roamingAppData, saveScreenshot, scriptStandin, startCore, startService, waitFor } from '../e2e/harness.mjs';
import { reachProblem } from '../e2e/layout.mjs';

const HIGH = '8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c';
const BALANCED = '381b4222-f694-41f0-9685-ff5bb260df2e';
const SAVER = 'a1841308-3541-4fab-bc81-f71556f20b4a';

const MB = 1_048_576;
// Two cleans of minutes before this run, newest first as the core keeps them.
const pastCleans = [
  { timestampMs: Date.now() - 4 * 60_000, kind: 'health', bytesCleaned: 3 * MB + 40_000, itemCount: 5, errors: [] },
  { timestampMs: Date.now() - 11 * 60_000, kind: 'scheduled', bytesCleaned: 9 * MB, itemCount: 2, errors: [] },
];

/** The overview card titled `title`. */
function overviewCard(page, title) {
  return page.locator('.health-overview .stat-card-inline').filter({ has: page.locator('.stat-title', { hasText: title }) });
}

const disks = [
  { name: 'Fast SSD', mediaType: 'SSD', healthStatus: 'Healthy', operationalStatus: 'OK', sizeBytes: 512110190592 },
  { name: 'Old HDD', mediaType: 'HDD', healthStatus: 'Warning', operationalStatus: 'Degraded', sizeBytes: 1000204886016 },
];

describe('health check, memory and power', () => {
  let core;
  let browser;
  let page;
  let standin;
  const junk = path.join(prefixUserTemp(), 'gradio', 'e2e-health');
  const historyFile = path.join(roamingAppData(), 'vorlent', 'clean_history.json');
  const historyBefore = existsSync(historyFile) ? readFileSync(historyFile) : null;

  before(async () => {
    standin = scriptStandin(
      {
        tools: {
          powershell: [
            { argsMatch: ['Get-PhysicalDisk'], stdout: JSON.stringify(disks) },
            { argsMatch: ['MSAcpi_ThermalZoneTemperature'], stdout: '41.9\r\n' },
          ],
        },
      },
      {
        prefix: 'vorlent-e2e-health-',
        files: {
          'powercfg.json': JSON.stringify({
            schemes: [
              { guid: BALANCED, name: 'Balanced' },
              { guid: SAVER, name: 'Power saver' },
            ],
            active: BALANCED,
          }),
        },
      },
    );
    mkdirSync(junk, { recursive: true });
    for (let i = 0; i < 4; i++) writeFileSync(path.join(junk, `upload-${i}.bin`), Buffer.alloc(64 * 1024, 0x33));
    mkdirSync(path.dirname(historyFile), { recursive: true });
    writeFileSync(historyFile, JSON.stringify(pastCleans, null, 2));
    // The junk scan's system part runs through the service, as on a real machine.
    installService();
    core = await startCore();
    // Under Wine a service lives only while a program of the prefix runs: start it now.
    startService('VorlentService');
    browser = await openApp(core);
    page = browser.page;
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
    await removeService();
    rmSync(junk, { recursive: true, force: true });
    if (historyBefore) writeFileSync(historyFile, historyBefore);
    else rmSync(historyFile, { force: true });
    standin?.restore();
  });

  test('after a new start the Last Clean card shows the newest clean of the history', async () => {
    const value = overviewCard(page, 'Last Clean').locator('.stat-value');
    await waitFor('the clean history to be read', async () => !(await value.innerText()).startsWith('...'), 60_000);
    const when = await page.evaluate((ms) => new Date(ms).toLocaleString(), pastCleans[0].timestampMs);
    assert.equal(await value.innerText(), `3 MB · ${when}`);
    // The same clean heads the list in Settings, sized alike.
    await page.click('button.nav[data-page="settings"]');
    const rows = page.locator('.clean-history-table tbody tr');
    await rows.first().waitFor({ timeout: 30_000 });
    assert.equal(await rows.count(), 2);
    assert.match(await rows.first().innerText(), /3 MB/);
    await page.click('button.nav[data-page="home"]');
  });

  test('the advisor scores six areas; its junk fix scans and asks again', async () => {
    await page.locator('.diagnosis-area').first().waitFor({ timeout: 60_000 });
    assert.equal(await page.locator('.diagnosis-area').count(), 6);
    assert.match(await page.locator('.diagnosis-area[data-area="memory"]').innerText(), /\d/);
    const scanFirst = page.locator('.diagnosis-suggestion[data-suggestion="sug_scan_first"]');
    await scanFirst.waitFor();
    assert.match(await scanFirst.innerText(), /Scan for junk files/);

    // The fix scans the scope chosen on the page.
    await page.click('.health-main .segmented button:has-text("Apps & AI temp files")');
    await scanFirst.locator('button').click();
    await page.locator('.health-results').waitFor({ timeout: 120_000 });
    // With a junk figure the advisor asks again: the suggestion to scan first goes, and the
    // junk area is scored from the figure.
    await scanFirst.waitFor({ state: 'detached', timeout: 60_000 });
    assert.match(await page.locator('.diagnosis-area[data-area="clean"]').innerText(), /96/);

    // The overview: live figures, the disk health rows with the help link, the prefix's drives.
    await waitFor('the monitor figures', async () => !(await page.locator('.system-monitor').innerText()).includes('--'), 60_000);
    await page.locator('.hardware-disk.alert').waitFor({ timeout: 60_000 });
    assert.match(await page.locator('.hardware-monitor').innerText(), /Old HDD/);
    assert.match(await page.locator('.hardware-monitor').innerText(), /42°C/);
    assert.equal(await page.locator('.hardware-recovery').count(), 1);
    await page.locator('.disk-overview').waitFor({ timeout: 60_000 });
    assert.match(await page.locator('.disk-overview').innerText(), /Used Space/);
  });

  test('at the narrowest window the scan results and their Clean button can be scrolled into view', async () => {
    await page.setViewportSize({ width: 900, height: 600 });
    try {
      const clean = page.locator('.health-footer .btn.primary');
      await clean.waitFor();
      assert.equal(await reachProblem(clean), null);
      assert.equal(await reachProblem(page.locator('.health-toolbar .btn').first()), null);
      // One column that scrolls as a whole: the results panel is not held to the height that is
      // left under the advisor, to scroll inside itself.
      const held = await page.locator('.health-main').evaluate((el) => el.scrollHeight > el.clientHeight + 1);
      assert.equal(held, false, 'the results panel scrolls inside itself');
      await saveScreenshot(page, 'ui-health-results-900x600.png');
    } finally {
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });

  test('a clean that leaves no junk keeps the junk score, and the advisor asks for no scan', async () => {
    await page.click('.health-toolbar .btn:has-text("Select All")');
    await page.click('.health-footer .btn.primary');
    const dialog = page.locator('.confirm-dialog[open]');
    const empty = page.locator('.health-empty');
    await waitFor('the confirmation or the cleaned list', async () => (await dialog.count()) > 0 || (await empty.count()) > 0, 120_000);
    if ((await dialog.count()) > 0) await dialog.locator('.btn.primary').click();
    await empty.waitFor({ timeout: 120_000 });
    assert.match(await empty.innerText(), /No junk files found\./);

    // The clean and the emptied list each ask the advisor again; one more run, after those,
    // is the answer that stays.
    const again = page.locator('.diagnosis-panel .panel-header-row button');
    const answered = async () => (await again.innerText()) === 'Check again' && !(await again.isDisabled());
    await page.waitForTimeout(500);
    await waitFor('the advisor to answer', answered, 60_000);
    await again.click();
    await waitFor('the advisor to answer again', answered, 60_000);
    assert.match(await page.locator('.diagnosis-area[data-area="clean"]').innerText(), /96/);
    assert.equal(await page.locator('.diagnosis-suggestion[data-suggestion="sug_scan_first"]').count(), 0);
    await saveScreenshot(page, 'ui-health-after-clean.png');
  });

  test("what the scan finds in the user's TEMP, the clean through the service cleans", async () => {
    // The scan runs in the desktop program, the clean of the system option in the service:
    // both must read the same temporary folder of the user.
    const junkBytes = 6 * 256 * 1024;
    const temp = path.join(prefixUserTemp(), 'vorlent-e2e-scan-clean');
    mkdirSync(temp, { recursive: true });
    for (let i = 0; i < 6; i++) writeFileSync(path.join(temp, `junk-${i}.tmp`), Buffer.alloc(junkBytes / 6, 0x44));
    const secret = await core.secret();
    const tempSize = async () => {
      const reply = await callFromPage(page, secret, 'scan_system');
      assert.equal(reply.ok, true, reply.error);
      return reply.value.cleaners.find((c) => c.id === 'system.tmp')?.sizeBytes ?? 0;
    };
    try {
      const before = await tempSize();
      assert.ok(before >= junkBytes, `the scan found ${before} bytes of temporary files`);
      const cleaned = await callFromPage(page, secret, 'clean_selected', { cleanerIds: ['system.tmp'], kind: 'health' });
      assert.equal(cleaned.ok, true, cleaned.error);
      assert.ok(cleaned.value.bytesCleaned >= junkBytes, JSON.stringify(cleaned.value));
      const left = existsSync(temp) ? readdirSync(temp) : [];
      assert.deepEqual(left, [], `left in the user's TEMP: ${left.join(', ')}; errors: ${cleaned.value.errors.join(' | ')}`);
      const after = await tempSize();
      assert.ok(after <= before - junkBytes, `the second scan found ${after} bytes (first ${before})`);
    } finally {
      rmSync(temp, { recursive: true, force: true });
    }
  });

  test('Best performance becomes the mode in use, in the machine too', async () => {
    await page.click('button.nav[data-page="optimize"]');
    await page.click('.page-tab:has-text("Power")');
    const performance = page.locator('.power-mode-card[data-mode="performance"]');
    await performance.waitFor({ timeout: 60_000 });
    assert.equal(await page.locator('.power-mode-card[data-mode="balanced"]').getAttribute('aria-checked'), 'true');
    await performance.click();
    await waitFor('the performance card in use', async () => (await performance.getAttribute('aria-checked')) === 'true', 60_000);
    const state = JSON.parse(readFileSync(path.join(standin.dir, 'powercfg.json'), 'utf8'));
    assert.equal(state.active, HIGH);
    assert.ok(state.schemes.some((s) => s.guid === HIGH));
  });

  test('Free memory trims after the confirmation and tells what it did', async () => {
    await page.click('.page-tab:has-text("Memory")');
    const free = page.locator('.memory-page .btn.primary');
    await waitFor('the memory figures', async () => !(await free.isDisabled()), 60_000);
    await free.click();
    await page.locator('.confirm-dialog').waitFor();
    await page.click('.confirm-dialog .btn.primary');
    const result = page.locator('.memory-result');
    await result.waitFor({ timeout: 120_000 });
    assert.match(await result.innerText(), /Trimmed \d+ of \d+ processes/);
  });
});
