import { describe, expect, it } from 'vitest';
import { nextSort, runningCount, shownName, sortMark, startTypeKey, visibleServices, type ServiceInfo } from './servicesRules';

const svc = (name: string, displayName: string, status: string, startType = 'manual', description = ''): ServiceInfo => ({
  name,
  displayName,
  description,
  status,
  startType,
});

const LIST = [
  svc('Spooler', 'Print Spooler', 'running', 'automatic', 'Queues print jobs'),
  svc('zsvc', '', 'stopped', 'disabled'),
  svc('RpcSs', 'Remote Procedure Call (RPC)', 'running', 'automatic'),
  svc('wuauserv', 'Windows Update', 'stopped', 'manual', 'Updates'),
  svc('odd', 'Odd one', 'paused', 'boot'),
];

const names = (rows: ServiceInfo[]) => rows.map((row) => row.name);
const byName = { column: 'name', direction: 'asc' } as const;

describe('services rows', () => {
  it.each([
    ['all', '', ['odd', 'Spooler', 'RpcSs', 'wuauserv', 'zsvc']],
    ['running', '', ['Spooler', 'RpcSs']],
    ['stopped', '', ['odd', 'wuauserv', 'zsvc']],
    ['all', '  PRINT ', ['Spooler']],
    ['all', 'zsv', ['zsvc']],
    ['all', 'updates', ['wuauserv']],
    ['running', 'update', []],
  ] as const)('filter %s with search %j', (filter, search, expected) => {
    expect(names(visibleServices(LIST, search, filter, byName))).toEqual(expected);
  });

  it('sorts an empty display name by the key name and reverses on descending', () => {
    expect(shownName(LIST[1])).toBe('zsvc');
    expect(names(visibleServices(LIST, '', 'all', { column: 'name', direction: 'desc' }))).toEqual([
      'zsvc', 'wuauserv', 'RpcSs', 'Spooler', 'odd',
    ]);
    expect(names(visibleServices(LIST, '', 'all', { column: 'startType', direction: 'asc' }))).toEqual([
      'Spooler', 'RpcSs', 'odd', 'zsvc', 'wuauserv',
    ]);
  });

  it('flips the active column and starts another ascending', () => {
    expect(nextSort(byName, 'name')).toEqual({ column: 'name', direction: 'desc' });
    expect(nextSort({ column: 'name', direction: 'desc' }, 'description')).toEqual({ column: 'description', direction: 'asc' });
    expect(sortMark(byName, 'name')).toBe(' ▲');
    expect(sortMark({ column: 'name', direction: 'desc' }, 'name')).toBe(' ▼');
    expect(sortMark(byName, 'startType')).toBe('');
  });

  it('names three start types and counts running services', () => {
    expect(['automatic', 'manual', 'disabled', 'boot', 'unknown', ''].map(startTypeKey)).toEqual([
      'servicesTypeAutomatic', 'servicesTypeManual', 'servicesTypeDisabled', null, null, null,
    ]);
    expect(runningCount(LIST)).toBe(2);
  });
});
