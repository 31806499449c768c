import { useEffect, useRef, useState } from 'react';
import { invoke } from '../ipc';
import { useLanguage } from '../i18n/LanguageProvider';
import { useTheme } from '../theme/ThemeProvider';
import { AboutDialog } from './AboutDialog';
import { EXPORT_TOAST_KEY, IMPORT_TOAST_KEY, exportSettingsToFile, importSettingsFromFile } from './settingsTransfer';

type MenuId = 'file' | 'settings' | 'help';

const TOAST_MS = 4000;

export function MenuBar() {
  const { t, lang, setLang } = useLanguage();
  const { theme, setTheme } = useTheme();
  const [open, setOpen] = useState<MenuId | null>(null);
  const [closeToTray, setCloseToTray] = useState(true);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [toastKey, setToastKey] = useState<string | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const barRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    invoke<boolean>('get_close_to_tray')
      .then((v) => setCloseToTray(!!v))
      .catch(() => {});
  }, []);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (barRef.current && !barRef.current.contains(e.target as Node)) setOpen(null);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  useEffect(() => () => {
    if (toastTimer.current) clearTimeout(toastTimer.current);
  }, []);

  const showToast = (key: string | null) => {
    if (toastTimer.current) clearTimeout(toastTimer.current);
    setToastKey(key);
    if (key) toastTimer.current = setTimeout(() => setToastKey(null), TOAST_MS);
  };

  const onExport = async () => {
    showToast(null);
    showToast(EXPORT_TOAST_KEY[await exportSettingsToFile(t('settingsExportBtn'))]);
  };
  const onImport = async () => {
    showToast(null);
    showToast(IMPORT_TOAST_KEY[await importSettingsFromFile(t('settingsImportBtn'))]);
  };

  const toggleCloseToTray = () => {
    const next = !closeToTray;
    setCloseToTray(next);
    invoke('set_close_to_tray', { enabled: next }).catch(() => setCloseToTray(!next));
  };

  const title = (id: MenuId, key: string) => (
    <div className="menu-item" onClick={() => setOpen(open === id ? null : id)}>
      {t(key)}
    </div>
  );
  // Any click inside an open dropdown closes it after the entry has acted.
  const dropdown = (id: MenuId, children: React.ReactNode) => (
    <div className={open === id ? 'menu-dropdown open' : 'menu-dropdown'} onClick={() => setOpen(null)}>
      {children}
    </div>
  );
  const action = (label: string, onClick: () => void, checked = false) => (
    <div className="menu-item-action" role="menuitem" onClick={onClick}>
      <span>{label}</span>
      {checked && <span className="menu-check">✓</span>}
    </div>
  );

  return (
    <div className="menubar" ref={barRef}>
      <div className="menubar-menus">
        <div className="menu">
          {title('file', 'menuFile')}
          {dropdown(
            'file',
            <>
              {action(t('settingsExportBtn'), () => void onExport())}
              {action(t('settingsImportBtn'), () => void onImport())}
            </>,
          )}
        </div>
        <div className="menu">
          {title('settings', 'menuSettings')}
          {dropdown(
            'settings',
            <>
              <div className="menu-submenu">
                <div className="menu-item-action">
                  <span>{t('menuTheme')}</span>
                  <span className="menu-arrow">▸</span>
                </div>
                <div className="menu-submenu-panel">
                  {action(t('menuThemeDark'), () => setTheme('dark'), theme === 'dark')}
                  {action(t('menuThemeLight'), () => setTheme('light'), theme === 'light')}
                </div>
              </div>
              <div className="menu-separator" />
              {action(t('settingCloseToTray'), toggleCloseToTray, closeToTray)}
            </>,
          )}
        </div>
        <div className="menu">
          {title('help', 'menuHelp')}
          {dropdown(
            'help',
            <>
              <div className="menu-submenu">
                <div className="menu-item-action">
                  <span>{t('menuLanguage')}</span>
                  <span className="menu-arrow">▸</span>
                </div>
                <div className="menu-submenu-panel">
                  {action('English', () => setLang('en'), lang === 'en')}
                  {action('中文', () => setLang('zh'), lang === 'zh')}
                </div>
              </div>
              <div className="menu-separator" />
              {action(t('menuAbout'), () => setAboutOpen(true))}
            </>,
          )}
        </div>
      </div>
      {toastKey && (
        <div className="menubar-toast" role="status">
          {t(toastKey)}
        </div>
      )}
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
    </div>
  );
}
