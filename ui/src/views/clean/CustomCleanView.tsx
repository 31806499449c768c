// The Clean hub's "Custom Clean" tab: pick options from the engine's catalog, scan just those,
// review what was found and clean a chosen part. Everything that must outlive the tab lives in
// the scan state; this view only remembers what is expanded.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useLanguage } from '../../i18n/LanguageProvider';
import { CleanLeftOut } from '../../scan/CleanLeftOut';
import { useScan } from '../../scan/ScanProvider';
import { groupResultsByCleaner, selectAllKeys } from '../../scan/rules';
import { formatBytes } from '../../common/format';
import { ErrorBanner, GroupCheckbox, ResultGroup, ScanPanel } from '../../common/widgets';
import { categoryCheckState, customViewState, shownCategories } from './customCleanRules';
import './customClean.css';

export function CustomCleanView() {
  const { t } = useLanguage();
  const scan = useScan();
  const [expandedCategories, setExpandedCategories] = useState<Record<string, boolean>>({});
  const [expandedGroups, setExpandedGroups] = useState<Record<string, boolean>>({});

  const { loadCatalog } = scan;
  useEffect(() => {
    void loadCatalog();
    // Once per showing; the scan state itself loads the catalog only once per page load.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const busy = scan.scanning || scan.sizing;
  const viewState = customViewState(busy, scan.workerView, scan.customScanned);
  const locked = busy || scan.cleaning;
  const categories = useMemo(() => shownCategories(scan.catalog), [scan.catalog]);
  const groups = useMemo(() => groupResultsByCleaner(scan.customItems), [scan.customItems]);
  const positive = scan.customItems.filter((e) => e.sizeBytes > 0);
  const checked = positive.filter((e) => e.checked);
  const checkedBytes = checked.reduce((sum, e) => sum + e.sizeBytes, 0);
  const nothingTicked = scan.customSelected.size === 0;

  // A new set of result groups starts collapsed.
  const groupCount = useRef(groups.length);
  useEffect(() => {
    if (groups.length !== groupCount.current && groups.length > 0) setExpandedGroups({});
    groupCount.current = groups.length;
  }, [groups.length]);

  const categoryName = (key: string) => t(key);

  const onClean = () => {
    scan.cleanCustom(checked.map((e) => e.id)).catch((e) => console.error('Clean failed:', e));
  };

  const setAllGroups = (open: boolean) =>
    setExpandedGroups(Object.fromEntries(groups.map((g) => [g.cleanerId, open])));

  return (
    <div className="custom-clean">
      <div className="custom-left panel">
        <div className="panel-header-row custom-left-header">
          <h2>{t('customTitle')}</h2>
          <span className="muted custom-selected-count">
            {scan.countCustomSelected()} {t('selected')}
          </span>
        </div>
        <div className="custom-categories">
          {categories.map(({ category, cleaners, keys }) => {
            const open = !!expandedCategories[category.id];
            const ticked = categoryCheckState(keys, scan.customSelected);
            return (
              <div className="custom-category" key={category.id} data-category={category.id}>
                <div className="custom-category-head">
                  <GroupCheckbox
                    state={ticked}
                    aria-label={categoryName(category.name)}
                    disabled={locked}
                    onChange={(e) => scan.toggleCustomOptions(keys, e.target.checked)}
                  />
                  <span className="custom-category-icon">{category.icon}</span>
                  <div className="custom-category-text">
                    <div className="custom-category-name">{categoryName(category.name)}</div>
                    <div className="custom-category-desc muted">{categoryName(category.description)}</div>
                  </div>
                  <button
                    className="custom-category-toggle"
                    aria-label={categoryName(category.name)}
                    aria-expanded={open}
                    onClick={() => setExpandedCategories((m) => ({ ...m, [category.id]: !open }))}
                  >
                    <span aria-hidden="true">{open ? '▼' : '▶'}</span>
                  </button>
                </div>
                {open && (
                  <div className="custom-options">
                    {cleaners.flatMap((cleaner) =>
                      (cleaner.options ?? []).map((option) => {
                        const key = `${cleaner.id}.${option.id}`;
                        return (
                          <label className="custom-option" key={key} data-key={key}>
                            <input
                              type="checkbox"
                              checked={scan.customSelected.has(key)}
                              disabled={locked}
                              onChange={(e) => scan.toggleCustomOption(key, e.target.checked)}
                            />
                            <span>
                              {cleaner.name} — {option.name}
                            </span>
                          </label>
                        );
                      }),
                    )}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </div>

      <div className="custom-right panel">
        <CleanLeftOut notes={scan.cleanLeftOut} />
        {viewState !== 'results' ? (
          <>
            {scan.scanError && <ErrorBanner text={scan.scanError} />}
            <ScanPanel
              mode={viewState}
              progress={scan.progress}
              statusText={scan.statusText || t('customScanning')}
              itemsFound={0}
              title={t('customWelcomeTitle')}
              lead={t('customWelcomeLead')}
              scanLabel={t('btnScanNow')}
              stopLabel={t('btnStopScan')}
              onScan={() => void scan.scanCustom()}
              onStop={() => scan.stopScan()}
            />
          </>
        ) : (
          <div className="custom-results">
            {scan.scanError && <ErrorBanner text={scan.scanError} />}
            {scan.cleanError && <ErrorBanner text={scan.cleanError} className="clean-error-banner" />}
            <div className="custom-toolbar">
              <h3>{t('scanResults')}</h3>
              <div className="custom-toolbar-buttons">
                {groups.length > 0 && (
                  <>
                    <button className="btn secondary btn-sm" onClick={() => scan.toggleCustomItems(selectAllKeys(scan.customItems), true)}>
                      {t('btnSelectAll')}
                    </button>
                    <button className="btn secondary btn-sm" onClick={() => scan.toggleCustomItems(checked.map((e) => e.id), false)}>
                      {t('btnDeselectAll')}
                    </button>
                    <button className="btn secondary btn-sm" onClick={() => setAllGroups(true)}>
                      {t('btnExpandAll')}
                    </button>
                    <button className="btn secondary btn-sm" onClick={() => setAllGroups(false)}>
                      {t('btnCollapseAll')}
                    </button>
                  </>
                )}
                <button
                  className="btn secondary btn-sm custom-rescan"
                  disabled={busy || scan.cleaning || nothingTicked}
                  onClick={() => void scan.scanCustom()}
                >
                  {t('btnRescan')}
                </button>
              </div>
            </div>

            {groups.length === 0 ? (
              <div className="custom-empty">
                <div className="custom-empty-icon">✨</div>
                <p>{t('noJunkFound')}</p>
                <p className="muted">{t('customNoJunkHint')}</p>
                <button className="btn primary" disabled={busy || nothingTicked} onClick={() => void scan.scanCustom()}>
                  {t('btnRescan')}
                </button>
              </div>
            ) : (
              <>
                <p className="custom-summary">
                  <strong className="custom-total">{formatBytes(scan.customTotalBytes)}</strong> {t('canBeCleaned')} ·{' '}
                  <span className="custom-found-count">{positive.length}</span> {t('itemsFound')}
                </p>
                <div className="custom-columns muted">
                  <span>{t('colCategory')}</span>
                  <span>{t('colItems')}</span>
                  <span>{t('colSize')}</span>
                </div>
                <div className="custom-groups">
                  {groups.map((g) => (
                    <ResultGroup
                      key={g.cleanerId}
                      title={g.title}
                      items={g.items}
                      expanded={!!expandedGroups[g.cleanerId]}
                      onToggleExpand={() => setExpandedGroups((m) => ({ ...m, [g.cleanerId]: !m[g.cleanerId] }))}
                      onToggleItem={scan.toggleCustomItem}
                      onToggleItems={scan.toggleCustomItems}
                    />
                  ))}
                </div>
                <div className="custom-footer">
                  <span>
                    <strong className="custom-selected-bytes">{formatBytes(checkedBytes)}</strong>{' '}
                    <span className="custom-checked-count">{checked.length}</span> {t('itemsSelected')}
                  </span>
                  <button
                    className="btn primary custom-clean-btn"
                    disabled={scan.cleaning || busy || checked.length === 0}
                    onClick={onClean}
                  >
                    {scan.cleaning ? t('cleaning') : t('btnClean')}
                  </button>
                </div>
              </>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
