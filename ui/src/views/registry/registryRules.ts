// The Registry tab's rules over the core's findings: one entry per key, the issue texts of an
// entry, and how a removal failure is worded.

export type RegistryIssueType = 'missing_uninstaller' | 'unsafe_uninstall_command' | 'missing_install_location' | 'missing_icon';

export interface RegistryIssue {
  hive: string;
  subkey: string;
  name: string;
  issueType: RegistryIssueType | string;
  detail: string;
}

type Translate = (key: string) => string;

/** The identity of one uninstall entry: its hive, "::" and its subkey. */
export function registryIssueKey(issue: Pick<RegistryIssue, 'hive' | 'subkey'>): string {
  return `${issue.hive}::${issue.subkey}`;
}

/** The first issue of each key, in order of first appearance. */
export function registryEntries(issues: RegistryIssue[]): RegistryIssue[] {
  const seen = new Set<string>();
  const entries: RegistryIssue[] = [];
  for (const issue of issues) {
    const key = registryIssueKey(issue);
    if (seen.has(key)) continue;
    seen.add(key);
    entries.push(issue);
  }
  return entries;
}

export function isMachineHive(hive: string): boolean {
  return hive.toUpperCase().startsWith('HKLM');
}

/** The texts of every issue type found for the entry's key, joined by " · ". */
export function entryIssueText(t: Translate, issues: RegistryIssue[], key: string): string {
  return issues
    .filter((issue) => registryIssueKey(issue) === key)
    .map((issue) => t(`registryIssue_${issue.issueType}`))
    .join(' · ');
}

export function describeRegistryError(t: Translate, text: string): string {
  const lower = text.toLowerCase();
  if (['administrator privileges', 'requires administrator', 'vorlent service'].some((word) => lower.includes(word)))
    return t('registryAdminRequired');
  return text || t('registryRemoveError');
}

/** The service text shown when a machine-wide entry cannot be removed now. */
export function serviceTextKey(s: { serviceEnsuring: boolean; serviceAvailable: boolean }): string {
  return s.serviceEnsuring || !s.serviceAvailable ? 'serviceRestarting' : 'serviceUnavailable';
}
