import { describe, expect, it } from 'vitest';
import {
  failureText,
  mediaLabelKey,
  modeLabelKey,
  pickVolumeLetter,
  recommendationLabelKey,
  usedPercent,
  type DiskVolume,
} from './diskLogic';

const volume = (letter: string, optimizable: boolean, totalBytes = 100, freeBytes = 40): DiskVolume => ({
  letter,
  label: '',
  filesystem: 'NTFS',
  totalBytes,
  freeBytes,
  driveType: optimizable ? 'fixed' : 'removable',
  optimizable,
});

describe('pickVolumeLetter', () => {
  it.each([
    ['keeps the current letter while it is listed', [volume('C:', true), volume('D:', true)], 'D:', 'D:'],
    ['takes the first optimizable volume', [volume('A:', false), volume('C:', true)], '', 'C:'],
    ['falls back to the first volume when none is optimizable', [volume('E:', false), volume('F:', false)], '', 'E:'],
    ['drops a letter that is gone', [volume('C:', true)], 'Z:', 'C:'],
    ['gives nothing for no volumes', [], 'C:', ''],
  ])('%s', (_name, volumes, current, expected) => {
    expect(pickVolumeLetter(volumes, current)).toBe(expected);
  });
});

describe('labels', () => {
  it('maps media, recommendations and modes to their text keys', () => {
    expect(['ssd', 'hdd', 'usb', 'floppy'].map(mediaLabelKey)).toEqual([
      'diskMediaSsd',
      'diskMediaHdd',
      'diskMediaUsb',
      'diskMediaUnknown',
    ]);
    expect(['good', 'optimize', 'defrag', 'retrim', 'other'].map(recommendationLabelKey)).toEqual([
      'diskRecGood',
      'diskRecOptimize',
      'diskRecDefrag',
      'diskRecRetrim',
      null,
    ]);
    expect(['auto', 'retrim', 'defrag', 'freespace', ''].map(modeLabelKey)).toEqual([
      'diskModeAuto',
      'diskModeRetrim',
      'diskModeDefrag',
      'diskModeFreespace',
      null,
    ]);
  });
});

describe('usedPercent', () => {
  it('rounds the used share and gives 0 without size', () => {
    expect(usedPercent(volume('C:', true, 1000, 333))).toBe(67);
    expect(usedPercent(volume('C:', true, 0, 0))).toBe(0);
  });
});

describe('failureText', () => {
  it("prefers the core's text and falls back to the view's sentence", () => {
    expect(failureText('A disk optimization task is already running', 'x')).toBe(
      'A disk optimization task is already running',
    );
    expect(failureText(new Error('boom'), 'x')).toBe('boom');
    expect(failureText('  ', 'Disk optimization failed.')).toBe('Disk optimization failed.');
    expect(failureText(undefined, 'Failed to analyze disk.')).toBe('Failed to analyze disk.');
  });
});
