// The Health Check page's rules, apart from its components.
import { formatBytes, formatLocalTime } from '../../common/format';
import type { CleanHistoryRead } from '../../common/cleanHistory';
import type { WorkerView } from '../../scan/rules';

export type HealthViewState = 'welcome' | 'scanning' | 'results';

/**
 * The main panel's state: scanning while the health scan runs, results once there is a list or
 * a finished scan, welcome otherwise; a custom scan leaves it as it was.
 */
export function healthViewState(args: {
  current: HealthViewState;
  busy: boolean;
  workerView: WorkerView;
  itemCount: number;
  healthScanned: boolean;
}): HealthViewState {
  if (args.busy) return args.workerView === 'health' ? 'scanning' : args.current;
  return args.itemCount > 0 || args.healthScanned ? 'results' : 'welcome';
}

/**
 * The junk figure the advisor is asked with: the cleanable size when above 0; 0 once a scan or a
 * clean of this page's life has given a figure (nothing left after a clean is no junk); none
 * before any, which the advisor reads as "scan first".
 */
export function diagnosisCleanableBytes(cleanableBytes: number, junkMeasured: boolean): number | null {
  const rounded = Math.round(cleanableBytes || 0);
  if (rounded > 0) return rounded;
  return junkMeasured ? 0 : null;
}

export type Tone = 'good' | 'warn' | 'danger';

export function scoreTone(score: number): Tone {
  if (score >= 85) return 'good';
  if (score >= 65) return 'warn';
  return 'danger';
}

/** The bar class of an area score: danger below 65, warn below 85. */
export function scoreBarClass(score: number): '' | 'warn' | 'danger' {
  if (score < 65) return 'danger';
  if (score < 85) return 'warn';
  return '';
}

/** The bar class of a usage percent: danger above 80, warn above 50. */
export function usageBarClass(percent: number): '' | 'warn' | 'danger' {
  if (percent > 80) return 'danger';
  if (percent > 50) return 'warn';
  return '';
}

export function clampPercent(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 0;
  return Math.min(100, Math.max(0, n));
}

/** Every "{name}" of the text replaced by its value; `bytes` is written as a size. */
export function fillPlaceholders(text: string, params: Record<string, string> | null | undefined): string {
  let out = text;
  for (const [name, raw] of Object.entries(params ?? {})) {
    let value = raw;
    if (name === 'bytes') {
      const n = Number(raw);
      value = formatBytes(Number.isFinite(n) ? n : 0);
    }
    out = out.split(`{${name}}`).join(value);
  }
  return out;
}

export interface VolumeFigures {
  letter: string;
  label: string;
  driveType: string;
  totalBytes: number;
  freeBytes: number;
}

export interface DiskOverviewFigures {
  fixed: VolumeFigures[];
  main: VolumeFigures | null;
  usedBytes: number;
  freeBytes: number;
  usedPercent: number;
  usedClass: 'warn' | 'danger';
  freeSubtitle: string;
  perDrive: { letter: string; percent: number; className: '' | 'disk-pct-warn' | 'disk-pct-danger' }[];
}

function percentOf(used: number, total: number): number {
  return total > 0 ? Math.round((used / total) * 100) : 0;
}

/** The Disk Space card of the page from the drive list. */
export function diskOverviewFigures(volumes: VolumeFigures[], drivesWord: string): DiskOverviewFigures {
  const fixed = volumes.filter((v) => v.driveType === 'fixed');
  const main = fixed.find((v) => v.letter.startsWith('C')) ?? fixed[0] ?? null;
  const total = fixed.reduce((sum, v) => sum + v.totalBytes, 0);
  const free = fixed.reduce((sum, v) => sum + v.freeBytes, 0);
  const usedPercent = percentOf(total - free, total);
  return {
    fixed,
    main,
    usedBytes: total - free,
    freeBytes: free,
    usedPercent,
    usedClass: usedPercent >= 90 ? 'danger' : 'warn',
    freeSubtitle: fixed.length > 1 ? `${fixed.length} ${drivesWord}` : main ? main.label || main.letter : '',
    perDrive: fixed.map((v) => {
      const percent = percentOf(v.totalBytes - v.freeBytes, v.totalBytes);
      return { letter: v.letter, percent, className: percent >= 90 ? 'disk-pct-danger' : percent >= 85 ? 'disk-pct-warn' : '' };
    }),
  };
}

export interface DriverSummary {
  score: number;
  deviceCount: number;
  attentionCount: number;
  errorCount: number;
  scannedAt?: string | number | null;
}

/** The driver card's badge: "! n" with findings, else the device count. */
export function driverBadge(summary: DriverSummary): { text: string; ok: boolean } {
  const findings = (summary.attentionCount || 0) + (summary.errorCount || 0);
  if (findings > 0) return { text: `! ${findings}`, ok: false };
  return { text: String(summary.deviceCount ?? 0), ok: true };
}

/**
 * Hands out a number per request and accepts an answer only from the newest request, so a
 * slower, older answer never replaces a newer one.
 */
export class LatestOnly {
  private issued = 0;
  next(): number {
    this.issued += 1;
    return this.issued;
  }
  isLatest(ticket: number): boolean {
    return ticket === this.issued;
  }
}

/** The text of a migration failure code. */
export function migrateErrorKey(code: string | undefined): string {
  switch (code) {
    case 'SAME_DRIVE':
      return 'migrateErrSameDrive';
    case 'SRC_NOT_FOUND':
      return 'migrateErrSrcNotFound';
    case 'DST_EXISTS':
      return 'migrateErrDstExists';
    case 'MOVE_FAILED':
      return 'migrateErrMoveFailed';
    case 'JUNCTION_FAILED':
      return 'migrateErrJunctionFailed';
    default:
      return 'migrateErrUnknown';
  }
}

/** The page's own last clean, as the scan state keeps it. */
export interface PageLastClean {
  lastCleanBytes: number;
  lastCleanTime: string | null;
  lastCleanAtMs: number | null;
}

// One size form on the card, whichever clean it shows.
function freedValue(bytes: number): string {
  return bytes > 0 ? formatBytes(bytes) : '--';
}

/**
 * The Last Clean card's value and subtitle. A clean of this page load shows as it ended, unless
 * the history has since gained a newer entry (a scheduled clean); otherwise the newest history
 * entry shows. "Never" only once the history is known to be
 * empty: while it loads the card waits, and when it cannot be read it says the time is unknown.
 */
export function lastCleanShown(page: PageLastClean, history: CleanHistoryRead, t: (key: string) => string): { value: string; subtitle: string } {
  const newest = history.status === 'read' ? (history.entries[0] ?? null) : null;
  const historyIsNewer = newest !== null && page.lastCleanAtMs !== null && newest.timestampMs > page.lastCleanAtMs;
  if (page.lastCleanTime !== null && !historyIsNewer) {
    return { value: freedValue(page.lastCleanBytes), subtitle: page.lastCleanTime };
  }
  if (newest) return { value: freedValue(newest.bytesCleaned), subtitle: formatLocalTime(newest.timestampMs) };
  if (history.status === 'loading') return { value: '...', subtitle: '' };
  if (history.status === 'failed') return { value: '--', subtitle: t('lastCleanUnknown') };
  return { value: '--', subtitle: t('never') };
}
