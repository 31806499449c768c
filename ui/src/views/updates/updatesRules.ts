// The software updates tab's records and the rules of what it shows.

export interface WingetStatus {
  available: boolean;
  version: string | null;
  path: string | null;
}

export interface SoftwareUpdaterStatus {
  winget: WingetStatus;
  catalogVersion: number;
  catalogUpdated: string;
  catalogPackages: number;
  engine: string;
}

export interface UpdatablePackage {
  id: string;
  name: string;
  version: string;
  availableVersion: string;
  source: string;
  channel: string;
  publisher: string;
  skipped: boolean;
  canDirectInstall: boolean;
}

export interface UpgradeHistoryEntry {
  id: string;
  name: string;
  fromVersion: string;
  toVersion: string;
  channel: string;
  success: boolean;
  message: string;
  at: string;
  wingetId: string;
  canRollback: boolean;
  rolledBack: boolean;
}

export interface UpgradeResult {
  success: boolean;
  message: string;
  exitCode: number | null;
}

/** The rows shown: skipped ones only when asked for, then the search over name, publisher and id. */
export function visibleUpgrades(upgrades: UpdatablePackage[], search: string, showSkipped: boolean): UpdatablePackage[] {
  const needle = search.trim().toLowerCase();
  return upgrades.filter((p) => {
    if (p.skipped && !showSkipped) return false;
    if (!needle) return true;
    return (
      p.name.toLowerCase().includes(needle) ||
      p.publisher.toLowerCase().includes(needle) ||
      p.id.toLowerCase().includes(needle)
    );
  });
}

/** Whether the last check ran without the Windows package manager (catalog updates only). */
export function wingetMissing(status: SoftwareUpdaterStatus | null): boolean {
  return status !== null && status.winget?.available !== true;
}

/**
 * The text for a list with nothing to show: "all up to date" only when winget could check too;
 * without it nothing beyond the catalog was checked, and the view says so instead.
 */
export function emptyUpdatesKey(status: SoftwareUpdaterStatus | null): string {
  return wingetMissing(status) ? 'softwareUpdatesNoWinget' : 'softwareUpdatesEmpty';
}

/** The visible rows that an Update all would install. */
export function actionableUpgrades(visible: UpdatablePackage[]): UpdatablePackage[] {
  return visible.filter((p) => !p.skipped);
}

/** The busy id of a running rollback. */
export function rollbackBusyId(entry: Pick<UpgradeHistoryEntry, 'id' | 'at'>): string {
  return `rollback:${entry.id}:${entry.at}`;
}

export function canRollBack(entry: UpgradeHistoryEntry): boolean {
  return entry.canRollback && !entry.rolledBack;
}

export function historyStatusKey(entry: UpgradeHistoryEntry): string {
  if (entry.rolledBack) return 'softwareUpdatesHistoryRolledBack';
  return entry.success ? 'softwareUpdatesHistoryOk' : 'softwareUpdatesHistoryFail';
}

/** The list after a skip change, without a new check. */
export function withSkipped(upgrades: UpdatablePackage[], id: string, skipped: boolean): UpdatablePackage[] {
  return upgrades.map((p) => (p.id === id ? { ...p, skipped } : p));
}

export function versionOrDash(version: string): string {
  return version.trim() ? version : '—';
}
