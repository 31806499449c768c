// The Context menu tab's rules: readable names for well-known entries, the places text, which
// entries each tab holds, which rows show and in what order.

export interface ContextMenuItem {
  id: string;
  name: string;
  location: string;
  clsid: string;
  enabled: boolean;
  hive?: string;
  keyPath?: string;
  kind: string;
  scope?: string;
  source: string;
}

export type MenuTab = 'file' | 'desktop';
type Translate = (key: string) => string;

const KNOWN_CLSIDS: Record<string, string> = {
  '{90AA3A4E-1CBA-4233-B8BB-535773D48449}': 'contextMenuName_pinTaskbar',
  '{A2A9545D-A0C2-42B4-9708-A0B2BADD77C8}': 'contextMenuName_pinStart',
  '{09A47860-11B0-4DA5-AFA5-26D884C9B8BF}': 'contextMenuName_defenderScan',
  '{E2BF9676-5F8F-435C-97EB-11607A5BEDF7}': 'contextMenuName_share',
  '{F81E9010-6EA4-11CE-A7FF-00AA003CA9FF}': 'contextMenuName_sharingSecurity',
  '{1D27EC90-4E09-11D1-A7A1-0000F8026978}': 'contextMenuName_sendTo',
  '{7BA4C740-9E81-11CF-99D3-00AA10C205A9}': 'contextMenuName_new',
  '{D969A300-E7FF-11D0-A93B-00A0C90F2719}': 'contextMenuName_newMenu',
  '{474C98EE-CFB5-464A-A8C7-5F8C4A3C3B2E}': 'contextMenuName_cast',
};

const KNOWN_NAMES: Record<string, string> = {
  'pin to taskbar': 'contextMenuName_pinTaskbar',
  'taskband pin': 'contextMenuName_pinTaskbar',
  'pin to start menu': 'contextMenuName_pinStart',
  'start menu pin': 'contextMenuName_pinStart',
  'windows defender scan': 'contextMenuName_defenderScan',
};

function knownKey(table: Record<string, string>, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

/** The name an entry shows: a table text for well-known CLSIDs and names, else its own name. */
export function contextMenuItemName(item: Pick<ContextMenuItem, 'clsid' | 'name'>, t: Translate): string {
  const byClsid = knownKey(KNOWN_CLSIDS, (item.clsid ?? '').trim().toUpperCase());
  if (byClsid) return t(byClsid);
  const name = (item.name ?? '').trim();
  if (name.startsWith('{') && name.endsWith('}') && name.includes('-')) {
    const byName = knownKey(KNOWN_CLSIDS, name.toUpperCase());
    if (byName) return t(byName);
  }
  const known = knownKey(KNOWN_NAMES, name.toLowerCase());
  return known ? t(known) : name;
}

/** Where an entry appears: each place through the table's contextLoc_ texts, joined. */
export function placesText(location: string, t: Translate): string {
  const parts = (location ?? '')
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part.length > 0)
    .map((part) => {
      const key = `contextLoc_${part.replace(/\s+/g, '')}`;
      const text = t(key);
      return text === key ? part : text;
    });
  return parts.join(t('contextLocJoin'));
}

export function isOn(item: ContextMenuItem): boolean {
  return item.enabled === true;
}

/** Entries of a tab: file menus hold file, both and unknown scopes; the desktop holds desktop and both. */
export function itemsOfTab(items: ContextMenuItem[], tab: MenuTab): ContextMenuItem[] {
  return items.filter((item) => {
    const scope = item.scope || 'other';
    return tab === 'file' ? scope === 'file' || scope === 'both' || scope === 'other' : scope === 'desktop' || scope === 'both';
  });
}

export function tabCounts(tabItems: ContextMenuItem[]): { total: number; on: number; off: number } {
  const on = tabItems.filter(isOn).length;
  return { total: tabItems.length, on, off: tabItems.length - on };
}

/** Rows shown: entries that are on (and off ones when asked for, first), matching the search. */
export function visibleItems(tabItems: ContextMenuItem[], search: string, showDisabled: boolean, t: Translate): ContextMenuItem[] {
  const needle = search.trim().toLowerCase();
  const named = tabItems
    .filter((item) => showDisabled || isOn(item))
    .map((item) => ({ item, shown: contextMenuItemName(item, t) }))
    .filter(({ item, shown }) => {
      if (!needle) return true;
      return [shown, item.name, item.location, item.clsid].some((field) => (field ?? '').toLowerCase().includes(needle));
    });
  named.sort((a, b) => {
    if (showDisabled && isOn(a.item) !== isOn(b.item)) return isOn(a.item) ? 1 : -1;
    return a.shown.localeCompare(b.shown, undefined, { sensitivity: 'base' });
  });
  return named.map(({ item }) => item);
}

/** A text split around its {count}, so the count can be drawn in bold between the parts. */
export function splitAtCount(text: string): [string, string] | null {
  const at = text.indexOf('{count}');
  if (at < 0) return null;
  return [text.slice(0, at), text.slice(at + '{count}'.length)];
}
