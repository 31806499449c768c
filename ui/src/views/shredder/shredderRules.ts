// The shredder's rules over plain data: list entries and the sentence shown for a failure.
import { fill } from '../../i18n/translate';

export interface ShredEntry {
  path: string;
  name: string;
  sizeBytes: number;
  isFolder: boolean;
}

export interface DroppedPath {
  path: string;
  isFolder: boolean;
}

/** The last part of a path, or the whole path when that part is empty. */
export function entryName(path: string): string {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  const last = path.slice(cut + 1);
  return last === '' ? path : last;
}

/** The list with the described paths appended, each path at most once. */
export function addShredEntries(items: ShredEntry[], described: DroppedPath[]): ShredEntry[] {
  const next = [...items];
  const seen = new Set(items.map((i) => i.path));
  for (const d of described) {
    if (seen.has(d.path)) continue;
    seen.add(d.path);
    next.push({ path: d.path, name: entryName(d.path), sizeBytes: 0, isFolder: !!d.isFolder });
  }
  return next;
}

const WINDOWS_PATH = /[A-Za-z]:\\[^\s:]*/;

/** The path inside a failure text: after the code's colon, else the first Windows path, else "". */
export function pathFromErrorText(code: string, text: string): string {
  if (text.includes(':') && text.startsWith(code)) return text.slice(text.indexOf(':') + 1).trim();
  const m = WINDOWS_PATH.exec(text);
  return m ? m[0] : '';
}

function osError(text: string, n: number): boolean {
  return new RegExp(`os error ${n}(?!\\d)`, 'i').test(text);
}

function codedPath(code: string, text: string): string {
  return pathFromErrorText(code, text) || text;
}

function inUsePath(text: string): string {
  let path = pathFromErrorText('', text);
  if (!path) path = text.includes(':') ? text.slice(0, text.indexOf(':')) : text;
  if (!path) path = text;
  return path.replace(/[:\s]+$/, '');
}

/** The core's line for a file of which only the chosen name was removed: "{path}" + this. */
const SHARED_DATA_LINE = ': not shredded: other names share its data';

/**
 * What the user reads for a failure of the shred command: the failure, then one line per file
 * whose data other names share (only its chosen name went), in the page's language.
 */
export function describeShredError(t: (key: string) => string, raw: string): string {
  const lines = String(raw ?? '').trim().split('\n');
  const isShared = (line: string) => line.trimEnd().endsWith(SHARED_DATA_LINE);
  const shared = lines
    .filter(isShared)
    .map((line) => fill(t('shredderNotShreddedShared'), { path: line.trim().slice(0, -SHARED_DATA_LINE.length) }));
  const rest = lines.filter((line) => !isShared(line)).join('\n');
  if (shared.length === 0) return describeOneShredError(t, rest);
  return [...(rest.trim() === '' ? [] : [describeOneShredError(t, rest)]), ...shared].join('\n');
}

function describeOneShredError(t: (key: string) => string, raw: string): string {
  const text = raw.trim();
  const lower = text.toLowerCase();
  if (text === '') return t('shredderError');
  if (text.startsWith('IO_IN_USE:') || osError(text, 32)) return fill(t('shredderErrorInUse'), { path: codedPath('IO_IN_USE:', text) });
  if (text.startsWith('IO_ACCESS_DENIED:') || osError(text, 5) || lower.includes('access is denied'))
    return fill(t('shredderErrorAccessDenied'), { path: codedPath('IO_ACCESS_DENIED:', text) });
  if (text.startsWith('IO_NOT_FOUND:') || osError(text, 2)) return fill(t('shredderErrorNotFound'), { path: codedPath('IO_NOT_FOUND:', text) });
  if (text.startsWith('IO_PROTECTED:')) return fill(t('shredderErrorProtected'), { path: codedPath('IO_PROTECTED:', text) });
  if (text.startsWith('IO_FAILED:')) return fill(t('shredderErrorFailed'), { path: codedPath('IO_FAILED:', text) });
  // The core shreds only what a file dialog of this session returned.
  if (text.startsWith('IO_NOT_CHOSEN:')) return fill(t('shredderErrorNotChosen'), { path: codedPath('IO_NOT_CHOSEN:', text) });
  if (text.includes('另一个程序正在使用') || lower.includes('being used by another process') || lower.includes('process cannot access'))
    return fill(t('shredderErrorInUse'), { path: inUsePath(text) });
  if (text.includes('拒绝访问') || lower.includes('access denied'))
    return fill(t('shredderErrorAccessDenied'), { path: pathFromErrorText('', text) || text });
  if (/[A-Za-z]:\\/.test(text) || text.includes('os error') || text.length > 160) return t('shredderError');
  return text;
}
