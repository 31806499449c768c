// @vitest-environment jsdom
// The Startup tab drawn in a DOM with a scripted core behind the channel.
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
  listen: () => () => {},
}));

import { en } from '../../i18n/en';
import { LanguageProvider } from '../../i18n/LanguageProvider';
import { StartupView } from './StartupView';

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

const TASK = {
  id: 'task:Vorlent\\Autostart', name: 'Vorlent', command: 'C:\\v\\vorlent.exe --tray', path: 'C:\\v\\vorlent.exe',
  location: 'task_elevated', source: 'task', enabled: true, impactScore: 15, impactLevel: 'low',
};
const STEAM = {
  id: 'registry:HKLM:Software\\Microsoft\\Windows\\CurrentVersion\\Run:Steam', name: 'Steam',
  command: 'C:\\Steam\\steam.exe -silent', path: 'C:\\Steam\\steam.exe', location: 'system_run', source: 'registry',
  enabled: true, impactScore: 70, impactLevel: 'high',
};

function rowSwitch(id: string): HTMLElement {
  const row = Array.from(container.querySelectorAll('tbody tr')).find((r) => r.getAttribute('data-id') === id);
  return row?.querySelector('[role="switch"]') as HTMLElement;
}
function banner(): string {
  return container.querySelector('.startup-banner')?.textContent ?? '';
}
function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

beforeEach(() => {
  core.calls = [];
  core.answers = { list_startup_items: () => [STEAM, TASK], get_preferences: () => ({ ui_language: 'en' }) };
  HTMLDialogElement.prototype.showModal = function (this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  HTMLDialogElement.prototype.close = function (this: HTMLDialogElement) {
    this.removeAttribute('open');
  };
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

async function mount() {
  act(() =>
    root.render(
      <LanguageProvider>
        <StartupView />
      </LanguageProvider>,
    ),
  );
  await until('the list', () => container.querySelectorAll('tbody tr').length === 2);
}

describe('StartupView', () => {
  it('lists the items with the count line and switches one, then reads the list again', async () => {
    await mount();
    expect(container.querySelector('.startup-count')?.textContent).toBe('2 items · 2 enabled');
    core.answers.set_startup_item_enabled = () => null;
    core.answers.list_startup_items = () => [{ ...STEAM, enabled: false, location: 'system_disabled' }, TASK];
    act(() => rowSwitch(STEAM.id).click());
    await until('the reload', () => container.querySelector('.startup-count')?.textContent === '2 items · 1 enabled');
    expect(core.calls.find((c) => c.cmd === 'set_startup_item_enabled')?.args).toEqual({ id: STEAM.id, enabled: false });
    expect(container.querySelector('tr.startup-row-disabled')).not.toBeNull();
  });

  it('routes a failed switch of the legacy task to the launch at login text, others unchanged', async () => {
    await mount();
    core.answers.set_startup_item_enabled = ({ id }) => {
      throw id === TASK.id ? 'AUTOSTART_TASK_REMOVE_FAILED' : 'Access is denied. (os error 5)';
    };
    act(() => rowSwitch(TASK.id).click());
    await until('the task banner', () => banner() === en.settingLaunchAtStartupTaskRemoveFailed);
    act(() => rowSwitch(STEAM.id).click());
    await until('the core text', () => banner() === 'Access is denied. (os error 5)');
  });

  it('filters to a location that is gone after a reload and shows the empty text', async () => {
    await mount();
    const select = container.querySelector('.startup-location') as HTMLSelectElement;
    act(() => {
      select.value = 'task_elevated';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(container.querySelectorAll('tbody tr').length).toBe(1);
    core.answers.list_startup_items = () => [STEAM];
    act(() => (container.querySelector('.startup-refresh') as HTMLButtonElement).click());
    await until('the empty text', () => container.querySelector('.startup-empty') !== null);
  });

  it('adds a program: Browse fills a blank name only, empty fields are refused, the failure text shows', async () => {
    await mount();
    act(() => (container.querySelector('.startup-add') as HTMLButtonElement).click());
    const dialog = container.querySelector('.startup-add-dialog') as HTMLDialogElement;
    expect(dialog.hasAttribute('open')).toBe(true);
    const [name, path] = Array.from(dialog.querySelectorAll('input')) as HTMLInputElement[];
    const submit = dialog.querySelector('.startup-add-submit') as HTMLButtonElement;

    act(() => submit.click());
    expect(dialog.querySelector('.startup-add-message')?.textContent).toBe(en.startupAddNameRequired);

    core.answers.dialog_open = () => 'C:\\Apps\\My Tool\\MyTool.EXE';
    act(() => (dialog.querySelector('.startup-browse') as HTMLButtonElement).click());
    await until('the browsed path', () => path.value === 'C:\\Apps\\My Tool\\MyTool.EXE');
    expect(name.value).toBe('MyTool');
    expect(core.calls.find((c) => c.cmd === 'dialog_open')?.args).toEqual({
      multiple: false, filters: [{ name: 'Executable', extensions: ['exe'] }],
    });

    act(() => type(name, 'Kept'));
    core.answers.dialog_open = () => 'C:\\Apps\\Other.exe';
    act(() => (dialog.querySelector('.startup-browse') as HTMLButtonElement).click());
    await until('the second path', () => path.value === 'C:\\Apps\\Other.exe');
    expect(name.value).toBe('Kept');

    core.answers.add_startup_item = () => {
      throw 'A startup entry with this name already exists';
    };
    act(() => submit.click());
    await until('the failure', () =>
      dialog.querySelector('.startup-add-message')?.textContent === 'A startup entry with this name already exists');
    expect(core.calls.find((c) => c.cmd === 'add_startup_item')?.args).toEqual({ name: 'Kept', exePath: 'C:\\Apps\\Other.exe' });

    core.answers.add_startup_item = () => null;
    act(() => submit.click());
    await until('the dialog to close', () => !dialog.hasAttribute('open'));
    expect(core.calls.filter((c) => c.cmd === 'list_startup_items').length).toBeGreaterThanOrEqual(2);
  });
});
