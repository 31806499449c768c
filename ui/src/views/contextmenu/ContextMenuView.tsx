import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { invoke } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { ErrorBanner } from '../../common/widgets';
import {
  contextMenuItemName,
  isOn,
  itemsOfTab,
  placesText,
  splitAtCount,
  tabCounts,
  visibleItems,
  type ContextMenuItem,
  type MenuTab,
} from './contextMenuRules';
import './contextMenu.css';
import { failureText } from '../../common/format';

/** The Context menu tab: Explorer's right-click entries, switched on and off one by one. */
export function ContextMenuView() {
  const { t } = useLanguage();
  const [items, setItems] = useState<ContextMenuItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [switchingId, setSwitchingId] = useState<string | null>(null);
  const [showDisabled, setShowDisabled] = useState(false);
  const [tab, setTab] = useState<MenuTab>('file');
  const switching = useRef(false);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const answer = await invoke<ContextMenuItem[]>('list_context_menus');
      setItems(Array.isArray(answer) ? answer : []);
    } catch (e) {
      setItems([]);
      setError(failureText(e));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const tabItems = itemsOfTab(items, tab);
  const counts = tabCounts(tabItems);

  // Turned-off entries are shown as soon as the tab has any, so one just switched off stays in view.
  useEffect(() => {
    if (counts.off > 0) setShowDisabled(true);
  }, [tab, counts.off]);

  const toggle = async (item: ContextMenuItem) => {
    if (switching.current) return;
    switching.current = true;
    setSwitchingId(item.id);
    setError(null);
    setInfo(null);
    const enabled = !isOn(item);
    try {
      await invoke('set_context_menu_enabled', { id: item.id, enabled });
      setItems((list) => list.map((entry) => (entry.id === item.id ? { ...entry, enabled } : entry)));
      setInfo(fill(t(enabled ? 'contextMenuEnabled' : 'contextMenuDisabled'), { name: contextMenuItemName(item, t) }));
      await load();
    } catch (e) {
      setError(failureText(e));
    } finally {
      switching.current = false;
      setSwitchingId(null);
    }
  };

  const rows = visibleItems(tabItems, search, showDisabled, t);
  const summary = splitAtCount(t(tab === 'file' ? 'contextMenuSummaryFile' : 'contextMenuSummaryDesktop'));

  return (
    <div className="tool-view context-menu-page">
      <div className="view-header">
        <h2>{t('contextMenuTitle')}</h2>
        <div className="view-actions">
          <button type="button" className="btn btn-sm secondary" onClick={() => void load()} disabled={loading || switchingId !== null}>
            {loading ? t('contextMenuLoading') : t('contextMenuRefresh')}
          </button>
        </div>
      </div>
      <p className="view-desc">{t('contextMenuDesc')}</p>
      <p className="context-menu-summary">
        {summary ? (
          <>
            {summary[0]}
            <strong>{counts.on}</strong>
            {summary[1]}
          </>
        ) : null}
      </p>
      <p className="context-menu-count-hint">
        {fill(t('contextMenuCountHint'), { total: counts.total, on: counts.on, off: counts.off })}
      </p>
      <div className="segmented context-menu-tabs" role="tablist">
        {(['file', 'desktop'] as MenuTab[]).map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            data-tab={id}
            aria-selected={tab === id}
            className={`seg context-menu-tab${tab === id ? ' active' : ''}`}
            onClick={() => setTab(id)}
          >
            {t(id === 'file' ? 'contextMenuTabFile' : 'contextMenuTabDesktop')}
          </button>
        ))}
      </div>
      {error && <ErrorBanner text={error} />}
      {info && (
        <div className="view-notice context-menu-info" role="status">
          {info}
        </div>
      )}
      <input
        type="search"
        className="context-menu-search"
        placeholder={t('contextMenuSearch')}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      {loading && items.length === 0 ? (
        <div className="view-empty context-menu-empty">{t('contextMenuLoading')}</div>
      ) : rows.length === 0 ? (
        <div className="view-empty context-menu-empty">{t(showDisabled ? 'contextMenuEmpty' : 'contextMenuEmptyEnabled')}</div>
      ) : (
        <div className="context-menu-list">
          <div className="context-menu-list-head">
            <span>{t('contextMenuColName')}</span>
            <span>{t('contextMenuColAction')}</span>
          </div>
          {rows.map((item) => (
            <MenuRow
              key={item.id}
              item={item}
              name={contextMenuItemName(item, t)}
              places={placesText(item.location, t)}
              busy={switchingId === item.id}
              locked={switchingId !== null}
              onToggle={() => void toggle(item)}
            />
          ))}
        </div>
      )}
      {counts.off > 0 && (
        <label className="context-menu-show-disabled">
          <input type="checkbox" checked={showDisabled} onChange={(e) => setShowDisabled(e.target.checked)} />
          {fill(t('contextMenuShowDisabled'), { count: counts.off })}
        </label>
      )}
      <p className="context-menu-note">{t('contextMenuDiffNote')}</p>
    </div>
  );
}

function MenuRow(props: {
  item: ContextMenuItem;
  name: string;
  places: string;
  busy: boolean;
  locked: boolean;
  onToggle: () => void;
}) {
  const { t } = useLanguage();
  const { item, name, places, busy, locked, onToggle } = props;
  const on = isOn(item);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      if (!locked) onToggle();
    }
  };
  return (
    <div className={`context-menu-row${on ? '' : ' off'}`} data-id={item.id}>
      <div className="context-menu-row-text">
        <div className="context-menu-row-name">
          <span className="context-menu-name">{name}</span>
          {item.source === 'system' && <span className="context-menu-tag">{t('contextMenuSourceSystem')}</span>}
          {!on && <span className="context-menu-tag off">{t('contextMenuOff')}</span>}
        </div>
        <div className="context-menu-row-where">
          {fill(t('contextMenuAppearsOn'), { where: places })} ·{' '}
          {t(item.kind === 'command' ? 'contextMenuKindCommand' : 'contextMenuKindExtension')}
        </div>
      </div>
      <div
        className={['toggle-switch', on ? 'on' : '', busy ? 'busy' : ''].filter(Boolean).join(' ')}
        role="switch"
        aria-checked={on}
        aria-label={name}
        aria-disabled={locked}
        tabIndex={0}
        onClick={() => {
          if (!locked) onToggle();
        }}
        onKeyDown={onKey}
      />
    </div>
  );
}
