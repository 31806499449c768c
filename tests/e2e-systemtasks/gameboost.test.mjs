// The Game Boost tab against the real core: a game added through the file dialog is detected
// once it runs with automatic detection on, the boost switches the stand-in powercfg to high
// performance and stops the six services (do-nothing services of the prefix's Service Control
// Manager), and everything comes back when the game ends; the log names both. A game folder
// under C:\XboxGames is found by the store search.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  answerFileDialog,
  buildDir,
  localDataFolders,
  logMark,
  logSince,
  openApp,
  sc,
  scratchFolder,
  scriptStandin,
  serviceQuery,
  startCore,
  startService,
  waitFor,
  winePath,
  wineTool,
  wineToolOutput,
} from '../e2e/harness.mjs';

const wineRun = path.join(buildDir, 'wine-run');
const serviceExe = path.join(buildDir, 'bin', 'VorlentService.exe');
const standinExe = path.join(buildDir, 'tests', 'standin', 'vorlent-standin.exe');
const prefixC = path.join(buildDir, 'wine-prefix', 'drive_c');
const SERVICES = ['SysMain', 'WSearch', 'DiagTrack', 'dmwappushservice', 'MapsBroker', 'RetailDemo'];
const BALANCED = '381b4222-f694-41f0-9685-ff5bb260df2e';
const HIGH = '8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c';

// running, stopped, or what sc told of it (for the assertions' messages).
function serviceState(name) {
  const { state, told } = serviceQuery(name);
  return state === 'RUNNING' ? 'running' : state === 'STOPPED' ? 'stopped' : `${state ?? 'no state'}: ${told}`;
}

// Ends the game's process (the stand-in playing it) as a player would; one that has ended already
// leaves taskkill nothing to do.
const endGame = () => wineTool('taskkill', ['/F', '/IM', 'cs2.exe']);

function localDataFiles() {
  return localDataFolders().flatMap((folder) =>
    ['custom_games.json', 'game_boost_auto.json', 'game_boost_restore.json'].map((name) => path.join(folder, name)),
  );
}

describe('game boost', () => {
  let core;
  let browser;
  let page;
  let standin;
  let gameDir;
  let game;

  before(async () => {
    for (const file of localDataFiles()) rmSync(file, { force: true });
    standin = scriptStandin(
      { tools: { cs2: [{ delayMs: 600000 }] } },
      {
        prefix: 'vorlent-e2e-gameboost-',
        files: {
          'powercfg.json': JSON.stringify({
            schemes: [
              { guid: BALANCED, name: 'Balanced' },
              { guid: HIGH, name: 'High performance' },
            ],
            active: BALANCED,
          }),
        },
      },
    );
    // Six do-nothing services under the names a boost stops: copies of our own service.
    for (const name of SERVICES) {
      sc('stop', name);
      sc('delete', name);
      wineToolOutput('sc', ['create', name, 'binPath=', `${winePath(serviceExe)} --service-name ${name}`, 'start=', 'demand']);
    }
    gameDir = scratchFolder('vorlent-e2e-game-');
    copyFileSync(standinExe, path.join(gameDir, 'cs2.exe'));
    core = await startCore();
    // The page first: its address's code lasts a minute, and six services can take longer to start.
    browser = await openApp(core);
    page = browser.page;
    for (const name of SERVICES) startService(name);
    await waitFor('the six services to run', async () => SERVICES.every((name) => serviceState(name) === 'running'), 60_000);
    await page.click('button.nav[data-page="optimize"]');
    await page.click('.page-tab:has-text("Game Boost")');
  });

  after(async () => {
    if (game) endGame();
    await browser?.close();
    await core?.stop();
    for (const name of SERVICES) {
      sc('stop', name);
      sc('delete', name);
    }
    rmSync(path.join(prefixC, 'XboxGames'), { recursive: true, force: true });
    standin?.restore();
    if (gameDir) rmSync(gameDir, { recursive: true, force: true });
  });

  // The stand-in rewrites its file as powercfg runs: a read that meets it half written tells nothing.
  const activeScheme = () => {
    try {
      return JSON.parse(readFileSync(path.join(standin.dir, 'powercfg.json'), 'utf8')).active;
    } catch {
      return null;
    }
  };

  test('a detected game is boosted and everything comes back when it ends', async () => {
    const view = page.locator('.gamemode-page');
    await view.locator('button.gamemode-add').click();
    assert.ok(await answerFileDialog('Add game', winePath(path.join(gameDir, 'cs2.exe'))), 'the dialog closed before the whole name was typed');
    await view.locator('.gamemode-games li:has-text("cs2 (cs2.exe)")').waitFor({ timeout: 30_000 });

    await view.locator('button.gamemode-auto-toggle').click();
    await view.locator('button.gamemode-auto-toggle:has-text("Turn off automatic boost")').waitFor();

    const mark = logMark();
    const logged = (line) => logSince(mark).some((text) => text.endsWith(`[INFO] ${line}`));
    game = spawn(wineRun, [winePath(path.join(gameDir, 'cs2.exe'))], { stdio: 'ignore', env: process.env });
    const detected = view.locator('.gamemode-tile[data-tile="detected"]');
    await detected.waitFor({ timeout: 90_000 });
    assert.match(await detected.innerText(), /cs2/);
    assert.equal(activeScheme(), HIGH);
    // What the boost itself said of its steps: a service it did not stop names its reason there.
    const boostSteps = () => logSince(mark).filter((line) => line.includes('Game Boost')).join('\n');
    // Wine's sc at times cannot reach the service manager while services start and stop around
    // it, and says nothing: a query that did not answer is asked again, within the bound.
    for (const name of SERVICES) {
      let state;
      await waitFor(`${name} to be stopped`, () => (state = serviceState(name)) === 'stopped', 30_000, 500).catch((error) =>
        assert.fail(`${error.message}: ${state}; the boost's log:\n${boostSteps()}`),
      );
    }
    assert.match(await view.locator('.gamemode-tile[data-tile="stopped"]').innerText(), /6/, `the boost's log:\n${boostSteps()}`);
    await waitFor('the detection in the log', () => logged('Game Boost auto: detected cs2'), 30_000);

    const ended = endGame();
    assert.ok(ended.ok, ended.told);
    game = null;
    await view.locator('.gamemode-badge').waitFor({ state: 'detached', timeout: 90_000 });
    // The restore's steps may still be finishing as the badge goes.
    await waitFor('the scheme from before the boost', () => activeScheme() === BALANCED, 30_000);
    await waitFor('the stopped services running again', () => SERVICES.every((name) => serviceState(name) === 'running'), 60_000);
    await waitFor('the restore in the log', () => logged('Game Boost auto: game exited, restored'), 30_000);
  });

  test('a game folder under C:\\XboxGames is found by the store search', async () => {
    const folder = path.join(prefixC, 'XboxGames', 'Vorlent Test Game');
    mkdirSync(folder, { recursive: true });
    copyFileSync(standinExe, path.join(folder, 'vorlenttestgame.exe'));
    const view = page.locator('.gamemode-page');
    await view.locator('button.gamemode-scan').click();
    await view.locator('.gamemode-info:has-text("Found 1 more games")').waitFor({ timeout: 60_000 });
  });
});
