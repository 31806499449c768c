// The decisions of junk scanning and cleaning as plain functions over plain data: which found
// items start checked, how a scan's reply and its streamed items become the list, what a stop
// keeps, how failures are worded and what the confirmation before a clean says.
import { formatBytes } from '../common/format';
import type { Lang } from '../i18n/translate';
import { cleanWarnings, cleanerCategories, destructiveOptionKeys, engineErrorWords } from './tables';

/** One found junk item as the lists hold it. */
export interface ScanResultEntry {
  id: string;
  name: string;
  size: string;
  sizeBytes: number;
  description: string;
  checked: boolean;
  cleanerId: string;
}

/** One found item as the core delivers it (reply entry or streamed item). */
export interface ScanItemPayload {
  id: string;
  name?: string;
  sizeBytes?: number;
  description?: string | null;
}

export interface ScanSummary {
  cleanableBytes?: number;
  totalBytes?: number;
  cleaners?: ScanItemPayload[] | null;
}

export interface CleanSummary {
  bytesCleaned?: number;
  errors?: string[] | null;
}

export interface CleanerOption {
  id: string;
  name: string;
}

export interface Cleaner {
  id: string;
  name: string;
  description?: string;
  options: CleanerOption[];
}

/** The preferences the scan state reads. */
export interface ScanPreferences {
  autoScan: boolean;
  confirmClean: boolean;
  cleanCookies: boolean;
  cleanHistory: boolean;
  cleanLogs: boolean;
}

export type SelectionPreferences = Pick<ScanPreferences, 'cleanCookies' | 'cleanHistory' | 'cleanLogs'>;

export const INITIAL_PREFERENCES: ScanPreferences = {
  autoScan: false,
  confirmClean: true,
  cleanCookies: false,
  cleanHistory: false,
  cleanLogs: true,
};

/** Takes the known fields of a `get_all_preferences` reply over the last snapshot. */
export function readPreferenceReply(reply: unknown, last: ScanPreferences): ScanPreferences {
  if (!reply || typeof reply !== 'object') return last;
  const r = reply as Record<string, unknown>;
  const pick = (key: keyof ScanPreferences) => (typeof r[key] === 'boolean' ? (r[key] as boolean) : last[key]);
  return {
    autoScan: pick('autoScan'),
    confirmClean: pick('confirmClean'),
    cleanCookies: pick('cleanCookies'),
    cleanHistory: pick('cleanHistory'),
    cleanLogs: pick('cleanLogs'),
  };
}

/** The cleaner id of an option key: its part before the first point. */
export function cleanerIdOf(key: string): string {
  const dot = key.indexOf('.');
  return dot < 0 ? key : key.slice(0, dot);
}

export type PreferenceCategory = 'cookie' | 'history' | 'log' | null;

/** Which cleaning preference governs an option key; first match wins. */
export function preferenceCategory(key: string): PreferenceCategory {
  const k = key.toLowerCase();
  if (k.includes('cookie')) return 'cookie';
  if (k.includes('history')) return 'history';
  if (k.includes('.logs') || k.endsWith('.log') || k.includes('system_logs') || k.includes('application_logs')) return 'log';
  if (k.includes('log') && !k.includes('dialog')) return 'log';
  return null;
}

export function allowedByPreferences(category: PreferenceCategory, prefs: SelectionPreferences): boolean {
  switch (category) {
    case 'cookie':
      return prefs.cleanCookies;
    case 'history':
      return prefs.cleanHistory;
    case 'log':
      return prefs.cleanLogs;
    default:
      return true;
  }
}

/** Whether a found item starts checked: never for a destructive option, else as the preferences allow. */
export function defaultChecked(key: string, prefs: SelectionPreferences): boolean {
  if (destructiveOptionKeys.has(key)) return false;
  return allowedByPreferences(preferenceCategory(key), prefs);
}

export function toScanEntry(item: ScanItemPayload, prefs: SelectionPreferences): ScanResultEntry {
  const sizeBytes = typeof item.sizeBytes === 'number' && Number.isFinite(item.sizeBytes) ? item.sizeBytes : 0;
  return {
    id: item.id,
    name: item.name ?? '',
    size: sizeBytes > 0 ? formatBytes(sizeBytes) : '0 B',
    sizeBytes,
    description: item.description ?? '',
    checked: defaultChecked(item.id, prefs),
    cleanerId: cleanerIdOf(item.id),
  };
}

/** The Clean tab's category of a cleaner; a cleaner no category lists is "advanced". */
export function categoryOfCleaner(cleanerId: string): string {
  for (const category of cleanerCategories) if (category.cleanerIds.includes(cleanerId)) return category.id;
  return 'advanced';
}

/** The option keys of the catalog that the cleaning preferences tick from the start. */
export function preselectedOptionKeys(catalog: Cleaner[], prefs: SelectionPreferences): string[] {
  const keys: string[] = [];
  for (const cleaner of catalog) {
    for (const option of cleaner.options ?? []) {
      const category = preferenceCategory(option.id);
      if (category !== null && allowedByPreferences(category, prefs)) keys.push(`${cleaner.id}.${option.id}`);
    }
  }
  return keys;
}

export function positiveOnly(entries: ScanResultEntry[]): ScanResultEntry[] {
  return entries.filter((e) => e.sizeBytes > 0);
}

export function sumPositive(entries: ScanResultEntry[]): number {
  return entries.reduce((sum, e) => sum + (e.sizeBytes > 0 ? e.sizeBytes : 0), 0);
}

/** The list a frame flush shows: the streamed entries sorted by key, and their total. */
export function flushStreamed(streamed: Map<string, ScanResultEntry>): { items: ScanResultEntry[]; total: number } {
  const items = [...streamed.values()].sort((a, b) => a.id.localeCompare(b.id));
  return { items, total: sumPositive(items) };
}

export interface MergedScan {
  items: ScanResultEntry[];
  total: number;
  /** The reply held nothing but items had streamed in: they are shown as a partial result. */
  partial: boolean;
}

/**
 * Joins a scan's reply with what streamed in while it ran (`current`, already flushed). The
 * reply's entries win when it has any, keeping the ticks the user changed while they streamed.
 */
export function mergeScanReply(current: ScanResultEntry[], reply: ScanSummary | null | undefined, prefs: SelectionPreferences): MergedScan {
  const replied = (reply?.cleaners ?? []).filter((c) => c && typeof c.id === 'string').map((c) => toScanEntry(c, prefs));
  const streamed = positiveOnly(current);
  const streamedByKey = new Map(streamed.map((e) => [e.id, e]));
  const base = replied.length > 0 ? replied : streamed;
  const items = positiveOnly(
    base.map((e) => {
      const seen = streamedByKey.get(e.id);
      return seen ? { ...e, checked: seen.checked } : e;
    }),
  );
  const cleanable = typeof reply?.cleanableBytes === 'number' ? reply.cleanableBytes : 0;
  return {
    items,
    total: cleanable > 0 ? cleanable : sumPositive(items),
    partial: replied.length === 0 && streamed.length > 0,
  };
}

/** What a failed scan leaves: the positive streamed entries as a partial result, or nothing. */
export function keepAfterFailure(current: ScanResultEntry[]): { items: ScanResultEntry[]; total: number } | null {
  const kept = positiveOnly(current);
  return kept.length > 0 ? { items: kept, total: sumPositive(kept) } : null;
}

export type WorkerView = 'health' | 'custom' | null;

export interface ListsState {
  healthItems: ScanResultEntry[];
  customItems: ScanResultEntry[];
  totalBytes: number;
  customTotalBytes: number;
  healthScanned: boolean;
  customScanned: boolean;
  scanError: string | null;
  scanNotice: string | null;
}

/**
 * The lists after the user stops: a running scan that has found something keeps it as a partial
 * result; otherwise both lists are emptied and the stop reads as a cancelled scan.
 */
export function stopOutcome(
  lists: ListsState,
  running: WorkerView,
  texts: { partial: string; cancelled: string },
): ListsState {
  if (running === 'health') {
    const kept = positiveOnly(lists.healthItems);
    if (kept.length > 0) {
      return { ...lists, healthItems: kept, totalBytes: sumPositive(kept), healthScanned: true, scanError: null, scanNotice: texts.partial };
    }
  }
  if (running === 'custom') {
    const kept = positiveOnly(lists.customItems);
    if (kept.length > 0) {
      return { ...lists, customItems: kept, customTotalBytes: sumPositive(kept), customScanned: true, scanError: null, scanNotice: texts.partial };
    }
  }
  return {
    healthItems: [],
    customItems: [],
    totalBytes: 0,
    customTotalBytes: 0,
    healthScanned: false,
    customScanned: false,
    scanNotice: null,
    scanError: texts.cancelled,
  };
}

/** The list after a clean answered: cleaned keys leave it, the total falls by their sizes. */
export function removeCleaned(
  items: ScanResultEntry[],
  total: number,
  cleanedKeys: string[],
): { items: ScanResultEntry[]; total: number } {
  const cleaned = new Set(cleanedKeys);
  const freed = sumPositive(items.filter((e) => cleaned.has(e.id)));
  return { items: items.filter((e) => !cleaned.has(e.id)), total: Math.max(0, total - freed) };
}

/**
 * The keys "Select All" ticks: unchecked entries of positive size, except the destructive
 * options, which the user must tick one by one.
 */
export function selectAllKeys(items: ScanResultEntry[]): string[] {
  return items.filter((e) => !e.checked && e.sizeBytes > 0 && !destructiveOptionKeys.has(e.id)).map((e) => e.id);
}

/** The text of a failure: its message when it carries one, else the failure itself as text. */
export function failureText(failure: unknown): string {
  if (failure === null || failure === undefined) return '';
  if (typeof failure === 'string') return failure;
  if (typeof failure === 'object' && 'message' in failure) {
    const m = (failure as { message: unknown }).message;
    if (typeof m === 'string' && m !== '') return m;
  }
  return String(failure);
}

export type FailureKind =
  | 'Cancelled'
  | 'ServiceRequired'
  | 'PermissionDenied'
  | 'DiskSpaceLow'
  | 'EngineFailed'
  | 'FailedGeneric';

/** Sorts a scan or clean failure into one of the cases the page words for people. */
export function classifyEngineError(failure: unknown): FailureKind {
  const text = failureText(failure);
  const lower = text.toLowerCase();
  const hasAny = (words: readonly string[]) => words.some((w) => lower.includes(w));
  if (lower.includes('cancel')) return 'Cancelled';
  if (hasAny(['vorlent service is not running', 'vorlent service is not available', 'service is not running'])) return 'ServiceRequired';
  if (hasAny(['access is denied', 'access denied', 'permission denied', 'winerror 5', '拒绝访问'])) return 'PermissionDenied';
  if (hasAny(['disk', 'space', 'extract', 'decompress', 'no space', 'not enough'])) return 'DiskSpaceLow';
  const trimmed = text.trim();
  const quoted = !/[\r\n]/.test(trimmed) && trimmed.length >= 2 && /^['"]/.test(trimmed) && /['"]$/.test(trimmed);
  if (quoted || /[A-Za-z]:\\/.test(text) || text.includes('\\\\') || hasAny(engineErrorWords)) return 'EngineFailed';
  return 'FailedGeneric';
}

/** The text key that words a failure: `scan…` or `clean…` followed by its case. */
export function describeEngineError(failure: unknown, action: 'scan' | 'clean'): string {
  const kind = classifyEngineError(failure);
  return kind === 'Cancelled' && action === 'clean' ? 'cleanCancelled' : `${action}${kind}`;
}

export interface RunningProgram {
  id?: string;
  name: string;
}

/**
 * The confirmation before a clean, or null to go ahead without asking. `running` is the
 * running-programs answer (null when the check failed or took too long).
 */
export function buildCleanConfirmation(args: {
  keys: string[];
  running: RunningProgram[] | null;
  confirmClean: boolean;
  lang: Lang;
  t: (key: string) => string;
}): { message: string; title: string } | null {
  const { keys, running, confirmClean, lang, t } = args;
  const lines: string[] = [];
  if (running && running.length > 0) {
    lines.push(t('cleanRunningIntro'));
    for (const program of running) lines.push(`• ${program.name}`);
    lines.push(t('cleanRunningSkipNote'));
  }
  const warnings = keys.filter((k) => Object.prototype.hasOwnProperty.call(cleanWarnings, k)).map((k) => cleanWarnings[k][lang]);
  if (warnings.length > 0) {
    if (lines.length > 0) lines.push('');
    lines.push(t('cleanDisruptiveIntro'));
    for (const w of warnings) lines.push(`• ${w}`);
  }
  const title = t('cleanConfirmTitle');
  if (lines.length > 0) {
    lines.push('', t('cleanConfirmContinue'));
    return { message: lines.join('\n'), title };
  }
  if (confirmClean) return { message: t('cleanConfirmGeneric').replace('{count}', String(keys.length)), title };
  return null;
}

/** The openings of the core's lines that name what a clean left out on purpose, and why. */
const LEFT_OUT_PREFIXES = ['Skipped a folder of yours: ', 'Left for an administrator: '];

function isLeftOutLine(line: string): boolean {
  return LEFT_OUT_PREFIXES.some((prefix) => line.startsWith(prefix));
}

/** The lines of a clean's reply that name folders or items it left out, and why. */
export function cleanLeftOutNotes(reply: CleanSummary): string[] {
  return (reply.errors ?? []).filter(isLeftOutLine);
}

/** The clean error after a reply: none, the partial-warnings text, or the worded errors. */
export function cleanReplyErrorKey(reply: CleanSummary): { key: string } | null {
  const errors = (reply.errors ?? []).filter((line) => !isLeftOutLine(line));
  if (errors.length === 0) return null;
  if ((reply.bytesCleaned ?? 0) > 0) return { key: 'cleanPartialWarnings' };
  return { key: describeEngineError(errors.join('\n'), 'clean') };
}

/** Whether a progress event marks the scan's final phase. */
export function isFinalPhase(fraction: number, status: unknown): boolean {
  if (fraction >= 0.88) return true;
  const s = typeof status === 'string' ? status.trim() : '';
  return s === 'Preparing results...' || s === 'Summarizing...' || s === 'Finishing...';
}

/** The smoothed progress between frames. */
export interface ProgressClock {
  target: number;
  shown: number;
  lastRiseMs: number;
  lastPublishMs: number;
  lastPercent: number;
}

export function startProgress(now: number): ProgressClock {
  return { target: 0.01, shown: 0.01, lastRiseMs: now, lastPublishMs: 0, lastPercent: -1 };
}

/** A progress event: the target only ever rises. */
export function raiseTarget(clock: ProgressClock, percent: number, now: number): ProgressClock {
  const fraction = Math.min(1, Math.max(0.01, (Number.isFinite(percent) ? percent : 0) / 100));
  if (fraction <= clock.target) return clock;
  return { ...clock, target: fraction, lastRiseMs: now };
}

/**
 * One animation frame: the shown value closes on the target, and creeps on slowly while the
 * engine is quiet so the ring never looks stuck. Returns the value to publish, if any.
 */
export function progressFrame(clock: ProgressClock, now: number): { clock: ProgressClock; publish: number | null } {
  const gap = clock.target - clock.shown;
  let shown = clock.shown;
  if (gap > 0.0005) {
    shown = Math.min(clock.target, shown + Math.max(0.001, 0.12 * gap));
  } else if (shown < 0.999 && now - clock.lastRiseMs > 120) {
    const ceiling = Math.min(0.999, clock.target + 0.05);
    shown = Math.min(ceiling, shown + 0.0003 + 0.000012 * (now - clock.lastRiseMs));
    shown = Math.max(shown, clock.shown);
  }
  shown = Math.min(1, Math.max(0.01, shown));
  let next = clock;
  if (Math.abs(shown - clock.shown) > 0.0001) next = { ...clock, shown };
  const percent = Math.round(next.shown * 100);
  if (percent !== next.lastPercent || now - next.lastPublishMs >= 80) {
    return { clock: { ...next, lastPercent: percent, lastPublishMs: now }, publish: next.shown };
  }
  return { clock: next, publish: null };
}

export interface ResultGroupData {
  cleanerId: string;
  title: string;
  items: ScanResultEntry[];
  totalBytes: number;
}

/** Found items grouped by cleaner, largest group first; entries of no size are left out. */
export function groupResultsByCleaner(entries: ScanResultEntry[]): ResultGroupData[] {
  const groups = new Map<string, ResultGroupData>();
  for (const e of entries) {
    if (!(e.sizeBytes > 0)) continue;
    const cleanerId = e.cleanerId || cleanerIdOf(e.id);
    let group = groups.get(cleanerId);
    if (!group) {
      const sep = e.name.indexOf(' - ');
      const head = sep < 0 ? e.name : e.name.slice(0, sep);
      group = { cleanerId, title: head || cleanerId, items: [], totalBytes: 0 };
      groups.set(cleanerId, group);
    }
    group.items.push(e);
    group.totalBytes += e.sizeBytes;
  }
  // Array.prototype.sort is stable: equal totals keep the order of their first entries.
  return [...groups.values()].sort((a, b) => b.totalBytes - a.totalBytes);
}
