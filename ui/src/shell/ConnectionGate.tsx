import { useEffect, useSyncExternalStore, type ReactNode } from 'react';
import { pageConnection, watchPageConnection, type PageConnection } from '../ipc';
import { useLanguage } from '../i18n/LanguageProvider';

/** Whether the page's views may show: not once the channel is gone or the page asked for a new window. */
export function viewsMayShow(connection: PageConnection): boolean {
  return connection === 'connecting' || connection === 'connected';
}

export function usePageConnection(): PageConnection {
  return useSyncExternalStore(watchPageConnection, pageConnection);
}

/**
 * Shows the views while the page has (or is getting) its channel; otherwise only a screen that
 * says what happened and how to get back, so that no stale view stays visible or clickable.
 */
export function ConnectionGate({ children }: { children: ReactNode }) {
  const connection = usePageConnection();
  useEffect(() => {
    document.documentElement.dataset.connection = connection;
  }, [connection]);
  if (viewsMayShow(connection)) return <>{children}</>;
  return <DisconnectedScreen reopened={connection === 'reopened'} />;
}

export function DisconnectedScreen({ reopened }: { reopened: boolean }) {
  const { t } = useLanguage();
  return (
    <div className="disconnected-screen" role="alert">
      <div className="disconnected-card">
        <h1>{t(reopened ? 'connectionReopenedTitle' : 'connectionLostTitle')}</h1>
        <p>{t(reopened ? 'connectionReopenedText' : 'connectionLostText')}</p>
        <p>{t('connectionHowBack')}</p>
        {!reopened && <p>{t('connectionNewAddress')}</p>}
      </div>
    </div>
  );
}
