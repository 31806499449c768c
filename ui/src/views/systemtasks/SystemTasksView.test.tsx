// @vitest-environment jsdom
// The System Tools tab with a scripted core behind the channel: what it offers while
// privileged work is possible and while it is not.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc', () => import('../../testing/scriptedCore'));

import { LanguageProvider } from '../../i18n/LanguageProvider';
import { PrivilegedServiceProvider } from '../../service/PrivilegedServiceProvider';
import { registerConfirmHandler } from '../../common/confirm';
import { core, until } from '../../testing/scriptedCore';
import { SystemTasksView } from './SystemTasksView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const TASKS = [
  { id: 'flush_dns', titleKey: 'sysTaskFlushDns', descKey: 'sysTaskFlushDnsDesc', requiresAdmin: false, estimatedMinutes: 1 },
  { id: 'winsxs_cleanup', titleKey: 'sysTaskWinsxs', descKey: 'sysTaskWinsxsDesc', requiresAdmin: true, estimatedMinutes: 15 },
];
const IDLE = { taskId: '', running: false, finished: false, percent: 0, logLine: '', error: null, cancelled: false };
const UNAVAILABLE =
  'Vorlent Service is not available. It should restart automatically; if not, start “Vorlent Service” in Windows Services or reinstall Vorlent.';

let container: HTMLDivElement;
let root: Root;
let confirms: string[];

const $ = (sel: string) => container.querySelector(sel) as HTMLElement | null;
const card = (id: string) => $(`.systemtask-card[data-task="${id}"]`);
const click = (el: HTMLElement) => act(async () => el.click());

/** Shows the tab with the service answering as given; the program itself is never elevated here. */
async function show(service: { available: boolean; elevated: boolean }) {
  core.reset({
    get_ui_language: () => 'en',
    is_disk_admin: () => service.elevated,
    get_vorlent_service_status: () => ({ available: service.available }),
    ensure_vorlent_service: () => ({ available: service.available }),
    get_system_tasks: () => TASKS,
    get_system_task_progress: () => IDLE,
    run_system_task: () => null,
  });
  await act(async () =>
    root.render(
      <LanguageProvider>
        <PrivilegedServiceProvider>
          <SystemTasksView />
        </PrivilegedServiceProvider>
      </LanguageProvider>,
    ),
  );
  await until('the tasks', () => card('winsxs_cleanup') !== null);
  await until('the service check', () => core.callsOf('is_disk_admin').length > 0);
}

beforeEach(() => {
  confirms = [];
  registerConfirmHandler((request) => {
    confirms.push(request.message);
    request.answer(true);
  });
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

describe('System Tools tab and the service', () => {
  it('with the service running but not elevated shows the service notice and refuses administrator tasks unasked', async () => {
    await show({ available: true, elevated: false });
    await until('the notice', () => $('.disk-admin-banner') !== null);
    expect($('.disk-admin-banner')?.textContent).toBe(UNAVAILABLE);
    expect(card('winsxs_cleanup')?.querySelector('.systemtask-badge')?.textContent).toBe('Admin');

    await click(card('winsxs_cleanup')!.querySelector('button.primary') as HTMLElement);
    expect(confirms).toEqual([]);
    expect(core.callsOf('run_system_task')).toEqual([]);
    expect($('[role="alert"]')?.textContent).toBe(UNAVAILABLE);

    // A task that needs no rights still runs after its confirmation.
    await click(card('flush_dns')!.querySelector('button.primary') as HTMLElement);
    await until('the run', () => core.callsOf('run_system_task').length === 1);
    expect(confirms).toEqual(['Run "Flush DNS cache" now?']);
  });

  it('with an elevated service shows no notice and runs administrator tasks', async () => {
    await show({ available: true, elevated: true });
    await until('the badge to go', () => card('winsxs_cleanup')?.querySelector('.systemtask-badge') === null);
    expect($('.disk-admin-banner')).toBeNull();
    await click(card('winsxs_cleanup')!.querySelector('button.primary') as HTMLElement);
    await until('the run', () => core.callsOf('run_system_task').length === 1);
    expect(core.callsOf('run_system_task')[0].args).toEqual({ taskId: 'winsxs_cleanup' });
  });
});
