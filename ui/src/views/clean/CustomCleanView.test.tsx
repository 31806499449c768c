// @vitest-environment jsdom
// The Clean tab drawn in a DOM over the real scan state, with a scripted core behind the channel.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const core = vi.hoisted(() => {
  const state = {
    calls: [] as Array<{ cmd: string; args: Record<string, unknown> }>,
    answers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
    listeners: new Map<string, (p: unknown) => void>(),
  };
  return state;
});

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
  listen: (event: string, handler: (p: unknown) => void) => {
    core.listeners.set(event, handler);
    return () => core.listeners.delete(event);
  },
}));

import { LanguageProvider } from '../../i18n/LanguageProvider';
import { ScanProvider } from '../../scan/ScanProvider';
import { CustomCleanView } from './CustomCleanView';

const CATALOG = [
  { id: 'system', name: 'System', options: [{ id: 'tmp', name: 'Temporary files' }, { id: 'logs', name: 'Logs' }] },
  { id: 'firefox', name: 'Firefox', options: [{ id: 'cache', name: 'Cache' }, { id: 'cookies', name: 'Cookies' }] },
  { id: 'user_data_files', name: 'User folders', options: [{ id: 'user_documents', name: 'Documents' }] },
];

const FOUND = [
  { id: 'system.tmp', name: 'System - Temporary files', sizeBytes: 4096, description: '' },
  { id: 'system.logs', name: 'System - Logs', sizeBytes: 2048, description: '' },
  { id: 'user_data_files.user_documents', name: 'User folders - Documents', sizeBytes: 1_048_576, description: '' },
];

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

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
const optionBox = (key: string) => $(`.custom-option[data-key="${key}"] input`) as HTMLInputElement;
const callsOf = (cmd: string) => core.calls.filter((c) => c.cmd === cmd);

async function click(el: HTMLElement | undefined | null) {
  if (!el) throw new Error('nothing to click');
  await act(async () => el.click());
}

beforeEach(async () => {
  core.calls = [];
  core.listeners.clear();
  core.answers = {
    get_ui_language: () => 'en',
    get_all_preferences: () => ({ autoScan: false, confirmClean: false, cleanCookies: false, cleanHistory: false, cleanLogs: true }),
    prewarm_scan_engine: () => null,
    cancel_scan: () => null,
    check_scan_engine_ready: () => null,
    check_running_apps: () => [],
    get_cleaners: () => CATALOG,
    scan_custom: () => ({ cleanableBytes: 0, cleaners: FOUND }),
    clean_selected: () => ({ bytesCleaned: 6144, errors: [] }),
  };
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <LanguageProvider>
        <ScanProvider>
          <CustomCleanView />
        </ScanProvider>
      </LanguageProvider>,
    ),
  );
  await until('the catalog', () => $$('.custom-category').length === 3);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

async function expand(category: string) {
  await click($(`.custom-category[data-category="${category}"] .custom-category-toggle`));
}

describe('Custom Clean tab', () => {
  it('shows the catalog in its categories, with the log options ticked by the preferences', async () => {
    expect($$('.custom-category-name').map((e) => e.textContent)).toEqual(['Windows', 'Internet', 'User folders']);
    expect($('.custom-selected-count')?.textContent).toBe('1 selected');
    await expand('windows');
    expect(optionBox('system.logs').checked).toBe(true);
    expect(optionBox('system.tmp').checked).toBe(false);
    expect($('.custom-option[data-key="system.tmp"]')?.textContent).toBe('System — Temporary files');
  });

  it('a category box is ticked with all its options, half-ticked with some, empty with none', async () => {
    const categoryBox = (id: string) => $(`.custom-category[data-category="${id}"] .custom-category-head input`) as HTMLInputElement;
    const mark = (box: HTMLInputElement) =>
      box.checked ? 'ticked' : box.indeterminate && box.getAttribute('aria-checked') === 'mixed' ? 'half' : 'empty';
    const box = categoryBox('windows');
    // The preferences tick the log option alone: the header counts it, and its category shows it.
    expect($('.custom-selected-count')?.textContent).toBe('1 selected');
    expect([mark(box), mark(categoryBox('internet'))]).toEqual(['half', 'empty']);
    // A click on a half-ticked box ticks every option of the category.
    await click(box);
    await expand('windows');
    expect([optionBox('system.tmp').checked, optionBox('system.logs').checked]).toEqual([true, true]);
    expect(mark(box)).toBe('ticked');
    await click(optionBox('system.tmp'));
    expect(mark(box)).toBe('half');
    await click(optionBox('system.logs'));
    expect(mark(box)).toBe('empty');
    expect(box.hasAttribute('aria-checked')).toBe(false);
  });

  it('scans the ticked options; Select All leaves user folders unticked; Clean cleans what is ticked', async () => {
    await click($('.custom-category[data-category="windows"] .custom-category-head input'));
    await click($('.custom-category[data-category="user_data"] .custom-category-head input'));
    await click(button('Scan Now'));
    await until('the results', () => $('.custom-results') !== null);
    expect(callsOf('scan_custom')[0].args).toEqual({ opKeys: ['system.logs', 'system.tmp', 'user_data_files.user_documents'] });
    expect($('.custom-summary')?.textContent).toBe('1 MB can be cleaned · 3 items found');

    // The documents folder is found unchecked and stays so through Select All.
    await click(button('Expand All'));
    const itemBox = (label: string) =>
      ($$('.result-item').find((r) => r.textContent?.includes(label))?.querySelector('input') as HTMLInputElement);
    expect(itemBox('Documents').checked).toBe(false);
    await click(button('Deselect All'));
    expect(itemBox('Temporary files').checked).toBe(false);
    await click(button('Select All'));
    expect(itemBox('Temporary files').checked).toBe(true);
    expect(itemBox('Logs').checked).toBe(true);
    expect(itemBox('Documents').checked).toBe(false);
    expect($('.custom-checked-count')?.textContent).toBe('2');

    await click(button('Clean'));
    await until('the clean', () => callsOf('clean_selected').length === 1 && !$('.custom-clean-btn')?.textContent?.includes('Cleaning'));
    expect(callsOf('clean_selected')[0].args).toEqual({ cleanerIds: ['system.tmp', 'system.logs'], kind: 'custom' });
    await until('the cleaned items to leave', () => $('.custom-found-count')?.textContent === '1');
  });

  it('with nothing ticked, Scan Now does nothing; changing a tick clears the results', async () => {
    await expand('windows');
    await click(optionBox('system.logs'));
    expect($('.custom-selected-count')?.textContent).toBe('0 selected');
    await click(button('Scan Now'));
    await act(() => new Promise((r) => setTimeout(r, 150)));
    expect(callsOf('scan_custom')).toHaveLength(0);

    await click(optionBox('system.logs'));
    await click(button('Scan Now'));
    await until('the results', () => $('.custom-results') !== null);
    await click(optionBox('system.tmp'));
    expect($('.custom-results')).toBeNull();
    expect(button('Scan Now')).toBeDefined();
  });
});
