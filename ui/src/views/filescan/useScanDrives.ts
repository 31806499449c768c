// One drive choice for a file scan: the fixed and removable drives, every one selected at start.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { invoke } from '../../ipc';
import { drivesFromRoots, drivesFromVolumes, type ScanDrive } from './scanHelpers';

export interface ScanDrivesValue {
  drives: ScanDrive[];
  selectedDrives: Set<string>;
  loadingDrives: boolean;
  toggleDrive: (letter: string) => void;
  selectAllDrives: () => void;
  scanPaths: string[];
}

/** Loads the drives once (the list is never reloaded); falls back to the default scan roots. */
export async function loadScanDrives(call: typeof invoke = invoke): Promise<ScanDrive[]> {
  try {
    return drivesFromVolumes(await call<Array<{ letter?: string; driveType?: string }>>('list_disk_volumes'));
  } catch {
    try {
      return drivesFromRoots(await call<string[]>('get_duplicate_default_roots'));
    } catch {
      return [];
    }
  }
}

export function useScanDrives(): ScanDrivesValue {
  const [drives, setDrives] = useState<ScanDrive[]>([]);
  const [selectedDrives, setSelected] = useState<Set<string>>(new Set());
  const [loadingDrives, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    loadScanDrives().then((list) => {
      if (!live) return;
      setDrives(list);
      setSelected(new Set(list.map((d) => d.letter)));
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, []);

  const toggleDrive = useCallback((letter: string) => {
    setSelected((prev) => {
      const next = new Set(prev);
      if (next.has(letter)) next.delete(letter);
      else next.add(letter);
      return next;
    });
  }, []);

  const selectAllDrives = useCallback(() => setSelected(new Set(drives.map((d) => d.letter))), [drives]);

  const scanPaths = useMemo(() => drives.filter((d) => selectedDrives.has(d.letter)).map((d) => d.path), [drives, selectedDrives]);

  return { drives, selectedDrives, loadingDrives, toggleDrive, selectAllDrives, scanPaths };
}
