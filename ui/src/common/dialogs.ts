// Native dialogs are the core's: it shows them and answers with what the user chose.
import { invoke } from '../ipc';

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The chosen path, or null when the user cancelled. */
export function saveDialog(options: { filters?: FileFilter[]; defaultPath?: string; title?: string }): Promise<string | null> {
  return invoke<string | null>('dialog_save', { ...options });
}

/** The chosen path or paths, or null when the user cancelled. */
export function openDialog(options: {
  filters?: FileFilter[];
  multiple?: boolean;
  directory?: boolean;
  title?: string;
}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('dialog_open', { ...options });
}

export function messageDialog(message: string, options: { title: string; kind: 'info' | 'warning' | 'error' }): Promise<void> {
  return invoke<void>('dialog_message', { message, ...options });
}

/** The text of a file the user just chose in the open dialog (the core allows each such read once). */
export function readChosenFile(path: string): Promise<string> {
  return invoke<string>('read_chosen_file', { path });
}
