// The desktop program end to end: vorlent.exe under Wine serves its page and channel, and
// headless Chromium drives the page.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  buildDir,
  callFromPage,
  httpGet,
  logMark,
  logSince,
  openPage,
  readPreferencesFile,
  sourceDir,
  startCore,
  tryUpgrade,
  waitFor,
} from './harness.mjs';

describe('page and channel', () => {
  let core;
  let browser;
  let secret;

  before(async () => {
    core = await startCore();
    browser = await openPage(core);
    secret = await core.secret();
    // A page without a channel counts as a closed window: keep the program when that happens.
    await callFromPage(browser.page, secret, 'set_preference', { key: 'close_to_tray', value: true });
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
  });

  test('the page loads from the core with its security policy', async () => {
    assert.equal(browser.response.status(), 200);
    assert.match(browser.response.headers()['content-security-policy'], /default-src 'self'/);
    assert.equal(await browser.page.title(), 'Vorlent - Mabrix PC Care');
    const body = await browser.page.locator('body').innerText();
    assert.ok(body.length > 0, 'the page shows something');
  });

  test('the start page comes with LF line ends and its theme script allowed by the hash the browser computes', async () => {
    const start = await httpGet(core.port, '/', { Host: `127.0.0.1:${core.port}` });
    assert.ok(!start.body.includes('\r'), 'served as the browser parses it');
    const inline = [...start.body.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
    assert.equal(inline.length, 1, start.body);
    const hash = createHash('sha256').update(Buffer.from(inline[0], 'latin1')).digest('base64');
    assert.ok(start.headers['content-security-policy'].includes(` 'sha256-${hash}';`), start.headers['content-security-policy']);
    // The browser agrees: the script ran (openPage fails on a blocked one) and set the theme
    // that the page stores.
    // The application's own script is kept out, so that only the start page's sets the theme.
    const page = await browser.context.newPage();
    try {
      await page.route('**/assets/*.js', (route) => route.abort());
      await page.goto(`${core.origin}/`);
      await page.evaluate(() => localStorage.setItem('vorlent-theme', 'light'));
      await page.reload();
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
      await page.evaluate(() => localStorage.removeItem('vorlent-theme'));
    } finally {
      await page.close();
    }
  });

  test('the page names the program\'s icon, which the core serves and the browser shows', async () => {
    const { page } = browser;
    const links = await page.locator('link[rel="icon"]').evaluateAll((els) => els.map((l) => [l.getAttribute('href'), l.type]));
    assert.deepEqual(links, [['/app-icon.png', 'image/png']]);
    const icon = await httpGet(core.port, '/app-icon.png', { Host: `127.0.0.1:${core.port}` });
    assert.equal(icon.status, 200);
    assert.equal(icon.headers['content-type'], 'image/png');
    // The picture of the program file and the tray (the host suite compares it with them).
    assert.ok(Buffer.from(icon.body, 'latin1').equals(readFileSync(path.join(sourceDir, 'ui', 'public', 'app-icon.png'))));
    // The page may load it under its own security policy.
    const side = await page.evaluate(async () => {
      const img = new Image();
      img.src = document.querySelector('link[rel="icon"]').href;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    });
    assert.deepEqual(side, [512, 512]);
    // Shown at the sizes a window's title bar, the taskbar and the switcher take it, for people
    // to look at.
    const shot = await browser.context.newPage();
    try {
      // On the core's own origin: it serves its files to no other.
      await shot.goto(`${core.origin}/app-icon.png`);
      await shot.evaluate((sides) => {
        document.body.replaceChildren(...sides.map((side) => Object.assign(new Image(side, side), { src: '/app-icon.png' })));
        Object.assign(document.body.style, { margin: '0', padding: '16px', background: '#e5e7eb', display: 'flex', gap: '16px', alignItems: 'end' });
      }, [16, 24, 32, 48, 64, 128, 256]);
      await shot.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth === 512));
      mkdirSync(path.join(buildDir, 'screenshots'), { recursive: true });
      await shot.screenshot({ path: path.join(buildDir, 'screenshots', 'app-icon.png'), fullPage: true });
    } finally {
      await shot.close();
    }
  });

  test('a development build has no update host unless a local test server is named', async () => {
    const answer = await callFromPage(browser.page, secret, 'check_app_update_cmd');
    assert.deepEqual(answer, {
      id: 1,
      ok: false,
      error: 'Failed to fetch version info: this development build has no update host (VORLENT_UPDATE_BASE_URL names none on this machine)',
    });
  });

  test('every address inside the origin answers with the start page', async () => {
    const host = { Host: `127.0.0.1:${core.port}` };
    const start = await httpGet(core.port, '/', host);
    const elsewhere = await httpGet(core.port, '/settings/general', host);
    assert.equal(elsewhere.status, 200);
    assert.equal(elsewhere.body, start.body);
  });

  test('preferences are read and changed over the channel and persist in preferences.json', async () => {
    const before = await callFromPage(browser.page, secret, 'get_all_preferences');
    assert.equal(before.ok, true);
    assert.equal(typeof before.value.autoScan, 'boolean');

    const flipped = !before.value.autoScan;
    const set = await callFromPage(browser.page, secret, 'set_preference', { key: 'auto_scan', value: flipped });
    assert.deepEqual(set, { id: 1, ok: true, value: null });

    const afterwards = await callFromPage(browser.page, secret, 'get_all_preferences');
    assert.equal(afterwards.value.autoScan, flipped);
    assert.equal(readPreferencesFile().auto_scan, flipped);
  });

  test('a command nobody registered is rejected with its name', async () => {
    const answer = await callFromPage(browser.page, secret, 'no_such_command_here');
    assert.equal(answer.ok, false);
    assert.match(answer.error, /no_such_command_here/);
  });

  test('the page cannot open the channel without the secret', async () => {
    await assert.rejects(callFromPage(browser.page, 'not-the-secret', 'get_all_preferences'), /channel refused/);
  });

  test('channel upgrades are refused unless secret, Host and Origin are the page\'s own', async () => {
    const own = { Host: `127.0.0.1:${core.port}`, Origin: core.origin };
    const cases = [
      { name: 'own page', target: `/ws?token=${secret}`, headers: own, status: 101 },
      { name: 'no secret', target: '/ws', headers: own, status: 403 },
      { name: 'wrong secret', target: `/ws?token=${secret.replace(/.$/, (c) => (c === '0' ? '1' : '0'))}`, headers: own, status: 403 },
      { name: 'foreign Origin', target: `/ws?token=${secret}`, headers: { ...own, Origin: 'http://evil.example' }, status: 403 },
      { name: 'no Origin', target: `/ws?token=${secret}`, headers: { Host: own.Host }, status: 403 },
      { name: 'foreign Host', target: `/ws?token=${secret}`, headers: { ...own, Host: `evil.example:${core.port}` }, status: 403 },
      { name: 'localhost Host', target: `/ws?token=${secret}`, headers: { ...own, Host: `localhost:${core.port}` }, status: 403 },
    ];
    for (const c of cases) {
      assert.equal(await tryUpgrade(core.port, c.target, c.headers), c.status, c.name);
    }
  });

  test('the address carries a one-time code: the page used it, a second use is refused, and the secret is on no command line', async () => {
    const own = { Host: `127.0.0.1:${core.port}`, Origin: core.origin };
    const code = await core.launchCode();
    assert.match(code, /^[0-9a-f]{64}$/);
    assert.notEqual(code, secret);
    assert.equal(await tryUpgrade(core.port, `/ws?code=${code}`, own), 403, 'the page has used the code');
    assert.equal(await tryUpgrade(core.port, `/ws?token=${code}`, own), 403, 'the code is no secret');
    const commandLines = core.browserCommandLines();
    assert.ok(commandLines.length >= 1);
    for (const argv of commandLines) {
      assert.ok(argv.some((a) => a.startsWith('--app=') && a.includes(code)), JSON.stringify(argv));
      assert.ok(!argv.some((a) => a.includes(secret)), JSON.stringify(argv));
    }
  });

  test('page requests under a foreign Host are refused', async () => {
    const res = await httpGet(core.port, '/', { Host: `attacker.example:${core.port}` });
    assert.equal(res.status, 403);
  });
});

describe('window and tray', () => {
  test('a start with --tray opens no window until a second start without --tray', async () => {
    const mark = logMark();
    const core = await startCore({ args: ['--tray'] });
    try {
      assert.deepEqual(core.openedAddresses(), []);
      await waitFor('the set-up to finish', () =>
        logSince(mark).some((line) => line.endsWith('[INFO] Started with --tray; remaining in system tray')));
      assert.equal(await core.secondStart(['--tray']), 0);
      assert.equal(await core.secondStart([]), 0);
      const address = await core.waitForWindow(1);
      assert.ok(address.startsWith(`${core.origin}/#code=`));
      assert.ok(core.running());
    } finally {
      await core.stop();
    }
  });

  test('closing the window with close_to_tray off ends the program', async () => {
    const core = await startCore();
    const browser = await openPage(core);
    const secret = await core.secret();
    try {
      const set = await callFromPage(browser.page, secret, 'set_preference', { key: 'close_to_tray', value: false });
      assert.equal(set.ok, true);
      // Keep a channel open like the real page does, then close the window.
      await browser.page.evaluate(
        (s) => new Promise((r) => { window.keep = new WebSocket(`ws://${location.host}/ws?token=${s}`); window.keep.onopen = r; }),
        secret,
      );
      const mark = logMark();
      await browser.close();
      assert.equal(await core.exited, 0);
      // The exit event ran: its two log lines, in order.
      const lines = logSince(mark).map((line) => line.replace(/^\S+ \S+ /, ''));
      const exiting = lines.indexOf('[INFO] Vorlent exiting; cleaning temporary files\u2026');
      assert.ok(exiting >= 0, lines.join('\n'));
      assert.ok(lines.indexOf('[INFO] Vorlent exited.', exiting) > exiting, lines.join('\n'));
    } finally {
      await core.stop();
    }
  });

  test('closing the window with close_to_tray on keeps the program in the tray', async () => {
    const core = await startCore();
    const browser = await openPage(core);
    const secret = await core.secret();
    try {
      const set = await callFromPage(browser.page, secret, 'set_preference', { key: 'close_to_tray', value: true });
      assert.equal(set.ok, true);
      await browser.page.evaluate(
        (s) => new Promise((r) => { window.keep = new WebSocket(`ws://${location.host}/ws?token=${s}`); window.keep.onopen = r; }),
        secret,
      );
      await browser.close();
      // Hidden to the tray: a second start opens the window anew instead of ending anything.
      await waitFor('the window to be hidden', async () => {
        await core.secondStart([]);
        return core.openedAddresses().length >= 2;
      }, 60_000, 1000);
      assert.ok(core.running());
    } finally {
      await core.stop();
    }
  });
});
