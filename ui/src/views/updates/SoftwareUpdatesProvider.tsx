// The software updates tab's page-wide state: one check at page start, the list, the history
// and any running install or rollback survive visits of other tabs. Generations drop the
// results of checks and actions that a newer one has replaced.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import {
  rollbackBusyId,
  withSkipped,
  type SoftwareUpdaterStatus,
  type UpdatablePackage,
  type UpgradeHistoryEntry,
  type UpgradeResult,
} from './updatesRules';

export interface SoftwareUpdatesValue {
  status: SoftwareUpdaterStatus | null;
  upgrades: UpdatablePackage[];
  history: UpgradeHistoryEntry[];
  loading: boolean;
  scanning: boolean;
  error: string | null;
  notice: string | null;
  busyId: string | null;
  updatingAll: boolean;
  busy: boolean;
  showSkipped: boolean;
  setShowSkipped: (value: boolean) => void;
  scanUpgrades: () => Promise<void>;
  upgradeOne: (pkg: UpdatablePackage) => Promise<void>;
  upgradeAll: () => Promise<void>;
  rollback: (entry: UpgradeHistoryEntry) => Promise<void>;
  setSkipped: (id: string, skipped: boolean) => Promise<void>;
  refreshHistory: () => Promise<void>;
  clearError: () => void;
  clearNotice: () => void;
}

const SoftwareUpdatesContext = createContext<SoftwareUpdatesValue | null>(null);

export function SoftwareUpdatesProvider({ children }: { children: ReactNode }) {
  const { t } = useLanguage();
  const [status, setStatus] = useState<SoftwareUpdaterStatus | null>(null);
  const [upgrades, setUpgrades] = useState<UpdatablePackage[]>([]);
  const [history, setHistory] = useState<UpgradeHistoryEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busyId, setBusyId] = useState<string | null>(null);
  const [updatingAll, setUpdatingAll] = useState(false);
  const [showSkipped, setShowSkipped] = useState(false);
  const checkGeneration = useRef(0);
  const actionGeneration = useRef(0);
  const actionRunning = useRef(false);
  const started = useRef(false);
  // Whether the error shown is a check's own: a later check that succeeds clears only that
  // one, so that the failure of an install stays readable after the list is checked again.
  const errorIsCheck = useRef(false);

  const refreshHistory = useCallback(async () => {
    try {
      setHistory(await invoke<UpgradeHistoryEntry[]>('get_software_upgrade_history'));
    } catch {
      // The history stays as it was.
    }
  }, []);

  const scanUpgrades = useCallback(async () => {
    if (actionRunning.current) return;
    const generation = ++checkGeneration.current;
    const current = () => generation === checkGeneration.current && !actionRunning.current;
    setScanning(true);
    try {
      // The status and the list are shown together: the new status's winget notice above the
      // last check's winget rows would contradict itself.
      const nextStatus = await invoke<SoftwareUpdaterStatus>('get_software_updater_status');
      if (!current()) return;
      const list = await invoke<UpdatablePackage[]>('list_software_upgrades');
      if (!current()) return;
      setStatus(nextStatus);
      setUpgrades(list);
      if (errorIsCheck.current) setError(null);
      await refreshHistory();
    } catch {
      if (current()) {
        errorIsCheck.current = true;
        setError(t('softwareUpdatesScanError'));
        setUpgrades([]);
      }
    } finally {
      if (generation === checkGeneration.current) {
        setScanning(false);
        setLoading(false);
      }
    }
  }, [refreshHistory, t]);

  // One action at a time. `mark` shows it running; `judge` turns its result into the notice,
  // a failure, and what to do once the action flag is down (a check, a history reload).
  const runAction = useCallback(
    async (
      mark: (running: boolean) => void,
      call: () => Promise<UpgradeResult>,
      errorKey: string,
      judge: (result: UpgradeResult) => { notice?: string; failed?: boolean; then?: () => Promise<void> },
    ) => {
      if (actionRunning.current) return;
      const generation = ++actionGeneration.current;
      actionRunning.current = true;
      errorIsCheck.current = false;
      setError(null);
      setNotice(null);
      mark(true);
      let then: (() => Promise<void>) | undefined;
      try {
        const result = await call();
        if (generation !== actionGeneration.current) return;
        const outcome = judge(result);
        if (outcome.notice) setNotice(outcome.notice);
        if (outcome.failed) setError(t(errorKey));
        then = outcome.then;
      } catch {
        if (generation === actionGeneration.current) setError(t(errorKey));
      } finally {
        if (generation === actionGeneration.current) {
          actionRunning.current = false;
          mark(false);
        }
      }
      if (then) await then();
    },
    [t],
  );

  const upgradeOne = useCallback(
    (pkg: UpdatablePackage) =>
      runAction(
        (running) => setBusyId(running ? pkg.id : null),
        () => invoke<UpgradeResult>('upgrade_software_package', { id: pkg.id }),
        'softwareUpdatesUpgradeError',
        (result) =>
          result.success
            ? { notice: fill(t('softwareUpdatesDoneOne'), { name: pkg.name }), then: scanUpgrades }
            : { failed: true },
      ),
    [runAction, scanUpgrades, t],
  );

  // A run that reports failures may still have installed some: the list is checked again.
  const upgradeAll = useCallback(
    () =>
      runAction(
        setUpdatingAll,
        () => invoke<UpgradeResult>('upgrade_all_software'),
        'softwareUpdatesUpgradeError',
        (result) =>
          result.success ? { notice: t('softwareUpdatesDoneAll'), then: scanUpgrades } : { failed: true, then: scanUpgrades },
      ),
    [runAction, scanUpgrades, t],
  );

  const rollback = useCallback(
    (entry: UpgradeHistoryEntry) =>
      runAction(
        (running) => setBusyId(running ? rollbackBusyId(entry) : null),
        () => invoke<UpgradeResult>('rollback_software_upgrade', { id: entry.id, at: entry.at }),
        'softwareUpdatesRollbackError',
        (result) =>
          result.success
            ? {
                notice: fill(t('softwareUpdatesRollbackDone'), { name: entry.name }),
                then: async () => {
                  await refreshHistory();
                  await scanUpgrades();
                },
              }
            : { failed: true },
      ),
    [runAction, refreshHistory, scanUpgrades, t],
  );

  const setSkipped = useCallback(
    async (id: string, skipped: boolean) => {
      try {
        await invoke('set_software_update_skipped', { id, skipped });
        setUpgrades((list) => withSkipped(list, id, skipped));
      } catch {
        errorIsCheck.current = false;
        setError(t('softwareUpdatesSkipError'));
      }
    },
    [t],
  );

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void scanUpgrades();
  }, [scanUpgrades]);

  const busy = scanning || updatingAll || busyId !== null;
  const value = useMemo<SoftwareUpdatesValue>(
    () => ({
      status, upgrades, history, loading, scanning, error, notice, busyId, updatingAll, busy, showSkipped, setShowSkipped,
      scanUpgrades, upgradeOne, upgradeAll, rollback, setSkipped, refreshHistory,
      clearError: () => setError(null),
      clearNotice: () => setNotice(null),
    }),
    [status, upgrades, history, loading, scanning, error, notice, busyId, updatingAll, busy, showSkipped, scanUpgrades,
      upgradeOne, upgradeAll, rollback, setSkipped, refreshHistory],
  );
  return <SoftwareUpdatesContext.Provider value={value}>{children}</SoftwareUpdatesContext.Provider>;
}

export function useSoftwareUpdates(): SoftwareUpdatesValue {
  const value = useContext(SoftwareUpdatesContext);
  if (!value) throw new Error('useSoftwareUpdates must be used within SoftwareUpdatesProvider');
  return value;
}
