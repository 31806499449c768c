import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../ipc';
import { useLanguage } from '../i18n/LanguageProvider';
import { fill } from '../i18n/translate';
import { useTheme } from '../theme/ThemeProvider';
import { AppUpdatePanel } from '../appupdate/AppUpdate';
import { messageDialog } from '../common/dialogs';
import { formatLocalTime } from '../common/format';
import { historyEntries, historyFreedText, useCleanHistory } from '../common/cleanHistory';
import { SETTINGS_IMPORTED_EVENT } from '../common/navigation';
import { ToggleRow } from './ToggleRow';
import { failureText } from '../common/format';
import { MAX_DAYS, MIN_DAYS, daysFromHours, describeAutostartError, hoursFromDays, stepDays } from './rules';

interface PreferencesView {
  autoScan: boolean;
  confirmClean: boolean;
  cleanCookies: boolean;
  cleanHistory: boolean;
  cleanLogs: boolean;
  createRestorePoint: boolean;
  closeToTray: boolean;
  scheduleEnabled: boolean;
  scheduleIntervalHours: number;
}

type PrefFlags = Omit<PreferencesView, 'scheduleIntervalHours'>;

const FIRST_FLAGS: PrefFlags = {
  autoScan: false,
  confirmClean: true,
  cleanCookies: false,
  cleanHistory: false,
  cleanLogs: true,
  createRestorePoint: false,
  closeToTray: false,
  scheduleEnabled: false,
};

const PREF_KEYS: Record<keyof PrefFlags, string> = {
  autoScan: 'auto_scan',
  confirmClean: 'confirm_clean',
  cleanCookies: 'clean_cookies',
  cleanHistory: 'clean_history',
  cleanLogs: 'clean_logs',
  createRestorePoint: 'create_restore_point',
  closeToTray: 'close_to_tray',
  scheduleEnabled: 'schedule_enabled',
};

const CLOSE_TO_TRAY_DESC = { en: 'Minimize to tray when closing', zh: '关闭窗口时最小化到系统托盘' };

export function SettingsPage() {
  const { t, lang, setLang } = useLanguage();
  const { theme, setTheme } = useTheme();
  const [loaded, setLoaded] = useState(false);
  const [flags, setFlags] = useState<PrefFlags>(FIRST_FLAGS);
  const [days, setDays] = useState(7);
  const [lastRunMs, setLastRunMs] = useState<number | null>(null);
  const { history: historyRead, clear: clearHistory } = useCleanHistory();
  const history = historyEntries(historyRead);
  const [launch, setLaunch] = useState(false);
  const [launchBusy, setLaunchBusy] = useState(false);
  const [launchStatus, setLaunchStatus] = useState<string | null>(null);
  const [clipboardCleared, setClipboardCleared] = useState(false);
  const busyRef = useRef(false);
  const alive = useRef(true);
  const tRef = useRef(t);
  tRef.current = t;

  const loadPreferences = useCallback(async () => {
    try {
      const p = await invoke<PreferencesView>('get_all_preferences');
      if (!alive.current) return;
      setFlags({
        autoScan: !!p.autoScan,
        confirmClean: !!p.confirmClean,
        cleanCookies: !!p.cleanCookies,
        cleanHistory: !!p.cleanHistory,
        cleanLogs: !!p.cleanLogs,
        createRestorePoint: !!p.createRestorePoint,
        closeToTray: !!p.closeToTray,
        scheduleEnabled: !!p.scheduleEnabled,
      });
      setDays(daysFromHours(Number(p.scheduleIntervalHours) || 0));
    } catch {
      // The page shows its first values.
    }
  }, []);

  const loadSchedule = useCallback(async () => {
    try {
      const info = await invoke<{ lastRunMs?: number }>('get_schedule_info');
      if (alive.current) setLastRunMs(info?.lastRunMs ?? null);
    } catch {
      // The status line keeps what it shows.
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void loadPreferences().finally(() => alive.current && setLoaded(true));
    void loadSchedule();
    invoke<boolean>('get_launch_at_startup')
      .then((v) => alive.current && setLaunch(!!v))
      .catch(() => {});

    const onImported = () => {
      void loadPreferences();
      void loadSchedule();
    };
    window.addEventListener(SETTINGS_IMPORTED_EVENT, onImported);
    return () => {
      alive.current = false;
      window.removeEventListener(SETTINGS_IMPORTED_EVENT, onImported);
    };
  }, [loadPreferences, loadSchedule]);

  const setPref = (name: keyof PrefFlags, value: boolean) => {
    setFlags((f) => ({ ...f, [name]: value }));
    const key = PREF_KEYS[name];
    return invoke('set_preference', { key, value }).catch((e) => console.error('Failed to save preference:', key, e));
  };

  const onSchedule = async (value: boolean) => {
    await setPref('scheduleEnabled', value);
    void loadSchedule();
  };

  const onStep = async (delta: -1 | 1) => {
    const next = stepDays(days, delta);
    setDays(next);
    await invoke('set_preference', { key: 'schedule_interval_hours', value: hoursFromDays(next) }).catch((e) =>
      console.error('Failed to save preference:', 'schedule_interval_hours', e),
    );
    void loadSchedule();
  };

  const onLaunch = async (next: boolean) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setLaunchBusy(true);
    setLaunchStatus(tRef.current('settingLaunchAtStartupRequesting'));
    try {
      await invoke('set_launch_at_startup', { enabled: next });
      const actual = !!(await invoke<boolean>('get_launch_at_startup'));
      setLaunch(actual);
      if (next && !actual) {
        const text = tRef.current('settingLaunchAtStartupTaskCreateFailed');
        setLaunchStatus(text);
        void messageDialog(text, { title: 'Vorlent', kind: 'error' }).catch(() => {});
      } else {
        setLaunchStatus(null);
      }
    } catch (e) {
      console.error('Failed to set launch at startup:', e);
      try {
        setLaunch(!!(await invoke<boolean>('get_launch_at_startup')));
      } catch {
        setLaunch(false);
      }
      const text = tRef.current(describeAutostartError(failureText(e)));
      setLaunchStatus(text);
      void messageDialog(text, { title: 'Vorlent', kind: 'error' }).catch(() => {});
    } finally {
      busyRef.current = false;
      setLaunchBusy(false);
    }
  };

  const onClearClipboard = async () => {
    try {
      await invoke('clear_clipboard');
      setClipboardCleared(true);
      setTimeout(() => alive.current && setClipboardCleared(false), 3000);
    } catch (e) {
      console.error('Clipboard clear failed:', e);
    }
  };

  if (!loaded) return null;

  const toggle = (name: keyof PrefFlags, labelKey: string, descKey: string) => (
    <ToggleRow label={t(labelKey)} description={t(descKey)} on={flags[name]} onToggle={(v) => void setPref(name, v)} />
  );

  return (
    <div className="settings-page">
      <h2>{t('settingsTitle')}</h2>

      <section className="settings-group">
        <h3 className="settings-section">{t('appUpdateTitle')}</h3>
        <p className="settings-desc muted">{t('appUpdateDesc')}</p>
        <AppUpdatePanel />
      </section>

      <section className="settings-group">
        <h3 className="settings-section">{t('settingsGeneral')}</h3>
        <div className="toggle-row">
          <div className="toggle-text">
            <div className="toggle-label">{t('settingLang')}</div>
            <div className="toggle-desc">{t('settingLangDesc')}</div>
          </div>
          <div className="segmented" role="radiogroup" aria-label={t('settingLang')}>
            <button role="radio" aria-checked={lang === 'zh'} className={lang === 'zh' ? 'seg active' : 'seg'} onClick={() => setLang('zh')}>
              中文
            </button>
            <button role="radio" aria-checked={lang === 'en'} className={lang === 'en' ? 'seg active' : 'seg'} onClick={() => setLang('en')}>
              English
            </button>
          </div>
        </div>
        <ToggleRow
          label={t('settingTheme')}
          description={t('settingThemeDesc')}
          on={theme === 'light'}
          onToggle={(v) => setTheme(v ? 'light' : 'dark')}
        />
        {toggle('autoScan', 'settingAutoScan', 'settingAutoScanDesc')}
        {toggle('confirmClean', 'settingConfirm', 'settingConfirmDesc')}
        {toggle('createRestorePoint', 'settingRestorePoint', 'settingRestorePointDesc')}
        <ToggleRow
          label={t('settingCloseToTray')}
          description={CLOSE_TO_TRAY_DESC[lang]}
          on={flags.closeToTray}
          onToggle={(v) => void setPref('closeToTray', v)}
        />
        <ToggleRow
          label={t('settingLaunchAtStartup')}
          description={t('settingLaunchAtStartupDesc')}
          on={launch}
          busy={launchBusy}
          onToggle={(v) => void onLaunch(v)}
        />
        {launchStatus && (
          <div className="settings-inline-error" role="alert">
            {launchStatus}
          </div>
        )}
      </section>

      <section className="settings-group">
        <h3 className="settings-section">{t('settingsPrivacy')}</h3>
        {toggle('cleanCookies', 'settingCookies', 'settingCookiesDesc')}
        {toggle('cleanHistory', 'settingHistory', 'settingHistoryDesc')}
        {toggle('cleanLogs', 'settingLogs', 'settingLogsDesc')}
        <div className="toggle-row">
          <div className="toggle-text">
            <div className="toggle-label">{t('settingClipboard')}</div>
            <div className="toggle-desc">{t('settingClipboardDesc')}</div>
          </div>
          <button className="btn secondary btn-sm" onClick={() => void onClearClipboard()}>
            {clipboardCleared ? t('settingClipboardCleared') : t('settingClipboardBtn')}
          </button>
        </div>
      </section>

      <section className="settings-group">
        <h3 className="settings-section">{t('scheduleTitle')}</h3>
        <p className="settings-desc muted">{t('scheduleDesc')}</p>
        <ToggleRow
          label={t('scheduleEnable')}
          description={t('scheduleEnableDesc')}
          on={flags.scheduleEnabled}
          onToggle={(v) => void onSchedule(v)}
        />
        {flags.scheduleEnabled && (
          <div className="toggle-row schedule-interval">
            <div className="toggle-label">{t('scheduleInterval')}</div>
            <div className="interval-stepper">
              <button className="btn secondary btn-sm" disabled={days <= MIN_DAYS} onClick={() => void onStep(-1)} aria-label={t('scheduleIntervalShorter')}>
                −
              </button>
              <span className="interval-value">{fill(t('scheduleEvery'), { days })}</span>
              <button className="btn secondary btn-sm" disabled={days >= MAX_DAYS} onClick={() => void onStep(1)} aria-label={t('scheduleIntervalLonger')}>
                +
              </button>
            </div>
          </div>
        )}
        <p className="schedule-status muted">
          {lastRunMs ? `${t('scheduleLastRun')}: ${formatLocalTime(lastRunMs)}` : t('scheduleNeverRun')}
        </p>
      </section>

      <section className="settings-group">
        <div className="settings-section-row">
          <h3 className="settings-section">{t('cleanHistoryTitle')}</h3>
          {history.length > 0 && (
            <button className="btn secondary btn-sm" onClick={() => void clearHistory()}>
              {t('cleanHistoryClear')}
            </button>
          )}
        </div>
        <p className="settings-desc muted">{t('cleanHistoryDesc')}</p>
        {history.length === 0 ? (
          <p className="muted">{t('cleanHistoryEmpty')}</p>
        ) : (
          <table className="clean-history-table">
            <thead>
              <tr>
                <th>{t('cleanHistoryColTime')}</th>
                <th>{t('cleanHistoryColType')}</th>
                <th>{t('cleanHistoryColItems')}</th>
                <th>{t('cleanHistoryColFreed')}</th>
              </tr>
            </thead>
            <tbody>
              {history.map((h, i) => (
                <tr key={`${h.timestampMs}-${i}`}>
                  <td>{formatLocalTime(h.timestampMs)}</td>
                  <td>{t(`cleanHistoryKind_${h.kind}`)}</td>
                  <td>{h.itemCount}</td>
                  <td>{historyFreedText(h.bytesCleaned)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}
