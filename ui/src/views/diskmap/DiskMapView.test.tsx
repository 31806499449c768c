// @vitest-environment jsdom
// The Disk Map tab with a scripted core behind the channel: what the table says before and after
// the shown folder has been listed.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc', () => import('../../testing/scriptedCore'));

import { en } from '../../i18n/en';
import { LanguageProvider } from '../../i18n/LanguageProvider';
import { core, until } from '../../testing/scriptedCore';
import { DiskMapView } from './DiskMapView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

const $ = (sel: string) => container.querySelector(sel) as HTMLElement | null;
const button = (text: string) =>
  [...container.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
const tableLine = () => $('.diskmap-table td.muted')?.textContent ?? null;
const rowPaths = () => [...container.querySelectorAll('.diskmap-table tr[data-path]')].map((r) => r.getAttribute('data-path'));

const entry = (path: string, sizeBytes: number) => ({
  name: path.split('\\').pop(), path, sizeBytes, isDir: true, childCount: 3, isSystem: false,
});

/** Opens the tab on drives C: and D:, the listings answered by `listing`. */
async function open(listing: (root: string) => unknown) {
  core.reset({
    get_ui_language: () => 'en',
    list_disk_volumes: () => [{ letter: 'C:' }, { letter: 'D:' }],
    analyze_directory_tree: (args) => listing(String(args.root)),
    cancel_disk_map_scan: () => null,
  });
  await act(async () =>
    root.render(
      <LanguageProvider>
        <DiskMapView />
      </LanguageProvider>,
    ),
  );
  await until('the first drive to be shown', () => $('.diskmap-path')?.textContent === 'C:\\');
}

const click = (el: HTMLElement) => act(async () => el.click());

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

describe('Disk Map, before and after the shown folder is listed', () => {
  it('lists nothing on opening and asks for a drive or Refresh rather than call the drive empty', async () => {
    await open(() => []);
    expect(core.callsOf('analyze_directory_tree')).toEqual([]);
    expect(tableLine()).toBe(en.diskMapPickDrive);
  });

  it('says the folder is empty once its listing came back empty', async () => {
    await open(() => []);
    await click(button('Refresh')!);
    await until('the empty listing', () => tableLine() === en.diskMapEmpty);
    expect(core.callsOf('analyze_directory_tree').map((c) => c.args.root)).toEqual(['C:\\']);
  });

  it('still asks after a first listing that failed, beside the error', async () => {
    await open(() => {
      throw 'Cannot read D:\\: Access is denied. (os error 5)';
    });
    await click(button('D:')!);
    await until('the error', () => $('.scan-error-banner') !== null);
    expect($('.scan-error-banner')!.textContent).toBe('Cannot read D:\\: Access is denied. (os error 5)');
    expect(tableLine()).toBe(en.diskMapPickDrive);
  });

  it('draws the rows of a listing that has entries, with no line in their place', async () => {
    await open((root) => [entry(`${root}Users`, 2048), entry(`${root}Games`, 1024)]);
    await click(button('D:')!);
    await until('the rows', () => rowPaths().length === 2);
    expect(rowPaths()).toEqual(['D:\\Users', 'D:\\Games']);
    expect(tableLine()).toBe(null);
  });
});
