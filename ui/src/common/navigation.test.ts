// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { HUB_TAB_EVENT, parseNavTarget, rememberedTab, selectHubTab } from './navigation';

describe('parseNavTarget', () => {
  it.each([
    ['home', { page: 'home' }],
    ['optimize:drivers', { page: 'optimize', hub: 'optimize', tab: 'drivers' }],
    ['clean', { page: 'clean', hub: 'clean' }],
    ['manage:', { page: 'manage', hub: 'manage', tab: '' }],
    ['settings', { page: 'home' }],
    ['', { page: 'home' }],
    ['Optimize:memory', { page: 'home' }],
    ['unknown:tab', { page: 'home' }],
  ])('%s', (target, expected) => {
    expect(parseNavTarget(target)).toEqual(expected);
  });
});

describe('selectHubTab', () => {
  const seen: unknown[] = [];
  const onEvent = (e: Event) => seen.push((e as CustomEvent).detail);
  afterEach(() => window.removeEventListener(HUB_TAB_EVENT, onEvent));

  it('remembers the tab and raises the hub-tab event', () => {
    window.addEventListener(HUB_TAB_EVENT, onEvent);
    expect(rememberedTab('manage')).toBeUndefined();
    selectHubTab('manage', 'uninstaller');
    expect(rememberedTab('manage')).toBe('uninstaller');
    expect(seen).toEqual([{ hubKey: 'manage', tab: 'uninstaller' }]);
  });
});
