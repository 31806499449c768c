// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LanguageProvider } from '../../i18n/LanguageProvider';
import { ScanDriveBar, ScanResultHeader } from './ScanWidgets';

vi.mock('../../ipc', () => ({ invoke: vi.fn(() => Promise.resolve('en')), listen: vi.fn(() => () => {}) }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

async function draw(node: React.ReactNode) {
  await act(async () => root.render(<LanguageProvider>{node}</LanguageProvider>));
}

const bar = (letters: string[], selected: string[], scanning = false) => (
  <ScanDriveBar
    drives={letters.map((letter) => ({ letter, path: `${letter}:\\` }))}
    selected={new Set(selected)}
    scanning={scanning}
    onToggle={() => {}}
    onSelectAll={() => {}}
    onScan={() => {}}
    scanLabel="Scan"
    scanningLabel="Scanning..."
  />
);

const chips = () => [...host.querySelectorAll('.scan-drive-chip')].map((b) => b.textContent);
const scanButton = () => host.querySelector<HTMLButtonElement>('.scan-primary-btn');

describe('drive bar', () => {
  it.each([
    [['C'], ['C'], ['C:'], false],
    [['C', 'D'], ['C', 'D'], ['C:', 'D:', 'All'], false],
    [['C', 'D'], [], ['C:', 'D:', 'All'], true],
  ])('drives %j, selected %j: chips %j, scan disabled %s', async (letters, selected, shown, disabled) => {
    await draw(bar(letters, selected));
    expect(chips()).toEqual(shown);
    expect(scanButton()?.disabled).toBe(disabled);
  });

  it('while scanning shows the stop button, disabled without onStop, and locks the chips', async () => {
    await draw(bar(['C', 'D'], ['C'], true));
    expect(scanButton()).toBeNull();
    expect(host.querySelector<HTMLButtonElement>('.scan-stop-btn')?.disabled).toBe(true);
    expect([...host.querySelectorAll<HTMLButtonElement>('.scan-drive-chip')].every((b) => b.disabled)).toBe(true);
  });
});

describe('result header', () => {
  it.each([
    [false, false, 'Clean Now', false],
    [true, false, 'Clean Now', true],
    [false, true, '…', true],
  ])('disabled %s, loading %s: primary reads %j, disabled %s', async (actionDisabled, actionLoading, label, off) => {
    await draw(
      <ScanResultHeader
        title="Found 2 large files, total "
        sizeHighlight="1.0GB"
        subtitle="hint"
        actionLabel="Clean Now"
        actionDisabled={actionDisabled}
        actionLoading={actionLoading}
        onAction={() => {}}
        secondaryActionLabel="Delete Directly"
        onSecondaryAction={() => {}}
      />,
    );
    const buttons = [...host.querySelectorAll<HTMLButtonElement>('.scan-result-header button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['Delete Directly', label]);
    expect(buttons.map((b) => b.disabled)).toEqual([off, off]);
    expect(host.querySelector('.scan-result-title')?.textContent).toBe('Found 2 large files, total 1.0GB');
  });
});
