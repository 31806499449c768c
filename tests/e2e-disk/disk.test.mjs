// The disk view against the real core: the prefix's drives are listed, the selected one is
// analysed through the stand-in PowerShell into a health score and a recommendation, and an
// optimisation runs with live progress from the stand-in defrag; on a small window the analysis's
// figures stay inside the page.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { installService, openApp, removeService, scriptStandin, startCore, startService, waitFor } from '../e2e/harness.mjs';
import { reachProblem, sharedStyleProblems } from '../e2e/layout.mjs';

const volumeQuery = {
  defragRecommended: true,
  percentFragmentation: 12.4,
  averageFragmentsPerFile: 1.07,
  averageFreeSpacePerExtent: 67108864,
  largestFreeExtent: 226079457280,
  freeSpaceBytes: 431826239488,
  totalMovableFiles: 284113,
  mediaType: 'hdd',
  busType: 'SATA',
  volumeLabel: 'Data',
};

const optimiserSteps = [
  { stdout: 'Microsoft Drive Optimizer\r\nCopyright (c) Microsoft Corp.\r\n\r\nInvoking defragmentation on (C:)...\r\n\r\n' },
  { stdout: '\tPass 1: 30%\r\n', delayMs: 1500 },
  { stdout: '\tPass 1: 60%\r\n', delayMs: 1500 },
  { stdout: '\tPass 2: 90%\r\n', delayMs: 1500 },
  { stdout: '\r\nThe operation completed successfully.\r\n', delayMs: 1500 },
];

describe('disk view', () => {
  let core;
  let browser;
  let page;
  let standin;

  before(async () => {
    // The stand-in tools read their script from this folder; the core passes it on to them.
    standin = scriptStandin({
      recordEnv: ['VORLENT_DRIVE'],
      tools: {
        powershell: [{ argsContain: ['-Command'], stdout: JSON.stringify(volumeQuery) }],
        // The optimiser reports its passes slowly enough for the page to show each step.
        defrag: [{ argsContain: ['/U'], steps: optimiserSteps }],
      },
    });
    // The page offers optimisation only while the service answers, as on a real machine.
    installService();
    // An administrator's program runs the optimiser itself, whose passes it shows as they come;
    // an unelevated one hands the job to the service and shows only its start and its end.
    core = await startCore({ elevated: true });
    // Under Wine a service lives only while a program of the prefix runs: start it now.
    startService('VorlentService');
    browser = await openApp(core);
    page = browser.page;
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
    await removeService();
    standin?.restore();
  });

  test("lists the prefix's drives and scores the selected one", async () => {
    await page.click('button.nav[data-page="optimize"]');
    await page.click('.page-tab:has-text("Disk")');
    const systemDrive = page.locator('.disk-volume-card[data-letter="C:"]');
    await systemDrive.waitFor({ timeout: 60_000 });
    assert.match(await systemDrive.innerText(), /C:/);
    assert.match(await systemDrive.innerText(), /\(\d+%\)/);

    await systemDrive.click();
    const score = page.locator('.disk-health-score');
    await score.waitFor({ timeout: 120_000 });
    // 12.4 % fragmented on a hard disk: 100 - 12.4 rounded, less 8.
    assert.equal(await score.innerText(), '80%');
    const detail = await page.locator('.disk-analysis').innerText();
    assert.match(detail, /HDD/);
    assert.match(detail, /Defragmentation recommended/);
    assert.match(await systemDrive.innerText(), /80%/);

    const calls = standin.calls();
    const queries = calls.filter((c) => c.tool === 'powershell');
    assert.ok(queries.length >= 1);
    // The drive reaches the query only through its environment.
    assert.ok(queries.some((c) => c.env.VORLENT_DRIVE === 'C:' && c.args.at(-1).includes('$env:VORLENT_DRIVE')));
  });

  test('at 1024 × 700 the figures wrap inside the page: nothing scrolls sideways, the recommendation in full view', async () => {
    await page.setViewportSize({ width: 1024, height: 700 });
    try {
      await page.click('button.nav[data-page="optimize"]');
      await page.click('.page-tab:has-text("Disk")');
      await page.locator('.disk-volume-card[data-letter="C:"]').click();
      // The longest of the three figures: "Defragmentation recommended".
      const recommendation = page.locator('.disk-stats > .stat-card', { hasText: 'Recommendation' });
      await recommendation.locator('.stat-value:text-is("Defragmentation recommended")').waitFor({ timeout: 120_000 });
      assert.deepEqual(await sharedStyleProblems(page), []);
      assert.equal(await reachProblem(recommendation), null);
    } finally {
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });

  test('optimises the drive with live progress from the optimiser', async () => {
    const systemDrive = page.locator('.disk-volume-card[data-letter="C:"]');
    await systemDrive.click();
    await page.click('.disk-actions button.primary');
    await page.locator('.confirm-dialog').waitFor();
    await page.click('.confirm-dialog .btn.primary');

    // Progress arrives while the optimiser still runs: some value strictly between 0 and 100.
    const percent = page.locator('.disk-progress-percent');
    // (Polled from here: the page's CSP rightly refuses the evaluated predicates of waitForFunction.)
    await waitFor('a progress value between 0 and 100', async () => {
      const value = Number.parseInt((await percent.textContent({ timeout: 1_000 }).catch(() => '')) ?? '', 10);
      return value > 0 && value < 100;
    }, 60_000, 50);
    await page.locator('.disk-progress-done').waitFor({ timeout: 60_000 });
    assert.equal(await percent.innerText(), '100%');

    const calls = standin.calls();
    const optimiser = calls.filter((c) => c.tool === 'defrag' && c.args.includes('/U'));
    assert.equal(optimiser.length, 1);
    assert.equal(optimiser[0].args[0].toUpperCase(), 'C:');
  });
});
