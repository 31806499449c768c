// The Services tab's rules: which rows show, in what order, and how a start type reads.

export interface ServiceInfo {
  name: string;
  displayName: string;
  description: string;
  status: string;
  startType: string;
}

export type StateFilter = 'all' | 'running' | 'stopped';
export type SortColumn = 'name' | 'description' | 'startType';
export type SortDirection = 'asc' | 'desc';

export interface SortState {
  column: SortColumn;
  direction: SortDirection;
}

/** The name a row shows: the display name, else the key name. */
export function shownName(service: ServiceInfo): string {
  return service.displayName || service.name;
}

function sortValue(service: ServiceInfo, column: SortColumn): string {
  if (column === 'name') return shownName(service);
  return column === 'description' ? service.description : service.startType;
}

/** Rows after the state filter and the search text, sorted by the column in locale order. */
export function visibleServices(services: ServiceInfo[], search: string, filter: StateFilter, sort: SortState): ServiceInfo[] {
  const needle = search.trim().toLowerCase();
  const rows = services.filter((service) => {
    if (filter === 'running' && service.status !== 'running') return false;
    if (filter === 'stopped' && service.status === 'running') return false;
    if (!needle) return true;
    return [service.displayName, service.name, service.description].some((field) => field.toLowerCase().includes(needle));
  });
  const sign = sort.direction === 'asc' ? 1 : -1;
  return rows.sort((a, b) => sign * sortValue(a, sort.column).localeCompare(sortValue(b, sort.column)));
}

/** A click on a sortable header: the active column flips, another one starts ascending. */
export function nextSort(current: SortState, column: SortColumn): SortState {
  if (current.column === column) return { column, direction: current.direction === 'asc' ? 'desc' : 'asc' };
  return { column, direction: 'asc' };
}

/** The mark after the active header's text. */
export function sortMark(current: SortState, column: SortColumn): string {
  if (current.column !== column) return '';
  return current.direction === 'asc' ? ' ▲' : ' ▼';
}

/** The text key of a start type the table names; other values show as they are. */
export function startTypeKey(startType: string): string | null {
  switch (startType) {
    case 'automatic':
      return 'servicesTypeAutomatic';
    case 'manual':
      return 'servicesTypeManual';
    case 'disabled':
      return 'servicesTypeDisabled';
    default:
      return null;
  }
}

export function runningCount(services: ServiceInfo[]): number {
  return services.filter((service) => service.status === 'running').length;
}
