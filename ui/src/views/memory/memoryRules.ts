// The memory tab's rules, apart from the view.

export interface MemoryStats {
  totalBytes: number;
  usedBytes: number;
  availableBytes: number;
  usedPercent: number | null;
}

export interface MemoryTrimResult {
  processesTried: number;
  processesTrimmed: number;
  processesFailed: number;
  availableBeforeBytes: number;
  availableAfterBytes: number;
  freedBytes: number;
}

/** The usage shown: usedPercent clamped to 0..100, 0 without figures. */
export function shownUsagePercent(stats: MemoryStats | null): number {
  const value = stats?.usedPercent;
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

/** The failure text of a command, or the view's fallback when it has none. */
export function failureText(e: unknown, fallback: string): string {
  const text = typeof e === 'string' ? e : e instanceof Error ? e.message : '';
  return text.trim() === '' ? fallback : text;
}
