// The duplicate scan's page-wide state: it lives with the page, so a scan keeps running and its
// result stays while the user visits other tabs.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke, listen } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { ScanNoticeToast } from '../filescan/ScanWidgets';
import { failedPathsOf, type LargeFileEntry } from '../filescan/scanHelpers';
import { useScanDrives, type ScanDrivesValue } from '../filescan/useScanDrives';
import { duplicateNotice, normalizeDuplicateResult, selectDuplicatesIn, withoutDeleted, type DuplicateScanResult } from './duplicateRules';
import { failureText } from '../../common/format';

export interface DuplicateFinderValue extends ScanDrivesValue {
  typeFilter: string;
  setTypeFilter: (id: string) => void;
  driveFilter: string;
  setDriveFilter: (value: string) => void;
  result: DuplicateScanResult | null;
  selectedFiles: Set<string>;
  expandedGroups: Set<string>;
  scanning: boolean;
  scanProgress: number;
  scanStage: string;
  deleting: boolean;
  error: string | null;
  scanned: boolean;
  scanNotice: string | null;
  dismissScanNotice: () => void;
  runScan: () => Promise<void>;
  stopScan: () => void;
  returnToSetup: () => void;
  toggleFile: (path: string) => void;
  toggleGroup: (hash: string) => void;
  selectDuplicatesInGroup: (group: { files: LargeFileEntry[] }) => void;
  deleteSelected: () => Promise<boolean>;
  clearError: () => void;
}

const DuplicateFinderContext = createContext<DuplicateFinderValue | null>(null);

export function DuplicateFinderProvider({ children }: { children: ReactNode }) {
  const { t } = useLanguage();
  const drives = useScanDrives();
  const [typeFilter, setTypeFilter] = useState('all');
  const [driveFilter, setDriveFilter] = useState('all');
  const [result, setResult] = useState<DuplicateScanResult | null>(null);
  const [selectedFiles, setSelectedFiles] = useState<Set<string>>(new Set());
  const [expandedGroups, setExpanded] = useState<Set<string>>(new Set());
  const [scanning, setScanning] = useState(false);
  const [scanned, setScanned] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [scanProgress, setScanProgress] = useState(0);
  const [scanStage, setScanStage] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [scanNotice, setScanNotice] = useState<string | null>(null);
  const cancelRequested = useRef(false);
  const scanningRef = useRef(false);

  useEffect(() => listen<{ percent?: number; stage?: string }>('duplicate-scan-progress', (p) => {
    if (typeof p?.percent === 'number') setScanProgress(p.percent);
    if (typeof p?.stage === 'string') setScanStage(p.stage);
  }), []);

  const runScan = useCallback(async () => {
    if (scanningRef.current || drives.scanPaths.length === 0) return;
    scanningRef.current = true;
    cancelRequested.current = false;
    setScanning(true);
    setScanProgress(1);
    setScanStage('collect');
    setError(null);
    setResult(null);
    setSelectedFiles(new Set());
    setExpanded(new Set());
    setScanNotice(null);
    try {
      const answer = normalizeDuplicateResult(await invoke('scan_duplicate_files', { folders: drives.scanPaths }));
      setResult(answer);
      setExpanded(new Set(answer.groups.map((g) => g.hash)));
      setScanned(true);
      setScanProgress(100);
      setScanNotice(duplicateNotice(t, answer, cancelRequested.current));
    } catch (e) {
      const text = failureText(e);
      if (text !== 'SCAN_CANCELLED') setError(text || t('duplicateScanError'));
      else if (cancelRequested.current) {
        // Stopped before any group was formed: the same as a stopped scan with nothing found.
        setResult(normalizeDuplicateResult(null));
        setScanned(true);
      }
    } finally {
      scanningRef.current = false;
      cancelRequested.current = false;
      setScanning(false);
      setScanStage('');
    }
  }, [drives.scanPaths, t]);

  const stopScan = useCallback(() => {
    cancelRequested.current = true;
    invoke('cancel_duplicate_scan').catch(() => undefined);
  }, []);

  const returnToSetup = useCallback(() => {
    setResult(null);
    setSelectedFiles(new Set());
    setExpanded(new Set());
    setError(null);
    setScanNotice(null);
    setScanned(false);
    setScanProgress(0);
    setScanStage('');
  }, []);

  const toggleFile = useCallback((path: string) => {
    setSelectedFiles((prev) => {
      const next = new Set(prev);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  }, []);

  const toggleGroup = useCallback((hash: string) => {
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(hash)) next.delete(hash);
      else next.add(hash);
      return next;
    });
  }, []);

  const selectDuplicatesInGroup = useCallback((group: { files: LargeFileEntry[] }) => {
    setSelectedFiles((prev) => selectDuplicatesIn(prev, group.files));
  }, []);

  const deleteSelected = useCallback(async () => {
    const paths = [...selectedFiles];
    if (paths.length === 0) return false;
    setDeleting(true);
    setError(null);
    try {
      await invoke('delete_duplicate_files', { paths });
      if (result) setResult(withoutDeleted(result, new Set(paths)));
      setSelectedFiles(new Set());
      return true;
    } catch (e) {
      const text = failureText(e);
      setError(text || t('duplicateDeleteError'));
      // The core deletes what it safely can and names each path it kept, one per line; the
      // others are gone, so they leave the result, and the kept ones stay ticked.
      if (text && result) {
        const failed = failedPathsOf(text, paths);
        setResult(withoutDeleted(result, new Set(paths.filter((p) => !failed.has(p)))));
        setSelectedFiles(failed);
      }
      return false;
    } finally {
      setDeleting(false);
    }
  }, [result, selectedFiles, t]);

  const dismissScanNotice = useCallback(() => setScanNotice(null), []);
  const clearError = useCallback(() => setError(null), []);

  const value = useMemo<DuplicateFinderValue>(
    () => ({
      ...drives,
      typeFilter,
      setTypeFilter,
      driveFilter,
      setDriveFilter,
      result,
      selectedFiles,
      expandedGroups,
      scanning,
      scanProgress,
      scanStage,
      deleting,
      error,
      scanned,
      scanNotice,
      dismissScanNotice,
      runScan,
      stopScan,
      returnToSetup,
      toggleFile,
      toggleGroup,
      selectDuplicatesInGroup,
      deleteSelected,
      clearError,
    }),
    [drives, typeFilter, driveFilter, result, selectedFiles, expandedGroups, scanning, scanProgress, scanStage, deleting, error, scanned, scanNotice, dismissScanNotice, runScan, stopScan, returnToSetup, toggleFile, toggleGroup, selectDuplicatesInGroup, deleteSelected, clearError],
  );

  return (
    <DuplicateFinderContext.Provider value={value}>
      {children}
      <ScanNoticeToast text={scanNotice} className="duplicate-scan-toast" onDismiss={dismissScanNotice} />
    </DuplicateFinderContext.Provider>
  );
}

export function useDuplicateFinder(): DuplicateFinderValue {
  const value = useContext(DuplicateFinderContext);
  if (!value) throw new Error('useDuplicateFinder must be used within DuplicateFinderProvider');
  return value;
}

export function useDuplicateScanning(): boolean {
  return useContext(DuplicateFinderContext)?.scanning ?? false;
}
