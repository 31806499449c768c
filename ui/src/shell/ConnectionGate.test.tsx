// @vitest-environment jsdom
// The page without its channel: the views go, and a screen says what happened and how to get
// back, in the page's language.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageConnection } from '../ipc';

const page = vi.hoisted(() => ({
  connection: 'connecting' as PageConnection,
  watchers: new Set<() => void>(),
  set(next: PageConnection) {
    page.connection = next;
    for (const w of [...page.watchers]) w();
  },
}));

vi.mock('../ipc', () => ({
  invoke: (cmd: string) => (cmd === 'get_ui_language' ? Promise.resolve(null) : Promise.reject('no core')),
  listen: () => () => undefined,
  pageConnection: () => page.connection,
  watchPageConnection: (watcher: () => void) => {
    page.watchers.add(watcher);
    return () => page.watchers.delete(watcher);
  },
}));

import { LanguageProvider } from '../i18n/LanguageProvider';
import { LANG_STORAGE_KEY } from '../i18n/translate';
import { ConnectionGate, viewsMayShow } from './ConnectionGate';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

async function render() {
  await act(async () =>
    root.render(
      <LanguageProvider>
        <ConnectionGate>
          <button className="stale-view">Clean now</button>
        </ConnectionGate>
      </LanguageProvider>,
    ),
  );
}

beforeEach(() => {
  page.connection = 'connecting';
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  localStorage.clear();
});

describe('ConnectionGate', () => {
  it('shows the views only while the page has or is getting its channel', () => {
    const cases: Array<[PageConnection, boolean]> = [
      ['connecting', true],
      ['connected', true],
      ['disconnected', false],
      ['reopened', false],
      ['refused', false],
    ];
    for (const [connection, shows] of cases) expect(viewsMayShow(connection), connection).toBe(shows);
  });

  it('replaces every view with the disconnected screen when the channel goes, and brings them back', async () => {
    await render();
    await act(async () => page.set('connected'));
    expect(container.querySelector('.stale-view')).not.toBeNull();
    expect(document.documentElement.dataset.connection).toBe('connected');

    await act(async () => page.set('disconnected'));
    expect(container.querySelector('.stale-view')).toBeNull();
    const screen = container.querySelector('.disconnected-screen')!;
    expect(screen.getAttribute('role')).toBe('alert');
    expect(screen.querySelector('h1')!.textContent).toBe('Disconnected from Vorlent');
    expect(screen.textContent).toContain('open Vorlent from its tray icon, or start Vorlent again');
    expect(screen.textContent).toContain('printed a new page address, open that address');
    expect(document.documentElement.dataset.connection).toBe('disconnected');

    await act(async () => page.set('connected'));
    expect(container.querySelector('.disconnected-screen')).toBeNull();
    expect(container.querySelector('.stale-view')).not.toBeNull();
  });

  it('says that a reloaded page was opened again in a new window', async () => {
    await render();
    await act(async () => page.set('reopened'));
    const screen = container.querySelector('.disconnected-screen')!;
    expect(screen.querySelector('h1')!.textContent).toBe("Vorlent's page opened again");
    expect(screen.textContent).toContain('in a new window with a new connection. You can close this one.');
    expect(container.querySelector('.stale-view')).toBeNull();
  });

  it('says that an address opened too late or again has expired, how to get a new one, and nothing of a lost connection', async () => {
    await render();
    await act(async () => page.set('connected'));
    await act(async () => page.set('refused'));
    expect(container.querySelector('.stale-view')).toBeNull();
    const screen = container.querySelector('.disconnected-screen')!;
    expect(screen.getAttribute('role')).toBe('alert');
    expect(screen.querySelector('h1')!.textContent).toBe('This page address has expired');
    expect(screen.textContent).toContain('This address has expired or was used already');
    expect(screen.textContent).toContain('from another shell');
    expect(screen.textContent).toContain('open Vorlent from its tray icon, or start Vorlent again');
    expect(screen.textContent).not.toMatch(/lost its connection|Disconnected/);
    expect(document.documentElement.dataset.connection).toBe('refused');
  });

  it('speaks the page language', async () => {
    const cases: Array<[PageConnection, string, string]> = [
      ['disconnected', '已与 Vorlent 断开连接', '请从托盘图标打开 Vorlent'],
      ['refused', '此页面地址已失效', '此地址已过期或已被使用'],
    ];
    localStorage.setItem(LANG_STORAGE_KEY, 'zh');
    await render();
    for (const [connection, title, text] of cases) {
      await act(async () => page.set(connection));
      expect(container.querySelector('.disconnected-screen h1')!.textContent, connection).toBe(title);
      expect(container.textContent, connection).toContain(text);
    }
  });
});
