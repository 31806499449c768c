// What the Game Boost tab reads from the core and how it shows it.

export interface GameBoostStatus {
  active: boolean;
  stoppedServices: string[];
  priorityRaisedPids: number[];
  memoryFreedBytes: number;
  message: string;
  autoDetectAvailable: boolean;
  autoDetectEnabled: boolean;
  detectedGame: string | null;
  catalogCount: number;
  customCount: number;
}

export interface GameCatalogEntry {
  name: string;
  process: string[];
  publisher: string;
  source: string;
}

export const STATUS_POLL_MS = 8_000;

/** The status is read again only while something can change by itself. */
export function shouldPoll(status: GameBoostStatus | null): boolean {
  return !!status && (status.autoDetectEnabled || status.active);
}

export function userGames(catalog: GameCatalogEntry[]): GameCatalogEntry[] {
  return catalog.filter((game) => game.source === 'custom');
}

export function stoppedServicesText(status: GameBoostStatus): string {
  return status.stoppedServices.length > 0 ? status.stoppedServices.join(', ') : '—';
}

/** The one path the open dialog chose, or null for a cancel or anything else. */
export function chosenPath(choice: string | string[] | null): string | null {
  if (typeof choice === 'string' && choice !== '') return choice;
  if (Array.isArray(choice) && choice.length === 1 && typeof choice[0] === 'string' && choice[0] !== '') return choice[0];
  return null;
}
