import { describe, expect, it } from 'vitest';
import { failureText, formatBytes, itemLabel, wholeMegabytes } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1 MB'],
    [1_073_741_823, '1024 MB'],
    [1_073_741_824, '1.0 GB'],
    [1_610_612_736, '1.5 GB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('itemLabel', () => {
  it.each([
    ['Firefox - Cache', 'Cache'],
    ['System - Temp - Old files', 'Temp - Old files'],
    ['Recycle Bin', 'Recycle Bin'],
    ['A-B', 'A-B'],
  ])('%s', (name, label) => {
    expect(itemLabel(name)).toBe(label);
  });
});

describe('wholeMegabytes', () => {
  it('rounds halves up', () => {
    expect(wholeMegabytes(1_572_864)).toBe(2);
    expect(wholeMegabytes(5_767_168)).toBe(6);
    expect(wholeMegabytes(0)).toBe(0);
  });
});

describe('failureText', () => {
  it.each([
    ['AUTOSTART_DENIED', 'AUTOSTART_DENIED'],
    [new Error('boom'), 'boom'],
    [{ message: 'carried' }, 'carried'],
    [{ code: 5 }, ''],
    [undefined, ''],
    [null, ''],
    [42, '42'],
  ])('of %j is %j', (rejection, text) => expect(failureText(rejection)).toBe(text));
});
