// The large-file scan's page-wide state: it lives with the page, so a scan keeps running and its
// results stay while the user visits other tabs.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke, listen } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { ScanNoticeToast } from '../filescan/ScanWidgets';
import { failedPathsOf, type LargeFileEntry } from '../filescan/scanHelpers';
import { useScanDrives, type ScanDrivesValue } from '../filescan/useScanDrives';
import { afterLargeFileDelete, largeFilesNotice } from './largeFilesRules';
import { failureText } from '../../common/format';

const MIN_SIZE_MB = 100;

export interface LargeFilesValue extends ScanDrivesValue {
  minSizeMb: number;
  typeFilter: string;
  setTypeFilter: (id: string) => void;
  driveFilter: string;
  setDriveFilter: (value: string) => void;
  files: LargeFileEntry[];
  selected: Set<string>;
  scanning: boolean;
  scanProgress: number;
  busy: boolean;
  error: string | null;
  scanned: boolean;
  scanNotice: string | null;
  dismissScanNotice: () => void;
  runScan: () => Promise<void>;
  stopScan: () => void;
  toggleSelect: (path: string, checked: boolean) => void;
  deleteSelected: () => Promise<boolean>;
  clearError: () => void;
}

const LargeFilesContext = createContext<LargeFilesValue | null>(null);

export function LargeFilesProvider({ children }: { children: ReactNode }) {
  const { t } = useLanguage();
  const drives = useScanDrives();
  const [typeFilter, setTypeFilter] = useState('all');
  const [driveFilter, setDriveFilter] = useState('all');
  const [files, setFiles] = useState<LargeFileEntry[]>([]);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [scanning, setScanning] = useState(false);
  const [scanned, setScanned] = useState(false);
  const [busy, setBusy] = useState(false);
  const [scanProgress, setScanProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [scanNotice, setScanNotice] = useState<string | null>(null);
  const cancelRequested = useRef(false);
  const scanningRef = useRef(false);

  useEffect(() => listen<{ percent?: number }>('large-files-scan-progress', (p) => {
    if (typeof p?.percent === 'number') setScanProgress(p.percent);
  }), []);

  const runScan = useCallback(async () => {
    if (scanningRef.current || drives.scanPaths.length === 0) return;
    scanningRef.current = true;
    cancelRequested.current = false;
    setScanning(true);
    setScanProgress(1);
    setError(null);
    setFiles([]);
    setSelected(new Set());
    setScanNotice(null);
    try {
      const answer = (await invoke<LargeFileEntry[] | null>('scan_large_files', { minSizeMb: MIN_SIZE_MB, paths: drives.scanPaths })) ?? [];
      setFiles(answer);
      setScanned(true);
      setScanProgress(100);
      setScanNotice(largeFilesNotice(t, answer.length, cancelRequested.current));
    } catch (e) {
      // The core answers a stopped scan with what it found; SCAN_CANCELLED only when it had to
      // give up without a result, which is not an error to the user.
      const text = failureText(e);
      if (text !== 'SCAN_CANCELLED') setError(text || t('largeFilesError'));
    } finally {
      scanningRef.current = false;
      cancelRequested.current = false;
      setScanning(false);
    }
  }, [drives.scanPaths, t]);

  const stopScan = useCallback(() => {
    cancelRequested.current = true;
    invoke('cancel_large_file_scan').catch(() => undefined);
  }, []);

  const toggleSelect = useCallback((path: string, checked: boolean) => {
    setSelected((prev) => {
      const next = new Set(prev);
      if (checked) next.add(path);
      else next.delete(path);
      return next;
    });
  }, []);

  const deleteSelected = useCallback(async () => {
    const paths = [...selected];
    if (paths.length === 0) return false;
    setBusy(true);
    setError(null);
    try {
      await invoke('delete_large_files', { paths });
      const next = afterLargeFileDelete(files, paths, null);
      setFiles(next.files);
      setSelected(next.selected);
      return true;
    } catch (e) {
      const text = failureText(e);
      setError(text || t('largeFilesDeleteError'));
      if (text) {
        const next = afterLargeFileDelete(files, paths, failedPathsOf(text, paths));
        setFiles(next.files);
        setSelected(next.selected);
      }
      return false;
    } finally {
      setBusy(false);
    }
  }, [files, selected, t]);

  const dismissScanNotice = useCallback(() => setScanNotice(null), []);
  const clearError = useCallback(() => setError(null), []);

  const value = useMemo<LargeFilesValue>(
    () => ({
      ...drives,
      minSizeMb: MIN_SIZE_MB,
      typeFilter,
      setTypeFilter,
      driveFilter,
      setDriveFilter,
      files,
      selected,
      scanning,
      scanProgress,
      busy,
      error,
      scanned,
      scanNotice,
      dismissScanNotice,
      runScan,
      stopScan,
      toggleSelect,
      deleteSelected,
      clearError,
    }),
    [drives, typeFilter, driveFilter, files, selected, scanning, scanProgress, busy, error, scanned, scanNotice, dismissScanNotice, runScan, stopScan, toggleSelect, deleteSelected, clearError],
  );

  return (
    <LargeFilesContext.Provider value={value}>
      {children}
      <ScanNoticeToast text={scanNotice} className="large-files-scan-toast" onDismiss={dismissScanNotice} />
    </LargeFilesContext.Provider>
  );
}

export function useLargeFiles(): LargeFilesValue {
  const value = useContext(LargeFilesContext);
  if (!value) throw new Error('useLargeFiles must be used within LargeFilesProvider');
  return value;
}

/** Whether a large-file scan runs; false outside the provider (the tab's dot reads it). */
export function useLargeFilesScanning(): boolean {
  return useContext(LargeFilesContext)?.scanning ?? false;
}
