// The disk map's rules over plain data: size texts, the parent folder, which folders may move,
// the row figures, and which listing answer may still change the view.

export interface DiskMapEntry {
  name: string;
  path: string;
  sizeBytes: number;
  isDir: boolean;
  childCount: number;
  isSystem: boolean;
}

export const MAX_ROWS = 60;

const GB = 1_073_741_824;
const MB = 1_048_576;
const KB = 1024;

export function formatMapSize(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(2)} GB`;
  if (bytes >= MB) return `${Math.round(bytes / MB)} MB`;
  if (bytes >= KB) return `${Math.round(bytes / KB)} KB`;
  return `${bytes} B`;
}

/** The folder above `path`, or null at a drive root or one level below it. */
export function parentFolder(path: string): string | null {
  const slashed = path.replace(/\\/g, '/');
  const last = slashed.lastIndexOf('/');
  if (last < 3) return null;
  return path.slice(0, last);
}

const USER_FOLDERS = new Set(['Desktop', 'Documents', 'Downloads', 'Pictures', 'Music', 'Videos']);

export function isMigratableUserFolder(path: string, name: string): boolean {
  if (!USER_FOLDERS.has(name)) return false;
  const p = path.replace(/\\/g, '/').toLowerCase();
  return /^[a-z]:\//.test(p) && /\/users\/[^/]+\//.test(p);
}

export interface MapRow {
  entry: DiskMapEntry;
  share: number;
}

/** The rows drawn (at most 60) with their share of the whole folder, all entries counted. */
export function mapRows(entries: DiskMapEntry[]): MapRow[] {
  const total = entries.reduce((sum, e) => sum + (e.sizeBytes || 0), 0);
  return entries.slice(0, MAX_ROWS).map((entry) => ({ entry, share: total > 0 ? (entry.sizeBytes / total) * 100 : 0 }));
}

/**
 * The text key of the line the table shows when it has no rows: until a listing of the shown
 * folder has come nothing has been looked at, so it asks for one rather than call the folder
 * empty; once a listing came back empty, the empty text.
 */
export function emptyTableKey(shownFolderListed: boolean): 'diskMapPickDrive' | 'diskMapEmpty' {
  return shownFolderListed ? 'diskMapEmpty' : 'diskMapPickDrive';
}

/** The root of a drive letter ("C:" or "C") as the map loads it. */
export function driveRoot(letter: string): string {
  return `${letter.replace(/[:\\/]+$/, '')}:\\`;
}

/** Whether the upper-cased path lies on this drive ("C:"). */
export function isActiveDrive(path: string, letter: string): boolean {
  return path.toUpperCase().startsWith(letter.replace(/[:\\/]+$/, '').toUpperCase());
}

/**
 * Numbers each listing request; only the newest may change what is shown. Leaving the view
 * takes a number too, so a late answer after leaving is dropped.
 */
export class ListingRequests {
  private latest = 0;

  next(): number {
    this.latest += 1;
    return this.latest;
  }

  isNewest(id: number): boolean {
    return id === this.latest;
  }
}

/** The error banner's text for a failed listing, or null when nothing is shown. */
export function listingErrorText(text: string, newest: boolean): string | null {
  if (!newest || text.includes('SCAN_CANCELLED')) return null;
  return text;
}

/** The banner text of a migration answer, or null when it went through. */
export function migrateOutcomeText(answer: { ok?: boolean; errors?: string[] } | null | undefined, failedText: string): string | null {
  if (answer?.ok) return null;
  const errors = (answer?.errors ?? []).filter((e) => typeof e === 'string' && e !== '');
  return errors.length > 0 ? errors.join('; ') : failedText;
}
