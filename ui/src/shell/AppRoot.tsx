import type { ReactNode } from 'react';
import { ThemeProvider } from '../theme/ThemeProvider';
import { LanguageProvider } from '../i18n/LanguageProvider';
import { PrivilegedServiceProvider } from '../service/PrivilegedServiceProvider';
import { ScanProvider } from '../scan/ScanProvider';
import { AppUpdateProvider } from '../appupdate/AppUpdate';
import { LargeFilesProvider } from '../views/largefiles/LargeFilesProvider';
import { DuplicateFinderProvider } from '../views/duplicates/DuplicateFinderProvider';
import { ServicesProvider } from '../views/services/ServicesProvider';
import { DiskProvider } from '../views/disk/DiskProvider';
import { UninstallerProvider } from '../views/uninstaller/UninstallerProvider';
import { SoftwareUpdatesProvider } from '../views/updates/SoftwareUpdatesProvider';
import { PageFrame } from './PageFrame';
import { ConfirmDialog } from './ConfirmDialog';
import { ScheduleDoneNotice } from './ScheduleDoneNotice';
import { ConnectionGate } from './ConnectionGate';

// The page-wide states, from the outside in; each may use only those outside it. They live as
// long as the page, so a scan, an analysis or an optimisation and its result outlive a visit
// to another tab.
export function PageStates({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider>
      <LanguageProvider>
        <PrivilegedServiceProvider>
          <ScanProvider>
            <LargeFilesProvider>
              <DuplicateFinderProvider>
                <ServicesProvider>
                  <DiskProvider>
                    <SoftwareUpdatesProvider>
                      <UninstallerProvider>
                        <AppUpdateProvider>{children}</AppUpdateProvider>
                      </UninstallerProvider>
                    </SoftwareUpdatesProvider>
                  </DiskProvider>
                </ServicesProvider>
              </DuplicateFinderProvider>
            </LargeFilesProvider>
          </ScanProvider>
        </PrivilegedServiceProvider>
      </LanguageProvider>
    </ThemeProvider>
  );
}

export function AppRoot() {
  return (
    <PageStates>
      <ConnectionGate>
        <PageFrame />
        <ConfirmDialog />
        <ScheduleDoneNotice />
      </ConnectionGate>
    </PageStates>
  );
}
