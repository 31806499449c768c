// @vitest-environment jsdom
// The Registry tab with a scripted core behind the channel.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc', () => import('../../testing/scriptedCore'));

import { LanguageProvider } from '../../i18n/LanguageProvider';
import { PrivilegedServiceProvider } from '../../service/PrivilegedServiceProvider';
import { registerConfirmHandler } from '../../common/confirm';
import { core, until } from '../../testing/scriptedCore';
import { RegistryIssuesView } from './RegistryIssuesView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

const $ = (sel: string) => container.querySelector(sel) as HTMLElement | null;
const $$ = (sel: string) => [...container.querySelectorAll(sel)] as HTMLElement[];
const rowKeys = () => $$('.registry-row').map((row) => row.getAttribute('data-subkey'));
const button = (text: string) => $$('button').find((b) => b.textContent === text) as HTMLButtonElement | undefined;
const click = (el: HTMLElement) => act(async () => el.click());

const issue = (hive: string, subkey: string, issueType: string) => ({
  hive, subkey, name: subkey.split('\\').pop(), issueType, detail: `Uninstaller not found: C:\\Gone\\${subkey}.exe`,
});

async function showScanned(admin: boolean, removeKeys: (args: Record<string, unknown>) => unknown) {
  core.reset({
    get_ui_language: () => 'en',
    is_disk_admin: () => admin,
    get_vorlent_service_status: () => ({ available: admin }),
    ensure_vorlent_service: () => ({ available: false }),
    scan_registry_issues: () => [
      issue('HKCU', 'Software\\Uninstall\\A', 'missing_uninstaller'),
      issue('HKCU', 'Software\\Uninstall\\A', 'missing_icon'),
      issue('HKCU', 'Software\\Uninstall\\B', 'missing_install_location'),
      issue('HKLM', 'Software\\Uninstall\\C', 'missing_uninstaller'),
    ],
    remove_registry_keys: removeKeys,
  });
  await act(async () =>
    root.render(
      <LanguageProvider>
        <PrivilegedServiceProvider>
          <RegistryIssuesView />
        </PrivilegedServiceProvider>
      </LanguageProvider>,
    ),
  );
  await until('the service check', () => core.callsOf('is_disk_admin').length > 0);
  await click(button('Scan registry')!);
  await until('the entries', () => rowKeys().length === 3);
}

async function tick(subkey: string) {
  const box = $(`.registry-row[data-subkey="${subkey.replaceAll('\\', '\\\\')}"] input[type="checkbox"]`)!;
  await click(box);
}

beforeEach(() => {
  registerConfirmHandler((request) => request.answer(true));
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

describe('Registry tab, removing selected entries', () => {
  it('sends one key per entry and then drops exactly the sent entries and the selection, without a new scan', async () => {
    await showScanned(true, () => ({ removed: 2 }));
    await tick('Software\\Uninstall\\A');
    await tick('Software\\Uninstall\\C');
    await click(button('Remove selected (2)')!);
    await until('the list to lose the sent entries', () => rowKeys().length === 1);

    expect(core.callsOf('remove_registry_keys').map((call) => call.args)).toEqual([
      { keys: [{ hive: 'HKCU', subkey: 'Software\\Uninstall\\A' }, { hive: 'HKLM', subkey: 'Software\\Uninstall\\C' }] },
    ]);
    expect(rowKeys()).toEqual(['Software\\Uninstall\\B']);
    expect(button('Remove selected (1)')).toBeUndefined();
    expect($$('.registry-row input:checked')).toHaveLength(0);
    expect(core.callsOf('scan_registry_issues')).toHaveLength(1);
  });

  it('shows a failure as an alert and keeps the list and the selection', async () => {
    await showScanned(true, () => {
      throw 'Access denied deleting registry key: HKCU\\Software\\Uninstall\\B';
    });
    await tick('Software\\Uninstall\\B');
    await click(button('Remove selected (1)')!);
    await until('the alert', () => $('[role="alert"]') !== null);

    expect($('[role="alert"]')?.textContent).toBe('Access denied deleting registry key: HKCU\\Software\\Uninstall\\B');
    expect(rowKeys()).toHaveLength(3);
    expect(button('Remove selected (1)')).toBeDefined();
  });

  it('sends nothing for a machine-wide entry without administrator rights and says why in the alert', async () => {
    await showScanned(false, () => ({ removed: 1 }));
    await tick('Software\\Uninstall\\B');
    await tick('Software\\Uninstall\\C');
    await click(button('Remove selected (2)')!);
    await until('the alert', () => $('[role="alert"]') !== null);

    expect($('[role="alert"]')?.textContent).toBe('Vorlent Service stopped — restarting…');
    expect(core.callsOf('remove_registry_keys')).toHaveLength(0);
    expect(rowKeys()).toHaveLength(3);
  });
});
