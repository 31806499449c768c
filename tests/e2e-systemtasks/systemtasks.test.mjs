// The System Tools tab against the real core: ipconfig's Chinese (code page 936) output ends
// as the flushed-cache text, and the Delivery Optimization run (administrator rights: the
// program is started elevated, so it runs here) shows a live bar and stops with nothing of
// the tool left running; told that nothing runs with administrator rights, the tab shows the
// service notice and runs no administrator task.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { installService, openApp, reloadPage, removeService, saveScreenshot, scriptStandin, startCore, startService, toolsOfThisTest, waitFor } from '../e2e/harness.mjs';

// "Windows IP 配置", a blank line and "已成功刷新 DNS 解析缓存。" in code page 936.
const chineseFlushHex = '57696e646f777320495020c5e4d6c30d0a0d0ad2d1b3c9b9a6cba2d0c220444e5320bde2cef6bbbab4e6a1a30d0a';

const deliveryScript =
  "[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false);$ErrorActionPreference='Stop';Delete-DeliveryOptimizationCache -Force";

const deliverySteps = [
  { stdout: '[==                 10.0%                  ]\r', delayMs: 500 },
  { stdout: '[====               20.0%                  ]\r', delayMs: 1500 },
  { stdout: '[======             30.0%                  ]\r', delayMs: 1500 },
  { delayMs: 120000 },
];

// The PowerShell stand-ins that this test's core started and that still run. (Wine's tasklist
// lists nothing: it is a stub.)
const powerShellsRunning = () => toolsOfThisTest().filter((tool) => /\\powershell\.exe$/i.test(tool.program) && !tool.letGo);

describe('system tools', () => {
  let core;
  let browser;
  let page;
  let standin;

  before(async () => {
    standin = scriptStandin(
      {
        tools: {
          ipconfig: [{ args: ['/flushdns'], stdoutHex: chineseFlushHex, exitCode: 0 }],
          powershell: [{ argsContain: [deliveryScript], steps: deliverySteps }],
        },
      },
      { prefix: 'vorlent-e2e-systemtasks-' },
    );
    // The page reads its rights together with the service's status, as on a real machine.
    installService();
    core = await startCore({ elevated: true });
    // Under Wine a service lives only while a program of the prefix runs: start it now.
    startService('VorlentService');
    browser = await openApp(core);
    page = browser.page;
    await page.click('button.nav[data-page="optimize"]');
    await page.click('.page-tab:has-text("System Tools")');
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
    await removeService();
    standin?.restore();
  });

  const calls = () => standin.calls();

  test('flushing DNS with Chinese tool output reads as flushed', async () => {
    const card = page.locator('.systemtask-card[data-task="flush_dns"]');
    await card.waitFor({ timeout: 60_000 });
    await card.locator('button.primary').click();
    await page.locator('.confirm-dialog').waitFor();
    await page.click('.confirm-dialog .btn.primary');
    await card.locator('.systemtask-outcome:has-text("Successfully flushed the DNS Resolver Cache.")').waitFor({ timeout: 60_000 });
    const ipconfig = calls().filter((c) => c.tool === 'ipconfig');
    assert.equal(ipconfig.length, 1);
    assert.deepEqual(ipconfig[0].args, ['/flushdns']);
  });

  test('the Delivery Optimization run shows a live bar and stops', async () => {
    const card = page.locator('.systemtask-card[data-task="delivery_optimization"]');
    await card.locator('.systemtask-badge').waitFor({ state: 'detached', timeout: 90_000 });
    await card.locator('button.primary').click();
    await page.locator('.confirm-dialog').waitFor();
    await page.click('.confirm-dialog .btn.primary');

    const line = card.locator('.systemtask-line');
    await waitFor('a percent between 0 and 100', async () => {
      const text = (await line.textContent({ timeout: 1_000 }).catch(() => '')) ?? '';
      const value = Number.parseFloat(text);
      return value > 0 && value < 100;
    }, 60_000, 100);
    const width = await card.locator('.disk-bar-fill').getAttribute('style');
    assert.match(width ?? '', /width: \d+(\.\d+)?%/);
    assert.notDeepEqual(powerShellsRunning(), [], 'the run shows, but no PowerShell of this test runs');

    await card.locator('button.secondary:has-text("Stop")').click();
    await card.locator('.systemtask-outcome:has-text("Task cancelled.")').waitFor({ timeout: 30_000 });
    // (The health page asks PowerShell for its hardware figures as well.)
    const delivery = calls().filter((c) => c.tool === 'powershell' && c.args.at(-1) === deliveryScript);
    assert.equal(delivery.length, 1);
    assert.deepEqual(delivery[0].args.slice(0, 5), ['-NoProfile', '-NonInteractive', '-ExecutionPolicy', 'Bypass', '-Command']);
    // Its last step would last two minutes; the health page's own runs end at once.
    let left = [];
    await waitFor('the stopped PowerShell to end', () => (left = powerShellsRunning()).length === 0, 30_000, 200).catch(() => {});
    assert.deepEqual(left, [], 'PowerShell still runs after the run was stopped');
  });

  test('with the service running but without administrator rights the tab shows the service notice', async () => {
    // The program runs with administrator rights; the page is told otherwise by answering
    // its rights question on the channel, while the service's status comes from the core. (The
    // suite's last test: the page keeps this answer until it closes.)
    await page.routeWebSocket(/\/ws/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        const frame = typeof message === 'string' ? JSON.parse(message) : null;
        if (frame?.cmd === 'is_disk_admin') ws.send(JSON.stringify({ id: frame.id, ok: true, value: false }));
        else server.send(message);
      });
    });
    await reloadPage(core, page);
    await page.click('button.nav[data-page="optimize"]');
    await page.click('.page-tab:has-text("System Tools")');
    const notice = page.locator('.systemtasks-page .disk-admin-banner');
    await notice.waitFor({ timeout: 60_000 });
    assert.match(await notice.innerText(), /^Vorlent Service is not available\./);
    const card = page.locator('.systemtask-card[data-task="delivery_optimization"]');
    await card.locator('.systemtask-badge').waitFor();
    await card.locator('button.primary').click();
    await page.locator('.systemtasks-page [role="alert"]:has-text("Vorlent Service is not available")').waitFor();
    assert.equal(await page.locator('.confirm-dialog[open]').count(), 0);
    assert.equal(calls().filter((c) => c.tool === 'powershell' && c.args.at(-1) === deliveryScript).length, 1);
    await saveScreenshot(page, 'ui-system-tasks-service-notice.png');
  });
});
