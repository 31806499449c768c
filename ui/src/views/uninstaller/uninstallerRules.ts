// The uninstaller's list rules: sizes from kilobytes, the visible rows and a row's identity.

export interface InstalledProgram {
  name: string;
  version: string;
  publisher: string;
  installDate: string;
  estimatedSize: number;
  uninstallString: string;
  icon: string;
  registryKey: string;
  registrySubkey: string;
}

export interface LeftoverItem {
  path: string;
  kind: string;
  sizeBytes: number;
}

export type ProgramSort = 'name' | 'size' | 'date';

/** estimatedSize is in kilobytes. */
export function formatProgramSize(kilobytes: number): string {
  if (!(kilobytes > 0)) return '--';
  if (kilobytes >= 1_048_576) return `${(kilobytes / 1_048_576).toFixed(1)} GB`;
  if (kilobytes >= 1024) return `${Math.round(kilobytes / 1024)} MB`;
  return `${kilobytes} KB`;
}

export function programKey(p: Pick<InstalledProgram, 'name' | 'registryKey' | 'registrySubkey'>): string {
  return `${p.name}|${p.registryKey}|${p.registrySubkey}`;
}

export function visiblePrograms(programs: InstalledProgram[], search: string, sort: ProgramSort): InstalledProgram[] {
  const needle = search.trim().toLowerCase();
  const rows = needle
    ? programs.filter((p) => p.name.toLowerCase().includes(needle) || p.publisher.toLowerCase().includes(needle))
    : [...programs];
  if (sort === 'size') rows.sort((a, b) => (b.estimatedSize || 0) - (a.estimatedSize || 0));
  else if (sort === 'date') rows.sort((a, b) => (b.installDate || '').localeCompare(a.installDate || ''));
  else rows.sort((a, b) => a.name.localeCompare(b.name));
  return rows;
}
