import { describe, expect, it } from 'vitest';
import { fill, translate } from '../../i18n/translate';
import { addShredEntries, describeShredError, entryName, pathFromErrorText } from './shredderRules';

const t = (key: string) => translate('en', key);

describe('list entries', () => {
  it('adds each path once, in order, with its name and kind', () => {
    let items = addShredEntries([], [
      { path: 'C:\\Temp\\a.docx', isFolder: false },
      { path: 'C:\\Temp\\box', isFolder: true },
    ]);
    items = addShredEntries(items, [
      { path: 'C:\\Temp\\a.docx', isFolder: false },
      { path: 'C:\\Temp\\b.txt', isFolder: false },
    ]);
    expect(items).toEqual([
      { path: 'C:\\Temp\\a.docx', name: 'a.docx', sizeBytes: 0, isFolder: false },
      { path: 'C:\\Temp\\box', name: 'box', sizeBytes: 0, isFolder: true },
      { path: 'C:\\Temp\\b.txt', name: 'b.txt', sizeBytes: 0, isFolder: false },
    ]);
  });

  it.each([
    ['C:\\Temp\\a.docx', 'a.docx'],
    ['D:/x/y', 'y'],
    ['C:\\Temp\\', 'C:\\Temp\\'],
    ['plain', 'plain'],
  ])('entryName(%j) = %j', (path, name) => expect(entryName(path)).toBe(name));
});

describe('failure texts', () => {
  it.each([
    ['IO_IN_USE:', 'IO_IN_USE:C:\\Temp\\a.docx', 'C:\\Temp\\a.docx'],
    ['', 'anything: C:\\x', 'C:\\x'],
    ['IO_FAILED:', 'Failed at C:\\dir\\f.bin: because', 'C:\\dir\\f.bin'],
    ['IO_FAILED:', 'no path here', ''],
  ])('pathFromErrorText(%j, %j) = %j', (code, text, path) => expect(pathFromErrorText(code, text)).toBe(path));

  it.each([
    ['', 'File shredding failed.'],
    ['IO_IN_USE:C:\\Temp\\a.docx', 'Cannot shred C:\\Temp\\a.docx: the file is in use by another program.'],
    ['IO_PROTECTED:C:\\pagefile.sys', 'Cannot shred protected system file: C:\\pagefile.sys'],
    ['IO_ACCESS_DENIED:C:\\s.bin', 'Cannot shred C:\\s.bin: access denied.'],
    ['IO_NOT_FOUND:C:\\gone.bin', 'File not found: C:\\gone.bin'],
    ['IO_FAILED:C:\\odd.bin', 'Could not shred C:\\odd.bin.'],
    ['IO_NOT_CHOSEN:C:\\typed.bin', 'Cannot shred C:\\typed.bin: only files and folders picked with Select files or Select folder can be shredded.'],
    ['C:\\f.bin: The process cannot access the file (OS Error 32)', 'Cannot shred C:\\f.bin: the file is in use by another program.'],
    ['C:\\f.bin: Access is denied.', 'Cannot shred C:\\f.bin: access denied.'],
    ['C:\\f.bin: missing (os error 2)', 'File not found: C:\\f.bin'],
    // os error 21 is not os error 2: a path-bearing text collapses to the plain failure.
    ['C:\\f.bin: device not ready (os error 21)', 'File shredding failed.'],
    ['failed (os error 21)', 'File shredding failed.'],
    ['failed (OS ERROR 21)', 'failed (OS ERROR 21)'],
    ['文件正被另一个程序正在使用', 'Cannot shred 文件正被另一个程序正在使用: the file is in use by another program.'],
    ['being used by another process: C:\\f.bin', 'Cannot shred C:\\f.bin: the file is in use by another program.'],
    ['拒绝访问。', 'Cannot shred 拒绝访问。: access denied.'],
    ['No files selected', 'No files selected'],
    ['  No files selected  ', 'No files selected'],
    ['x'.repeat(200), 'File shredding failed.'],
    // Files whose data other names share keep the core's own line, after the failure if any.
    ['C:\\a.bin: not shredded: other names share its data\nC:\\b.bin: not shredded: other names share its data',
      'C:\\a.bin: not shredded: other names share its data\nC:\\b.bin: not shredded: other names share its data'],
    ['IO_IN_USE:C:\\c.bin\nC:\\a.bin: not shredded: other names share its data',
      'Cannot shred C:\\c.bin: the file is in use by another program.\nC:\\a.bin: not shredded: other names share its data'],
  ])('%j shows %j', (text, shown) => expect(describeShredError(t, text)).toBe(shown));

  it('words the lines of files whose data other names share in the page’s language', () => {
    const zh = (key: string) => translate('zh', key);
    expect(describeShredError(zh, 'IO_IN_USE:C:\\c.bin\nC:\\a b\\x.bin: not shredded: other names share its data')).toBe(
      `${fill(zh('shredderErrorInUse'), { path: 'C:\\c.bin' })}\nC:\\a b\\x.bin：未粉碎，其他文件名仍共用其数据`,
    );
  });
});
