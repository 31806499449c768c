// The Custom Clean tab against the real core, service and engine: junk files laid out in the
// prefix are found while the scan runs, cleaned away on disk and recorded in the history; a
// scan stopped midway keeps what it had found.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { buildDir, callFromPage, installService, openPage, reloadPage, removeService, roamingAppData, saveScreenshot, startCore, startService, waitFor, winePath, wineStartsEveryProgramElevated } from '../e2e/harness.mjs';

const prefix = path.join(buildDir, 'wine-prefix');
const driveC = path.join(prefix, 'drive_c');
const KiB = 1024;

function writeJunk(dir, count, bytes, stem = 'junk') {
  mkdirSync(dir, { recursive: true });
  const body = Buffer.alloc(bytes, 0x5a);
  for (let i = 0; i < count; i++) writeFileSync(path.join(dir, `${stem}-${i}.bin`), body);
}

function filesIn(dir) {
  return existsSync(dir) ? readdirSync(dir, { recursive: true }).length : 0;
}

/** Frames the core sent to the page, in order of arrival: events by name, answers by id. */
function recordFrames(page) {
  const frames = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => {
      try {
        const m = JSON.parse(f.payload);
        if (m.cmd) frames.push({ sent: m.cmd, id: m.id });
      } catch {}
    });
    ws.on('framereceived', (f) => {
      try {
        const m = JSON.parse(f.payload);
        frames.push(m.event ? { event: m.event, payload: m.payload } : { answer: m.id, ok: m.ok });
        if (m.event === 'scan-items-batch') frames.onItems?.();
      } catch {}
    });
  });
  return frames;
}

async function showPage(page, id) {
  await page.click(`button.nav[data-page="${id}"]`);
}

async function expandCategory(page, id) {
  const category = page.locator(`.custom-category[data-category="${id}"]`);
  if ((await category.locator('.custom-options').count()) === 0) await category.locator('.custom-category-toggle').click();
}

async function tick(page, categoryId, key) {
  await expandCategory(page, categoryId);
  await page.locator(`.custom-option[data-key="${key}"] input`).check();
}

// Both roads: the program as the user starts it (unelevated where Wine starts programs so, as
// Windows does; its system options go to the service) and as an administrator's (elevated).
for (const elevated of [false, true]) describe(`Custom Clean tab end to end, ${elevated ? 'elevated' : 'as the user starts it'}`, () => {
  // Why this road cannot be taken here, when it cannot.
  let skip;
  let core;
  let browser;
  let page;
  let frames;
  let saved = {};
  const roaming = roamingAppData();
  const vlcArt = path.join(roaming, 'vlc', 'art', 'e2e');
  const gimpTmp = path.join(roaming, 'GIMP', '2.10', 'tmp', 'e2e');
  const minidump = path.join(driveC, 'windows', 'Minidump');

  before(async () => {
    if (!elevated && wineStartsEveryProgramElevated()) {
      skip = 'this Wine starts every program elevated (Wine 8): the user\'s start is the elevated one, walked below';
      return;
    }
    installService();
    core = await startCore({ elevated });
    // Under Wine a service lives only while a program of the prefix runs: start it now that
    // the desktop program does (the desktop may have started it already).
    startService('VorlentService');
    browser = await openPage(core);
    page = browser.page;
    frames = recordFrames(page);
    await page.setViewportSize({ width: 1100, height: 720 });
    await page.locator('.sidebar').waitFor();
    // Only the options this test ticks: no log options preselected from the preferences.
    const secret = await core.secret();
    const prefs = await callFromPage(page, secret, 'get_all_preferences');
    assert.equal(prefs.ok, true);
    saved = {
      // No automatic health scan after the reload: it would lock the options while this test ticks them.
      auto_scan: prefs.value.autoScan,
      clean_logs: prefs.value.cleanLogs,
      clean_cookies: prefs.value.cleanCookies,
      clean_history: prefs.value.cleanHistory,
      confirm_clean: prefs.value.confirmClean,
    };
    for (const key of Object.keys(saved)) {
      const answer = await callFromPage(page, secret, 'set_preference', { key, value: false });
      assert.equal(answer.ok, true, `set_preference ${key}: ${answer.error}`);
    }
    await reloadPage(core, page);
    frames.length = 0;
    await page.locator('.sidebar').waitFor();
    await showPage(page, 'clean');
    await page.locator('.custom-category').first().waitFor({ timeout: 120_000 });
  });

  after(async () => {
    if (page) {
      const secret = await core.secret();
      for (const [key, value] of Object.entries(saved)) await callFromPage(page, secret, 'set_preference', { key, value });
    }
    await browser?.close();
    await core?.stop();
    await removeService();
    for (const dir of [vlcArt, gimpTmp, minidump]) rmSync(dir, { recursive: true, force: true });
  });

  test('options of a user cleaner and of the system cleaner are scanned, streamed and cleaned', async (t) => {
    if (skip) return t.skip(skip);
    writeJunk(vlcArt, 8, 64 * KiB, 'cover');
    writeJunk(minidump, 3, 256 * KiB, 'crash');
    await tick(page, 'applications', 'vlc.cache');
    await tick(page, 'windows', 'system.memory_dump');
    assert.match(await page.locator('.custom-selected-count').innerText(), /^2 selected$/);

    frames.length = 0;
    await page.click('.custom-right button:text-is("Scan Now")');
    await page.locator('.custom-results').waitFor({ timeout: 180_000 });

    // Items reached the page as events before the command's own answer.
    const sent = frames.find((f) => f.sent === 'scan_custom');
    assert.ok(sent, 'scan_custom was sent');
    const answerAt = frames.findIndex((f) => f.answer === sent.id);
    const firstBatch = frames.findIndex((f) => f.event === 'scan-items-batch');
    assert.ok(firstBatch >= 0 && firstBatch < answerAt, 'items streamed while the scan ran');
    const streamedIds = frames.filter((f) => f.event === 'scan-items-batch').flatMap((f) => f.payload.map((i) => i.id));
    assert.ok(streamedIds.includes('vlc.cache') && streamedIds.includes('system.memory_dump'), streamedIds.join(','));

    await page.click('.custom-toolbar button:text-is("Expand All")');
    // A picture of the results for people to look at.
    await saveScreenshot(page, 'ui-clean-results.png');
    const rows = page.locator('.result-item');
    assert.equal(await rows.count(), 2);
    const checkedCount = Number(await page.locator('.custom-checked-count').innerText());
    assert.equal(checkedCount, 2);

    const history = await callFromPage(page, await core.secret(), 'get_clean_history');
    const before = history.ok ? history.value.length : 0;

    await page.click('.custom-clean-btn');
    await waitFor('the clean to finish', async () => !(await page.locator('.custom-clean-btn').count()) ||
      (await page.locator('.custom-clean-btn').innerText()) === 'Clean', 180_000);
    // Everything was cleaned: the tab returns to its welcome state.
    await page.locator('.custom-right .scan-panel.welcome').waitFor({ timeout: 60_000 });
    assert.equal(await page.locator('.custom-right .scan-error-banner').count(), 0);
    assert.equal(filesIn(vlcArt), 0, 'vlc art files are gone');
    assert.equal(filesIn(minidump), 0, 'memory dumps are gone');

    // The clean is the newest history entry, shown on the settings page.
    const afterHistory = await callFromPage(page, await core.secret(), 'get_clean_history');
    assert.equal(afterHistory.ok, true);
    assert.equal(afterHistory.value.length, before + 1);
    const newest = afterHistory.value[0];
    assert.equal(newest.kind, 'custom');
    assert.ok(newest.bytesCleaned >= 8 * 64 * KiB + 3 * 256 * KiB, `freed ${newest.bytesCleaned}; errors: ${newest.errors.join(' | ')}`);
    await showPage(page, 'settings');
    const firstRow = page.locator('.clean-history-table tbody tr').first();
    await firstRow.waitFor({ timeout: 30_000 });
    assert.match(await firstRow.innerText(), /Custom Clean/);
    await showPage(page, 'clean');
  });

  test('a scan stopped midway keeps what it had found', async (t) => {
    if (skip) return t.skip(skip);
    rmSync(vlcArt, { recursive: true, force: true });
    writeJunk(vlcArt, 4, 32 * KiB, 'cover');
    // So many small files that walking them takes the engine seconds, not the moment a click takes.
    for (let d = 0; d < 300; d++) writeJunk(path.join(gimpTmp, `swap-${d}`), 500, 1, 'swap');
    // VLC's cache first (already ticked when the test above ran), then GIMP's folder.
    await tick(page, 'applications', 'vlc.cache');
    await expandCategory(page, 'windows');
    await page.locator('.custom-option[data-key="system.memory_dump"] input').uncheck();
    await tick(page, 'applications', 'gimp.tmp');

    frames.length = 0;
    let itemsSeen = false;
    frames.onItems = () => (itemsSeen = true);
    await page.click('.custom-right button:text-is("Scan Now")');
    await waitFor('the scan to stream its first item', () => itemsSeen, 60_000, 5);
    frames.onItems = undefined;
    // The progress ring redraws every frame while the scan runs, so the button is clicked as
    // it stands rather than waited on to hold still.
    await page.locator('.custom-right button:text-is("Stop Scan")').dispatchEvent('click');

    await page.locator('.custom-results').waitFor({ timeout: 120_000 });
    // The engine run was cut short, and its late failure changes nothing on the page.
    const scanSent = frames.find((f) => f.sent === 'scan_custom');
    await waitFor('the stopped scan to answer', () => frames.some((f) => f.answer === scanSent.id), 60_000);
    assert.equal(frames.find((f) => f.answer === scanSent.id).ok, false);
    assert.equal(await page.locator('.custom-right .scan-error-banner').count(), 0);
    await page.click('.custom-toolbar button:text-is("Expand All")');
    // VLC's cache was scanned before GIMP's folder and stays as the partial result.
    const titles = await page.locator('.result-group-toggle').allInnerTexts();
    assert.ok(titles.some((title) => /VLC/.test(title)), titles.join(' | '));
    assert.ok(frames.some((f) => f.sent === 'cancel_scan'), 'the engine was asked to stop');
    // Nothing was deleted by stopping.
    assert.equal(filesIn(vlcArt), 4);
    assert.ok(filesIn(gimpTmp) > 0);
  });
});
