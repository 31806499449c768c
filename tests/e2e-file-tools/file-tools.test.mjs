// The file tool views against the real core: a folder mapped and drilled into, a large file
// found and deleted, a duplicate group cleaned down to one copy, and a file chosen through the
// core's open dialog shredded. Fixtures live on the prefix's C: drive and are removed after.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { closeSync, existsSync, ftruncateSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { answerFileDialog, buildDir, callFromPage, openPage, saveScreenshot, startCore, waitFor } from '../e2e/harness.mjs';

const driveC = path.join(buildDir, 'wine-prefix', 'drive_c');
const MiB = 1024 * 1024;

/** C:\… as the core names a path below the prefix's drive_c. */
function cPath(...parts) {
  return 'C:\\' + parts.join('\\');
}

/** A file of `size` bytes that takes no room on the disk (the walkers only read its size). */
function sparseFile(file, size) {
  const fd = openSync(file, 'w');
  try {
    ftruncateSync(fd, size);
  } finally {
    closeSync(fd);
  }
}

/** A picture of the view for people to look at, under build/screenshots. */
async function snapshot(page, name) {
  await page.mouse.move(1095, 755);
  await saveScreenshot(page, `ui-${name}.png`);
}

async function showCleanTab(page, label) {
  await page.click('button.nav[data-page="clean"]');
  await page.click(`.page-tab:has-text("${label}")`);
}

async function confirmDialog(page) {
  const dialog = page.locator('dialog.confirm-dialog[open]');
  await dialog.waitFor();
  await dialog.locator('button.btn.primary').click();
}

/** Leaves only drive C ticked in the view's drive bar (Z: maps the repository's folder). */
async function onlyDriveC(page, bar) {
  await bar.locator('.scan-drive-chip').first().waitFor();
  for (const chip of await bar.locator('.scan-drive-chip:not(.scan-drive-all)').all()) {
    const isC = (await chip.innerText()).trim() === 'C:';
    const on = (await chip.getAttribute('aria-pressed')) === 'true';
    if (isC !== on) await chip.click();
  }
}

const row = (page, windowsPath) => page.locator(`[data-path="${windowsPath.replaceAll('\\', '\\\\')}"]`);

describe('file tool views', () => {
  let core;
  let browser;
  let page;
  const made = [];

  /** Creates a fixture folder under drive_c (parents included) and remembers what to remove. */
  function fixtureDir(...parts) {
    let first = null;
    for (let i = 1; i <= parts.length; i++) {
      const dir = path.join(driveC, ...parts.slice(0, i));
      if (!existsSync(dir)) {
        first ??= dir;
        mkdirSync(dir);
      }
    }
    if (first) made.push(first);
    return path.join(driveC, ...parts);
  }

  before(async () => {
    core = await startCore();
    browser = await openPage(core);
    page = browser.page;
    await page.setViewportSize({ width: 1100, height: 760 });
    await page.locator('.sidebar').waitFor();
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
    for (const dir of made.reverse()) rmSync(dir, { recursive: true, force: true });
  });

  test('a folder is mapped and drilled into, and going up comes back from the cache', async () => {
    const top = fixtureDir('vorlent-e2e-map');
    mkdirSync(path.join(top, 'inner'));
    writeFileSync(path.join(top, 'inner', 'big.bin'), Buffer.alloc(3 * MiB, 1));
    writeFileSync(path.join(top, 'inner', 'small.bin'), Buffer.alloc(1 * MiB, 2));
    writeFileSync(path.join(top, 'note.txt'), Buffer.alloc(4096, 3));

    await showCleanTab(page, 'Disk Map');
    const view = page.locator('.diskmap-page');
    // Nothing is listed on opening, so nothing may be called empty yet.
    await view.locator('.diskmap-path:text-is("C:\\\\")').waitFor({ timeout: 60_000 });
    assert.equal(await view.locator('tbody td.muted').innerText(), 'Pick a drive or press Refresh to list this folder.');
    await view.locator('.diskmap-drives button:text-is("C:")').click();
    await row(page, cPath('vorlent-e2e-map')).locator('button.diskmap-name').click({ timeout: 180_000 });
    await view.locator('.diskmap-path:text-is("C:\\\\vorlent-e2e-map")').waitFor({ timeout: 120_000 });

    const inner = row(page, cPath('vorlent-e2e-map', 'inner'));
    assert.deepEqual((await inner.locator('td').allInnerTexts()).map((s) => s.trim()), ['📁 inner', '4 MB', '', '99.9%', '2', '']);
    const note = row(page, cPath('vorlent-e2e-map', 'note.txt'));
    assert.equal(await note.locator('button.diskmap-name').isDisabled(), true);
    // The largest child comes first.
    assert.equal(await view.locator('tbody tr').first().getAttribute('data-path'), cPath('vorlent-e2e-map', 'inner'));

    await snapshot(page, 'diskmap');
    await inner.locator('button.diskmap-name').click();
    await row(page, cPath('vorlent-e2e-map', 'inner', 'big.bin')).waitFor();
    assert.deepEqual(
      await view.locator('tbody tr').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-path'))),
      [cPath('vorlent-e2e-map', 'inner', 'big.bin'), cPath('vorlent-e2e-map', 'inner', 'small.bin')],
    );
    assert.equal((await row(page, cPath('vorlent-e2e-map', 'inner', 'big.bin')).locator('td').nth(3).innerText()).trim(), '75.0%');

    await view.locator('.diskmap-pathbar button').click();
    await view.locator('.diskmap-path:text-is("C:\\\\vorlent-e2e-map")').waitFor();
    await inner.waitFor();
    assert.equal(await view.locator('.scan-error-banner').count(), 0);
  });

  test('a large file is found and deleted', async () => {
    const dir = fixtureDir('Backup', 'vorlent-e2e-large');
    sparseFile(path.join(dir, 'keep.iso'), 130 * MiB);
    sparseFile(path.join(dir, 'remove.mkv'), 110 * MiB);

    await showCleanTab(page, 'Large Files');
    const view = page.locator('.large-files-page');
    await onlyDriveC(page, view.locator('.scan-drive-bar'));
    await view.locator('.scan-drive-bar .scan-primary-btn').click();
    await view.locator('.scan-result-header').waitFor({ timeout: 300_000 });

    const removeRow = row(page, cPath('Backup', 'vorlent-e2e-large', 'remove.mkv'));
    await removeRow.waitFor();
    assert.match(await removeRow.innerText(), /110\.0MB/);
    await removeRow.locator('input[type="checkbox"]').check();
    await view.locator('.scan-selection-line').waitFor();
    await snapshot(page, 'large-files');
    await view.locator('.scan-result-action').click();
    await confirmDialog(page);
    await removeRow.waitFor({ state: 'detached', timeout: 60_000 });
    assert.equal(existsSync(path.join(dir, 'remove.mkv')), false);
    assert.equal(existsSync(path.join(dir, 'keep.iso')), true);
    await row(page, cPath('Backup', 'vorlent-e2e-large', 'keep.iso')).waitFor();
    assert.equal(await view.locator('.scan-error-banner').count(), 0);
  });

  test('duplicates are found and all copies but one are deleted', async () => {
    const dir = fixtureDir('Backup', 'vorlent-e2e-dups');
    const content = randomBytes(2 * MiB);
    for (const name of ['copy-a.bin', 'copy-b.bin', 'copy-c.bin']) writeFileSync(path.join(dir, name), content);
    const different = Buffer.from(content);
    // Same size, same start, middle and end: only the whole content tells this one apart.
    different[512 * 1024] ^= 0xff;
    writeFileSync(path.join(dir, 'not-a-copy.bin'), different);

    await showCleanTab(page, 'Duplicate Finder');
    const view = page.locator('.duplicate-page');
    await onlyDriveC(page, view.locator('.scan-drive-bar'));
    await view.locator('.scan-drive-bar .scan-primary-btn').click();
    await view.locator('.scan-result-header').waitFor({ timeout: 300_000 });

    const group = view.locator('.scan-file-group', { has: row(page, cPath('Backup', 'vorlent-e2e-dups', 'copy-a.bin')) });
    await group.waitFor();
    assert.equal(await group.locator('.scan-file-row').count(), 3);
    assert.equal(await row(page, cPath('Backup', 'vorlent-e2e-dups', 'not-a-copy.bin')).count(), 0);
    // Nothing is ticked before the user does so.
    assert.equal(await view.locator('.scan-result-action').isDisabled(), true);

    await snapshot(page, 'duplicates');
    const firstShown = await group.locator('.scan-file-row').first().getAttribute('data-path');
    await group.locator('.scan-group-footer button').click();
    await view.locator('.scan-result-action').click();
    await confirmDialog(page);
    await group.waitFor({ state: 'detached', timeout: 60_000 });

    const left = ['copy-a.bin', 'copy-b.bin', 'copy-c.bin'].filter((n) => existsSync(path.join(dir, n)));
    assert.deepEqual(left.map((n) => cPath('Backup', 'vorlent-e2e-dups', n)), [firstShown]);
    assert.equal(existsSync(path.join(dir, 'not-a-copy.bin')), true);
    assert.equal(await view.locator('.scan-error-banner').count(), 0);
  });

  test('a file chosen in the open dialog is shredded; a path never chosen is refused', async () => {
    const dir = fixtureDir('vorlent-e2e-shred');
    const secretFile = path.join(dir, 'secret.txt');
    const bystander = path.join(dir, 'bystander.txt');
    writeFileSync(secretFile, 'top secret text');
    writeFileSync(bystander, 'left alone');

    await showCleanTab(page, 'File Shredder');
    const view = page.locator('.shredder-page');
    await view.locator('.shredder-drop-buttons button:text-is("Select files")').click();
    assert.ok(await answerFileDialog('Select files', cPath('vorlent-e2e-shred', 'secret.txt')), 'the dialog closed before the whole name was typed');
    const listed = row(page, cPath('vorlent-e2e-shred', 'secret.txt'));
    await listed.waitFor({ timeout: 60_000 });
    assert.deepEqual((await listed.locator('td').allInnerTexts()).slice(0, 2), ['secret.txt', '--']);

    // The core shreds nothing that its dialogs did not return, whatever a page sends.
    const refused = await callFromPage(page, await core.secret(), 'shred_files', { paths: [cPath('vorlent-e2e-shred', 'bystander.txt')], passes: 1 });
    assert.equal(refused.ok, false);
    assert.equal(refused.error, 'IO_NOT_CHOSEN:' + cPath('vorlent-e2e-shred', 'bystander.txt'));
    assert.equal(readFileSync(bystander, 'utf8'), 'left alone');

    await snapshot(page, 'shredder');
    await view.locator('button.btn.primary:text-is("Shred now")').click();
    await confirmDialog(page);
    await view.locator('.shredder-result').waitFor({ timeout: 60_000 });
    assert.equal(await view.locator('.shredder-result').innerText(), 'Successfully shredded 1 file(s), freed 15 B.');
    assert.equal(existsSync(secretFile), false);
    assert.equal(readFileSync(bystander, 'utf8'), 'left alone');
    assert.equal(await view.locator('.shredder-table').count(), 0);

    // A drop anywhere in the window asks for the files in the dialog rather than trusting it.
    await page.evaluate(() => window.dispatchEvent(new Event('drop', { cancelable: true })));
    assert.ok(await answerFileDialog('Select files', cPath('vorlent-e2e-shred', 'bystander.txt')), 'the dialog closed before the whole name was typed');
    const dropped = row(page, cPath('vorlent-e2e-shred', 'bystander.txt'));
    await dropped.waitFor({ timeout: 60_000 });
    await dropped.locator('button:text-is("Remove")').click();
    await dropped.waitFor({ state: 'detached' });
    assert.equal(readFileSync(bystander, 'utf8'), 'left alone');
  });
});
