import { describe, expect, it } from 'vitest';
import { entryKeyAction, nextEntryIndex, titleKeyAction } from './menuKeys';

describe('nextEntryIndex', () => {
  it.each([
    [-1, 3, 'ArrowDown', 0],
    [-1, 3, 'ArrowUp', 2],
    [0, 3, 'ArrowDown', 1],
    [2, 3, 'ArrowDown', 0],
    [0, 3, 'ArrowUp', 2],
    [1, 3, 'Home', 0],
    [1, 3, 'End', 2],
    [1, 3, 'Enter', null],
    [0, 0, 'ArrowDown', null],
  ])('from %i of %i with %s goes to %s', (current, count, key, expected) => {
    expect(nextEntryIndex(current, count, key)).toBe(expected);
  });
});

describe('titleKeyAction', () => {
  it.each([
    ['ArrowDown', 'open-first'],
    ['ArrowUp', 'open-last'],
    ['ArrowRight', 'next-title'],
    ['ArrowLeft', 'previous-title'],
    ['Escape', 'close'],
    ['Enter', null],
    ['a', null],
  ])('%s gives %s', (key, expected) => {
    expect(titleKeyAction(key)).toBe(expected);
  });
});

describe('entryKeyAction', () => {
  it.each([
    ['ArrowDown', false, false, 'move'],
    ['End', false, true, 'move'],
    ['ArrowRight', true, false, 'open-submenu'],
    ['ArrowRight', false, false, null],
    ['ArrowLeft', false, true, 'close-submenu'],
    ['ArrowLeft', false, false, null],
    ['Escape', false, true, 'close-submenu'],
    ['Escape', false, false, 'close-menu'],
    ['Tab', false, false, null],
  ] as const)('%s (submenu title %s, in submenu %s) gives %s', (key, onTitle, inSub, expected) => {
    expect(entryKeyAction(key, onTitle, inSub)).toBe(expected);
  });
});
