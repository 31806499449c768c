// The large-file view's rules over plain data: what is visible, the notice after a scan and
// what a deletion leaves in the list.
import { fill } from '../../i18n/translate';
import { compareFiles, driveLettersOf, passesFilters, type LargeFileEntry } from '../filescan/scanHelpers';

/** The files shown: on the drive filter, of the type filter, in the sort order. */
export function visibleLargeFiles(files: LargeFileEntry[], driveFilter: string, typeFilter: string, sortKey: string): LargeFileEntry[] {
  return files.filter((f) => passesFilters(f, driveFilter, typeFilter)).sort((a, b) => compareFiles(a, b, sortKey));
}

export function totalSize(files: LargeFileEntry[]): number {
  return files.reduce((sum, f) => sum + (f.sizeBytes || 0), 0);
}

/** Size of the visible files that are selected. */
export function selectedSize(visible: LargeFileEntry[], selected: Set<string>): number {
  return totalSize(visible.filter((f) => selected.has(f.path)));
}

export function largeFileDriveLetters(files: LargeFileEntry[]): string[] {
  return driveLettersOf(files.map((f) => f.path));
}

/** The end-of-scan notice, or null. */
export function largeFilesNotice(t: (key: string) => string, count: number, stopRequested: boolean): string | null {
  if (stopRequested) return count > 0 ? fill(t('largeFilesScanStopped'), { count }) : null;
  return fill(t('largeFilesScanDone'), { count });
}

/**
 * The list after a deletion of `sent`. On success every sent path goes. The core deletes what it
 * can and fails with one line per path it kept, so on a failure only the paths it names stay
 * (and stay selected); the rest are gone from the disk and leave the list too.
 */
export function afterLargeFileDelete(
  files: LargeFileEntry[],
  sent: string[],
  failed: Set<string> | null,
): { files: LargeFileEntry[]; selected: Set<string> } {
  const gone = new Set(sent.filter((p) => !failed || !failed.has(p)));
  return { files: files.filter((f) => !gone.has(f.path)), selected: new Set(failed ?? []) };
}
