// The README's main road, walked as a new user walks it: `scripts/run` without a display, the
// page address it prints (with its one-time code), a Health Check scan that finds junk laid in
// the user's temporary folder, a clean that removes it, and the virtual screen's address where
// the program's own dialogs open. scripts/run keeps its own prefix (build/run-prefix), so this
// runs beside the other end-to-end suites.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { buildDir, openPage, prefixUserTemp, sourceDir, waitFor } from '../e2e/harness.mjs';

const runPrefix = path.join(buildDir, 'run-prefix');

function status(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      res.resume();
      resolve(res.statusCode);
    }).on('error', reject);
  });
}

describe('scripts/run, as the README says', () => {
  let run;
  let output = '';
  let exited;
  let browser;
  let page;
  let junk;

  before(async () => {
    // A new user's shell has no display: scripts/run makes its own virtual screen.
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WINEPREFIX;
    run = spawn(path.join(sourceDir, 'scripts', 'run'), [], { cwd: sourceDir, env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    run.stdout.on('data', (d) => (output += d));
    run.stderr.on('data', (d) => (output += d));
    exited = new Promise((resolve) => run.once('exit', resolve));
  });

  after(async () => {
    await browser?.close();
    if (junk) rmSync(junk, { recursive: true, force: true });
    // Ctrl-C, as the README says: scripts/run stops the program, the screen and its server.
    try {
      process.kill(-run.pid, 'SIGINT');
    } catch {}
    await Promise.race([exited, new Promise((r) => setTimeout(r, 30_000))]);
    try {
      process.kill(-run.pid, 'SIGKILL');
    } catch {}
  });

  test('prints the page and screen addresses; a scan finds the junk in TEMP and a clean removes it', async () => {
    const addresses = await waitFor(
      'scripts/run to print its addresses',
      () => {
        if (run.exitCode !== null) throw new Error(`scripts/run ended (${run.exitCode}):\n${output}`);
        const page = /^\s+(http:\/\/127\.0\.0\.1:\d+\/\S*#\S*code=\S+)$/m.exec(output);
        const screen = /^\s+(http:\/\/127\.0\.0\.1:\d+\/vnc\.html\?\S+)$/m.exec(output);
        return page && screen ? { page: page[1], screen: screen[1] } : null;
      },
      540_000,
      250,
    );

    // The program's dialogs are reachable: noVNC's page is served for the virtual screen.
    assert.equal(await status(addresses.screen), 200);

    junk = path.join(prefixUserTemp(runPrefix), 'vorlent-run-check');
    mkdirSync(junk, { recursive: true });
    for (let i = 0; i < 4; i++) writeFileSync(path.join(junk, `leftover-${i}.tmp`), Buffer.alloc(64 * 1024, 0x42));

    // The page trades the printed one-time code for its session, as in the user's browser.
    browser = await openPage({}, addresses.page);
    page = browser.page;
    await page.setViewportSize({ width: 1280, height: 800 });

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
  });
});
