// @vitest-environment jsdom
// The Services tab over its provider, with a scripted core behind the channel.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc', () => import('../../testing/scriptedCore'));

import { LanguageProvider } from '../../i18n/LanguageProvider';
import { core, until } from '../../testing/scriptedCore';
import { registerConfirmHandler } from '../../common/confirm';
import { ServicesProvider } from './ServicesProvider';
import { ServicesView } from './ServicesView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let services: Array<Record<string, string>>;
let confirmations: string[];

const $ = (sel: string) => container.querySelector(sel) as HTMLElement | null;
const $$ = (sel: string) => [...container.querySelectorAll(sel)] as HTMLElement[];
const rowNames = () => $$('tbody tr').map((row) => row.getAttribute('data-service'));
const callsOf = core.callsOf;

function render(showView: boolean) {
  return act(async () =>
    root.render(
      <LanguageProvider>
        <ServicesProvider>{showView ? <ServicesView /> : <div className="elsewhere" />}</ServicesProvider>
      </LanguageProvider>,
    ),
  );
}

beforeEach(async () => {
  confirmations = [];
  services = [
    { name: 'Spooler', displayName: 'Print Spooler', description: '', status: 'running', startType: 'automatic' },
    { name: 'evil', displayName: '<img src=x onerror="alert(1)">', description: '<b>x</b>', status: 'stopped', startType: 'manual' },
  ];
  core.reset({
    get_ui_language: () => 'en',
    list_services: () => services,
    stop_service: () => {
      throw 'SERVICE: Service is protected and cannot be changed: Spooler';
    },
    start_service: ({ name }) => {
      services = services.map((s) => (s.name === name ? { ...s, status: 'running' } : s));
      return null;
    },
  });
  registerConfirmHandler((request) => {
    confirmations.push(request.message);
    request.answer(true);
  });
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await render(true);
  await until('the list', () => rowNames().length === 2);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

describe('Services tab', () => {
  it('shows names and descriptions as text, never as markup', () => {
    const row = $('tr[data-service="evil"]')!;
    expect(row.querySelector('img')).toBeNull();
    expect(row.querySelector('.services-name')?.textContent).toBe('<img src=x onerror="alert(1)">');
    expect(row.querySelector('.services-description')?.textContent).toBe('<b>x</b>');
    expect(row.className).toBe('service-row-stopped');
  });

  it('starts after the confirmation and reloads the list', async () => {
    await act(async () => ($('tr[data-service="evil"] button') as HTMLButtonElement).click());
    await until('the reload', () => callsOf('list_services').length === 2);
    expect(confirmations).toEqual(['Start service <img src=x onerror="alert(1)">?']);
    expect(callsOf('start_service')[0].args).toEqual({ name: 'evil' });
    await until('the new state', () => $('tr[data-service="evil"]')?.className === '');
  });

  it("shows the fixed error for a failed stop, not the core's reason, and keeps the list", async () => {
    await act(async () => ($('tr[data-service="Spooler"] button') as HTMLButtonElement).click());
    await until('the error', () => $('[role="alert"]') !== null);
    expect($('[role="alert"]')?.textContent).toBe('Failed to change service status.');
    expect(rowNames()).toEqual(['evil', 'Spooler']);
    expect(callsOf('list_services')).toHaveLength(1);
  });

  it('filters by state and says so when nothing matches', async () => {
    const select = $('.services-filter') as HTMLSelectElement;
    await act(async () => {
      select.value = 'stopped';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(rowNames()).toEqual(['evil']);
    const search = $('.services-search') as HTMLInputElement;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      setter.call(search, 'spool');
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect($('.services-empty')?.textContent).toBe('No services match the search and filter.');
  });

  it('keeps the list when the tab is left and shown again', async () => {
    await render(false);
    expect($('.elsewhere')).not.toBeNull();
    await render(true);
    expect(rowNames()).toEqual(['evil', 'Spooler']);
    expect(callsOf('list_services')).toHaveLength(1);
  });
});
