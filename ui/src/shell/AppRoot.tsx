import { ThemeProvider } from '../theme/ThemeProvider';
import { LanguageProvider } from '../i18n/LanguageProvider';
import { PrivilegedServiceProvider } from '../service/PrivilegedServiceProvider';
import { ScanProvider } from '../scan/ScanProvider';
import { AppUpdateProvider } from './AppUpdate';
import { LargeFilesProvider } from '../views/largefiles/LargeFilesProvider';
import { DuplicateFinderProvider } from '../views/duplicates/DuplicateFinderProvider';
import { ServicesProvider } from '../views/services/ServicesProvider';
import { DiskProvider } from '../views/disk/DiskProvider';
import { PageFrame } from './PageFrame';
import { ConfirmDialog } from './ConfirmDialog';
import { ScheduleDoneNotice } from './ScheduleDoneNotice';

// Providers from the outside in; each may use only those outside it. The page-wide states of
// the scan, large files, duplicates, services, disk, software updates and uninstaller go
// between PrivilegedServiceProvider and AppUpdateProvider, in that order.
export function AppRoot() {
  return (
    <ThemeProvider>
      <LanguageProvider>
        <PrivilegedServiceProvider>
          <ScanProvider>
            <LargeFilesProvider>
              <DuplicateFinderProvider>
                <ServicesProvider>
                  <DiskProvider>
                    <AppUpdateProvider>
                      <PageFrame />
                      <ConfirmDialog />
                      <ScheduleDoneNotice />
                    </AppUpdateProvider>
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
