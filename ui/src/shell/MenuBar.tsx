import { Fragment, useEffect, useRef, useState } from 'react';
import type { KeyboardEvent, MouseEvent as ReactMouseEvent } from 'react';
import { invoke } from '../ipc';
import { useLanguage } from '../i18n/LanguageProvider';
import { useTheme } from '../theme/ThemeProvider';
import { AboutDialog } from './AboutDialog';
import { entryKeyAction, nextEntryIndex, titleKeyAction } from './menuKeys';
import { EXPORT_TOAST_KEY, IMPORT_TOAST_KEY, exportSettingsToFile, importSettingsFromFile } from './settingsTransfer';

type MenuId = 'file' | 'settings' | 'help';

const MENU_ORDER: MenuId[] = ['file', 'settings', 'help'];
const TOAST_MS = 4000;

type Entry =
  | { kind: 'action'; label: string; onSelect: () => void; role?: 'menuitemradio' | 'menuitemcheckbox'; checked?: boolean }
  | { kind: 'separator' }
  | { kind: 'submenu'; label: string; entries: Entry[] };

/** The entries of a menu element in order: its own and its submenus' titles, not theirs. */
function menuEntries(menu: HTMLElement): HTMLElement[] {
  return Array.from(
    menu.querySelectorAll<HTMLElement>(':scope > [role^="menuitem"], :scope > .menu-submenu > [role^="menuitem"]'),
  );
}

export function MenuBar() {
  const { t, lang, setLang } = useLanguage();
  const { theme, setTheme } = useTheme();
  const [open, setOpen] = useState<MenuId | null>(null);
  const [closeToTray, setCloseToTray] = useState(true);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [toastKey, setToastKey] = useState<string | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const barRef = useRef<HTMLDivElement>(null);
  const titleRefs = useRef<Partial<Record<MenuId, HTMLButtonElement | null>>>({});
  const dropdownRefs = useRef<Partial<Record<MenuId, HTMLDivElement | null>>>({});
  // Which entry takes the focus once a menu opened from the keyboard is shown.
  const pendingFocus = useRef<'first' | 'last' | null>(null);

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

  useEffect(() => {
    if (!open || !pendingFocus.current) return;
    const menu = dropdownRefs.current[open];
    const entries = menu ? menuEntries(menu) : [];
    const target = pendingFocus.current === 'first' ? entries[0] : entries[entries.length - 1];
    pendingFocus.current = null;
    target?.focus();
  }, [open]);

  useEffect(
    () => () => {
      if (toastTimer.current) clearTimeout(toastTimer.current);
    },
    [],
  );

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

  const closeMenu = (returnFocus: boolean) => {
    const was = open;
    setOpen(null);
    if (returnFocus && was) titleRefs.current[was]?.focus();
  };

  const openMenu = (id: MenuId, focus: 'first' | 'last' | null) => {
    pendingFocus.current = focus;
    setOpen(id);
  };

  const menus: { id: MenuId; titleKey: string; entries: Entry[] }[] = [
    {
      id: 'file',
      titleKey: 'menuFile',
      entries: [
        { kind: 'action', label: t('settingsExportBtn'), onSelect: () => void onExport() },
        { kind: 'action', label: t('settingsImportBtn'), onSelect: () => void onImport() },
      ],
    },
    {
      id: 'settings',
      titleKey: 'menuSettings',
      entries: [
        {
          kind: 'submenu',
          label: t('menuTheme'),
          entries: [
            { kind: 'action', label: t('menuThemeDark'), onSelect: () => setTheme('dark'), role: 'menuitemradio', checked: theme === 'dark' },
            { kind: 'action', label: t('menuThemeLight'), onSelect: () => setTheme('light'), role: 'menuitemradio', checked: theme === 'light' },
          ],
        },
        { kind: 'separator' },
        { kind: 'action', label: t('settingCloseToTray'), onSelect: toggleCloseToTray, role: 'menuitemcheckbox', checked: closeToTray },
      ],
    },
    {
      id: 'help',
      titleKey: 'menuHelp',
      entries: [
        {
          kind: 'submenu',
          label: t('menuLanguage'),
          entries: [
            { kind: 'action', label: 'English', onSelect: () => setLang('en'), role: 'menuitemradio', checked: lang === 'en' },
            { kind: 'action', label: '中文', onSelect: () => setLang('zh'), role: 'menuitemradio', checked: lang === 'zh' },
          ],
        },
        { kind: 'separator' },
        { kind: 'action', label: t('menuAbout'), onSelect: () => setAboutOpen(true) },
      ],
    },
  ];

  const onTitleKeyDown = (id: MenuId, e: KeyboardEvent<HTMLButtonElement>) => {
    const action = titleKeyAction(e.key);
    if (!action) return;
    e.preventDefault();
    if (action === 'open-first' || action === 'open-last') {
      openMenu(id, action === 'open-first' ? 'first' : 'last');
    } else if (action === 'close') {
      closeMenu(true);
    } else {
      const step = action === 'next-title' ? 1 : -1;
      const next = MENU_ORDER[(MENU_ORDER.indexOf(id) + step + MENU_ORDER.length) % MENU_ORDER.length];
      titleRefs.current[next]?.focus();
      if (open) openMenu(next, null);
    }
  };

  // Arrow keys move through the entries of the menu that holds the focus; a submenu's keys
  // stay in the submenu.
  const onMenuKeyDown = (e: KeyboardEvent<HTMLDivElement>, inSubmenu: boolean) => {
    const entries = menuEntries(e.currentTarget);
    const focused = document.activeElement as HTMLElement | null;
    const current = focused ? entries.indexOf(focused) : -1;
    const onSubmenuTitle = current >= 0 && focused?.getAttribute('aria-haspopup') === 'menu';
    const action = entryKeyAction(e.key, onSubmenuTitle, inSubmenu);
    if (!action) return;
    e.preventDefault();
    e.stopPropagation();
    if (action === 'move') {
      const next = nextEntryIndex(current, entries.length, e.key);
      if (next !== null) entries[next].focus();
    } else if (action === 'open-submenu') {
      const panel = focused?.parentElement?.querySelector<HTMLElement>(':scope > .menu-submenu-panel');
      if (panel) menuEntries(panel)[0]?.focus();
    } else if (action === 'close-submenu') {
      e.currentTarget.parentElement?.querySelector<HTMLElement>(':scope > [role="menuitem"]')?.focus();
    } else {
      closeMenu(true);
    }
  };

  // Any click inside an open dropdown closes it after the entry has acted, except on a
  // submenu's title, which opens the submenu.
  const onDropdownClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (target.closest('[aria-haspopup="menu"]')) return;
    closeMenu(e.detail === 0);
  };

  const renderEntries = (entries: Entry[]) =>
    entries.map((entry, index) => {
      if (entry.kind === 'separator') return <div key={index} className="menu-separator" role="separator" />;
      if (entry.kind === 'submenu') {
        return (
          <div key={index} className="menu-submenu">
            <button type="button" className="menu-item-action" role="menuitem" aria-haspopup="menu" tabIndex={-1}>
              <span>{entry.label}</span>
              <span className="menu-arrow" aria-hidden="true">
                ▸
              </span>
            </button>
            <div className="menu-submenu-panel" role="menu" aria-label={entry.label} onKeyDown={(e) => onMenuKeyDown(e, true)}>
              {renderEntries(entry.entries)}
            </div>
          </div>
        );
      }
      const checkable = entry.role !== undefined;
      return (
        <button
          key={index}
          type="button"
          className="menu-item-action"
          role={entry.role ?? 'menuitem'}
          aria-checked={checkable ? !!entry.checked : undefined}
          tabIndex={-1}
          onClick={entry.onSelect}
        >
          <span>{entry.label}</span>
          {entry.checked && (
            <span className="menu-check" aria-hidden="true">
              ✓
            </span>
          )}
        </button>
      );
    });

  return (
    <Fragment>
      <div className="menubar" ref={barRef}>
        <div className="menubar-menus">
          {menus.map((menu) => (
            <div className="menu" key={menu.id}>
              <button
                type="button"
                className="menu-item"
                ref={(el) => {
                  titleRefs.current[menu.id] = el;
                }}
                aria-haspopup="menu"
                aria-expanded={open === menu.id}
                onClick={(e) => {
                  if (open === menu.id) closeMenu(false);
                  else openMenu(menu.id, e.detail === 0 ? 'first' : null);
                }}
                onKeyDown={(e) => onTitleKeyDown(menu.id, e)}
              >
                {t(menu.titleKey)}
              </button>
              <div
                className={open === menu.id ? 'menu-dropdown open' : 'menu-dropdown'}
                role="menu"
                aria-label={t(menu.titleKey)}
                ref={(el) => {
                  dropdownRefs.current[menu.id] = el;
                }}
                onClick={onDropdownClick}
                onKeyDown={(e) => onMenuKeyDown(e, false)}
              >
                {renderEntries(menu.entries)}
              </div>
            </div>
          ))}
        </div>
        {toastKey && (
          <div className="menubar-toast" role="status">
            {t(toastKey)}
          </div>
        )}
      </div>
      {/* Outside the menubar, so that its text can be selected. */}
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
    </Fragment>
  );
}
