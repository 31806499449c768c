import { describe, expect, it } from 'vitest';
import {
  LatestOnly,
  clampPercent,
  diagnosisCleanableBytes,
  diskOverviewFigures,
  driverBadge,
  fillPlaceholders,
  healthViewState,
  migrateErrorKey,
  scoreBarClass,
  scoreTone,
  usageBarClass,
  type VolumeFigures,
} from './healthRules';

describe('healthViewState', () => {
  const base = { current: 'welcome' as const, busy: false, workerView: null, itemCount: 0, healthScanned: false };
  it.each([
    ['a health scan runs', { ...base, busy: true, workerView: 'health' as const }, 'scanning'],
    ['a custom scan runs: unchanged', { ...base, busy: true, workerView: 'custom' as const, current: 'results' as const }, 'results'],
    ['entries after a scan', { ...base, itemCount: 3 }, 'results'],
    ['a finished scan with nothing found', { ...base, healthScanned: true }, 'results'],
    ['nothing yet', base, 'welcome'],
  ])('%s', (_name, args, expected) => {
    expect(healthViewState(args)).toBe(expected);
  });
});

describe('diagnosisCleanableBytes', () => {
  it.each([
    ['junk found', 1536.4, false, 1536],
    ['junk found, measured', 2048, true, 2048],
    ['nothing left after a scan or a clean', 0, true, 0],
    ['never scanned', 0, false, null],
    ['a size below half a byte rounds to nothing', 0.4, true, 0],
  ] as const)('%s', (_name, bytes, measured, expected) => {
    expect(diagnosisCleanableBytes(bytes, measured)).toBe(expected);
  });
});

describe('tones and bars', () => {
  it.each([
    [85, 'good', ''],
    [84, 'warn', 'warn'],
    [65, 'warn', 'warn'],
    [64, 'danger', 'danger'],
  ] as const)('score %d', (score, tone, bar) => {
    expect(scoreTone(score)).toBe(tone);
    expect(scoreBarClass(score)).toBe(bar);
  });
  it.each([
    [80, 'warn'],
    [81, 'danger'],
    [50, ''],
    [51, 'warn'],
  ] as const)('usage %d', (percent, bar) => {
    expect(usageBarClass(percent)).toBe(bar);
  });
  it('clamps percents', () => {
    expect(clampPercent(130)).toBe(100);
    expect(clampPercent(-1)).toBe(0);
    expect(clampPercent(null)).toBe(0);
  });
});

describe('fillPlaceholders', () => {
  it('writes bytes as a size and fills every occurrence', () => {
    expect(fillPlaceholders('You can free about {bytes}.', { bytes: '1610612736' })).toBe('You can free about 1.5 GB.');
    expect(fillPlaceholders('{letter} {letter} at {percent}%', { letter: 'C:', percent: '7' })).toBe('C: C: at 7%');
    expect(fillPlaceholders('{bytes}', { bytes: 'x' })).toBe('0 B');
    expect(fillPlaceholders('plain', null)).toBe('plain');
  });
});

describe('diskOverviewFigures', () => {
  const GB = 1024 ** 3;
  const vol = (letter: string, total: number, free: number, label = '', driveType = 'fixed'): VolumeFigures => ({
    letter,
    label,
    driveType,
    totalBytes: total,
    freeBytes: free,
  });
  it('two fixed drives at 90 % and 85 %', () => {
    const f = diskOverviewFigures([vol('C:', 100 * GB, 10 * GB), vol('D:', 100 * GB, 15 * GB), vol('E:', 8 * GB, 1, '', 'removable')], 'drives');
    expect(f.fixed).toHaveLength(2);
    expect(f.main?.letter).toBe('C:');
    expect(f.freeSubtitle).toBe('2 drives');
    expect(f.perDrive.map((d) => d.className)).toEqual(['disk-pct-danger', 'disk-pct-warn']);
    expect(f.usedPercent).toBe(88);
    expect(f.usedClass).toBe('warn');
  });
  it('one drive without a label shows its letter; no fixed drive gives none', () => {
    expect(diskOverviewFigures([vol('C:', 10, 5)], 'drives').freeSubtitle).toBe('C:');
    expect(diskOverviewFigures([vol('D:', 10, 5, 'Data')], 'drives').freeSubtitle).toBe('Data');
    expect(diskOverviewFigures([], 'drives').main).toBeNull();
    expect(diskOverviewFigures([vol('C:', 0, 0)], 'drives').usedPercent).toBe(0);
  });
});

describe('driverBadge', () => {
  it.each([
    [{ score: 90, deviceCount: 42, attentionCount: 0, errorCount: 0 }, '42', true],
    [{ score: 60, deviceCount: 42, attentionCount: 1, errorCount: 2 }, '! 3', false],
  ])('%o', (summary, text, ok) => {
    expect(driverBadge(summary)).toEqual({ text, ok });
  });
});

describe('LatestOnly', () => {
  it('an older answer arriving after a newer request is dropped', () => {
    const latest = new LatestOnly();
    const first = latest.next();
    const second = latest.next();
    expect(latest.isLatest(first)).toBe(false);
    expect(latest.isLatest(second)).toBe(true);
  });
});

describe('migrateErrorKey', () => {
  it.each([
    ['DST_EXISTS', 'migrateErrDstExists'],
    ['SAME_DRIVE', 'migrateErrSameDrive'],
    [undefined, 'migrateErrUnknown'],
    ['ELSE', 'migrateErrUnknown'],
  ])('%s', (code, key) => {
    expect(migrateErrorKey(code)).toBe(key);
  });
});
