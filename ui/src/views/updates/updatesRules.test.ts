import { describe, expect, it } from 'vitest';
import {
  actionableUpgrades,
  canRollBack,
  emptyUpdatesKey,
  historyStatusKey,
  rollbackBusyId,
  versionOrDash,
  visibleUpgrades,
  wingetMissing,
  withSkipped,
  type SoftwareUpdaterStatus,
  type UpdatablePackage,
  type UpgradeHistoryEntry,
} from './updatesRules';

function pkg(id: string, name: string, publisher = '', skipped = false): UpdatablePackage {
  return { id, name, version: '1', availableVersion: '2', source: 'winget', channel: 'winget', publisher, skipped, canDirectInstall: false };
}

const list = [pkg('catalog:7zip', '7-Zip', 'Igor Pavlov'), pkg('Git.Git', 'Git', 'The Git Development Community', true), pkg('VideoLAN.VLC', 'VLC')];

describe('winget status', () => {
  const status = (available: boolean): SoftwareUpdaterStatus => ({
    winget: { available, version: null, path: null }, catalogVersion: 1, catalogUpdated: '', catalogPackages: 1, engine: 'catalog',
  });
  it.each([
    ['before the first check', null, false, 'softwareUpdatesEmpty'],
    ['winget there', status(true), false, 'softwareUpdatesEmpty'],
    ['winget missing', status(false), true, 'softwareUpdatesNoWinget'],
  ] as const)('%s', (_name, given, missing, emptyKey) => {
    expect(wingetMissing(given)).toBe(missing);
    expect(emptyUpdatesKey(given)).toBe(emptyKey);
  });
});

describe('visible updates', () => {
  it('hides skipped rows unless asked and keeps the core order', () => {
    expect(visibleUpgrades(list, '', false).map((p) => p.id)).toEqual(['catalog:7zip', 'VideoLAN.VLC']);
    expect(visibleUpgrades(list, '', true).map((p) => p.id)).toEqual(['catalog:7zip', 'Git.Git', 'VideoLAN.VLC']);
  });

  it('searches name, publisher and id, trimmed and without case', () => {
    expect(visibleUpgrades(list, '  IGOR ', false).map((p) => p.id)).toEqual(['catalog:7zip']);
    expect(visibleUpgrades(list, 'videolan.', false).map((p) => p.id)).toEqual(['VideoLAN.VLC']);
    expect(visibleUpgrades(list, 'git', false)).toEqual([]);
    expect(visibleUpgrades(list, 'git', true).map((p) => p.id)).toEqual(['Git.Git']);
  });

  it('counts only rows that are not skipped as actionable', () => {
    expect(actionableUpgrades(visibleUpgrades(list, '', true))).toHaveLength(2);
    expect(actionableUpgrades(visibleUpgrades([pkg('a', 'A', '', true)], '', true))).toHaveLength(0);
  });

  it('changes one skip flag without touching the rest', () => {
    const changed = withSkipped(list, 'Git.Git', false);
    expect(changed.map((p) => p.skipped)).toEqual([false, false, false]);
    expect(list[1].skipped).toBe(true);
  });
});

describe('history rows', () => {
  const entry: UpgradeHistoryEntry = {
    id: 'Git.Git', name: 'Git', fromVersion: '2.0', toVersion: '2.1', channel: 'winget', success: true, message: 'ok',
    at: '2026-07-20 14:03:09', wingetId: 'Git.Git', canRollback: true, rolledBack: false,
  };

  it('offers a rollback only before it happened', () => {
    expect(canRollBack(entry)).toBe(true);
    expect(canRollBack({ ...entry, rolledBack: true, canRollback: false })).toBe(false);
    expect(canRollBack({ ...entry, canRollback: false })).toBe(false);
  });

  it('names the state and the busy id', () => {
    expect(historyStatusKey(entry)).toBe('softwareUpdatesHistoryOk');
    expect(historyStatusKey({ ...entry, success: false })).toBe('softwareUpdatesHistoryFail');
    expect(historyStatusKey({ ...entry, rolledBack: true })).toBe('softwareUpdatesHistoryRolledBack');
    expect(rollbackBusyId(entry)).toBe('rollback:Git.Git:2026-07-20 14:03:09');
    expect(versionOrDash(' ')).toBe('—');
    expect(versionOrDash('1.0')).toBe('1.0');
  });
});
