import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n/translate';
import type { LargeFileEntry } from '../filescan/scanHelpers';
import { afterLargeFileDelete, largeFileDriveLetters, largeFilesNotice, selectedSize, totalSize, visibleLargeFiles } from './largeFilesRules';

const t = (key: string) => translate('en', key);
const f = (path: string, sizeBytes: number, modifiedMs = 0): LargeFileEntry => ({ path, name: path.split('\\').pop()!, sizeBytes, modifiedMs });

const files = [f('D:\\v\\movie.mkv', 900, 10), f('C:\\docs\\big.pdf', 500, 30), f('C:\\v\\clip.mp4', 300, 20), f('C:\\x\\disk.iso', 200, 5)];

describe('the visible list', () => {
  it.each([
    ['all', 'all', 'sizeDesc', ['movie.mkv', 'big.pdf', 'clip.mp4', 'disk.iso']],
    ['C', 'all', 'sizeDesc', ['big.pdf', 'clip.mp4', 'disk.iso']],
    ['all', 'video', 'timeAsc', ['movie.mkv', 'clip.mp4']],
    ['C', 'video', 'sizeDesc', ['clip.mp4']],
    ['E', 'all', 'sizeDesc', []],
  ])('drive %s, type %s, sort %s', (drive, type, sort, names) => {
    expect(visibleLargeFiles(files, drive, type, sort).map((x) => x.name)).toEqual(names);
  });

  it('counts selected PDFs hidden by a Videos filter in the selection but not in the shown size', () => {
    const visible = visibleLargeFiles(files, 'all', 'video', 'sizeDesc');
    const selected = new Set(['C:\\docs\\big.pdf', 'C:\\v\\clip.mp4']);
    expect(totalSize(visible)).toBe(1200);
    expect(selectedSize(visible, selected)).toBe(300);
    expect(selected.size).toBe(2);
  });

  it('offers the drive letters of all files, sorted', () => {
    expect(largeFileDriveLetters(files)).toEqual(['C', 'D']);
  });
});

describe('the end-of-scan notice', () => {
  it.each([
    [3, false, 'Large file scan complete: 3 files found'],
    [0, false, 'Large file scan complete: 0 files found'],
    [2, true, 'Scan stopped. 2 files found so far.'],
    [0, true, null],
  ])('%d files, stop asked %s', (count, stopped, text) => expect(largeFilesNotice(t, count, stopped)).toBe(text));
});

describe('after a deletion', () => {
  const sent = ['C:\\docs\\big.pdf', 'C:\\v\\clip.mp4'];
  it('a success removes every sent path, also hidden ones', () => {
    const next = afterLargeFileDelete(files, sent, null);
    expect(next.files.map((x) => x.name)).toEqual(['movie.mkv', 'disk.iso']);
    expect(next.selected.size).toBe(0);
  });

  it('a partial failure keeps (and keeps selected) only the paths the core could not delete', () => {
    const next = afterLargeFileDelete(files, sent, new Set(['C:\\v\\clip.mp4']));
    expect(next.files.map((x) => x.name)).toEqual(['movie.mkv', 'clip.mp4', 'disk.iso']);
    expect([...next.selected]).toEqual(['C:\\v\\clip.mp4']);
  });
});
