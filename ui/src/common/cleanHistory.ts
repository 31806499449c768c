// The core's record of past cleans, as the Settings list and the Health Check's Last Clean card
// read it. The core keeps no copy in memory: every read gets the file as it stands now.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen } from '../ipc';
import { wholeMegabytes } from './format';
import { CLEAN_DONE_EVENT } from './navigation';

export interface CleanHistoryEntry {
  timestampMs: number;
  kind: string;
  itemCount: number;
  bytesCleaned: number;
}

/**
 * What the page knows of the history: nothing yet, the list the core last gave (newest first),
 * or that the first read failed. A later failed read keeps the list read before it.
 */
export type CleanHistoryRead =
  | { status: 'loading' }
  | { status: 'read'; entries: CleanHistoryEntry[] }
  | { status: 'failed' };

/** The freed size of an entry as the history shows it: whole megabytes. */
export function historyFreedText(bytes: number): string {
  return `${wholeMegabytes(bytes)} MB`;
}

/**
 * Reads the history when the caller mounts, again after every clean started in the page and
 * after every scheduled clean; only the answer to the latest read is kept.
 */
export function useCleanHistory(): { history: CleanHistoryRead; clear: () => Promise<void> } {
  const [history, setHistory] = useState<CleanHistoryRead>({ status: 'loading' });
  const alive = useRef(true);
  const latestRead = useRef(0);

  const load = useCallback(async () => {
    const ticket = ++latestRead.current;
    try {
      const list = await invoke<CleanHistoryEntry[]>('get_clean_history');
      if (alive.current && ticket === latestRead.current) setHistory({ status: 'read', entries: Array.isArray(list) ? list : [] });
    } catch {
      if (alive.current && ticket === latestRead.current) setHistory((h) => (h.status === 'read' ? h : { status: 'failed' }));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    const onCleanDone = () => void load();
    window.addEventListener(CLEAN_DONE_EVENT, onCleanDone);
    const unlisten = listen('scheduled-clean-done', onCleanDone);
    return () => {
      alive.current = false;
      window.removeEventListener(CLEAN_DONE_EVENT, onCleanDone);
      unlisten();
    };
  }, [load]);

  /** Empties the history in the core; when that fails the list stays as it is. */
  const clear = useCallback(async () => {
    try {
      await invoke('clear_clean_history');
    } catch {
      return;
    }
    // A read still on its way must not bring the cleared entries back.
    latestRead.current++;
    if (alive.current) setHistory({ status: 'read', entries: [] });
  }, []);

  return { history, clear };
}

/** The entries to list: none while loading or when the history could not be read. */
export function historyEntries(history: CleanHistoryRead): CleanHistoryEntry[] {
  return history.status === 'read' ? history.entries : [];
}
