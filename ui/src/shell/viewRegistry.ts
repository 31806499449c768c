// Where each tool view plugs into the frame: the page's composition root, the one module that
// knows every view. A view lives in its own folder under views/ and adds one line here; a tab
// without a line shows the hub with an empty body. Nothing below the frame imports this file.
import type { ComponentType } from 'react';
import type { HomePageProps } from '../common/navigation';
import { CustomCleanView } from '../views/clean/CustomCleanView';
import { ContextMenuView } from '../views/contextmenu/ContextMenuView';
import { DiskOptimizeView } from '../views/disk/DiskOptimizeView';
import { DiskMapView } from '../views/diskmap/DiskMapView';
import { DriverHealthView } from '../views/drivers/DriverHealthView';
import { DuplicateFinderView, DuplicateScanBadge } from '../views/duplicates/DuplicateFinderView';
import { GameModeView } from '../views/gamemode/GameModeView';
import { HealthCheckPage } from '../views/health/HealthCheckPage';
import { LargeFilesBadge, LargeFilesView } from '../views/largefiles/LargeFilesView';
import { RegistryIssuesView } from '../views/registry/RegistryIssuesView';
import { ServicesView } from '../views/services/ServicesView';
import { MemoryView } from '../views/memory/MemoryView';
import { PowerModesView } from '../views/power/PowerModesView';
import { ShredderView } from '../views/shredder/ShredderView';
import { SystemTasksView } from '../views/systemtasks/SystemTasksView';
import { SoftwareHealthView } from '../views/softhealth/SoftwareHealthView';
import { StartupView } from '../views/startup/StartupView';
import { UninstallerView } from '../views/uninstaller/UninstallerView';
import { SoftwareUpdatesView } from '../views/updates/SoftwareUpdatesView';

/** The view of each hub tab, by "<hub>:<tab>". */
export const HUB_VIEWS: Record<string, ComponentType> = {
  'clean:cleaner': CustomCleanView,
  'clean:diskmap': DiskMapView,
  'clean:largefiles': LargeFilesView,
  'clean:duplicate': DuplicateFinderView,
  'clean:shredder': ShredderView,
  'clean:registry': RegistryIssuesView,
  'optimize:disk': DiskOptimizeView,
  'optimize:drivers': DriverHealthView,
  'manage:startup': StartupView,
  'manage:services': ServicesView,
  'manage:context': ContextMenuView,
  'manage:uninstaller': UninstallerView,
  'manage:softhealth': SoftwareHealthView,
  'optimize:memory': MemoryView,
  'optimize:power': PowerModesView,
  'optimize:system': SystemTasksView,
  'optimize:game': GameModeView,
  'manage:updates': SoftwareUpdatesView,
};

/** A small mark drawn on a tab (the pulsing dot while its scan runs), by "<hub>:<tab>". */
export const TAB_BADGES: Record<string, ComponentType> = {
  'clean:largefiles': LargeFilesBadge,
  'clean:duplicate': DuplicateScanBadge,
};

/** The Health Check page; none means an empty content area. */
export const HOME_PAGE: { component: ComponentType<HomePageProps> | null } = { component: HealthCheckPage };
