import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n/translate';
import type { LargeFileEntry } from '../filescan/scanHelpers';
import {
  duplicateDriveLetters,
  duplicateNotice,
  normalizeDuplicateResult,
  selectDuplicatesIn,
  tickedVisibleSize,
  visibleDuplicateGroups,
  visibleWastedBytes,
  withoutDeleted,
  type DuplicateScanResult,
} from './duplicateRules';

const t = (key: string) => translate('en', key);
const f = (path: string, sizeBytes: number, modifiedMs = 0): LargeFileEntry => ({ path, name: path.split('\\').pop()!, sizeBytes, modifiedMs });

const MB = 1_048_576;
// g1: three copies of a 10 MB video on C; g2: a 50 MB archive on C and D; g3: a 4 MB PDF, newest file.
const result: DuplicateScanResult = {
  totalGroups: 3,
  totalWastedBytes: 2 * 10 * MB + 50 * MB + 4 * MB,
  groups: [
    { hash: 'g2', sizeBytes: 50 * MB, files: [f('C:\\a\\disk.iso', 50 * MB, 10), f('D:\\b\\disk.iso', 50 * MB, 20)] },
    { hash: 'g1', sizeBytes: 10 * MB, files: [f('C:\\v\\one.mp4', 10 * MB, 5), f('C:\\v\\two.mp4', 10 * MB, 7), f('C:\\v\\three.mp4', 10 * MB, 6)] },
    { hash: 'g3', sizeBytes: 4 * MB, files: [f('C:\\d\\r.pdf', 4 * MB, 99), f('C:\\e\\r.pdf', 4 * MB, 1)] },
  ],
};

describe('normalising the answer', () => {
  it.each([
    [null, { totalGroups: 0, totalWastedBytes: 0, groups: [] }],
    [{ groups: [{ hash: 'h', sizeBytes: 1, files: [] }] }, { totalGroups: 1, totalWastedBytes: 0, groups: [{ hash: 'h', sizeBytes: 1, files: [] }] }],
    [{ totalGroups: 7, totalWastedBytes: 9 }, { totalGroups: 7, totalWastedBytes: 9, groups: [] }],
  ])('%j', (answer, expected) => expect(normalizeDuplicateResult(answer)).toEqual(expected));
});

describe('the notice', () => {
  it.each([
    [false, 3, 'Duplicate scan complete: 3 groups, 74.0MB reclaimable'],
    [true, 3, 'Scan stopped. 3 groups found, 74.0MB reclaimable.'],
    [true, 0, null],
  ])('stop asked %s, %d groups', (stopped, count, text) =>
    expect(duplicateNotice(t, { ...result, totalGroups: count }, stopped)).toBe(text));
});

describe('visible groups', () => {
  const order = (drive: string, type: string, sort: string) =>
    visibleDuplicateGroups(result, drive, type, sort).map((v) => `${v.group.hash}:${v.files.map((x) => x.path.slice(3)).join(',')}`);

  it.each([
    ['all', 'all', 'sizeDesc', ['g2:a\\disk.iso,b\\disk.iso', 'g1:v\\one.mp4,v\\two.mp4,v\\three.mp4', 'g3:d\\r.pdf,e\\r.pdf']],
    ['all', 'all', 'sizeAsc', ['g3:d\\r.pdf,e\\r.pdf', 'g1:v\\one.mp4,v\\two.mp4,v\\three.mp4', 'g2:a\\disk.iso,b\\disk.iso']],
    // The group holding the most recently changed file comes first; its files newest first too.
    ['all', 'all', 'timeDesc', ['g3:d\\r.pdf,e\\r.pdf', 'g2:b\\disk.iso,a\\disk.iso', 'g1:v\\two.mp4,v\\three.mp4,v\\one.mp4']],
    ['all', 'all', 'timeAsc', ['g1:v\\one.mp4,v\\three.mp4,v\\two.mp4', 'g2:a\\disk.iso,b\\disk.iso', 'g3:e\\r.pdf,d\\r.pdf']],
    // A group with only one file on D is not shown with the D filter.
    ['D', 'all', 'sizeDesc', []],
    ['C', 'video', 'sizeDesc', ['g1:v\\one.mp4,v\\two.mp4,v\\three.mp4']],
  ])('drive %s, type %s, sort %s', (drive, type, sort, expected) => expect(order(drive, type, sort)).toEqual(expected));

  it('sums waste and ticked size over what is shown', () => {
    const shown = visibleDuplicateGroups(result, 'C', 'all', 'sizeDesc');
    expect(visibleWastedBytes(shown)).toBe(2 * 10 * MB + 4 * MB);
    expect(tickedVisibleSize(shown, new Set(['C:\\v\\two.mp4', 'D:\\b\\disk.iso']))).toBe(10 * MB);
    expect(duplicateDriveLetters(result)).toEqual(['C', 'D']);
    expect(visibleDuplicateGroups(null, 'all', 'all', 'sizeDesc')).toEqual([]);
  });
});

describe('auto-select and deletion', () => {
  it('auto-select ticks all shown files but the first, whose tick stays as it was', () => {
    const shown = result.groups[1].files;
    expect([...selectDuplicatesIn(new Set(), shown)].sort()).toEqual(['C:\\v\\three.mp4', 'C:\\v\\two.mp4']);
    expect(selectDuplicatesIn(new Set(['C:\\v\\one.mp4']), shown).has('C:\\v\\one.mp4')).toBe(true);
  });

  it('removes deleted files, drops groups left with one file and recounts', () => {
    const next = withoutDeleted(result, new Set(['C:\\v\\two.mp4', 'D:\\b\\disk.iso']));
    expect(next.groups.map((g) => [g.hash, g.files.length])).toEqual([
      ['g1', 2],
      ['g3', 2],
    ]);
    expect(next.totalGroups).toBe(2);
    expect(next.totalWastedBytes).toBe(10 * MB + 4 * MB);
  });

  it('deleting every copy but none leaves a result with no groups', () => {
    const all = new Set(result.groups.flatMap((g) => g.files.slice(1).map((x) => x.path)));
    expect(withoutDeleted(result, all)).toEqual({ totalGroups: 0, totalWastedBytes: 0, groups: [] });
  });
});
