import { describe, expect, it } from 'vitest';
import {
  compareFiles,
  driveLabel,
  driveLetterOf,
  drivesFromRoots,
  drivesFromVolumes,
  failedPathsOf,
  fileExtension,
  fileTypeIcon,
  formatFileDate,
  formatScanSize,
  matchesFileType,
  progressWidth,
  shortenPath,
  stageTextKey,
  type LargeFileEntry,
} from './scanHelpers';
import { loadScanDrives } from './useScanDrives';

const file = (path: string, sizeBytes: number, modifiedMs = 0): LargeFileEntry => ({
  path,
  name: path.split('\\').pop() ?? path,
  sizeBytes,
  modifiedMs,
});

describe('drive letters and labels', () => {
  it.each([
    ['C:\\Users\\a.txt', 'C'],
    ['d:/data/x.bin', 'D'],
    ['\\\\server\\share\\x', ''],
    ['relative\\x', ''],
    ['', ''],
  ])('driveLetterOf(%j) = %j', (path, letter) => expect(driveLetterOf(path)).toBe(letter));

  it.each([
    ['', false, '—'],
    ['D', false, 'D:'],
    ['D', true, 'D盘'],
  ])('driveLabel(%j, %j) = %j', (letter, zh, text) => expect(driveLabel(letter, zh)).toBe(text));
});

describe('file types', () => {
  it.each([
    ['Report.PDF', 'pdf', 'document', '📄'],
    ['archive.tar.gz', 'gz', 'archive', '📦'],
    ['README', '', 'other', '📃'],
    ['movie.ts', 'ts', 'video', '▶'],
    ['setup.EXE', 'exe', 'installer', '⚙'],
    ['song.flac', 'flac', 'audio', '🎵'],
    ['photo.jpeg', 'jpeg', 'image', '🖼'],
    ['data.weird', 'weird', 'other', '📃'],
  ])('%s: extension %j, type %s, symbol %s', (name, ext, type, icon) => {
    expect(fileExtension(name)).toBe(ext);
    expect(matchesFileType(name, type)).toBe(true);
    expect(matchesFileType(name, 'all')).toBe(true);
    for (const other of ['document', 'image', 'archive', 'video', 'installer', 'audio', 'other'])
      if (other !== type) expect(matchesFileType(name, other)).toBe(false);
    expect(fileTypeIcon(name)).toBe(icon);
  });
});

describe('sorting', () => {
  const files = [file('C:\\a', 5, 300), file('C:\\b', 9, 0), file('C:\\c', 5, 100), file('C:\\d', 1, 300)];
  const order = (key: string) => [...files].sort((x, y) => compareFiles(x, y, key)).map((f) => f.path.slice(3));

  it.each([
    ['sizeDesc', ['b', 'a', 'c', 'd']],
    ['sizeAsc', ['d', 'a', 'c', 'b']],
    ['timeDesc', ['a', 'd', 'c', 'b']],
    ['timeAsc', ['b', 'c', 'a', 'd']],
    ['nonsense', ['b', 'a', 'c', 'd']],
  ])('%s keeps ties in the core order', (key, expected) => expect(order(key)).toEqual(expected));
});

describe('texts', () => {
  it.each([
    [1_073_741_824, '1.0GB'],
    [1_610_612_736, '1.5GB'],
    [367_001_600, '350.0MB'],
    [1_048_575, '1024KB'],
    [12_288, '12KB'],
    [900, '900B'],
    [0, '0B'],
    [-5, '0B'],
    [Number.NaN, '0B'],
    [Number.POSITIVE_INFINITY, '0B'],
  ])('formatScanSize(%d) = %s', (bytes, text) => expect(formatScanSize(bytes)).toBe(text));

  it('formats dates as local year/month/day and 0 as a dash', () => {
    expect(formatFileDate(new Date(2024, 2, 7, 15, 30).getTime())).toBe('2024/03/07');
    expect(formatFileDate(0)).toBe('—');
    expect(formatFileDate(undefined)).toBe('—');
  });

  it('shortens only paths longer than the limit, keeping head and tail', () => {
    const exact = 'x'.repeat(52);
    expect(shortenPath(exact)).toBe(exact);
    const long = 'H'.repeat(18) + 'm' + 'T'.repeat(34);
    const short = shortenPath(long);
    expect(short).toBe('H'.repeat(18) + '...' + 'T'.repeat(31));
    expect(short).toHaveLength(52);
    expect(shortenPath('abcdefghij', 8)).toBe('ab...hij');
  });

  it.each([
    ['collect', 'scanStageCollect'],
    ['size', 'scanStageSize'],
    ['hash', 'scanStageHash'],
    ['verify', 'scanStageVerify'],
    ['done', 'scanStageCollect'],
  ])('stage %s reads %s', (stage, key) => expect(stageTextKey(stage)).toBe(key));

  it.each([
    [0, 2],
    [1, 2],
    [50, 50],
    [140, 100],
    [Number.NaN, 2],
  ])('progress %d fills %d%%', (p, w) => expect(progressWidth(p)).toBe(w));
});

describe('drive chips', () => {
  it('keep fixed and removable volumes in reply order', () => {
    const volumes = [
      { letter: 'D:', driveType: 'removable' },
      { letter: 'C:', driveType: 'fixed' },
      { letter: 'Z:', driveType: 'network' },
      { letter: 'E:', driveType: 'other' },
      { letter: 'f:', driveType: 'fixed' },
    ];
    expect(drivesFromVolumes(volumes)).toEqual([
      { letter: 'D', path: 'D:\\' },
      { letter: 'C', path: 'C:\\' },
      { letter: 'F', path: 'F:\\' },
    ]);
  });

  it('fall back to the default roots when the volume list fails, and to nothing after that', async () => {
    const roots = async (cmd: string) => {
      if (cmd === 'list_disk_volumes') throw new Error('Unknown command: list_disk_volumes');
      return ['c:\\', 'C:\\Users\\ann\\Downloads', 'D:\\'];
    };
    expect(await loadScanDrives(roots as never)).toEqual([
      { letter: 'C', path: 'C:\\' },
      { letter: 'D', path: 'D:\\' },
    ]);
    const nothing = async () => {
      throw new Error('down');
    };
    expect(await loadScanDrives(nothing as never)).toEqual([]);
    expect(drivesFromRoots([])).toEqual([]);
  });
});

describe('what a failed delete says about each path', () => {
  const sent = ['C:\\a.bin', 'C:\\b.bin', 'C:\\c.bin'];
  it.each([
    ['Not a file: C:\\b.bin', ['C:\\b.bin']],
    ['Last copy kept: C:\\a.bin\nC:\\c.bin: Access is denied. (os error 5)', ['C:\\a.bin', 'C:\\c.bin']],
    ['Not a found large file: C:\\c.bin', ['C:\\c.bin']],
    // A text naming none of them says nothing about what went: all count as failed.
    ['Failed to delete files', sent],
    ['', sent],
  ])('%j fails %j', (text, failed) => expect([...failedPathsOf(text, sent)].sort()).toEqual([...failed].sort()));

  it('does not take a path for one it merely starts', () => {
    expect([...failedPathsOf('Not a file: C:\\a.bin.bak', ['C:\\a.bin', 'C:\\a.bin.bak'])]).toEqual(['C:\\a.bin.bak']);
  });
});
