import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke, listen } from '../ipc';
import { useLanguage } from '../i18n/LanguageProvider';
import { askConfirm } from '../common/confirm';
import { ScanController, INITIAL_SCAN_STATE, type MigrateResult, type ScanState } from './scanController';

/** Page-internal event after a clean (or a folder move) that the core answered. */
export const CLEAN_DONE_EVENT = 'vorlent-clean-done';

export interface ScanValue extends ScanState {
  scanHealth: () => Promise<void>;
  scanHealthTemp: () => Promise<void>;
  scanCustom: () => Promise<void>;
  stopScan: () => void;
  cleanHealth: (keys: string[]) => Promise<void>;
  cleanCustom: (keys: string[]) => Promise<void>;
  migrateUserFolders: (targetRoot: string, folders: string[]) => Promise<MigrateResult>;
  removeHealthItems: (keys: string[]) => void;
  loadCatalog: (force?: boolean) => Promise<void>;
  toggleHealthItem: (key: string, checked: boolean) => void;
  toggleCustomItem: (key: string, checked: boolean) => void;
  toggleHealthItems: (keys: string[], checked: boolean) => void;
  toggleCustomItems: (keys: string[], checked: boolean) => void;
  selectAllHealth: () => void;
  deselectAllHealth: () => void;
  toggleCustomOption: (key: string, on: boolean) => void;
  toggleCustomOptions: (keys: string[], on: boolean) => void;
  countCustomSelected: () => number;
  setScanNotice: (notice: string | null) => void;
}

const ScanContext = createContext<ScanValue | null>(null);

export function ScanProvider({ children }: { children: ReactNode }) {
  const { lang, t } = useLanguage();
  const language = useRef({ lang, t });
  language.current = { lang, t };
  const [state, setState] = useState<ScanState>(INITIAL_SCAN_STATE);

  const controller = useMemo(
    () =>
      new ScanController(
        {
          invoke: (cmd, args) => invoke(cmd, args),
          listen: (event, handler) => listen(event, handler),
          requestFrame: (cb) => window.requestAnimationFrame(cb),
          cancelFrame: (id) => window.cancelAnimationFrame(id),
          now: () => performance.now(),
          sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
          setTimer: (cb, ms) => setTimeout(cb, ms),
          clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
          askConfirm,
          text: (key) => language.current.t(key),
          lang: () => language.current.lang,
          wallClockMs: () => Date.now(),
          cleanDone: () => window.dispatchEvent(new Event(CLEAN_DONE_EVENT)),
          logError: (...args) => console.error(...args),
        },
        setState,
      ),
    [],
  );

  useEffect(() => {
    controller.start();
    return () => controller.dispose();
  }, [controller]);

  const value = useMemo<ScanValue>(
    () => ({
      ...state,
      scanHealth: () => controller.scanHealth(),
      scanHealthTemp: () => controller.scanHealthTemp(),
      scanCustom: () => controller.scanCustom(),
      stopScan: () => controller.stopScan(),
      cleanHealth: (keys) => controller.cleanHealth(keys),
      cleanCustom: (keys) => controller.cleanCustom(keys),
      migrateUserFolders: (root, folders) => controller.migrateUserFolders(root, folders),
      removeHealthItems: (keys) => controller.removeHealthItems(keys),
      loadCatalog: (force) => controller.loadCatalog(force ?? false),
      toggleHealthItem: (key, checked) => controller.toggleHealthItem(key, checked),
      toggleCustomItem: (key, checked) => controller.toggleCustomItem(key, checked),
      toggleHealthItems: (keys, checked) => controller.toggleHealthItems(keys, checked),
      toggleCustomItems: (keys, checked) => controller.toggleCustomItems(keys, checked),
      selectAllHealth: () => controller.selectAllHealth(),
      deselectAllHealth: () => controller.deselectAllHealth(),
      toggleCustomOption: (key, on) => controller.toggleCustomOption(key, on),
      toggleCustomOptions: (keys, on) => controller.toggleCustomOptions(keys, on),
      countCustomSelected: () => state.customSelected.size,
      setScanNotice: (notice) => controller.setScanNotice(notice),
    }),
    [state, controller],
  );

  return <ScanContext.Provider value={value}>{children}</ScanContext.Provider>;
}

export function useScan(): ScanValue {
  const value = useContext(ScanContext);
  if (!value) throw new Error('useScan must be used within ScanProvider');
  return value;
}
