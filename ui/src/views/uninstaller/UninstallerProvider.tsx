// The uninstaller's page-wide state: the program list is loaded once with the page and kept
// between visits, and an uninstall goes on to its leftover scan even when the user leaves the tab.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../../ipc';
import { failureText } from '../../common/format';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { askConfirm } from '../../common/confirm';
import type { InstalledProgram, LeftoverItem } from './uninstallerRules';

/** The pause after an uninstall before the list is read again: uninstallers finish late. */
export const RELOAD_DELAY_MS = 3000;

export interface UninstallerValue {
  programs: InstalledProgram[];
  loading: boolean;
  error: string | null;
  busyName: string | null;
  leftovers: LeftoverItem[];
  leftoverProgram: string | null;
  leftoverLoading: boolean;
  leftoverBusy: boolean;
  busy: boolean;
  loadPrograms: () => Promise<void>;
  uninstallProgram: (program: InstalledProgram) => Promise<void>;
  scanLeftovers: (program: InstalledProgram) => Promise<void>;
  deleteLeftovers: () => Promise<void>;
  closeLeftovers: () => void;
  clearError: () => void;
}

const UninstallerContext = createContext<UninstallerValue | null>(null);

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function UninstallerProvider({ children }: { children: ReactNode }) {
  const { t } = useLanguage();
  const [programs, setPrograms] = useState<InstalledProgram[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [busyName, setBusyName] = useState<string | null>(null);
  const [leftovers, setLeftovers] = useState<LeftoverItem[]>([]);
  const [leftoverProgram, setLeftoverProgram] = useState<string | null>(null);
  const [leftoverLoading, setLeftoverLoading] = useState(false);
  const [leftoverBusy, setLeftoverBusy] = useState(false);
  const loadGeneration = useRef(0);
  const scanGeneration = useRef(0);
  const uninstallGeneration = useRef(0);
  const uninstallRunning = useRef(false);
  const leftoversRef = useRef<LeftoverItem[]>([]);
  leftoversRef.current = leftovers;

  const loadPrograms = useCallback(async () => {
    if (uninstallRunning.current) return;
    const generation = ++loadGeneration.current;
    const uninstallsBefore = uninstallGeneration.current;
    setLoading(true);
    try {
      const answer = (await invoke<InstalledProgram[] | null>('list_installed_programs')) ?? [];
      if (generation === loadGeneration.current && uninstallsBefore === uninstallGeneration.current) {
        setPrograms(answer);
        setError(null);
      }
    } catch (e) {
      if (generation === loadGeneration.current) {
        setError(failureText(e) || t('uninstallerLoadError'));
        setPrograms([]);
      }
    } finally {
      if (generation === loadGeneration.current) setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    void loadPrograms();
    // The list is loaded once, when the page starts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const scanLeftovers = useCallback(
    async (program: InstalledProgram) => {
      const generation = ++scanGeneration.current;
      setLeftoverLoading(true);
      setLeftoverProgram(program.name);
      setLeftovers([]);
      try {
        const answer = (await invoke<LeftoverItem[] | null>('scan_uninstall_leftovers', {
          name: program.name,
          registryKey: program.registryKey,
          registrySubkey: program.registrySubkey,
        })) ?? [];
        if (generation === scanGeneration.current) setLeftovers(answer);
      } catch (e) {
        if (generation === scanGeneration.current) {
          setError(failureText(e) || t('uninstallerLeftoverError'));
          setLeftoverProgram(null);
        }
      } finally {
        if (generation === scanGeneration.current) setLeftoverLoading(false);
      }
    },
    [t],
  );

  const uninstallProgram = useCallback(
    async (program: InstalledProgram) => {
      if (!program.uninstallString || uninstallRunning.current) return;
      const ok = await askConfirm(fill(t('uninstallerConfirm'), { name: program.name }), t('uninstallerConfirmTitle'));
      if (!ok) return;
      const generation = ++uninstallGeneration.current;
      uninstallRunning.current = true;
      setBusyName(program.name);
      setError(null);
      try {
        // The core runs the command the entry registers; the page only names the entry.
        await invoke('uninstall_program', {
          name: program.name,
          registryKey: program.registryKey,
          registrySubkey: program.registrySubkey,
        });
        await wait(RELOAD_DELAY_MS);
        uninstallRunning.current = false;
        if (generation !== uninstallGeneration.current) return;
        await loadPrograms();
        if (generation !== uninstallGeneration.current) return;
        await scanLeftovers(program);
      } catch (e) {
        if (generation === uninstallGeneration.current) setError(failureText(e) || t('uninstallerError'));
      } finally {
        uninstallRunning.current = false;
        if (generation === uninstallGeneration.current) setBusyName(null);
      }
    },
    [loadPrograms, scanLeftovers, t],
  );

  const deleteLeftovers = useCallback(async () => {
    const items = leftoversRef.current;
    if (items.length === 0) return;
    const ok = await askConfirm(
      fill(t('uninstallerLeftoverDeleteConfirm'), { count: items.length }),
      t('uninstallerLeftoverDeleteTitle'),
    );
    if (!ok) return;
    setLeftoverBusy(true);
    setError(null);
    try {
      await invoke('delete_leftover_paths', { paths: items.map((item) => item.path) });
      setLeftovers([]);
      setLeftoverProgram(null);
    } catch (e) {
      setError(failureText(e) || t('uninstallerLeftoverDeleteError'));
    } finally {
      setLeftoverBusy(false);
    }
  }, [t]);

  const closeLeftovers = useCallback(() => {
    ++scanGeneration.current;
    setLeftoverProgram(null);
    setLeftovers([]);
    setLeftoverLoading(false);
  }, []);

  const clearError = useCallback(() => setError(null), []);

  const value = useMemo<UninstallerValue>(
    () => ({
      programs,
      loading,
      error,
      busyName,
      leftovers,
      leftoverProgram,
      leftoverLoading,
      leftoverBusy,
      busy: loading || busyName !== null || leftoverBusy,
      loadPrograms,
      uninstallProgram,
      scanLeftovers,
      deleteLeftovers,
      closeLeftovers,
      clearError,
    }),
    [programs, loading, error, busyName, leftovers, leftoverProgram, leftoverLoading, leftoverBusy, loadPrograms,
      uninstallProgram, scanLeftovers, deleteLeftovers, closeLeftovers, clearError],
  );
  return <UninstallerContext.Provider value={value}>{children}</UninstallerContext.Provider>;
}

export function useUninstaller(): UninstallerValue {
  const value = useContext(UninstallerContext);
  if (!value) throw new Error('useUninstaller must be used within UninstallerProvider');
  return value;
}
