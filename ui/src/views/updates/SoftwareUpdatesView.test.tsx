// @vitest-environment jsdom
// The software updates tab drawn in a DOM over its provider, with a scripted core behind the
// channel: failed checks, skipped rows, an upgrade of all that reports failures, a rollback.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const core = vi.hoisted(() => ({
  calls: [] as Array<{ cmd: string; args: Record<string, unknown> }>,
  answers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
}));

vi.mock('../../ipc', () => ({
  invoke: (cmd: string, args: Record<string, unknown> = {}) => {
    core.calls.push({ cmd, args });
    const answer = core.answers[cmd];
    if (!answer) return Promise.reject(`unknown command ${cmd}`);
    try {
      return Promise.resolve(answer(args));
    } catch (e) {
      return Promise.reject(e);
    }
  },
  listen: () => () => undefined,
}));

import { LanguageProvider } from '../../i18n/LanguageProvider';
import { SoftwareUpdatesProvider } from './SoftwareUpdatesProvider';
import { SoftwareUpdatesView } from './SoftwareUpdatesView';
import type { UpdatablePackage, UpgradeHistoryEntry } from './updatesRules';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const STATUS = { winget: { available: true, version: 'v1', path: 'C:\\w.exe' }, catalogVersion: 2, catalogUpdated: '', catalogPackages: 115, engine: 'catalog+winget' };

function pkg(id: string, name: string, skipped = false): UpdatablePackage {
  return { id, name, version: '1.0', availableVersion: '2.0', source: 'winget', channel: 'winget', publisher: '', skipped, canDirectInstall: false };
}

const ENTRY: UpgradeHistoryEntry = {
  id: 'Git.Git', name: 'Git', fromVersion: '2.0', toVersion: '2.1', channel: 'winget', success: true, message: 'ok',
  at: '2026-07-20 14:03:09', wingetId: 'Git.Git', canRollback: true, rolledBack: false,
};

let container: HTMLDivElement;
let root: Root;
let upgrades: UpdatablePackage[];
let history: UpgradeHistoryEntry[];

async function until(what: string, check: () => boolean) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const $ = (sel: string) => container.querySelector(sel) as HTMLElement | null;
const $$ = (sel: string) => [...container.querySelectorAll(sel)] as HTMLElement[];
const button = (text: string) => $$('button').find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const callsOf = (cmd: string) => core.calls.filter((c) => c.cmd === cmd);

async function click(el: HTMLElement | undefined | null) {
  if (!el) throw new Error('nothing to click');
  await act(async () => el.click());
}

async function show() {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <LanguageProvider>
        <SoftwareUpdatesProvider>
          <SoftwareUpdatesView />
        </SoftwareUpdatesProvider>
      </LanguageProvider>,
    ),
  );
}

beforeEach(() => {
  core.calls = [];
  upgrades = [pkg('Git.Git', 'Git'), pkg('VideoLAN.VLC', 'VLC', true)];
  history = [ENTRY];
  core.answers = {
    get_ui_language: () => 'en',
    get_software_updater_status: () => STATUS,
    list_software_upgrades: () => upgrades,
    get_software_upgrade_history: () => history,
    set_software_update_skipped: (args) => ({ skippedIds: args.skipped ? [args.id] : [] }),
  };
  window.confirm = () => true;
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

describe('software updates tab', () => {
  it('shows the check error and an empty list when the check fails', async () => {
    core.answers.list_software_upgrades = () => {
      throw 'winget exploded';
    };
    await show();
    await until('the error', () => $('.updates-error') !== null);
    expect($('.updates-error')?.textContent).toBe('Failed to check for software updates.');
    expect($$('.updates-table tbody tr')).toHaveLength(0);
  });

  it('without winget says so, and never that everything is up to date', async () => {
    const noWinget = { ...STATUS, winget: { available: false, version: null, path: null }, engine: 'catalog' };
    const notInstalled = 'Windows Package Manager (winget) is not installed. Only catalog updates are shown.';
    core.answers.get_software_updater_status = () => noWinget;
    upgrades = [];
    await show();
    await until('the first check', () => callsOf('get_software_upgrade_history').length === 1);
    expect($('.updates-empty')?.textContent).toBe(notInstalled);
    expect(container.textContent).not.toContain('All your programs are up to date.');

    // Catalog updates found: the list, with the notice above it.
    upgrades = [pkg('catalog:7zip', '7-Zip')];
    await click(button('Check for updates'));
    await until('the catalog row', () => $('tr[data-id="catalog:7zip"]') !== null);
    expect($('.updates-no-winget')?.textContent).toBe(notInstalled);

    // With winget back, an empty list is up to date again, without the notice.
    core.answers.get_software_updater_status = () => STATUS;
    upgrades = [];
    await click(button('Check for updates'));
    await until('the empty list', () => $('.updates-empty') !== null);
    expect($('.updates-empty')?.textContent).toBe('All your programs are up to date.');
    expect($('.updates-no-winget')).toBeNull();
  });

  it('while a check runs, shows the last check whole: never its rows under the new check\'s winget notice', async () => {
    await show();
    await until('the first list', () => $('tr[data-id="Git.Git"]') !== null);

    // winget is gone; the new list is still on its way.
    core.answers.get_software_updater_status = () => ({ ...STATUS, winget: { available: false, version: null, path: null }, engine: 'catalog' });
    let answerList: (list: UpdatablePackage[]) => void = () => undefined;
    core.answers.list_software_upgrades = () => new Promise<UpdatablePackage[]>((resolve) => (answerList = resolve));
    await click(button('Check for updates'));
    await until('the list asked for', () => callsOf('list_software_upgrades').length === 2);
    expect($('tr[data-id="Git.Git"]')).not.toBeNull();
    expect($('.updates-no-winget')).toBeNull();

    await act(async () => answerList([pkg('catalog:7zip', '7-Zip')]));
    await until('the catalog row', () => $('tr[data-id="catalog:7zip"]') !== null);
    expect($('tr[data-id="Git.Git"]')).toBeNull();
    expect($('.updates-no-winget')).not.toBeNull();
  });

  it('hides skipped rows, shows them without Update when asked, and never counts them', async () => {
    upgrades = [pkg('VideoLAN.VLC', 'VLC', true)];
    await show();
    await until('the first check', () => callsOf('get_software_upgrade_history').length === 1);
    expect($$('.updates-table tbody tr')).toHaveLength(0);
    expect(button('Update all')?.disabled).toBe(true);
    await click($('.updates-tools input[type="checkbox"]'));
    const row = $('tr[data-id="VideoLAN.VLC"]');
    expect(row?.className).toContain('is-skipped');
    expect(row?.querySelector('.updates-update')).toBeNull();
    expect($('.updates-count')?.textContent).toMatch(/^0 /);
    expect(button('Update all')?.disabled).toBe(true);

    await click(row?.querySelector('.updates-skip') as HTMLElement);
    expect(callsOf('set_software_update_skipped')[0].args).toEqual({ id: 'VideoLAN.VLC', skipped: false });
    await until('the row to be unskipped', () => !$('tr[data-id="VideoLAN.VLC"]')?.className.includes('is-skipped'));
    expect($('.updates-count')?.textContent).toMatch(/^1 /);
  });

  it('checks again after an upgrade of all that reports failures', async () => {
    core.answers.upgrade_all_software = () => ({ success: false, message: 'Updated 0, failed 1. Git: boom', exitCode: 1 });
    await show();
    await until('the list', () => $('tr[data-id="Git.Git"]') !== null);
    await click(button('Update all'));
    await until('the second check', () => callsOf('list_software_upgrades').length === 2);
    await until('the error', () => $('.updates-error') !== null);
    expect($('.updates-error')?.textContent).toBe('Software update failed.');
  });

  it('reloads the history after a rollback, which then offers none', async () => {
    core.answers.rollback_software_upgrade = () => {
      history = [{ ...ENTRY, canRollback: false, rolledBack: true }];
      return { success: true, message: 'Successfully installed', exitCode: 0 };
    };
    await show();
    await until('the list', () => $('tr[data-id="Git.Git"]') !== null);
    await click(button('History'));
    await click(button('Roll back'));
    expect(callsOf('rollback_software_upgrade')[0].args).toEqual({ id: 'Git.Git', at: '2026-07-20 14:03:09' });
    await until('the rolled back state', () => $('.updates-state')?.textContent === 'Rolled back');
    expect(button('Roll back')).toBeUndefined();
    expect($('.updates-notice')?.textContent).toBe('Git was rolled back.');
  });
});
