// The page shell against the real core: theme and language survive a reload, switches reach
// preferences.json, settings travel out and back in through the core's own file dialogs, every
// text reads clearly in both themes, and screenshots of the shell are written under
// build/screenshots for people to look at.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { contrastProblems, reachProblem, sharedStyleProblems } from '../e2e/layout.mjs';
import {
  answerFileDialog,
  buildDir,
  callFromPage,
  installService,
  openPage,
  readPreferencesFile,
  reloadPage,
  removeService,
  scratchFolder,
  startCore,
  waitFor,
  windowTitledIsShown,
  winePath,
} from '../e2e/harness.mjs';


/** Opens a menubar menu and picks an entry, through a submenu when one is named. */
async function pickMenu(page, menu, entry, submenu) {
  await page.click(`.menubar .menu-item:text-is("${menu}")`);
  const dropdown = page.locator('.menu-dropdown.open');
  if (submenu) {
    await dropdown.locator(`.menu-submenu:has-text("${submenu}")`).hover();
    await dropdown.locator(`.menu-submenu-panel .menu-item-action:has-text("${entry}")`).click();
  } else {
    await dropdown.locator(`.menu-item-action:has-text("${entry}")`).click();
  }
}

async function showPage(page, id) {
  await page.click(`button.nav[data-page="${id}"]`);
}

/** The menubar's texts this suite picks, and the settings page's language button, by language. */
const MENU_LABELS = {
  en: { language: 'English', settingsPage: 'Settings', settings: 'Settings', theme: 'Theme', dark: 'Dark', light: 'Light' },
  zh: { language: '中文', settingsPage: '设置', settings: '设置', theme: '主题', dark: '深色', light: '浅色' },
};

/**
 * Every page of the window: the Health Check page, each tab of the three hubs (by position, so
 * in either language) and the settings page, with the buttons the user needs there.
 */
const PAGE_VIEWS = [
  // The scan panel's button, or after a scan the footer's or the empty result's.
  // The advisor's report grows the page above the scan panel: measure once it has come.
  { name: 'home', page: 'home', main: ['.health-main .scan-panel .btn, .health-footer .btn, .health-empty .btn', '.diagnosis-panel .btn'],
    settled: '.diagnosis-panel:has(.diagnosis-ring) .panel-header-row .btn:enabled' },
  ...[
    ['clean', 'cleaner', ['.custom-right .scan-panel .btn.primary']],
    ['clean', 'diskmap', ['.diskmap-page .view-actions .btn', '.diskmap-pathbar .btn']],
    ['clean', 'duplicate', ['.duplicate-page .scan-primary-btn']],
    ['clean', 'largefiles', ['.large-files-page .scan-primary-btn']],
    ['clean', 'registry', ['.registry-cleaner-page .view-actions .btn']],
    ['clean', 'shredder', ['.shredder-drop-buttons .btn']],
    ['optimize', 'memory', ['.memory-page .view-actions .btn']],
    ['optimize', 'disk', ['.disk-page .view-actions .btn', '.disk-volume-card']],
    ['optimize', 'system', ['.systemtask-card .btn.primary']],
    ['optimize', 'power', ['.power-page .view-actions .btn']],
    ['optimize', 'drivers', ['.driver-page .view-actions .btn', '.driver-tab']],
    ['optimize', 'game', ['.gamemode-toggle', '.gamemode-actions .btn']],
    ['manage', 'startup', ['.startup-page .view-actions .btn']],
    ['manage', 'services', ['.services-page .view-actions .btn']],
    ['manage', 'uninstaller', ['.uninstaller-page .view-actions .btn']],
    ['manage', 'softhealth', ['.softhealth-page .view-actions .btn']],
    ['manage', 'updates', ['.updates-page .view-actions .btn', '.updates-tabs .seg']],
    ['manage', 'context', ['.context-menu-page .view-actions .btn', '.context-menu-tab']],
  ].map(([hub, tab, main]) => ({ name: tab, page: hub, tab, main })),
  { name: 'settings', page: 'settings', main: ['.settings-page .segmented button'] },
];

const HUB_TAB_ORDER = {
  clean: ['cleaner', 'diskmap', 'duplicate', 'largefiles', 'registry', 'shredder'],
  optimize: ['memory', 'disk', 'system', 'power', 'drivers', 'game'],
  manage: ['startup', 'services', 'uninstaller', 'softhealth', 'updates', 'context'],
};

async function showView(page, view) {
  await showPage(page, view.page);
  if (view.tab) await page.locator('.page-tab').nth(HUB_TAB_ORDER[view.page].indexOf(view.tab)).click();
}

function toggleOf(page, label) {
  return page.locator('.toggle-row', { has: page.locator(`.toggle-label:text-is("${label}")`) }).locator('.toggle-switch');
}

/** Whether preferences.json, read afresh, satisfies `check` (false while it is being rewritten). */
function preferencesSay(check) {
  return () => {
    try {
      return check(readPreferencesFile());
    } catch {
      return false;
    }
  };
}

/**
 * Records from now on the text of every toast the menubar shows, however briefly it stays: a toast
 * lives 4 s, and on a busy machine the file dialog is seen to close only after it has gone. Answers
 * a function that waits for the next toast it has not given yet and gives its text.
 */
async function recordToasts(page) {
  await page.evaluate(() => {
    const shown = [];
    let current = null;
    new MutationObserver(() => {
      const toast = document.querySelector('.menubar-toast');
      if (toast && toast !== current) shown.push(toast.textContent);
      current = toast;
    }).observe(document.body, { childList: true, subtree: true });
    window.vorlentToastsShown = shown;
  });
  let given = 0;
  /** `dialog`: the title of the dialog just answered, named when no toast comes. */
  return async (dialog) => {
    let texts = [];
    const shown = await waitFor('a toast of the menubar', async () => {
      texts = await page.evaluate(() => window.vorlentToastsShown);
      return texts.length > given ? texts : null;
    }, 60_000, 250).catch(async () => {
      const open = (await windowTitledIsShown(dialog)) ? 'is still shown' : 'has closed';
      throw new Error(`no toast came within 60 s of the dialog "${dialog}" (it ${open}); the toasts before: ${JSON.stringify(texts)}`);
    });
    return shown[given++];
  };
}

describe('page shell', () => {
  let core;
  let browser;
  let page;
  let scratch;

  before(async () => {
    scratch = scratchFolder('vorlent-e2e-ui-');
    // The Disk tab's drive analysis asks PowerShell, which the stand-in answers.
    writeFileSync(
      path.join(scratch, 'script.json'),
      JSON.stringify({
        tools: {
          powershell: [
            {
              argsContain: ['-Command'],
              stdout: JSON.stringify({
                defragRecommended: false,
                percentFragmentation: 3.2,
                averageFragmentsPerFile: 1.01,
                averageFreeSpacePerExtent: 67108864,
                largestFreeExtent: 226079457280,
                freeSpaceBytes: 431826239488,
                totalMovableFiles: 284113,
                mediaType: 'ssd',
                busType: 'NVMe',
                volumeLabel: 'System',
              }),
            },
          ],
        },
      }),
    );
    process.env.VORLENT_STANDIN_DIR = winePath(scratch);
    core = await startCore();
    browser = await openPage(core);
    page = browser.page;
    await page.setViewportSize({ width: 1100, height: 720 });
    await page.locator('html[lang="en"][data-theme="dark"] .sidebar').waitFor();
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  // A case that failed halfway may leave the page in Chinese or in the light theme, with a menu
  // or a dialog open, or without its channel: the cases after it would fail for that, hiding its
  // cause. Each case starts on the page in English and the dark theme, connected, at the suite's
  // size.
  beforeEach(async () => {
    await page.setViewportSize({ width: 1100, height: 720 });
    const state = await page.evaluate(() => ({
      connected: document.documentElement.dataset.connection === 'connected',
      lang: document.documentElement.lang,
      theme: document.documentElement.getAttribute('data-theme'),
      open: document.querySelectorAll('dialog[open], .menu-dropdown.open').length,
    }));
    if (state.connected && state.lang === 'en' && state.theme === 'dark' && state.open === 0) return;
    // A page that starts takes the theme the page stores, and the language the page stores
    // until the core's answer comes.
    assert.equal((await callFromPage(page, await core.secret(), 'set_ui_language', { lang: 'en' })).ok, true);
    await page.evaluate(() => {
      localStorage.setItem('vorlent-theme', 'dark');
      localStorage.setItem('vorlent-lang', 'en');
    });
    if (state.connected) {
      await reloadPage(core, page);
    } else {
      // No channel: the core opens its window again (or has just done so), and the page takes
      // that window's address.
      await core.secondStart([]);
      const reloaded = page.waitForEvent('load');
      await page.goto(core.openedAddresses().at(-1));
      await reloaded;
      await page.locator('html[data-connection="connected"]').waitFor({ timeout: 90_000 });
    }
    await page.locator('.sidebar').waitFor();
  });

  test('the launch secret leaves the address bar and the channel answers', async () => {
    assert.equal(new URL(page.url()).hash, '');
    await showPage(page, 'settings');
    await page.locator('.settings-page').waitFor();
    await showPage(page, 'home');
  });

  test('theme and language chosen in the menubar survive a reload', async () => {
    await pickMenu(page, 'Settings', 'Light', 'Theme');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
    await pickMenu(page, 'Help', '中文', 'Language');
    assert.match(await page.locator('button.nav[data-page="home"]').innerText(), /健康体检/);
    // Screen readers and the browser's choice of Chinese font read the document's language.
    const htmlLang = () => page.evaluate(() => document.documentElement.lang);
    assert.equal(await htmlLang(), 'zh-CN');
    await waitFor('ui_language to reach preferences.json', preferencesSay((p) => p.ui_language === 'zh'), 30_000);

    await reloadPage(core, page);
    await page.locator('.sidebar').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
    assert.equal(await page.evaluate(() => localStorage.getItem('vorlent-theme')), 'light');
    assert.match(await page.locator('.sidebar').innerText(), /健康体检/);
    assert.equal(await htmlLang(), 'zh-CN');
    // The page opened again has its channel: the settings page loads from the core.
    await showPage(page, 'settings');
    await page.locator('.settings-page h2:text-is("设置")').waitFor();

    await page.click('.segmented button:text-is("English")');
    await pickMenu(page, 'Settings', 'Dark', 'Theme');
    await waitFor('ui_language "en" in preferences.json', preferencesSay((p) => p.ui_language === 'en'), 30_000);
    assert.equal(await htmlLang(), 'en');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
  });

  test('a hub keeps its chosen tab while the page lives, and starts on its default after a reload', async () => {
    const activeTab = () => page.locator('.page-tab.active').innerText();
    await showPage(page, 'optimize');
    assert.match(await activeTab(), /Memory/);
    await page.click('.page-tab:has-text("Game Boost")');
    await showPage(page, 'settings');
    await showPage(page, 'optimize');
    assert.match(await activeTab(), /Game Boost/);
    await reloadPage(core, page);
    await page.locator('.sidebar').waitFor();
    await showPage(page, 'optimize');
    assert.match(await activeTab(), /Memory/);
  });

  test('a switch on the settings page is written to preferences.json', async () => {
    await showPage(page, 'settings');
    const autoScan = toggleOf(page, 'Auto-scan on startup');
    // The page reads the stored values after it is drawn: wait until the switch shows them.
    await waitFor('the switch to show the stored value', async () =>
      (await autoScan.getAttribute('aria-checked')) === String(readPreferencesFile().auto_scan), 30_000);
    const before = (await autoScan.getAttribute('aria-checked')) === 'true';
    await autoScan.click();
    await waitFor('auto_scan to flip in preferences.json', preferencesSay((p) => p.auto_scan === !before), 30_000);
    assert.equal(await autoScan.getAttribute('aria-checked'), String(!before));

    await page.locator('.schedule-status').waitFor();
    const schedule = toggleOf(page, 'Enable scheduled cleanup');
    if ((await schedule.getAttribute('aria-checked')) !== 'true') await schedule.click();
    await page.locator('.interval-stepper').waitFor();
    const shownBefore = await page.locator('.interval-value').innerText();
    const days = Number(/\d+/.exec(shownBefore)[0]);
    await page.click('.interval-stepper button[aria-label="Lengthen the cleanup interval by one day"]');
    await waitFor('the interval in hours', preferencesSay((p) => p.schedule_interval_hours === (days + 1) * 24), 30_000);
  });

  test('settings are exported and imported through the core file dialogs', async () => {
    await showPage(page, 'settings');
    const nextToast = await recordToasts(page);
    const exported = path.join(scratch, 'exported-settings.json');
    await pickMenu(page, 'File', 'Export Settings');
    assert.ok(await answerFileDialog('Export Settings', winePath(exported)), 'the dialog closed before the whole name was typed');
    assert.equal(await nextToast('Export Settings'), 'Settings exported successfully.');
    const written = JSON.parse(readFileSync(exported, 'utf8'));
    assert.deepEqual(written, readPreferencesFile());

    const incoming = { ...written, auto_scan: !written.auto_scan, clean_logs: !written.clean_logs };
    const importFile = path.join(scratch, 'incoming-settings.json');
    writeFileSync(importFile, JSON.stringify(incoming, null, 2));
    await pickMenu(page, 'File', 'Import Settings');
    assert.ok(await answerFileDialog('Import Settings', winePath(importFile)), 'the dialog closed before the whole name was typed');
    assert.equal(await nextToast('Import Settings'), 'Settings imported successfully. Please restart the app.');
    const now = readPreferencesFile();
    assert.equal(now.auto_scan, incoming.auto_scan);
    assert.equal(now.clean_logs, incoming.clean_logs);
    // The settings page shows the imported values without being opened again.
    await waitFor('the switch to follow the import', async () =>
      (await toggleOf(page, 'Auto-scan on startup').getAttribute('aria-checked')) === String(incoming.auto_scan), 30_000);
  });

  test('a privileged view shows the service banner while the service is missing, and drops it once the service runs', async () => {
    await removeService();
    await showPage(page, 'optimize');
    await page.click('.page-tab:has-text("Disk")');
    const banner = page.locator('.disk-admin-banner');
    await banner.waitFor({ timeout: 60_000 });
    assert.match(await banner.innerText(), /Vorlent Service/);
    // Registered now, as an installer would: the page checks again every few seconds while the
    // service is away, asks the core to start it, and the banner goes.
    installService();
    try {
      await banner.waitFor({ state: 'detached', timeout: 90_000 });
    } finally {
      await removeService();
    }
  });

  test('the menubar works from the keyboard alone', async () => {
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? '');
    const openMenus = page.locator('.menu-dropdown.open');
    // A fresh page: the first Tab goes to the first control of the window.
    await reloadPage(core, page);
    await page.locator('.sidebar').waitFor();
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'File');
    await page.keyboard.press('Enter');
    await openMenus.waitFor();
    assert.equal(await focused(), 'Export Settings');
    await page.keyboard.press('Escape');
    await waitFor('the File menu to close', async () => (await openMenus.count()) === 0, 5_000);
    assert.equal(await focused(), 'File');

    // Through a submenu: Settings, Theme, Light, and back to Dark the same way.
    for (const [theme, steps] of [['light', ['ArrowDown', 'End']], ['dark', ['ArrowDown']]]) {
      await page.keyboard.press('ArrowRight');
      assert.equal(await focused(), 'Settings');
      await page.keyboard.press('ArrowDown');
      assert.match(await focused(), /Theme/);
      await page.keyboard.press('ArrowRight');
      assert.match(await focused(), /Dark/);
      for (const key of steps.slice(1)) await page.keyboard.press(key);
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), theme);
      assert.equal(await focused(), 'Settings');
      await page.keyboard.press('ArrowLeft');
    }
  });

  test('every page in both languages and themes, wide and at the narrowest window: its main buttons in reach, the shared styles kept, every text readable', async () => {
    const dir = path.join(buildDir, 'screenshots', 'views');
    mkdirSync(dir, { recursive: true });
    // No toast from an earlier step, no pointer resting on a button and no colour in mid-fade.
    await page.locator('.menubar-toast').waitFor({ state: 'detached', timeout: 30_000 });
    await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
    const problems = [];
    const titleSizes = new Map();
    for (const [lang, labels] of Object.entries(MENU_LABELS)) {
      await showPage(page, 'settings');
      await page.click(`.segmented button:text-is("${labels.language}")`);
      await page.locator(`button.nav[data-page="settings"]:has-text("${labels.settingsPage}")`).waitFor();
      for (const theme of ['dark', 'light']) {
        await pickMenu(page, labels.settings, labels[theme], labels.theme);
        for (const view of PAGE_VIEWS) {
          await page.setViewportSize({ width: 1280, height: 800 });
          await showView(page, view);
          await page.locator(view.main[0]).first().waitFor({ timeout: 60_000 });
          if (view.settled) await page.locator(view.settled).first().waitFor({ timeout: 60_000 });
          for (const [width, height] of [[1280, 800], [900, 600]]) {
            await page.setViewportSize({ width, height });
            await page.mouse.move(width - 5, height - 5);
            await page.screenshot({ path: path.join(dir, `${view.name}-${lang}-${theme}-${width}x${height}.png`) });
            if (width === 1280) {
              for (const problem of await contrastProblems(page)) problems.push(`${view.name} (${lang}, ${theme}): ${problem}`);
            }
          }
          // At the narrowest window: every main button can be scrolled to and is not covered.
          for (const selector of view.main) {
            for (const button of await page.locator(selector).all()) {
              const problem = await reachProblem(button);
              if (problem) problems.push(`${view.name} (${lang}, ${theme}): ${problem}`);
            }
          }
          for (const problem of await sharedStyleProblems(page)) problems.push(`${view.name} (${lang}, ${theme}): ${problem}`);
          // A tab's title (its first heading outside a panel) has the size every tab's title has.
          const title = await page.evaluate(() => {
            const h2 = [...document.querySelectorAll('.hub-page-body h2')].find((h) => !h.closest('.panel'));
            return h2 ? getComputedStyle(h2).fontSize : null;
          });
          if (title) titleSizes.set(title, [...(titleSizes.get(title) ?? []), view.name]);
          await page.evaluate(() => document.querySelectorAll('main.content, .hub-page-body, .health-page').forEach((el) => el.scrollTo(0, 0)));
        }
      }
    }
    await pickMenu(page, MENU_LABELS.zh.settings, MENU_LABELS.zh.dark, MENU_LABELS.zh.theme);
    await showPage(page, 'settings');
    await page.click('.segmented button:text-is("English")');
    await page.locator('button.nav[data-page="settings"]:has-text("Settings")').waitFor();
    assert.deepEqual(problems, []);
    assert.equal(titleSizes.size, 1, `tab titles of different sizes: ${JSON.stringify([...titleSizes])}`);
  });

  test('the window title and the About dialog name one maker, and the dialog reads clearly in both themes', async () => {
    const dir = path.join(buildDir, 'screenshots');
    mkdirSync(dir, { recursive: true });
    await page.setViewportSize({ width: 1100, height: 720 });
    assert.equal(await page.title(), 'Vorlent - Mabrix PC Care');
    const problems = [];
    for (const theme of ['Dark', 'Light']) {
      await pickMenu(page, 'Settings', theme, 'Theme');
      await pickMenu(page, 'Help', 'About');
      const dialog = page.locator('dialog.about-dialog[open]');
      await dialog.waitFor();
      assert.match(await dialog.innerText(), /System cleaning and privacy tool by Mabrix\./);
      // The update panel has come back (a development build has no update host: an error).
      await dialog.locator('.about-update .scan-error-banner, .about-update .app-update-status').first().waitFor({ timeout: 60_000 });
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(dir, `ui-about-${theme.toLowerCase()}.png`) });
      for (const problem of await contrastProblems(page, 'dialog.about-dialog')) problems.push(`About (${theme}): ${problem}`);
      await dialog.locator('.dialog-footer .btn').click();
      await dialog.waitFor({ state: 'detached' });
    }
    await pickMenu(page, 'Settings', 'Dark', 'Theme');
    assert.deepEqual(problems, []);
  });

  test('a page whose code is refused shows only the screen that says its address expired, clear in both themes and both languages', async () => {
    const dir = path.join(buildDir, 'screenshots');
    mkdirSync(dir, { recursive: true });
    const problems = [];
    const stale = await browser.context.newPage();
    try {
      await stale.setViewportSize({ width: 1100, height: 720 });
      await stale.goto(`${core.origin}/app-icon.png`);
      const kept = await stale.evaluate(() => [localStorage.getItem('vorlent-theme'), localStorage.getItem('vorlent-lang')]);
      for (const theme of ['dark', 'light']) {
        for (const lang of ['en', 'zh']) {
          await stale.evaluate(([t, l]) => {
            localStorage.setItem('vorlent-theme', t);
            localStorage.setItem('vorlent-lang', l);
          }, [theme, lang]);
          // A code the core never issued: the channel is refused as soon as it opens.
          await stale.goto(`${core.origin}/?look=${theme}-${lang}#code=${'0'.repeat(64)}`);
          const screen = stale.locator('html[data-connection="refused"] .disconnected-screen');
          await screen.waitFor();
          assert.equal(await stale.evaluate(() => document.documentElement.getAttribute('data-theme')), theme);
          assert.match(await screen.innerText(), lang === 'en' ? /open Vorlent from its tray icon/ : /从托盘图标打开 Vorlent/);
          assert.match(await screen.innerText(), lang === 'en' ? /has expired or was used already/ : /已过期或已被使用/);
          assert.equal(await stale.locator('.sidebar, main.content, .menubar').count(), 0);
          await stale.screenshot({ path: path.join(dir, `ui-address-refused-${lang}-${theme}.png`) });
          for (const problem of await contrastProblems(stale, '.disconnected-screen')) problems.push(`refused (${lang}, ${theme}): ${problem}`);
        }
      }
      await stale.evaluate(([t, l]) => {
        for (const [key, value] of [['vorlent-theme', t], ['vorlent-lang', l]]) {
          if (value === null) localStorage.removeItem(key);
          else localStorage.setItem(key, value);
        }
      }, kept);
    } finally {
      await stale.close();
    }
    assert.deepEqual(problems, []);
  });

  test('the Add program dialog opens in the middle of the window, its fields in the page\'s look', async () => {
    for (const [width, height] of [[1280, 800], [900, 600]]) {
      await page.setViewportSize({ width, height });
      await showView(page, PAGE_VIEWS.find((v) => v.name === 'startup'));
      await page.click('.startup-add');
      const dialog = page.locator('dialog.startup-add-dialog[open]');
      await dialog.waitFor();
      const box = await dialog.boundingBox();
      assert.ok(Math.abs(box.x + box.width / 2 - width / 2) <= 1, `centred across (${box.x}, ${box.width} in ${width})`);
      assert.ok(Math.abs(box.y + box.height / 2 - height / 2) <= 1, `centred down (${box.y}, ${box.height} in ${height})`);
      assert.deepEqual(await sharedStyleProblems(page, 'dialog.startup-add-dialog'), []);
      await dialog.locator('.dialog-footer .btn.secondary').click();
      await page.locator('dialog.startup-add-dialog[open]').waitFor({ state: 'detached' });
    }
    await page.setViewportSize({ width: 1100, height: 720 });
  });

  test('the Disk tab at the narrowest window in both themes: list, details and figures in one column', async () => {
    const dir = path.join(buildDir, 'screenshots');
    mkdirSync(dir, { recursive: true });
    await page.setViewportSize({ width: 900, height: 600 });
    await showPage(page, 'optimize');
    await page.click('.page-tab:has-text("Disk")');
    await page.locator('.disk-volume-card').first().waitFor({ timeout: 60_000 });
    await page.locator('.disk-stats').waitFor({ timeout: 60_000 });
    const box = (selector) => page.locator(selector).first().boundingBox();
    const [list, detail] = [await box('.disk-volumes'), await box('.disk-detail')];
    assert.ok(detail.y >= list.y + list.height - 1, 'the details sit under the drive list');
    const cards = await page.locator('.disk-stats > *').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().left));
    assert.equal(new Set(cards.map(Math.round)).size, 1, 'the three figures stack in one column');
    for (const theme of ['Dark', 'Light']) {
      await pickMenu(page, 'Settings', theme, 'Theme');
      await page.mouse.move(895, 595);
      await page.waitForTimeout(300);
      const file = path.join(dir, `ui-disk-${theme.toLowerCase()}-900x600.png`);
      await page.screenshot({ path: file });
      assert.ok(readFileSync(file).length > 0);
    }
    await pickMenu(page, 'Settings', 'Dark', 'Theme');
    await page.setViewportSize({ width: 1100, height: 720 });
  });
});
