// Keyboard rules of the menubar, apart from the DOM: which entry gets the focus next and what a
// key does on a menu title or inside a menu.

/** The entry focused after `key` in a menu of `count` entries when entry `current` has it. */
export function nextEntryIndex(current: number, count: number, key: string): number | null {
  if (count <= 0) return null;
  switch (key) {
    case 'ArrowDown':
      return current < 0 ? 0 : (current + 1) % count;
    case 'ArrowUp':
      return current < 0 ? count - 1 : (current - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

export type TitleKeyAction = 'open-first' | 'open-last' | 'previous-title' | 'next-title' | 'close' | null;

/** What a key pressed on a menu title does (Enter and Space act as a click on the button). */
export function titleKeyAction(key: string): TitleKeyAction {
  switch (key) {
    case 'ArrowDown':
      return 'open-first';
    case 'ArrowUp':
      return 'open-last';
    case 'ArrowLeft':
      return 'previous-title';
    case 'ArrowRight':
      return 'next-title';
    case 'Escape':
      return 'close';
    default:
      return null;
  }
}

export type EntryKeyAction = 'move' | 'open-submenu' | 'close-submenu' | 'close-menu' | null;

/** What a key pressed on an entry does; `onSubmenuTitle` and `inSubmenu` say where it is. */
export function entryKeyAction(key: string, onSubmenuTitle: boolean, inSubmenu: boolean): EntryKeyAction {
  if (nextEntryIndex(0, 1, key) !== null) return 'move';
  if (key === 'Escape') return inSubmenu ? 'close-submenu' : 'close-menu';
  if (key === 'ArrowRight' && onSubmenuTitle) return 'open-submenu';
  if (key === 'ArrowLeft' && inSubmenu) return 'close-submenu';
  return null;
}
