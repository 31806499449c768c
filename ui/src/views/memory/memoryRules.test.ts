import { describe, expect, it } from 'vitest';
import { failureText, shownUsagePercent, type MemoryStats } from './memoryRules';

const stats = (usedPercent: number | null): MemoryStats => ({ totalBytes: 1, usedBytes: 1, availableBytes: 0, usedPercent });

describe('shownUsagePercent', () => {
  it.each([
    [stats(42.4), 42.4],
    [stats(130), 100],
    [stats(-3), 0],
    [stats(null), 0],
    [null, 0],
  ])('%o shows %d', (s, expected) => {
    expect(shownUsagePercent(s)).toBe(expected);
  });
});

describe('failureText', () => {
  it.each([
    ['GlobalMemoryStatusEx failed: x', 'GlobalMemoryStatusEx failed: x'],
    ['', 'fallback'],
    [new Error('boom'), 'boom'],
    [undefined, 'fallback'],
  ])('%o gives %s', (e, expected) => {
    expect(failureText(e, 'fallback')).toBe(expected);
  });
});
