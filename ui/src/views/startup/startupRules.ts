// The Startup tab's rules, apart from the view so that they can be tested alone.
import { describeAutostartError } from '../../settings/rules';

export interface StartupItem {
  id: string;
  name: string;
  command: string;
  path: string;
  location: string;
  source: string;
  enabled: boolean;
  impactScore?: number | null;
  impactLevel?: string | null;
}

export interface StartupOptimizeResult {
  disabledCount: number;
  skippedCount: number;
  ids: string[];
}

type Translate = (key: string) => string;

export const LOCATION_KEYS: Record<string, string> = {
  user_run: 'startupLocUserRun',
  system_run: 'startupLocSystemRun',
  user_run_once: 'startupLocUserRunOnce',
  system_run_once: 'startupLocSystemRunOnce',
  system_run_wow64: 'startupLocSystemRunWow64',
  user_disabled: 'startupLocUserDisabled',
  system_disabled: 'startupLocSystemDisabled',
  user_run_once_disabled: 'startupLocUserRunOnceDisabled',
  system_run_once_disabled: 'startupLocSystemRunOnceDisabled',
  system_run_wow64_disabled: 'startupLocSystemRunWow64Disabled',
  user_startup_folder: 'startupLocUserFolder',
  common_startup_folder: 'startupLocCommonFolder',
  task_elevated: 'startupLocTaskElevated',
};

/** The location's name; an id the table does not know shows unchanged. */
export function locationName(t: Translate, location: string): string {
  const key = LOCATION_KEYS[location];
  return key ? t(key) : location;
}

export function sourceKey(source: string): string {
  if (source === 'folder') return 'startupSourceFolder';
  if (source === 'task') return 'startupSourceTask';
  return 'startupSourceRegistry';
}

export const ALL_LOCATIONS = '';

/** The rows shown: the chosen location (or all) and the search text, in the core's order. */
export function visibleRows(items: StartupItem[], location: string, search: string, t: Translate): StartupItem[] {
  const needle = search.trim().toLowerCase();
  return items.filter((item) => {
    if (location !== ALL_LOCATIONS && item.location !== location) return false;
    if (needle === '') return true;
    return [item.name, item.path, item.command, locationName(t, item.location)].some((text) =>
      (text ?? '').toLowerCase().includes(needle),
    );
  });
}

/** The locations offered by the filter: every distinct one, sorted by id. */
export function locationChoices(items: StartupItem[]): string[] {
  return [...new Set(items.map((i) => i.location))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** "12 items · 9 enabled". */
export function countLine(rows: StartupItem[], t: Translate): string {
  const enabled = rows.filter((r) => r.enabled).length;
  return `${rows.length} ${t('startupItemsFound')} · ${enabled} ${t('startupEnabledCount')}`;
}

/** The banner after a failed switch: launch at login's own texts, else the core's. */
export function toggleErrorText(itemId: string, failure: string, t: Translate): string {
  if (itemId.startsWith('task:') || failure.includes('AUTOSTART_')) return t(describeAutostartError(failure));
  return failure !== '' ? failure : t('startupToggleError');
}

/** The name the Browse button suggests: the file name without a final ".exe" (any case). */
export function nameFromPath(path: string): string {
  const file = path.split(/[\\/]/).pop() ?? '';
  return file.replace(/\.exe$/i, '');
}

/** The impact cell: the score (or "—") and the level's text; its class names the level. */
export function impactCell(item: StartupItem, t: Translate): { text: string; level: string } {
  const score = typeof item.impactScore === 'number' ? String(item.impactScore) : '—';
  const level = item.impactLevel || 'low';
  const label = item.impactLevel ? ` ${t(`startupImpact_${item.impactLevel}`)}` : '';
  return { text: `${score}${label}`, level };
}

/** The path cell and its tooltip. */
export function pathCell(item: StartupItem): { text: string; title: string } {
  const text = item.path || item.command;
  const title = item.source === 'registry' && item.command !== item.path ? item.command : item.path;
  return { text, title };
}
