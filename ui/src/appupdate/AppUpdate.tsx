import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../ipc';
import { useLanguage } from '../i18n/LanguageProvider';
import { fill } from '../i18n/translate';
import { askConfirm } from '../common/confirm';
import { failureText } from '../common/format';

export interface AppUpdateInfo {
  currentVersion: string;
  latestVersion: string;
  updateAvailable: boolean;
  downloadUrl: string;
  installerName: string;
}

interface AppUpdateValue {
  info: AppUpdateInfo | null;
  checking: boolean;
  installing: boolean;
  error: string | null;
  checkForUpdate: () => Promise<void>;
  installUpdate: () => Promise<boolean>;
  clearError: () => void;
}

const AppUpdateContext = createContext<AppUpdateValue | null>(null);

export function AppUpdateProvider({ children }: { children: ReactNode }) {
  const { t } = useLanguage();
  const [info, setInfo] = useState<AppUpdateInfo | null>(null);
  const [checking, setChecking] = useState(true);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const counter = useRef(0);
  const tRef = useRef(t);
  tRef.current = t;

  const checkForUpdate = useCallback(async () => {
    const mine = ++counter.current;
    setChecking(true);
    setError(null);
    try {
      const answer = await invoke<AppUpdateInfo>('check_app_update_cmd');
      if (mine === counter.current) setInfo(answer);
    } catch (e) {
      if (mine === counter.current) setError(failureText(e) || tRef.current('appUpdateCheckError'));
    } finally {
      if (mine === counter.current) setChecking(false);
    }
  }, []);

  const infoRef = useRef(info);
  infoRef.current = info;
  const installUpdate = useCallback(async () => {
    const current = infoRef.current;
    if (!current || !current.updateAvailable || !current.downloadUrl) return false;
    setInstalling(true);
    setError(null);
    try {
      await invoke('install_app_update', { downloadUrl: current.downloadUrl });
      return true;
    } catch (e) {
      setError(failureText(e) || tRef.current('appUpdateInstallError'));
      return false;
    } finally {
      setInstalling(false);
    }
  }, []);

  const clearError = useCallback(() => setError(null), []);

  useEffect(() => {
    void checkForUpdate();
  }, [checkForUpdate]);

  const value = useMemo(
    () => ({ info, checking, installing, error, checkForUpdate, installUpdate, clearError }),
    [info, checking, installing, error, checkForUpdate, installUpdate, clearError],
  );
  return <AppUpdateContext.Provider value={value}>{children}</AppUpdateContext.Provider>;
}

export function useAppUpdate(): AppUpdateValue {
  const value = useContext(AppUpdateContext);
  if (!value) throw new Error('useAppUpdate must be used within AppUpdateProvider');
  return value;
}

export function AppUpdatePanel({ compact = false }: { compact?: boolean }) {
  const { t } = useLanguage();
  const { info, checking, installing, error, checkForUpdate, installUpdate } = useAppUpdate();
  const busy = checking || installing;

  const onInstall = async () => {
    const ok = await askConfirm(fill(t('appUpdateConfirm'), { version: info?.latestVersion ?? '' }), t('appUpdateConfirmTitle'));
    if (ok) await installUpdate();
  };

  return (
    <div className={compact ? 'app-update-panel compact' : 'app-update-panel'}>
      <div className="app-update-row">
        <span className="muted">{t('appUpdateCurrent')}</span>
        <span className="app-update-version">{info ? info.currentVersion : '—'}</span>
      </div>
      <div className="app-update-row">
        <span className="muted">{t('appUpdateLatest')}</span>
        <span className="app-update-version">{checking ? t('appUpdateChecking') : info ? info.latestVersion : '—'}</span>
      </div>
      {info?.updateAvailable && <p className="app-update-status available">{t('appUpdateAvailable')}</p>}
      {!checking && info && !info.updateAvailable && <p className="app-update-status">{t('appUpdateUpToDate')}</p>}
      {error && (
        <div className="scan-error-banner" role="alert">
          {error}
        </div>
      )}
      <div className="app-update-actions">
        <button className="btn secondary btn-sm" disabled={busy} onClick={() => void checkForUpdate()}>
          {checking ? t('appUpdateChecking') : t('appUpdateCheck')}
        </button>
        {info?.updateAvailable && (
          <button className="btn primary btn-sm" disabled={busy} onClick={() => void onInstall()}>
            {installing ? t('appUpdateInstalling') : t('appUpdateInstall')}
          </button>
        )}
      </div>
    </div>
  );
}
