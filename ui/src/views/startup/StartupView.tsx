// The Startup tab: what starts with Windows, with its impact; switch, optimise, add.
import { useCallback, useEffect, useState, type KeyboardEvent } from 'react';
import { invoke } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { failureText } from '../../common/format';
import { askConfirm } from '../../common/confirm';
import { AddStartupItemDialog } from './AddStartupItemDialog';
import {
  ALL_LOCATIONS,
  countLine,
  impactCell,
  locationChoices,
  locationName,
  pathCell,
  sourceKey,
  toggleErrorText,
  visibleRows,
  type StartupItem,
  type StartupOptimizeResult,
} from './startupRules';
import './startup.css';
import { TableColumns } from '../../common/widgets';

export function StartupView() {
  const { t } = useLanguage();
  const [items, setItems] = useState<StartupItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [banner, setBanner] = useState<string | null>(null);
  const [location, setLocation] = useState(ALL_LOCATIONS);
  const [switchingId, setSwitchingId] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [addOpen, setAddOpen] = useState(false);
  const [optimizing, setOptimizing] = useState(false);

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const list = await invoke<StartupItem[]>('list_startup_items');
      setItems(Array.isArray(list) ? list : []);
    } catch (e) {
      const text = failureText(e);
      setBanner(text !== '' ? text : t('startupLoadError'));
      setItems([]);
    } finally {
      setLoading(false);
    }
  }, [t]);

  const load = useCallback(async () => {
    setBanner(null);
    await reload();
  }, [reload]);

  useEffect(() => {
    void load();
    // The list is read once on entry; Refresh and the actions read it again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const toggle = async (item: StartupItem) => {
    if (switchingId !== null) return;
    setSwitchingId(item.id);
    setBanner(null);
    try {
      await invoke('set_startup_item_enabled', { id: item.id, enabled: !item.enabled });
      await reload();
    } catch (e) {
      setBanner(toggleErrorText(item.id, failureText(e), t));
    } finally {
      setSwitchingId(null);
    }
  };

  const optimize = async () => {
    const yes = await askConfirm(t('startupOptimizeConfirm'), t('startupOptimizeTitle'));
    if (!yes) return;
    setOptimizing(true);
    setBanner(null);
    try {
      const result = await invoke<StartupOptimizeResult>('optimize_startup_items');
      await reload();
      setBanner(fill(t('startupOptimizeDone'), { disabled: result?.disabledCount ?? 0, skipped: result?.skippedCount ?? 0 }));
    } catch (e) {
      setBanner(failureText(e));
    } finally {
      setOptimizing(false);
    }
  };

  const rows = visibleRows(items, location, search, t);
  const onSwitchKey = (e: KeyboardEvent, item: StartupItem) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      void toggle(item);
    }
  };

  return (
    <div className="tool-view startup-page">
      <div className="view-header startup-header">
        <div className="view-heading">
          <h2>{t('startupTitle')}</h2>
          <span className="view-count startup-count">{countLine(rows, t)}</span>
        </div>
        <div className="view-actions">
          <button className="btn primary btn-sm startup-optimize" disabled={optimizing || loading} onClick={() => void optimize()}>
            {optimizing ? t('startupOptimizing') : t('startupOptimize')}
          </button>
          <button className="btn secondary btn-sm startup-add" onClick={() => setAddOpen(true)}>
            {t('startupAdd')}
          </button>
          <button className="btn secondary btn-sm startup-refresh" disabled={loading} onClick={() => void load()}>
            {loading ? t('startupLoading') : t('startupRefresh')}
          </button>
        </div>
      </div>
      <div className="view-desc">
        <p>{t('startupDesc')}</p>
        <p className="startup-hint">{t('startupImpactHint')}</p>
      </div>
      <div className="view-toolbar startup-filters">
        <input
          type="search"
          className="startup-search"
          value={search}
          placeholder={t('startupSearchPlaceholder')}
          onChange={(e) => setSearch(e.target.value)}
        />
        <select className="startup-location" value={location} onChange={(e) => setLocation(e.target.value)}>
          <option value={ALL_LOCATIONS}>{t('startupFilterAll')}</option>
          {locationChoices(items).map((loc) => (
            <option key={loc} value={loc}>
              {locationName(t, loc)}
            </option>
          ))}
        </select>
      </div>
      {banner && (
        <div className="startup-banner" role="alert">
          {banner}
        </div>
      )}
      {loading && items.length === 0 ? (
        <p className="view-empty">{t('startupLoading')}</p>
      ) : rows.length === 0 ? (
        <p className="view-empty startup-empty">{t('startupEmpty')}</p>
      ) : (
        <table className="data-table fixed startup-table">
          <TableColumns
            classes={[
              'startup-col-switch',
              'startup-col-name',
              'startup-col-impact',
              null,
              'startup-col-location',
              'startup-col-source',
            ]}
          />
          <thead>
            <tr>
              <th>{t('startupColStatus')}</th>
              <th>{t('startupColName')}</th>
              <th>{t('startupColImpact')}</th>
              <th>{t('startupColPath')}</th>
              <th>{t('startupColLocation')}</th>
              <th>{t('startupColSource')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((item) => {
              const impact = impactCell(item, t);
              const path = pathCell(item);
              const busy = switchingId === item.id;
              return (
                <tr key={item.id} data-id={item.id} className={item.enabled ? undefined : 'startup-row-disabled'}>
                  <td>
                    <div
                      className={['toggle-switch', item.enabled ? 'on' : '', busy ? 'busy' : ''].filter(Boolean).join(' ')}
                      role="switch"
                      aria-checked={item.enabled}
                      aria-busy={busy}
                      aria-label={item.name}
                      tabIndex={0}
                      onClick={() => void toggle(item)}
                      onKeyDown={(e) => onSwitchKey(e, item)}
                    />
                  </td>
                  <td className="cell-clip startup-name" title={item.name}>
                    {item.name}
                  </td>
                  <td className={`startup-impact ${impact.level}`}>{impact.text}</td>
                  <td className="cell-clip startup-path" title={path.title}>
                    {path.text}
                  </td>
                  <td className="cell-clip startup-location-cell">{locationName(t, item.location)}</td>
                  <td>{t(sourceKey(item.source))}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <AddStartupItemDialog open={addOpen} onClose={() => setAddOpen(false)} onAdded={() => void load()} />
    </div>
  );
}
