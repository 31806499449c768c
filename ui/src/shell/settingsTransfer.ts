// Export and import of the settings file through the core's dialogs.
import { invoke } from '../ipc';
import { openDialog, readChosenFile, saveDialog } from '../common/dialogs';
import { SETTINGS_IMPORTED_EVENT } from '../common/navigation';

export type ExportResult = 'exported' | 'copied' | 'cancelled' | 'error';
export type ImportResult = 'imported' | 'cancelled' | 'error';

const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];

export interface TransferDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  saveDialog: typeof saveDialog;
  openDialog: typeof openDialog;
  readChosenFile: typeof readChosenFile;
  writeClipboard: (text: string) => Promise<void>;
  raise: (eventName: string) => void;
}

const pageDeps: TransferDeps = {
  invoke: (cmd, args) => invoke(cmd, args),
  saveDialog,
  openDialog,
  readChosenFile,
  writeClipboard: (text) => navigator.clipboard.writeText(text),
  raise: (name) => window.dispatchEvent(new Event(name)),
};

/** `title` names the save dialog's window. */
export async function exportSettingsToFile(title?: string, deps: TransferDeps = pageDeps): Promise<ExportResult> {
  let text: string;
  let path: string | null;
  try {
    text = String(await deps.invoke('export_settings'));
    path = await deps.saveDialog({ filters: JSON_FILTER, defaultPath: 'vorlent-settings.json', ...(title ? { title } : {}) });
  } catch {
    return 'error';
  }
  if (!path) return 'cancelled';
  try {
    await deps.invoke('write_file', { path, content: text });
    return 'exported';
  } catch {
    try {
      await deps.writeClipboard(text);
      return 'copied';
    } catch {
      return 'error';
    }
  }
}

/** `title` names the open dialog's window. */
export async function importSettingsFromFile(title?: string, deps: TransferDeps = pageDeps): Promise<ImportResult> {
  let chosen: string | string[] | null;
  try {
    chosen = await deps.openDialog({ filters: JSON_FILTER, multiple: false, ...(title ? { title } : {}) });
  } catch {
    return 'error';
  }
  const path = Array.isArray(chosen) ? (chosen.length === 1 ? chosen[0] : null) : chosen;
  if (typeof path !== 'string' || path === '') return 'cancelled';
  try {
    const json = await deps.readChosenFile(path);
    await deps.invoke('import_settings', { json });
  } catch {
    return 'error';
  }
  deps.raise(SETTINGS_IMPORTED_EVENT);
  return 'imported';
}

export const EXPORT_TOAST_KEY: Record<ExportResult, string | null> = {
  exported: 'settingsExportSuccess',
  copied: 'settingsExportCopied',
  cancelled: null,
  error: 'settingsExportError',
};

export const IMPORT_TOAST_KEY: Record<ImportResult, string | null> = {
  imported: 'settingsImportSuccess',
  cancelled: null,
  error: 'settingsImportError',
};
