// Pages, hubs and navigation targets ("home", "optimize:drivers", ...).

export type PageId = 'home' | 'clean' | 'optimize' | 'manage' | 'settings';
export type HubKey = 'clean' | 'optimize' | 'manage';

export interface PageDef {
  id: PageId;
  icon: string;
  labelKey: string;
}

export const PAGES: PageDef[] = [
  { id: 'home', icon: '🩺', labelKey: 'navHome' },
  { id: 'clean', icon: '🧹', labelKey: 'navClean' },
  { id: 'optimize', icon: '⚡', labelKey: 'navOptimize' },
  { id: 'manage', icon: '🖥️', labelKey: 'navManage' },
  { id: 'settings', icon: '⚙️', labelKey: 'navSettings' },
];

export interface TabDef {
  id: string;
  icon: string;
  labelKey: string;
}

export const HUB_TABS: Record<HubKey, TabDef[]> = {
  clean: [
    { id: 'cleaner', icon: '🧹', labelKey: 'navCleaner' },
    { id: 'diskmap', icon: '🗺️', labelKey: 'diskMapNav' },
    { id: 'duplicate', icon: '📋', labelKey: 'duplicateNav' },
    { id: 'largefiles', icon: '📊', labelKey: 'largeFilesNav' },
    { id: 'registry', icon: '🗂️', labelKey: 'registryNav' },
    { id: 'shredder', icon: '🔒', labelKey: 'shredderTitle' },
  ],
  optimize: [
    { id: 'memory', icon: '🧠', labelKey: 'navMemory' },
    { id: 'disk', icon: '💿', labelKey: 'navDisk' },
    { id: 'system', icon: '🛠️', labelKey: 'navSystem' },
    { id: 'power', icon: '🔋', labelKey: 'navPower' },
    { id: 'drivers', icon: '🩺', labelKey: 'driverNav' },
    { id: 'game', icon: '🎮', labelKey: 'navGameBoost' },
  ],
  manage: [
    { id: 'startup', icon: '🚀', labelKey: 'navStartup' },
    { id: 'services', icon: '🔌', labelKey: 'toolServices' },
    { id: 'uninstaller', icon: '📦', labelKey: 'uninstallerTitle' },
    { id: 'softhealth', icon: '💊', labelKey: 'navSoftHealth' },
    { id: 'updates', icon: '⬆️', labelKey: 'softwareUpdatesNav' },
    { id: 'context', icon: '🖱️', labelKey: 'contextMenuNav' },
  ],
};

export function isHubKey(value: string): value is HubKey {
  return value === 'clean' || value === 'optimize' || value === 'manage';
}

export function defaultTab(hub: HubKey): string {
  return HUB_TABS[hub][0].id;
}

/** Follows a navigation target: "home", "<hub>" or "<hub>:<tab>". */
export type NavigateFn = (target: string) => void;

/** What the frame hands the Health Check page. */
export interface HomePageProps {
  navigateTo: NavigateFn;
  openDriverHealth: () => void;
}

export interface NavTarget {
  page: PageId;
  hub?: HubKey;
  tab?: string;
}

/** "home", "<hub>" or "<hub>:<tab>"; anything that names no hub is the Health Check page. */
export function parseNavTarget(target: string): NavTarget {
  const parts = target.split(':');
  const first = parts[0];
  if (!isHubKey(first)) return { page: 'home' };
  return parts.length > 1 ? { page: first, hub: first, tab: parts[1] } : { page: first, hub: first };
}

export const HUB_TAB_EVENT = 'vorlent-hub-tab';
export const SETTINGS_IMPORTED_EVENT = 'vorlent-settings-imported';
export const CLEAN_DONE_EVENT = 'vorlent-clean-done';

export interface HubTabDetail {
  hubKey: string;
  tab: string;
}

// The last chosen tab of each hub, for the page's lifetime only.
const hubTabMemory = new Map<string, string>();

export function rememberedTab(hub: string): string | undefined {
  return hubTabMemory.get(hub);
}

export function rememberTab(hub: string, tab: string): void {
  hubTabMemory.set(hub, tab);
}

/** Remembers the tab, then tells a shown hub page to switch to it. */
export function selectHubTab(hubKey: string, tab: string): void {
  rememberTab(hubKey, tab);
  window.dispatchEvent(new CustomEvent<HubTabDetail>(HUB_TAB_EVENT, { detail: { hubKey, tab } }));
}
