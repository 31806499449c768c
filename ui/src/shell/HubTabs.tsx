import { useCallback, useEffect, useState, type ComponentType } from 'react';
import { useLanguage } from '../i18n/LanguageProvider';
import { HUB_TABS, HUB_TAB_EVENT, defaultTab, rememberTab, rememberedTab, type HubKey, type HubTabDetail } from '../common/navigation';
import { HUB_VIEWS, TAB_BADGES } from './viewRegistry';

/** [current tab, set tab]: starts on the remembered tab, follows vorlent-hub-tab events for this hub. */
export function useHubTab(hubKey: string, fallbackTab: string): [string, (tab: string) => void] {
  const [tab, setTab] = useState(() => rememberedTab(hubKey) ?? fallbackTab);

  useEffect(() => {
    const onEvent = (e: Event) => {
      const detail = (e as CustomEvent<HubTabDetail | null>).detail;
      if (!detail || detail.hubKey !== hubKey) return;
      setTab(detail.tab);
    };
    window.addEventListener(HUB_TAB_EVENT, onEvent);
    return () => window.removeEventListener(HUB_TAB_EVENT, onEvent);
  }, [hubKey]);

  const select = useCallback(
    (next: string) => {
      rememberTab(hubKey, next);
      setTab(next);
    },
    [hubKey],
  );
  return [tab, select];
}

export function HubTabs({ hub, active, onSelect }: { hub: HubKey; active: string; onSelect: (tab: string) => void }) {
  const { t } = useLanguage();
  return (
    <div className="page-tabs" role="tablist">
      {HUB_TABS[hub].map((tab) => {
        const Badge = TAB_BADGES[`${hub}:${tab.id}`];
        return (
          <button
            key={tab.id}
            role="tab"
            aria-selected={tab.id === active}
            className={tab.id === active ? 'page-tab active' : 'page-tab'}
            onClick={() => onSelect(tab.id)}
          >
            <span className="page-tab-icon">{tab.icon}</span> {t(tab.labelKey)}
            {Badge && <Badge />}
          </button>
        );
      })}
    </div>
  );
}

export function HubPage({ hub }: { hub: HubKey }) {
  const [tab, setTab] = useHubTab(hub, defaultTab(hub));
  const View: ComponentType | undefined = HUB_VIEWS[`${hub}:${tab}`];
  return (
    <div className="hub-page" data-hub={hub}>
      <HubTabs hub={hub} active={tab} onSelect={setTab} />
      <div className="hub-page-body">{View && <View key={tab} />}</div>
    </div>
  );
}
