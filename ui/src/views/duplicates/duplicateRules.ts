// The duplicate view's rules over plain data: the normalised answer, the visible groups, the
// auto-select and what a deletion leaves.
import { fill } from '../../i18n/translate';
import { compareFiles, driveLettersOf, formatScanSize, passesFilters, type LargeFileEntry } from '../filescan/scanHelpers';

export interface DuplicateGroup {
  hash: string;
  sizeBytes: number;
  files: LargeFileEntry[];
}

export interface DuplicateScanResult {
  totalGroups: number;
  totalWastedBytes: number;
  groups: DuplicateGroup[];
}

export function normalizeDuplicateResult(answer: unknown): DuplicateScanResult {
  const a = (answer ?? {}) as Partial<DuplicateScanResult>;
  const groups = Array.isArray(a.groups) ? a.groups : [];
  return {
    totalGroups: typeof a.totalGroups === 'number' ? a.totalGroups : groups.length,
    totalWastedBytes: typeof a.totalWastedBytes === 'number' ? a.totalWastedBytes : 0,
    groups,
  };
}

export function duplicateNotice(t: (key: string) => string, result: DuplicateScanResult, stopRequested: boolean): string | null {
  const values = { count: result.totalGroups, size: formatScanSize(result.totalWastedBytes) };
  if (stopRequested) return result.totalGroups > 0 ? fill(t('duplicateScanStopped'), values) : null;
  return fill(t('duplicateScanDone'), values);
}

/** A group as the view shows it: only its files passing the filters, in the sort order. */
export interface VisibleGroup {
  group: DuplicateGroup;
  files: LargeFileEntry[];
}

function newestTime(files: LargeFileEntry[]): number {
  return files.reduce((max, f) => Math.max(max, f.modifiedMs || 0), 0);
}

export function visibleDuplicateGroups(result: DuplicateScanResult | null, driveFilter: string, typeFilter: string, sortKey: string): VisibleGroup[] {
  if (!result) return [];
  const shown: VisibleGroup[] = [];
  for (const group of result.groups) {
    const files = group.files.filter((f) => passesFilters(f, driveFilter, typeFilter)).sort((a, b) => compareFiles(a, b, sortKey));
    if (files.length >= 2) shown.push({ group, files });
  }
  const weight = (v: VisibleGroup) => v.group.sizeBytes * Math.max(v.files.length - 1, 1);
  return shown.sort((a, b) => {
    switch (sortKey) {
      case 'timeDesc':
        return newestTime(b.files) - newestTime(a.files);
      case 'timeAsc':
        return newestTime(a.files) - newestTime(b.files);
      case 'sizeAsc':
        return weight(a) - weight(b);
      default:
        return weight(b) - weight(a);
    }
  });
}

export function visibleWastedBytes(groups: VisibleGroup[]): number {
  return groups.reduce((sum, v) => sum + (v.files.length - 1) * v.group.sizeBytes, 0);
}

export function tickedVisibleSize(groups: VisibleGroup[], ticked: Set<string>): number {
  let sum = 0;
  for (const v of groups) for (const f of v.files) if (ticked.has(f.path)) sum += f.sizeBytes;
  return sum;
}

export function duplicateDriveLetters(result: DuplicateScanResult | null): string[] {
  return driveLettersOf((result?.groups ?? []).flatMap((g) => g.files.map((f) => f.path)));
}

/** Ticks every file shown but the first; the first keeps whatever state it had. */
export function selectDuplicatesIn(ticked: Set<string>, shownFiles: LargeFileEntry[]): Set<string> {
  const next = new Set(ticked);
  for (const f of shownFiles.slice(1)) next.add(f.path);
  return next;
}

/** The result without the deleted paths; groups left with fewer than two files go. */
export function withoutDeleted(result: DuplicateScanResult, deleted: Set<string>): DuplicateScanResult {
  const groups = result.groups
    .map((g) => ({ ...g, files: g.files.filter((f) => !deleted.has(f.path)) }))
    .filter((g) => g.files.length >= 2);
  return {
    totalGroups: groups.length,
    totalWastedBytes: groups.reduce((sum, g) => sum + (g.files.length - 1) * g.sizeBytes, 0),
    groups,
  };
}
