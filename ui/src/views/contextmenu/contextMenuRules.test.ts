import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n/translate';
import {
  contextMenuItemName,
  itemsOfTab,
  placesText,
  splitAtCount,
  tabCounts,
  visibleItems,
  type ContextMenuItem,
} from './contextMenuRules';

const t = (key: string) => translate('en', key);

const item = (id: string, name: string, enabled: boolean, scope?: string, extra: Partial<ContextMenuItem> = {}): ContextMenuItem => ({
  id,
  name,
  location: 'Files',
  clsid: '',
  enabled,
  kind: 'command',
  source: 'user',
  ...(scope === undefined ? {} : { scope }),
  ...extra,
});

describe('context menu names', () => {
  it.each([
    [{ clsid: ' {7ba4c740-9e81-11cf-99d3-00aa10c205a9} ', name: 'Whatever' }, 'New'],
    [{ clsid: '', name: '{474c98ee-cfb5-464a-a8c7-5f8c4a3c3b2e}' }, 'Cast to Device'],
    [{ clsid: '', name: '  Taskband Pin ' }, 'Pin to taskbar'],
    [{ clsid: '', name: 'START MENU PIN' }, 'Pin to Start'],
    [{ clsid: '', name: 'windows defender scan' }, 'Scan with Microsoft Defender'],
    [{ clsid: '{00000000-0000-0000-0000-000000000000}', name: '  Open with Code ' }, 'Open with Code'],
    [{ clsid: '', name: 'constructor' }, 'constructor'],
  ])('%j reads %j', (given, shown) => {
    expect(contextMenuItemName(given, t)).toBe(shown);
  });

  it('words places through the table and keeps unknown ones', () => {
    expect(placesText('Folder items, Drives', t)).toBe('Folder items, Drives');
    expect(placesText('Background,  ,Library', t)).toBe('Folder background, Libraries');
    expect(placesText('Somewhere new', t)).toBe('Somewhere new');
    expect(placesText('', t)).toBe('');
  });
});

describe('context menu tabs and rows', () => {
  const items = [
    item('a', 'Zeta', true, 'file'),
    item('b', 'alpha', false, 'both'),
    item('c', 'Éclair', true, 'desktop'),
    item('d', 'Beta', true),
    item('e', 'eclair', true, 'file', { location: 'Drives', clsid: '{ABC}' }),
  ];

  it('puts both-scoped items in both tabs and unscoped ones under files only', () => {
    expect(itemsOfTab(items, 'file').map((i) => i.id)).toEqual(['a', 'b', 'd', 'e']);
    expect(itemsOfTab(items, 'desktop').map((i) => i.id)).toEqual(['b', 'c']);
    expect(tabCounts(itemsOfTab(items, 'file'))).toEqual({ total: 4, on: 3, off: 1 });
  });

  it('shows off items first only when asked for, sorted by name ignoring case and accents', () => {
    const file = itemsOfTab(items, 'file');
    expect(visibleItems(file, '', false, t).map((i) => i.id)).toEqual(['d', 'e', 'a']);
    expect(visibleItems(file, '', true, t).map((i) => i.id)).toEqual(['b', 'd', 'e', 'a']);
    expect(visibleItems(itemsOfTab(items, 'desktop'), '', true, t).map((i) => i.id)).toEqual(['b', 'c']);
  });

  it('searches the shown name, name, location and clsid', () => {
    const file = itemsOfTab(items, 'file');
    expect(visibleItems(file, ' DRIVES ', true, t).map((i) => i.id)).toEqual(['e']);
    expect(visibleItems(file, '{abc', true, t).map((i) => i.id)).toEqual(['e']);
    expect(visibleItems(file, 'alp', false, t)).toEqual([]);
  });

  it('splits a summary around its count', () => {
    expect(splitAtCount('{count} entries are on')).toEqual(['', ' entries are on']);
    expect(splitAtCount('no count')).toBeNull();
  });
});
