// Pure helpers shared by the large-file and duplicate views: drive letters, type filters,
// sorting, size and date texts, row symbols, and what a delete answer means for the list.

/** One found file as the core sends it. */
export interface LargeFileEntry {
  path: string;
  name: string;
  sizeBytes: number;
  modifiedMs: number;
}

/** One chip of the drive bar. */
export interface ScanDrive {
  letter: string;
  path: string;
}

export const FILE_TYPE_IDS = ['all', 'document', 'image', 'archive', 'video', 'installer', 'audio', 'other'] as const;
export type FileTypeId = (typeof FILE_TYPE_IDS)[number];

export const FILE_TYPE_KEYS: Record<FileTypeId, string> = {
  all: 'fileTypeAll',
  document: 'fileTypeDocument',
  image: 'fileTypeImage',
  archive: 'fileTypeArchive',
  video: 'fileTypeVideo',
  installer: 'fileTypeInstaller',
  audio: 'fileTypeAudio',
  other: 'fileTypeOther',
};

export const SORT_KEYS = ['sizeDesc', 'sizeAsc', 'timeDesc', 'timeAsc'] as const;
export type SortKey = (typeof SORT_KEYS)[number];

export const SORT_LABEL_KEYS: Record<SortKey, string> = {
  sizeDesc: 'scanSortSizeDesc',
  sizeAsc: 'scanSortSizeAsc',
  timeDesc: 'scanSortTimeDesc',
  timeAsc: 'scanSortTimeAsc',
};

type NamedType = Exclude<FileTypeId, 'all' | 'other'>;

const EXTENSIONS: Record<NamedType, ReadonlySet<string>> = {
  document: new Set(['doc', 'docx', 'pdf', 'txt', 'xls', 'xlsx', 'ppt', 'pptx', 'rtf', 'odt', 'csv', 'md']),
  image: new Set(['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'psd', 'tiff', 'svg', 'ico']),
  archive: new Set(['zip', 'rar', '7z', 'tar', 'gz', 'bz2', 'iso', 'qcow2', 'vhd', 'vmdk']),
  video: new Set(['mp4', 'mkv', 'avi', 'mov', 'wmv', 'flv', 'webm', 'm4v', 'ts']),
  installer: new Set(['exe', 'msi', 'dmg', 'pkg', 'deb', 'rpm']),
  audio: new Set(['mp3', 'wav', 'flac', 'aac', 'ogg', 'wma', 'm4a', 'ape']),
};

// The order in which a row's symbol is looked up.
const ICONS: Array<[NamedType, string]> = [
  ['video', '▶'],
  ['archive', '📦'],
  ['image', '🖼'],
  ['audio', '🎵'],
  ['installer', '⚙'],
  ['document', '📄'],
];
const OTHER_ICON = '📃';

/** The upper-case drive letter a path starts with ("C" for c:\x or c:/x), else "". */
export function driveLetterOf(path: string): string {
  const m = /^([A-Za-z]):/.exec(path.replace(/\//g, '\\'));
  return m ? m[1].toUpperCase() : '';
}

export function driveLabel(letter: string, chinese: boolean): string {
  if (!letter) return '—';
  return chinese ? `${letter}盘` : `${letter}:`;
}

export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function matchesFileType(name: string, typeId: string): boolean {
  if (typeId === 'all') return true;
  const ext = fileExtension(name);
  if (typeId === 'other') return !Object.values(EXTENSIONS).some((set) => set.has(ext));
  const set = EXTENSIONS[typeId as NamedType];
  return set ? set.has(ext) : false;
}

/** Comparator for Array.prototype.sort (stable), so equal keys keep the core's order. */
export function compareFiles(a: LargeFileEntry, b: LargeFileEntry, key: string): number {
  switch (key) {
    case 'sizeAsc':
      return a.sizeBytes - b.sizeBytes;
    case 'timeDesc':
      return (b.modifiedMs || 0) - (a.modifiedMs || 0);
    case 'timeAsc':
      return (a.modifiedMs || 0) - (b.modifiedMs || 0);
    default:
      return b.sizeBytes - a.sizeBytes;
  }
}

const GB = 1_073_741_824;
const MB = 1_048_576;
const KB = 1024;

export function formatScanSize(bytes: number): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '0B';
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)}GB`;
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)}MB`;
  if (bytes >= KB) return `${Math.round(bytes / KB)}KB`;
  return `${Math.round(bytes)}B`;
}

export function formatFileDate(ms: number | null | undefined): string {
  if (!ms) return '—';
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}/${pad(d.getMonth() + 1)}/${pad(d.getDate())}`;
}

export function fileTypeIcon(name: string): string {
  const ext = fileExtension(name);
  for (const [type, icon] of ICONS) if (EXTENSIONS[type].has(ext)) return icon;
  return OTHER_ICON;
}

export function shortenPath(text: string, max = 52): string {
  if (text.length <= max) return text;
  const head = Math.floor(max * 0.35);
  const tail = max - head - 3;
  return `${text.slice(0, head)}...${text.slice(text.length - tail)}`;
}

/** Chips from `list_disk_volumes`: fixed and removable drives, in reply order. */
export function drivesFromVolumes(volumes: Array<{ letter?: string; driveType?: string }>): ScanDrive[] {
  const out: ScanDrive[] = [];
  for (const v of volumes ?? []) {
    if (v.driveType !== 'fixed' && v.driveType !== 'removable') continue;
    const letter = String(v.letter ?? '').replace(/:/g, '').toUpperCase();
    if (!letter) continue;
    out.push({ letter, path: `${letter}:\\` });
  }
  return out;
}

/** Chips from `get_duplicate_default_roots`: each root's first character as the letter. */
export function drivesFromRoots(roots: string[]): ScanDrive[] {
  const out: ScanDrive[] = [];
  for (const root of roots ?? []) {
    const letter = String(root).charAt(0).toUpperCase();
    if (!letter || out.some((d) => d.letter === letter)) continue;
    out.push({ letter, path: `${letter}:\\` });
  }
  return out;
}

/** The distinct drive letters of the files, sorted. */
export function driveLettersOf(paths: string[]): string[] {
  return [...new Set(paths.map(driveLetterOf).filter((l) => l !== ''))].sort();
}

/** Whether a file passes the drive and type filters. */
export function passesFilters(file: LargeFileEntry, driveFilter: string, typeFilter: string): boolean {
  if (driveFilter !== 'all' && driveLetterOf(file.path) !== driveFilter) return false;
  return matchesFileType(file.name, typeFilter);
}

/**
 * The sent paths the core could not delete, read from its failure text (one line per path:
 * "Not a file: P", "Last copy kept: P", "P: cause" and the like). The core deletes what it can
 * and reports the rest, so every sent path not named here is gone. A text that names none of
 * the sent paths says nothing about which went: then every path counts as failed.
 */
export function failedPathsOf(errorText: string, sent: string[]): Set<string> {
  const lines = String(errorText ?? '').split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== '');
  const failed = new Set<string>();
  for (const path of sent) {
    const named = lines.some((line) => line === path || line.endsWith(`: ${path}`) || line.startsWith(`${path}: `));
    if (named) failed.add(path);
  }
  return failed.size === 0 ? new Set(sent) : failed;
}

/** The text key of a duplicate scan stage line. */
export function stageTextKey(stage: string): string {
  switch (stage) {
    case 'size':
      return 'scanStageSize';
    case 'hash':
      return 'scanStageHash';
    case 'verify':
      return 'scanStageVerify';
    default:
      return 'scanStageCollect';
  }
}

/** The width of the progress bar's fill, in percent. */
export function progressWidth(progress: number): number {
  const p = Number.isFinite(progress) ? progress : 0;
  return Math.min(100, Math.max(2, p));
}
