// The desktop program end to end: vorlent.exe under Wine serves its page and channel, and
// headless Chromium drives the page.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import http from 'node:http';
import { mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  buildDir,
  callFromPage,
  channelCloseCode,
  httpGet,
  logMark,
  logSince,
  openPage,
  readPreferencesFile,
  reloadPage,
  saveScreenshot,
  scriptStandin,
  sourceDir,
  standinToolNames,
  startCore,
  toolsOfThisTest,
  tryUpgrade,
  waitFor,
  watchSessionSecret,
  wineStartsEveryProgramElevated,
} from './harness.mjs';

describe('page and channel', () => {
  let core;
  let browser;
  let secret;

  before(async () => {
    // As an administrator starts it: the profile folder below is the elevated program's.
    core = await startCore({ elevated: true });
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
    // Refused so that the page can tell: the channel opens, and closes at once with its own code.
    assert.equal(await channelCloseCode(browser.page, `code=${code}`), 4002, 'the page has used the code');
    assert.equal(await tryUpgrade(core.port, `/ws?token=${code}`, own), 403, 'the code is no secret');
    const commandLines = core.browserCommandLines();
    assert.ok(commandLines.length >= 1);
    for (const argv of commandLines) {
      assert.ok(argv.some((a) => a.startsWith('--app=') && a.includes(code)), JSON.stringify(argv));
      assert.ok(!argv.some((a) => a.includes(secret)), JSON.stringify(argv));
    }
  });

  test('elevated, the window\'s browser profile is a folder of the machine\'s, never the user\'s', async () => {
    const [argv] = core.browserCommandLines();
    const folder = argv.find((a) => a.startsWith('--user-data-dir='))?.slice('--user-data-dir='.length);
    // In the user's admin-only folder, under a random name kept there, which no program below
    // this one can learn: none can plant a window titled with the profile's path.
    assert.match(folder, /^C:\\ProgramData\\Vorlent\\browser\\S-1-5-[\d-]+\\[0-9a-f]{32}$/i, JSON.stringify(argv));
    const onHost = path.join(buildDir, 'wine-prefix', 'drive_c', ...folder.slice(3).split('\\'));
    assert.ok(statSync(onHost).isDirectory(), onHost);
    assert.equal(readFileSync(path.join(path.dirname(onHost), 'profile-name'), 'utf8'), path.basename(onHost));
    // A browser named by the development setting is no Edge: it is not told to stay elevated.
    assert.ok(!argv.includes('--do-not-de-elevate'), JSON.stringify(argv));
    // The user's unelevated programs can register extensions, which the browser would load.
    assert.ok(argv.includes('--disable-extensions'), JSON.stringify(argv));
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

  test('a second start says what the running copy did: a connected page must be closed first, a hidden window opens with a new address', async () => {
    const core = await startCore();
    const browser = await openPage(core);
    const pageConnected = 'Vorlent is running already, and a page is connected to it: close that page first for a new page address.';
    const reopened = 'Vorlent is running already: it opened its window again, with a new page address.';
    try {
      const secret = await core.secret();
      assert.equal((await callFromPage(browser.page, secret, 'set_preference', { key: 'close_to_tray', value: true })).ok, true);
      assert.deepEqual(await core.secondStartTold([]), { code: 0, said: pageConnected });
      assert.deepEqual(await core.secondStartTold(['--tray']), { code: 0, said: 'Vorlent is running already; a start with --tray leaves it as it is.' });
      assert.equal(core.openedAddresses().length, 1, 'a second start opened a window beside a connected page');

      await browser.close();
      // The page's channel closes in the core at the core's own pace: until it has, the page
      // still counts as connected.
      const told = await waitFor('a second start to open the window again', async () => {
        const answer = await core.secondStartTold([]);
        if (answer.said !== pageConnected) return answer;
        await new Promise((resolve) => setTimeout(resolve, 500));
        return null;
      }, 60_000, 0);
      assert.deepEqual(told, { code: 0, said: reopened });
      assert.equal(core.openedAddresses().length, 2, 'the start that said so brought the window\'s new address');
      assert.ok(core.running());
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('a second start tells its line in the language the preferences store', async () => {
    const core = await startCore();
    const browser = await openPage(core);
    const secret = await core.secret();
    const setLanguage = async (lang) => {
      assert.equal((await callFromPage(browser.page, secret, 'set_ui_language', { lang })).ok, true);
      await waitFor(`ui_language "${lang}" in preferences.json`, () => {
        try {
          return readPreferencesFile().ui_language === lang;
        } catch {
          return false; // being written
        }
      }, 30_000);
    };
    try {
      await setLanguage('zh');
      assert.deepEqual(await core.secondStartTold([]), { code: 0, said: 'Vorlent 已在运行，且已有页面连接到它：请先关闭该页面，才能获得新的页面地址。' });
      assert.deepEqual(await core.secondStartTold(['--tray']), { code: 0, said: 'Vorlent 已在运行；带 --tray 的启动不会改变它的状态。' });
    } finally {
      // The prefix's preferences are every later case's.
      try {
        await setLanguage('en');
      } finally {
        await browser.close();
        await core.stop();
      }
    }
  });

  test('as the user starts it, the window\'s browser profile is the user\'s own folder', async (t) => {
    if (wineStartsEveryProgramElevated()) return t.skip('this Wine starts every program elevated (Wine 8): there is no unelevated start');
    const core = await startCore();
    try {
      // The stand-in browser writes its command line as it starts, after the page's address.
      const argv = await waitFor("the window's browser command line", () => core.browserCommandLines()[0] ?? null);
      const folder = argv.find((a) => a.startsWith('--user-data-dir='))?.slice('--user-data-dir='.length);
      assert.match(folder, /^C:\\users\\[^\\]+\\AppData\\Local\\vorlent\\browser$/i, JSON.stringify(argv));
      assert.ok(!argv.includes('--do-not-de-elevate'), JSON.stringify(argv));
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
      assert.equal(await core.awaitEnd(), 0);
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

// Every file below a folder, as bytes.
function filesBelow(folder) {
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name))
    .map((file) => {
      try {
        return readFileSync(file);
      } catch {
        return Buffer.alloc(0); // a lock file, or one the browser has just removed
      }
    });
}

// Runs `body` with a core of its own and its page; then closes both.
/** A POST /reopen to the core with the given headers (and reopen ticket, when given); its status code. */
function postReopen(core, headers, ticket) {
  const target = ticket === undefined ? '/reopen' : `/reopen?ticket=${encodeURIComponent(ticket)}`;
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: core.port, path: target, method: 'POST', headers }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.end();
  });
}

/** The reopen ticket the page keeps in its session storage. */
function keptReopenTicket(page) {
  return page.evaluate(() => sessionStorage.getItem('vorlent-reopen-ticket'));
}

async function withOwnCore(body) {
  const core = await startCore();
  const browser = await openPage(core);
  try {
    await body(core, browser);
  } finally {
    try {
      await browser.close();
    } finally {
      await core.stop();
    }
  }
}

const holds = (files, text) =>
  files.some((bytes) => bytes.includes(Buffer.from(text, 'latin1')) || bytes.includes(Buffer.from(text, 'utf16le')));

describe('the page\'s secret and channel', () => {
  // (The one-time code is in the address, which the browser's history keeps: spent at once,
  // it opens nothing.)
  test('the session secret reaches no file of the page\'s browser profile', async () => {
    await withOwnCore(async (core, browser) => {
      const secret = await core.secret();
      // What a page keeps in its session storage the browser writes into the profile: a mark
      // of the test's own shows that it does, and that it is found there.
      const mark = `vorlent-e2e-mark-${Date.now()}`;
      await browser.page.evaluate((m) => sessionStorage.setItem('vorlent-e2e-mark', m), mark);
      await waitFor('the browser to write its session storage', () => holds(filesBelow(browser.profile), mark), 60_000, 500);
      // Everything the browser keeps, flushed as it closes.
      await browser.context.close();
      const files = filesBelow(browser.profile);
      assert.ok(holds(files, mark));
      assert.ok(!holds(files, secret), 'the secret is in a file of the profile');
    });
  });

  test('a reloaded page has the core open its window again with a fresh code, and the program waits for it', async () => {
    await withOwnCore(async (core, { page }) => {
      const secret = await core.secret();
      // Closing the window would end the program: only the wait for the new window keeps it.
      const set = await callFromPage(page, secret, 'set_preference', { key: 'close_to_tray', value: false });
      assert.equal(set.ok, true);
      const first = core.openedAddresses();
      assert.equal(first.length, 1);
      const mark = logMark();
      await page.reload();
      const address = await core.waitForWindow(2);
      assert.match(address, new RegExp(`^${core.origin}/#code=[0-9a-f]{64}$`));
      assert.notEqual(address, first[0]);
      // The reloaded page says where its window went, and shows no view.
      await page.locator('.disconnected-screen').waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.connection), 'reopened');
      assert.match(await page.locator('.disconnected-screen').innerText(), /opens its page again in a new window/);
      assert.equal(await page.locator('.sidebar').count(), 0);
      await saveScreenshot(page, 'ui-page-reopened.png');
      // The window-gone grace (4 s) ends with no page connected: the program says it waits for
      // the launch, and runs on.
      await waitFor('the window-gone grace to end', () =>
        logSince(mark).some((line) => line.endsWith("[INFO] the window's page is gone, and a launch of it is awaited: waiting for its page")));
      assert.ok(core.running(), 'the program ended while its new window had not connected yet');
      const reloaded = page.waitForEvent('load');
      await page.goto(address);
      await reloaded;
      await page.locator('.sidebar').waitFor();
      await page.locator('html[data-connection="connected"]').waitFor();
      assert.equal(core.openedAddresses().length, 2, 'one request, one window');
      assert.ok(core.running());
    });
  });

  test('a reopen request opens no window while a page is connected, and none from a foreign page', async () => {
    await withOwnCore(async (core) => {
      const post = (headers) => postReopen(core, headers);
      assert.equal(await post({ Host: `127.0.0.1:${core.port}`, Origin: 'http://evil.example' }), 403);
      assert.equal(await post({ Host: `127.0.0.1:${core.port}` }), 403);
      assert.equal(await post({ Host: `127.0.0.1:${core.port}`, Origin: core.origin }), 204);
      // The core answers on its main thread after the reply: a second start afterwards shows
      // that every request before it was handled.
      assert.equal(await core.secondStart([]), 0);
      assert.equal(core.openedAddresses().length, 1);
    });
  });

  test('a reopen request brings a window only with the ticket the page keeps, just after its channel closed, and one for each such close', async () => {
    const mark = logMark();
    const core = await startCore();
    let browser;
    const reopen = (ticket) => postReopen(core, { Host: `127.0.0.1:${core.port}`, Origin: core.origin }, ticket);
    try {
      // No page has connected, so no page holds a ticket and no channel has closed: a request
      // opens nothing, also once the core watches for its unanswered launch.
      await waitFor('the core to check its unanswered launch', () =>
        logSince(mark).some((line) => line.includes("[INFO] the window's page has not connected yet: its launch is ")));
      for (let i = 0; i < 3; i += 1) assert.equal(await reopen(), 204);
      // The core handles requests on its main thread after the reply: a second start (which
      // waits for the unanswered launch) shows that every request before it was handled.
      assert.equal(await core.secondStart([]), 0);
      assert.equal(core.openedAddresses().length, 1, 'a request with no closed channel opened a window');

      browser = await openPage(core);
      const secret = await core.secret();
      await callFromPage(browser.page, secret, 'set_preference', { key: 'close_to_tray', value: true });
      // The page's own ticket passes the server and reaches the host's decision, which the watch
      // of the launch (it has spoken, above) must not sway: with the page's channel open it opens
      // nothing, and the ticket stays good for the page's reload below.
      const firstTicket = await waitFor('the page to keep its reopen ticket', () => keptReopenTicket(browser.page));
      for (let i = 0; i < 3; i += 1) assert.equal(await reopen(firstTicket), 204);
      assert.equal(await core.secondStart([]), 0);
      assert.equal(core.openedAddresses().length, 1, 'a request with the ticket of a connected page opened a window');
      // A real reload: the page keeps its ticket in its session storage and gets its window.
      await reloadPage(core, browser.page);
      assert.equal(core.openedAddresses().length, 2, 'the reload got its window');
      // The reloaded tab took the new window's code, and with it a ticket of its own.
      const ticket = await keptReopenTicket(browser.page);
      assert.match(ticket, /^[0-9a-f]{64}$/);
      await browser.close();
      browser = undefined;
      // The channel's close reaches the core at its own pace: ask until the one window comes.
      await waitFor('the window asked for with the ticket after the channel closed', async () => {
        await reopen();
        await reopen(ticket);
        return core.openedAddresses().length >= 3;
      });
      for (let i = 0; i < 5; i += 1) {
        assert.equal(await reopen(ticket), 204);
        assert.equal(await reopen(), 204);
      }
      assert.equal(await core.secondStart([]), 0);
      assert.equal(core.openedAddresses().length, 3, 'one closed channel, one window');

      // With close_to_tray off, closing the window ends the program once the window-gone grace
      // is over. Requests without the ticket, sent all that while as any local process could,
      // bring nothing back.
      browser = await openPage(core, await core.waitForWindow(3));
      await callFromPage(browser.page, await core.secret(), 'set_preference', { key: 'close_to_tray', value: false });
      await browser.close();
      browser = undefined;
      await waitFor('the program the user closed to end', async () => {
        await reopen().catch(() => {});
        return !core.running();
      });
      assert.equal(await core.awaitEnd(), 0);
      assert.equal(core.openedAddresses().length, 3, 'a request without the ticket brought the window back');
    } finally {
      await browser?.close();
      await core.stop();
    }
  });

  test('an address opened after its code expired says so and how to get a new one, and tries the code no more', async () => {
    const mark = logMark();
    // The tests' build keeps a code for as long as this test setting says: the first one is
    // waited out below, and the new one that the second start brings must still be good once
    // its page has opened, which takes a busy machine many seconds.
    const core = await startCore({ env: { VORLENT_TEST_PAGE_CODE_SECONDS: '20' } });
    let browser;
    let fresh;
    try {
      const address = await core.waitForWindow();
      // The code is good for its lifetime from its issue, which came before the address was seen:
      // as long as the program says (a minute in a build that reads no test setting).
      const said = logSince(mark).map((line) => /page address codes stay good for (\d+) seconds/.exec(line)).find(Boolean);
      const lifetime = said ? Number(said[1]) : 60;
      await new Promise((resolve) => setTimeout(resolve, (lifetime + 1) * 1000));
      browser = await openPage(core, address, {
        session: false,
        clock: true,
        ready: (page) => page.locator('html[data-connection="refused"]').waitFor({ timeout: 60_000 }),
      });
      const { page } = browser;
      const screen = await page.locator('.disconnected-screen').innerText();
      assert.match(screen, /This page address has expired/);
      assert.match(screen, /has expired or was used already/);
      assert.match(screen, /open Vorlent from its tray icon, or start Vorlent again/);
      assert.doesNotMatch(screen, /Disconnected from Vorlent|lost its connection/);
      assert.equal(await page.locator('.sidebar').count(), 0, 'no view shows under the screen');
      await saveScreenshot(page, 'ui-page-address-expired.png');
      // The page tries the spent code no more: its clock moved on past all its retry delays (up
      // to 4 s each) fires every timer it set, and it opens no other channel. A channel opened
      // by the test afterwards is reported after any the page opened.
      const opened = [];
      page.on('websocket', (ws) => opened.push(ws.url()));
      await page.clock.runFor(20_000);
      await channelCloseCode(page, 'code=probe-of-the-test');
      assert.deepEqual(opened.filter((url) => !url.includes('probe-of-the-test')), [], 'the page tried its spent code again');
      assert.equal(opened.length, 1, 'the test\'s own channel was seen');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.connection), 'refused');
      // Starting Vorlent again, as the screen says, brings a new address that opens the page.
      const askedAgain = Date.now();
      // A code kept for seconds can be refused while the first launch is still recent: the
      // program then answers that it has just opened its window, and a later start opens it
      // again.
      await waitFor('a second start to open the window again', async () => {
        const { code, said } = await core.secondStartTold([]);
        assert.equal(code, 0, said);
        if (/has just opened its window/.test(said)) return false;
        assert.match(said, /opened its window again/);
        return true;
      }, 90_000, 1_000);
      const freshAddress = await core.waitForWindow(2);
      const came = Date.now();
      fresh = await openPage(core, freshAddress, { ready: (p) => p.locator('.sidebar').waitFor() }).catch((error) => {
        const seconds = (from, to) => Math.round((to - from) / 1000);
        throw new Error(
          `${error.message} (the new address's code stays good for ${lifetime} s; the address came ${seconds(askedAgain, came)} s ` +
            `after the start again, and its page failed ${seconds(came, Date.now())} s after that)`,
        );
      });
    } finally {
      await fresh?.close();
      await browser?.close();
      await core.stop();
    }
  });

  test('a new run\'s address in the old run\'s page: the page says it is disconnected, then takes the new code', async () => {
    const first = await startCore();
    const browser = await openPage(first);
    const { page } = browser;
    let second;
    try {
      await page.locator('.sidebar').waitFor();
      const oldSecret = await first.secret();
      await first.stop();
      await page.locator('.disconnected-screen').waitFor({ timeout: 60_000 });
      const screen = await page.locator('.disconnected-screen').innerText();
      assert.match(screen, /Disconnected from Vorlent/);
      assert.match(screen, /open Vorlent from its tray icon, or start Vorlent again/);
      assert.equal(await page.locator('.sidebar').count(), 0, 'no stale view stays under the screen');
      await saveScreenshot(page, 'ui-page-disconnected.png');

      second = await startCore({ port: first.port });
      assert.equal(second.port, first.port);
      const address = await second.waitForWindow();
      watchSessionSecret(page, second);
      // Pasted into the old page: only the fragment differs, a same-document navigation.
      const reloaded = page.waitForEvent('load');
      await page.goto(address);
      await reloaded;
      const newSecret = await second.secret();
      assert.notEqual(newSecret, oldSecret);
      await page.locator('html[data-connection="connected"]').waitFor();
      await page.locator('.sidebar').waitFor();
      // The views answer from the new run.
      await page.click('button.nav[data-page="settings"]');
      await page.locator('.settings-page').waitFor();
      assert.equal(await page.locator('.disconnected-screen').count(), 0);
    } finally {
      await browser.close();
      await second?.stop();
      await first.stop();
    }
  });
});

describe('a stopped core', () => {
  test('a core killed while its page\'s first calls start their tools leaves none of them running', async (t) => {
    // Every tool waits, far beyond the wait below, for a file that never comes: only the end of
    // the core's job ends them in time.
    const standin = scriptStandin({ tools: Object.fromEntries(standinToolNames.map((tool) => [tool, [{ waitForFile: 'never-written' }]])) });
    try {
      const core = await startCore();
      // Killed the moment a tool of its own appears, that is while the core starts it.
      let seen = [];
      const killed = (async () => {
        const deadline = Date.now() + 120_000;
        while (core.running() && seen.length === 0 && Date.now() < deadline) {
          seen = toolsOfThisTest();
          await new Promise((resolve) => setImmediate(resolve));
        }
        await core.stop();
      })();
      // The page loses its core as it loads, or just after.
      await openPage(core).then((browser) => browser.close(), () => {});
      await killed;
      // Tools the harness ended as ones Wine had let go: Windows had ended them, as the core's
      // job should, but that is the harness's guess from their pipes.
      const endedAsLetGo = [];
      const running = () => toolsOfThisTest().filter((tool) => !(tool.letGo && endedAsLetGo.push(tool)));
      assert.notDeepEqual(seen, [], 'the page started no tool');
      let left = running();
      // The system ends what the core's jobs held once it has seen the core go.
      await waitFor('the tools of the killed core to end', () => (left = running()).length === 0, 30_000, 200).catch(() => {});
      const guessed = endedAsLetGo.map(({ pid, program }) => `${program} (pid ${pid})`).join(', ');
      assert.deepEqual(left, [], `tools outlived the core that started them${guessed ? `; the harness ended as let go by Wine: ${guessed}` : ''}`);
      if (guessed) t.diagnostic(`ended as let go by Wine after the core was killed: ${guessed}`);
    } finally {
      // A failure leaves nothing behind to hold the suite's output open.
      for (const { pid, letGo } of toolsOfThisTest()) if (!letGo) process.kill(pid, 'SIGKILL');
      standin.restore();
    }
  });
});
