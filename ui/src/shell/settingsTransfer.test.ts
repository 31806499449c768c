import { describe, expect, it, vi } from 'vitest';
import { exportSettingsToFile, importSettingsFromFile, type TransferDeps } from './settingsTransfer';

function deps(overrides: Partial<TransferDeps> = {}) {
  const calls: Array<[string, unknown]> = [];
  const raised: string[] = [];
  const base: TransferDeps = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'export_settings') return '{\n  "ui_language": "en"\n}';
      return null;
    },
    saveDialog: async () => 'C:\\Users\\me\\vorlent-settings.json',
    openDialog: async () => 'C:\\Users\\me\\vorlent-settings.json',
    readChosenFile: async () => '{"auto_scan": true}',
    writeClipboard: vi.fn(async () => {}),
    raise: (name) => raised.push(name),
    ...overrides,
  };
  return { d: base, calls, raised };
}

describe('exportSettingsToFile', () => {
  it('writes the exported text to the chosen path', async () => {
    const saveDialog = vi.fn(async () => 'D:\\s.json');
    const { d, calls } = deps({ saveDialog });
    await expect(exportSettingsToFile('Export Settings', d)).resolves.toBe('exported');
    expect(saveDialog).toHaveBeenCalledWith({
      filters: [{ name: 'JSON', extensions: ['json'] }],
      defaultPath: 'vorlent-settings.json',
      title: 'Export Settings',
    });
    expect(calls[1]).toEqual(['write_file', { path: 'D:\\s.json', content: '{\n  "ui_language": "en"\n}' }]);
  });

  it('does nothing when the dialog is cancelled', async () => {
    const { d, calls } = deps({ saveDialog: async () => null });
    await expect(exportSettingsToFile(undefined, d)).resolves.toBe('cancelled');
    expect(calls.map((c) => c[0])).toEqual(['export_settings']);
  });

  it('puts the text on the clipboard when the write is refused', async () => {
    const writeClipboard = vi.fn(async () => {});
    const base = deps({ writeClipboard });
    const d: TransferDeps = {
      ...base.d,
      invoke: async (cmd, args) => {
        if (cmd === 'write_file') throw 'Failed to write file: access denied';
        return base.d.invoke(cmd, args);
      },
    };
    await expect(exportSettingsToFile(undefined, d)).resolves.toBe('copied');
    expect(writeClipboard).toHaveBeenCalledWith('{\n  "ui_language": "en"\n}');
  });

  it.each([
    ['the export command', { invoke: async () => Promise.reject('no') }],
    ['the dialog', { saveDialog: async () => Promise.reject('no dialog') }],
    [
      'both the write and the clipboard',
      {
        invoke: async (cmd: string) => (cmd === 'write_file' ? Promise.reject('denied') : '{}'),
        writeClipboard: async () => Promise.reject(new Error('no clipboard')),
      },
    ],
  ])('reports an error when %s fails', async (_what, overrides) => {
    await expect(exportSettingsToFile(undefined, deps(overrides as Partial<TransferDeps>).d)).resolves.toBe('error');
  });
});

describe('importSettingsFromFile', () => {
  it('reads the chosen file once, imports it and tells the page', async () => {
    const readChosenFile = vi.fn(async () => '{"auto_scan": true}');
    const { d, calls, raised } = deps({ readChosenFile });
    await expect(importSettingsFromFile(undefined, d)).resolves.toBe('imported');
    expect(readChosenFile).toHaveBeenCalledTimes(1);
    expect(calls).toEqual([['import_settings', { json: '{"auto_scan": true}' }]]);
    expect(raised).toEqual(['vorlent-settings-imported']);
  });

  it.each([
    ['nothing chosen', null],
    ['several files', ['a.json', 'b.json']],
    ['an empty list', []],
  ])('is cancelled with %s', async (_what, chosen) => {
    const { d, calls, raised } = deps({ openDialog: async () => chosen });
    await expect(importSettingsFromFile(undefined, d)).resolves.toBe('cancelled');
    expect(calls).toEqual([]);
    expect(raised).toEqual([]);
  });

  it('accepts a one-element list', async () => {
    const { d } = deps({ openDialog: async () => ['C:\\one.json'] });
    await expect(importSettingsFromFile(undefined, d)).resolves.toBe('imported');
  });

  it.each([
    ['the read', { readChosenFile: async () => Promise.reject('Failed to read file') }],
    ['the import', { invoke: async () => Promise.reject('Invalid settings file: expected value at line 1') }],
    ['the dialog', { openDialog: async () => Promise.reject('dialog failed') }],
  ])('reports an error when %s fails and raises nothing', async (_what, overrides) => {
    const { d, raised } = deps(overrides as Partial<TransferDeps>);
    await expect(importSettingsFromFile(undefined, d)).resolves.toBe('error');
    expect(raised).toEqual([]);
  });
});
