import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke, listen } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { usePrivilegedService } from '../../service/PrivilegedServiceProvider';
import {
  failureText,
  pickVolumeLetter,
  type DiskOptimizeStatus,
  type DiskVolume,
  type VolumeAnalysis,
} from './diskLogic';

export interface DiskValue {
  volumes: DiskVolume[];
  selectedLetter: string;
  setSelectedLetter: (letter: string) => void;
  selectedVolume: DiskVolume | undefined;
  analysis: VolumeAnalysis | undefined;
  analysisByLetter: Record<string, VolumeAnalysis>;
  progress: DiskOptimizeStatus | null;
  isAdmin: boolean;
  loadingVolumes: boolean;
  analyzing: boolean;
  prefetching: boolean;
  prefetchLetter: string;
  detailedAnalysis: boolean;
  error: string | null;
  loadVolumes: () => Promise<void>;
  ensureAnalysisPrefetch: () => void;
  runAnalysis: (letter: string, detailed?: boolean) => Promise<void>;
  startOptimize: (letter: string, mode: string) => Promise<boolean>;
  cancelOptimize: () => Promise<boolean>;
  clearError: () => void;
}

const DiskContext = createContext<DiskValue | null>(null);

export function DiskProvider({ children }: { children: ReactNode }) {
  const { t } = useLanguage();
  const { isAdmin, refreshAdmin } = usePrivilegedService();
  const [volumes, setVolumes] = useState<DiskVolume[]>([]);
  const [selectedLetter, setSelectedLetterState] = useState('');
  const [analysisByLetter, setAnalysisByLetter] = useState<Record<string, VolumeAnalysis>>({});
  const [progress, setProgress] = useState<DiskOptimizeStatus | null>(null);
  const [loadingVolumes, setLoadingVolumes] = useState(true);
  const [analyzing, setAnalyzing] = useState(false);
  const [prefetching, setPrefetching] = useState(false);
  const [prefetchLetter, setPrefetchLetter] = useState('');
  const [detailedAnalysis, setDetailedAnalysis] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const requestCounter = useRef(0);
  const prefetchStarted = useRef(false);
  const selectedRef = useRef('');
  // Drives whose automatic quick analysis failed: tried again only after a new selection
  // or a refresh, so that a failing drive is not asked again at once.
  const failedQuick = useRef(new Set<string>());
  const tRef = useRef(t);
  tRef.current = t;

  const setSelectedLetter = useCallback((letter: string) => {
    selectedRef.current = letter;
    failedQuick.current.delete(letter);
    setSelectedLetterState(letter);
  }, []);

  const storeAnalysis = useCallback((letter: string, analysis: VolumeAnalysis) => {
    failedQuick.current.delete(letter);
    setAnalysisByLetter((previous) => ({ ...previous, [letter]: analysis }));
  }, []);

  const loadVolumes = useCallback(async () => {
    setLoadingVolumes(true);
    setError(null);
    failedQuick.current.clear();
    try {
      const answer = await invoke<DiskVolume[]>('list_disk_volumes');
      await refreshAdmin();
      const list = answer ?? [];
      setVolumes(list);
      const letter = pickVolumeLetter(list, selectedRef.current);
      selectedRef.current = letter;
      setSelectedLetterState(letter);
    } catch (failure) {
      setError(failureText(failure, tRef.current('diskLoadError')));
      setVolumes([]);
    } finally {
      setLoadingVolumes(false);
    }
  }, [refreshAdmin]);

  const runAnalysis = useCallback(
    async (letter: string, detailed = false) => {
      if (!letter) return;
      const request = ++requestCounter.current;
      setAnalyzing(true);
      setDetailedAnalysis(detailed);
      setError(null);
      try {
        const answer = await invoke<VolumeAnalysis>('analyze_disk_volume', { letter, detailed });
        // A late quick answer still updates its drive; a superseded detailed one is dropped.
        if (request === requestCounter.current || !detailed) storeAnalysis(letter, answer);
      } catch (failure) {
        if (request === requestCounter.current) {
          setError(failureText(failure, tRef.current('diskAnalyzeError')));
          if (!detailed) {
            failedQuick.current.add(letter);
            setAnalysisByLetter((previous) => {
              const next = { ...previous };
              delete next[letter];
              return next;
            });
          }
        }
      } finally {
        if (request === requestCounter.current) {
          setAnalyzing(false);
          setDetailedAnalysis(false);
        }
      }
    },
    [storeAnalysis],
  );

  const runPrefetch = useCallback(
    async (list: DiskVolume[]) => {
      const optimizable = list.filter((v) => v.optimizable);
      setPrefetching(true);
      setError(null);
      for (const volume of optimizable) {
        setPrefetchLetter(volume.letter);
        const wasSelected = selectedRef.current === volume.letter;
        if (wasSelected) {
          setAnalyzing(true);
          setDetailedAnalysis(false);
        }
        try {
          const answer = await invoke<VolumeAnalysis>('analyze_disk_volume', { letter: volume.letter, detailed: false });
          storeAnalysis(volume.letter, answer);
        } catch (failure) {
          if (selectedRef.current === volume.letter) setError(failureText(failure, tRef.current('diskAnalyzeError')));
        }
        if (wasSelected) setAnalyzing(false);
      }
      setPrefetching(false);
      setPrefetchLetter('');
      setAnalyzing(false);
    },
    [storeAnalysis],
  );

  const ensureAnalysisPrefetch = useCallback(() => {
    if (prefetchStarted.current || volumes.length === 0) return;
    const first = volumes.find((v) => v.optimizable);
    if (!first) return;
    prefetchStarted.current = true;
    setPrefetching(true);
    setPrefetchLetter(first.letter);
    void runPrefetch(volumes);
  }, [volumes, runPrefetch]);

  const startOptimize = useCallback(async (letter: string, mode: string) => {
    setError(null);
    try {
      await invoke('start_disk_optimize', { letter, mode });
      return true;
    } catch (failure) {
      setError(failureText(failure, tRef.current('diskOptimizeError')));
      return false;
    }
  }, []);

  const cancelOptimize = useCallback(async () => {
    try {
      await invoke('cancel_disk_optimize');
      return true;
    } catch (failure) {
      setError(failureText(failure, tRef.current('diskCancelError')));
      return false;
    }
  }, []);

  // Created with the page: the volumes, and the job's progress from the event and one read.
  useEffect(() => {
    void loadVolumes();
    const unlisten = listen<DiskOptimizeStatus>('disk-optimize-progress', (status) => {
      setProgress(status);
      // A finished job changes the drive: its health is checked again.
      if (status.finished && !status.error && status.letter) void runAnalysis(status.letter, false);
    });
    invoke<DiskOptimizeStatus>('get_disk_optimize_status')
      .then((status) => setProgress(status))
      .catch(() => undefined);
    return unlisten;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The selected drive is analysed whenever it has no analysis and no prefetch runs.
  useEffect(() => {
    if (!selectedLetter || prefetching || analysisByLetter[selectedLetter]) return;
    if (failedQuick.current.has(selectedLetter)) return;
    void runAnalysis(selectedLetter, false);
  }, [selectedLetter, prefetching, analysisByLetter, runAnalysis]);

  const value = useMemo<DiskValue>(
    () => ({
      volumes,
      selectedLetter,
      setSelectedLetter,
      selectedVolume: volumes.find((v) => v.letter === selectedLetter),
      analysis: analysisByLetter[selectedLetter],
      analysisByLetter,
      progress,
      isAdmin,
      loadingVolumes,
      analyzing,
      prefetching,
      prefetchLetter,
      detailedAnalysis,
      error,
      loadVolumes,
      ensureAnalysisPrefetch,
      runAnalysis,
      startOptimize,
      cancelOptimize,
      clearError: () => setError(null),
    }),
    [
      volumes,
      selectedLetter,
      setSelectedLetter,
      analysisByLetter,
      progress,
      isAdmin,
      loadingVolumes,
      analyzing,
      prefetching,
      prefetchLetter,
      detailedAnalysis,
      error,
      loadVolumes,
      ensureAnalysisPrefetch,
      runAnalysis,
      startOptimize,
      cancelOptimize,
    ],
  );
  return <DiskContext.Provider value={value}>{children}</DiskContext.Provider>;
}

export function useDisk(): DiskValue {
  const value = useContext(DiskContext);
  if (!value) throw new Error('useDisk must be used within DiskProvider');
  return value;
}
