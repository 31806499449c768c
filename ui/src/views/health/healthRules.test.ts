import { describe, expect, it } from 'vitest';
import {
  LatestOnly,
  clampPercent,
  diagnosisCleanableBytes,
  diskOverviewFigures,
  driverBadge,
  fillPlaceholders,
  healthViewState,
  lastCleanShown,
  migrateErrorKey,
  scoreBarClass,
  scoreTone,
  usageBarClass,
  type VolumeFigures,
} from './healthRules';
import type { CleanHistoryEntry, CleanHistoryRead } from '../../common/cleanHistory';
import { formatLocalTime } from '../../common/format';
import { translate, type Lang } from '../../i18n/translate';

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

describe('lastCleanShown', () => {
  const minute = 60_000;
  const cleanEnded = Date.UTC(2026, 11, 19, 4, 0);
  const entry = (timestampMs: number, bytesCleaned: number, kind = 'health'): CleanHistoryEntry => ({ timestampMs, kind, itemCount: 3, bytesCleaned });
  const read = (...entries: CleanHistoryEntry[]): CleanHistoryRead => ({ status: 'read', entries });
  const noClean = { lastCleanBytes: 0, lastCleanTime: null, lastCleanAtMs: null };
  const ownClean = (bytes: number) => ({ lastCleanBytes: bytes, lastCleanTime: 'as the page cleaned', lastCleanAtMs: cleanEnded });
  // Index 0 is the newest by order of insertion, whatever the time stamps say.
  const twoCleans = read(entry(cleanEnded - 5 * minute, 1_572_864), entry(cleanEnded - 2 * minute, 7 * 1_048_576));

  it.each<[string, Parameters<typeof lastCleanShown>[0], CleanHistoryRead, { value: string; subtitle: string }]>([
    ['a new start shows the newest of the history', noClean, twoCleans, { value: '2 MB', subtitle: formatLocalTime(cleanEnded - 5 * minute) }],
    ["a history entry sized as the page's own clean would be", noClean, read(entry(cleanEnded, 1_610_612_736)), { value: '1.5 GB', subtitle: formatLocalTime(cleanEnded) }],
    ['a history entry that freed nothing', noClean, read(entry(cleanEnded, 0)), { value: '--', subtitle: formatLocalTime(cleanEnded) }],
    ['the history still loading claims nothing', noClean, { status: 'loading' }, { value: '...', subtitle: '' }],
    ["the page's clean, before the history has answered", ownClean(1_610_612_736), { status: 'loading' }, { value: '1.5 GB', subtitle: 'as the page cleaned' }],
    ["the page's clean over its own entry, appended just before the reply", ownClean(1_610_612_736), read(entry(cleanEnded - 40, 1_610_612_736), entry(cleanEnded - 9 * minute, 5)), { value: '1.5 GB', subtitle: 'as the page cleaned' }],
    ["the page's clean that freed nothing", ownClean(0), twoCleans, { value: '--', subtitle: 'as the page cleaned' }],
    ["the page's clean after the history was cleared", ownClean(2048), read(), { value: '2 KB', subtitle: 'as the page cleaned' }],
    ["the page's clean when the history cannot be read", ownClean(2048), { status: 'failed' }, { value: '2 KB', subtitle: 'as the page cleaned' }],
    ["a scheduled clean after the page's clean", ownClean(2048), read(entry(cleanEnded + 30 * minute, 3 * 1_048_576, 'scheduled'), entry(cleanEnded - 40, 2048)), { value: '3 MB', subtitle: formatLocalTime(cleanEnded + 30 * minute) }],
  ])('%s', (_name, page, history, expected) => {
    expect(lastCleanShown(page, history, (key) => translate('en', key))).toEqual(expected);
  });

  it.each<[Lang, CleanHistoryRead, string]>([
    ['en', read(), 'Never'],
    ['zh', read(), '从未'],
    ['en', { status: 'failed' }, 'Unknown'],
    ['zh', { status: 'failed' }, '未知'],
  ])('in %s, an empty history and an unreadable one say so in the subtitle', (lang, history, subtitle) => {
    expect(lastCleanShown(noClean, history, (key) => translate(lang, key))).toEqual({ value: '--', subtitle });
  });
});
