// @vitest-environment jsdom
// The page-wide states outlive the tabs that show them: leaving the Disk tab and coming back
// reuses the drive list and analyses instead of asking the core again.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const core = vi.hoisted(() => ({
  calls: [] as string[],
  answers: {} as Record<string, () => unknown>,
}));

vi.mock('../ipc', () => ({
  invoke: (cmd: string) => {
    core.calls.push(cmd);
    const answer = core.answers[cmd];
    return answer ? Promise.resolve(answer()) : Promise.reject(`unknown command ${cmd}`);
  },
  listen: () => () => undefined,
}));

import { PageStates } from './AppRoot';
import { DiskOptimizeView } from '../views/disk/DiskOptimizeView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const VOLUME = { letter: 'C:', label: 'System', filesystem: 'NTFS', totalBytes: 100, freeBytes: 40, driveType: 'fixed', optimizable: true };
const ANALYSIS = {
  letter: 'C:', mediaType: 'ssd', fragmentedPercent: 0, averageFragmentsPerFile: 1, largestFreeSpaceBytes: 10,
  fragmentedFileCount: 0, mftFragmentationPercent: null, needsOptimization: false, healthScore: 100,
  recommendation: 'none', defragRecommended: false, averageFreeSpacePerExtentBytes: 10, summary: '',
};

let container: HTMLDivElement;
let root: Root;
const count = (cmd: string) => core.calls.filter((c) => c === cmd).length;

async function settle() {
  for (let i = 0; i < 20; i++) await act(() => new Promise((r) => setTimeout(r, 5)));
}

async function show(diskTab: boolean) {
  await act(async () => root.render(<PageStates>{diskTab ? <DiskOptimizeView /> : <p>another tab</p>}</PageStates>));
  await settle();
}

beforeEach(() => {
  core.calls = [];
  core.answers = {
    get_ui_language: () => 'en',
    list_disk_volumes: () => [VOLUME],
    analyze_disk_volume: () => ANALYSIS,
    get_disk_optimize_status: () => null,
    is_admin: () => false,
  };
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

describe('page-wide states', () => {
  it('keep the drive list and analyses while the Disk tab comes and goes', async () => {
    await show(true);
    const listed = count('list_disk_volumes');
    const analysed = count('analyze_disk_volume');
    expect(analysed).toBeGreaterThan(0);
    await show(false);
    await show(true);
    expect(count('list_disk_volumes')).toBe(listed);
    expect(count('analyze_disk_volume')).toBe(analysed);
    expect(container.textContent).toContain('C:');
  });
});
