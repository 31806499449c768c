// @vitest-environment jsdom
// The Context menu tab with a scripted core behind the channel.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc', () => import('../../testing/scriptedCore'));

import { LanguageProvider } from '../../i18n/LanguageProvider';
import { core, until } from '../../testing/scriptedCore';
import { ContextMenuView } from './ContextMenuView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let items: Array<Record<string, unknown>>;

const $ = (sel: string) => container.querySelector(sel) as HTMLElement | null;
const $$ = (sel: string) => [...container.querySelectorAll(sel)] as HTMLElement[];
const rowIds = () => $$('.context-menu-row').map((row) => row.getAttribute('data-id'));
const showDisabledBox = () => $('.context-menu-show-disabled input') as HTMLInputElement | null;

const entry = (id: string, name: string, enabled: boolean, scope: string, extra: Record<string, unknown> = {}) => ({
  id, name, location: 'Background', clsid: '', enabled, hive: 'HKCU', keyPath: id, kind: 'command', scope, source: 'user', ...extra,
});

beforeEach(async () => {
  items = [
    entry('verb|HKLM|desk', 'Open Terminal here', true, 'desktop', { source: 'system' }),
    entry('verb|HKCU|file', '<img src=x onerror="alert(1)">', true, 'file', { location: 'Files, Folder items' }),
    entry('ext|merged|{7BA4C740-9E81-11CF-99D3-00AA10C205A9}', 'x', true, 'both', { kind: 'extension', clsid: '{7ba4c740-9e81-11cf-99d3-00aa10c205a9}' }),
  ];
  core.reset({
    get_ui_language: () => 'en',
    list_context_menus: () => items,
    set_context_menu_enabled: ({ id, enabled }) => {
      if (id === 'verb|HKLM|desk') throw 'This system item needs Vorlent Service or administrator rights.';
      items = items.map((i) => (i.id === id ? { ...i, enabled } : i));
      return null;
    },
  });
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <LanguageProvider>
        <ContextMenuView />
      </LanguageProvider>,
    ),
  );
  await until('the list', () => rowIds().length === 2);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

async function clickSwitch(id: string) {
  await act(async () => ($(`.context-menu-row[data-id="${id}"] [role="switch"]`) as HTMLElement).click());
}

describe('Context menu tab', () => {
  it('names entries, shows markup in a name as text and words the places', () => {
    expect($$('.context-menu-name').map((e) => e.textContent)).toEqual(['<img src=x onerror="alert(1)">', 'New']);
    expect($('.context-menu-row img')).toBeNull();
    expect($('.context-menu-row[data-id="verb|HKCU|file"] .context-menu-row-where')?.textContent).toBe(
      'Appears on: Files, Folder items · Command',
    );
    expect($('.context-menu-summary strong')?.textContent).toBe('2');
    expect($('.context-menu-summary')?.textContent).toBe('2 entries are on in the file and folder menus');
    expect(showDisabledBox()).toBeNull();
  });

  it('keeps an entry just turned off in view, first, with the box ticked', async () => {
    await clickSwitch('verb|HKCU|file');
    await until('the reload', () => core.callsOf('list_context_menus').length === 2);
    expect(core.calls.find((c) => c.cmd === 'set_context_menu_enabled')?.args).toEqual({ id: 'verb|HKCU|file', enabled: false });
    await until('the ticked box', () => showDisabledBox()?.checked === true);
    expect(rowIds()).toEqual(['verb|HKCU|file', 'ext|merged|{7BA4C740-9E81-11CF-99D3-00AA10C205A9}']);
    expect($('.context-menu-info')?.textContent).toBe('Turned off: <img src=x onerror="alert(1)">');
    expect($('.context-menu-row.off [role="switch"]')?.getAttribute('aria-checked')).toBe('false');
    // The user can untick it: the entry that is off goes out of view.
    await act(async () => showDisabledBox()!.click());
    expect(rowIds()).toEqual(['ext|merged|{7BA4C740-9E81-11CF-99D3-00AA10C205A9}']);
  });

  it("shows the desktop tab's entries and the core's refusal unchanged", async () => {
    await act(async () => ($('.context-menu-tab[data-tab="desktop"]') as HTMLElement).click());
    expect(rowIds()).toEqual(['ext|merged|{7BA4C740-9E81-11CF-99D3-00AA10C205A9}', 'verb|HKLM|desk']);
    await clickSwitch('verb|HKLM|desk');
    await until('the error', () => $('[role="alert"]') !== null);
    expect($('[role="alert"]')?.textContent).toBe('This system item needs Vorlent Service or administrator rights.');
    expect($('.context-menu-row[data-id="verb|HKLM|desk"] [role="switch"]')?.getAttribute('aria-checked')).toBe('true');
  });
});
