// Where each tool view plugs into the shell. A view lives in its own folder under views/ and
// adds one line here; a tab without a line shows the hub with an empty body.
import type { ComponentType } from 'react';
import type { NavigateFn } from '../shell/PageFrame';
import { CustomCleanView } from './clean/CustomCleanView';
import { ContextMenuView } from './contextmenu/ContextMenuView';
import { DiskOptimizeView } from './disk/DiskOptimizeView';
import { DiskMapView } from './diskmap/DiskMapView';
import { DuplicateFinderView, DuplicateScanBadge } from './duplicates/DuplicateFinderView';
import { HealthCheckPage } from './health/HealthCheckPage';
import { LargeFilesBadge, LargeFilesView } from './largefiles/LargeFilesView';
import { RegistryIssuesView } from './registry/RegistryIssuesView';
import { ServicesView } from './services/ServicesView';
import { MemoryView } from './memory/MemoryView';
import { PowerModesView } from './power/PowerModesView';
import { ShredderView } from './shredder/ShredderView';
import { SoftwareHealthView } from './softhealth/SoftwareHealthView';
import { StartupView } from './startup/StartupView';
import { UninstallerView } from './uninstaller/UninstallerView';

/** The view of each hub tab, by "<hub>:<tab>". */
export const HUB_VIEWS: Record<string, ComponentType> = {
  'clean:cleaner': CustomCleanView,
  'clean:diskmap': DiskMapView,
  'clean:largefiles': LargeFilesView,
  'clean:duplicate': DuplicateFinderView,
  'clean:shredder': ShredderView,
  'clean:registry': RegistryIssuesView,
  'optimize:disk': DiskOptimizeView,
  'manage:startup': StartupView,
  'manage:services': ServicesView,
  'manage:context': ContextMenuView,
  'manage:uninstaller': UninstallerView,
  'manage:softhealth': SoftwareHealthView,
  'optimize:memory': MemoryView,
  'optimize:power': PowerModesView,
};

/** A small mark drawn on a tab (the pulsing dot while its scan runs), by "<hub>:<tab>". */
export const TAB_BADGES: Record<string, ComponentType> = {
  'clean:largefiles': LargeFilesBadge,
  'clean:duplicate': DuplicateScanBadge,
};

export interface HomePageProps {
  navigateTo: NavigateFn;
  openDriverHealth: () => void;
}

/** The Health Check page; none means an empty content area. */
export const HOME_PAGE: { component: ComponentType<HomePageProps> | null } = { component: HealthCheckPage };
