import { useCallback, useState } from 'react';
import { MenuBar } from './MenuBar';
import { Sidebar } from './Sidebar';
import { HubPage } from './HubTabs';
import { parseNavTarget, selectHubTab, type NavigateFn, type PageId } from '../common/navigation';
import { HOME_PAGE } from './viewRegistry';
import { SettingsPage } from '../settings/SettingsPage';

export function PageFrame() {
  const [page, setPage] = useState<PageId>('home');

  const navigateTo = useCallback<NavigateFn>((target) => {
    const parsed = parseNavTarget(target);
    if (parsed.hub && parsed.tab) selectHubTab(parsed.hub, parsed.tab);
    setPage(parsed.page);
  }, []);
  const openDriverHealth = useCallback(() => navigateTo('optimize:drivers'), [navigateTo]);

  const Home = HOME_PAGE.component;
  const fills = page !== 'settings';
  return (
    <div className="app">
      <MenuBar />
      <div className="app-body">
        <Sidebar active={page} onSelect={setPage} />
        <main className={fills ? `content content-fill content-${page}` : 'content'}>
          {page === 'home' && Home && <Home navigateTo={navigateTo} openDriverHealth={openDriverHealth} />}
          {(page === 'clean' || page === 'optimize' || page === 'manage') && <HubPage key={page} hub={page} />}
          {page === 'settings' && <SettingsPage />}
        </main>
      </div>
    </div>
  );
}
