import { describe, expect, it } from 'vitest';
import {
  ListingRequests,
  driveRoot,
  formatMapSize,
  isActiveDrive,
  isMigratableUserFolder,
  listingErrorText,
  mapRows,
  migrateOutcomeText,
  parentFolder,
  type DiskMapEntry,
} from './diskMapRules';

describe('texts and paths', () => {
  it.each([
    [1_342_177_280, '1.25 GB'],
    [765_460_480, '730 MB'],
    [12_288, '12 KB'],
    [512, '512 B'],
    [0, '0 B'],
  ])('formatMapSize(%d) = %s', (bytes, text) => expect(formatMapSize(bytes)).toBe(text));

  it.each([
    ['C:\\Users\\ann\\Documents', 'C:\\Users\\ann'],
    ['C:\\Users\\ann', 'C:\\Users'],
    ['C:\\Users', null],
    ['C:\\', null],
    ['C:/Users/ann', 'C:/Users'],
    ['', null],
  ])('parentFolder(%j) = %j', (path, parent) => expect(parentFolder(path)).toBe(parent));

  it.each([
    ['C:\\Users\\ann\\Documents', 'Documents', true],
    ['C:\\Users\\ann\\OneDrive\\Pictures', 'Pictures', true],
    ['c:/users/bob/Desktop', 'Desktop', true],
    ['C:\\Users\\ann\\documents', 'documents', false],
    ['D:\\Data\\Documents', 'Documents', false],
    ['C:\\Users\\Documents', 'Documents', false],
    ['\\\\srv\\Users\\ann\\Music', 'Music', false],
    ['C:\\Users\\ann\\Games', 'Games', false],
  ])('isMigratableUserFolder(%j, %j) = %s', (path, name, yes) => expect(isMigratableUserFolder(path, name)).toBe(yes));

  it('drive roots and the active drive', () => {
    expect(driveRoot('C:')).toBe('C:\\');
    expect(driveRoot('D')).toBe('D:\\');
    expect(isActiveDrive('c:\\users', 'C:')).toBe(true);
    expect(isActiveDrive('D:\\', 'C:')).toBe(false);
  });
});

describe('rows', () => {
  const entry = (i: number, sizeBytes: number): DiskMapEntry => ({ name: `e${i}`, path: `C:\\x\\e${i}`, sizeBytes, isDir: true, childCount: 1, isSystem: false });

  it('draws 60 of 75 entries with shares of the whole folder', () => {
    const entries = Array.from({ length: 75 }, (_, i) => entry(i, 10));
    const rows = mapRows(entries);
    expect(rows).toHaveLength(60);
    expect(rows[0].share).toBeCloseTo(100 / 75);
  });

  it('gives shares of 0 when the folder holds nothing', () => {
    expect(mapRows([entry(1, 0), entry(2, 0)]).map((r) => r.share)).toEqual([0, 0]);
  });
});

describe('listing answers', () => {
  it('only the newest request may change the view; leaving takes a number too', () => {
    const requests = new ListingRequests();
    const slow = requests.next();
    const cached = requests.next(); // a cached folder opened meanwhile
    expect(requests.isNewest(slow)).toBe(false);
    expect(requests.isNewest(cached)).toBe(true);
    requests.next(); // the view closes
    expect(requests.isNewest(cached)).toBe(false);
  });

  it.each([
    ['Cannot read C:\\x: Access is denied. (os error 5)', true, 'Cannot read C:\\x: Access is denied. (os error 5)'],
    ['Not a directory: C:\\a.txt', false, null],
    ['SCAN_CANCELLED', true, null],
    ['failed: SCAN_CANCELLED', true, null],
  ])('%j (newest %s) shows %j', (text, newest, shown) => expect(listingErrorText(text, newest)).toBe(shown));

  it.each([
    [{ ok: true, errors: ['ignored'] }, null],
    [{ ok: false, errors: ['a', 'b'] }, 'a; b'],
    [{ ok: false, errors: [] }, 'Migration failed. Nothing was moved.'],
    [null, 'Migration failed. Nothing was moved.'],
  ])('migration answer %j shows %j', (answer, shown) =>
    expect(migrateOutcomeText(answer, 'Migration failed. Nothing was moved.')).toBe(shown));
});
