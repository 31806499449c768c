import { useEffect, useSyncExternalStore, type ReactNode } from 'react';
import { pageConnection, watchPageConnection, type PageConnection } from '../ipc';
import { useLanguage } from '../i18n/LanguageProvider';

/**
 * Whether the page's views may show: not once the channel is gone or was refused, or the page
 * asked for a new window.
 */
export function viewsMayShow(connection: PageConnection): connection is 'connecting' | 'connected' {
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
  return <DisconnectedScreen connection={connection} />;
}

type ScreenConnection = Exclude<PageConnection, 'connecting' | 'connected'>;

/** The texts of each screen, title first. */
const SCREEN_TEXTS: Record<ScreenConnection, string[]> = {
  disconnected: ['connectionLostTitle', 'connectionLostText', 'connectionHowBack', 'connectionNewAddress'],
  reopened: ['connectionReopenedTitle', 'connectionReopenedText', 'connectionHowBack'],
  // Its address was opened too late or a second time: it never showed anything, and only a
  // new address brings the page.
  refused: ['connectionRefusedTitle', 'connectionRefusedText', 'connectionRefusedHowNew'],
};

export function DisconnectedScreen({ connection }: { connection: ScreenConnection }) {
  const { t } = useLanguage();
  const [title, ...lines] = SCREEN_TEXTS[connection];
  return (
    <div className="disconnected-screen" role="alert">
      <div className="disconnected-card">
        <h1>{t(title)}</h1>
        {lines.map((key) => (
          <p key={key}>{t(key)}</p>
        ))}
      </div>
    </div>
  );
}
