// @vitest-environment jsdom
// The menubar driven from the keyboard alone: open, move, enter a submenu, close and return.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../ipc', () => ({
  invoke: (cmd: string) => {
    if (cmd === 'get_close_to_tray') return Promise.resolve(true);
    if (cmd === 'check_app_update_cmd')
      return Promise.resolve({ currentVersion: '1.2.0', latestVersion: '1.2.0', updateAvailable: false, downloadUrl: '' });
    return Promise.reject('unknown command');
  },
  listen: () => () => {},
}));

import { LanguageProvider } from '../i18n/LanguageProvider';
import { ThemeProvider } from '../theme/ThemeProvider';
import { AppUpdateProvider } from '../appupdate/AppUpdate';
import { MenuBar } from './MenuBar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

function press(key: string) {
  const target = document.activeElement as HTMLElement;
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });
}

function title(name: string): HTMLButtonElement {
  return Array.from(container.querySelectorAll<HTMLButtonElement>('.menu-item')).find((b) => b.textContent === name)!;
}

function focusedText() {
  return (document.activeElement as HTMLElement).textContent;
}

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  act(() =>
    root.render(
      <ThemeProvider>
        <LanguageProvider>
          <AppUpdateProvider>
            <MenuBar />
          </AppUpdateProvider>
        </LanguageProvider>
      </ThemeProvider>,
    ),
  );
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

describe('MenuBar from the keyboard', () => {
  it('titles are buttons that say whether their menu is open', () => {
    const file = title('File');
    expect(file.tagName).toBe('BUTTON');
    expect(file.getAttribute('aria-haspopup')).toBe('menu');
    expect(file.getAttribute('aria-expanded')).toBe('false');
  });

  it('ArrowDown opens a menu on its first entry, Escape closes it and gives the focus back', () => {
    const file = title('File');
    file.focus();
    press('ArrowDown');
    expect(file.getAttribute('aria-expanded')).toBe('true');
    expect(focusedText()).toBe('Export Settings');
    press('ArrowDown');
    expect(focusedText()).toBe('Import Settings');
    press('ArrowDown');
    expect(focusedText()).toBe('Export Settings');
    press('Escape');
    expect(file.getAttribute('aria-expanded')).toBe('false');
    expect(document.activeElement).toBe(file);
  });

  it('ArrowRight enters a submenu, ArrowLeft leaves it, and a keyboard choice closes the menu', () => {
    const settings = title('Settings');
    settings.focus();
    press('ArrowDown');
    expect(focusedText()).toContain('Theme');
    press('ArrowRight');
    expect(focusedText()).toContain('Dark');
    press('ArrowDown');
    expect(focusedText()).toContain('Light');
    press('ArrowLeft');
    expect(focusedText()).toContain('Theme');
    press('ArrowRight');
    press('End');
    act(() => (document.activeElement as HTMLElement).click());
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(settings.getAttribute('aria-expanded')).toBe('false');
    expect(document.activeElement).toBe(settings);
  });

  it('the theme entries say which one is chosen', () => {
    const radios = Array.from(container.querySelectorAll('[role="menuitemradio"]')).filter((e) =>
      /Dark|Light/.test(e.textContent ?? ''),
    );
    expect(radios.map((r) => r.getAttribute('aria-checked')).sort()).toEqual(['false', 'true']);
  });

  it('the About dialog is not inside the menubar', () => {
    expect(container.querySelector('.menubar .about-dialog')).toBeNull();
    expect(container.querySelector('.about-dialog')).not.toBeNull();
  });
});
