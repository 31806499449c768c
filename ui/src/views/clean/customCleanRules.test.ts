import { describe, expect, it } from 'vitest';
import { categoryCheckState, customViewState, shownCategories } from './customCleanRules';

describe('customViewState', () => {
  it.each([
    [true, 'custom', false, 'scanning'],
    [true, 'custom', true, 'scanning'],
    [true, 'health', true, 'results'],
    [true, 'health', false, 'welcome'],
    [false, null, true, 'results'],
    [false, null, false, 'welcome'],
  ] as const)('busy %s, filling %s, scanned %s → %s', (busy, worker, scanned, state) => {
    expect(customViewState(busy, worker, scanned)).toBe(state);
  });
});

describe('shownCategories', () => {
  it('places cleaners in category order, catalog order within, unknown ones under Advanced', () => {
    const catalog = [
      { id: 'firefox', name: 'Firefox', options: [{ id: 'cache', name: 'Cache' }] },
      { id: 'mystery', name: 'Mystery', options: [{ id: 'a', name: 'A' }] },
      { id: 'system', name: 'System', options: [{ id: 'tmp', name: 'Temp' }, { id: 'logs', name: 'Logs' }] },
      { id: 'bash', name: 'Bash', options: [] },
      { id: 'user_data_files', name: 'User', options: [{ id: 'user_music', name: 'Music' }] },
    ];
    expect(shownCategories(catalog).map((c) => [c.category.id, c.cleaners.map((cl) => cl.id), c.keys])).toEqual([
      ['windows', ['system'], ['system.tmp', 'system.logs']],
      ['internet', ['firefox'], ['firefox.cache']],
      ['advanced', ['mystery', 'bash'], ['mystery.a']],
      ['user_data', ['user_data_files'], ['user_data_files.user_music']],
    ]);
  });
});

describe('categoryCheckState', () => {
  it.each([
    [['a.x', 'a.y'], ['a.x', 'a.y', 'b.z'], 'all'],
    [['a.x', 'a.y'], ['a.x'], 'some'],
    [['a.x', 'a.y', 'a.w'], ['a.y', 'a.w'], 'some'],
    [['a.x', 'a.y'], ['b.z'], 'none'],
    [['a.x'], [], 'none'],
    [[], ['b.z'], 'all'],
  ])('%o within %o → %s', (keys, selected, state) => {
    expect(categoryCheckState(keys, new Set(selected))).toBe(state);
  });
});
