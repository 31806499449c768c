// The software updates tab: the updates found, skip and update, the history with rollback.
import { useState } from 'react';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { askConfirm } from '../../common/confirm';
import { ErrorBanner } from '../../common/widgets';
import { useSoftwareUpdates } from './SoftwareUpdatesProvider';
import {
  actionableUpgrades,
  canRollBack,
  emptyUpdatesKey,
  historyStatusKey,
  rollbackBusyId,
  versionOrDash,
  visibleUpgrades,
  wingetMissing,
  type UpdatablePackage,
  type UpgradeHistoryEntry,
} from './updatesRules';
import './updates.css';

export function SoftwareUpdatesView() {
  const { t } = useLanguage();
  const s = useSoftwareUpdates();
  const [search, setSearch] = useState('');
  const [tab, setTab] = useState<'updates' | 'history'>('updates');

  const visible = visibleUpgrades(s.upgrades, search, s.showSkipped);
  const actionable = actionableUpgrades(visible);

  const updateOne = async (pkg: UpdatablePackage) => {
    const yes = await askConfirm(fill(t('softwareUpdatesConfirmOne'), { name: pkg.name, version: pkg.availableVersion }),
      t('softwareUpdatesConfirmTitle'));
    if (yes) await s.upgradeOne(pkg);
  };
  const updateAll = async () => {
    if (actionable.length === 0) return;
    const yes = await askConfirm(fill(t('softwareUpdatesConfirmAll'), { count: actionable.length }), t('softwareUpdatesConfirmTitle'));
    if (yes) await s.upgradeAll();
  };
  const rollBack = async (entry: UpgradeHistoryEntry) => {
    const yes = await askConfirm(fill(t('softwareUpdatesRollbackConfirm'), { name: entry.name, version: entry.fromVersion }),
      t('softwareUpdatesRollbackTitle'));
    if (yes) await s.rollback(entry);
  };

  const actionRuns = s.updatingAll || s.busyId !== null;
  return (
    <div className="tool-view updates-page">
      <div className="view-header">
        <h2>{t('softwareUpdatesTitle')}</h2>
        <div className="view-actions">
          <button type="button" className="btn secondary btn-sm updates-rescan" disabled={s.busy} onClick={() => void s.scanUpgrades()}>
            {s.scanning ? t('softwareUpdatesScanning') : t('softwareUpdatesRescan')}
          </button>
          <button type="button" className="btn primary btn-sm updates-all" disabled={s.busy || actionable.length === 0} onClick={() => void updateAll()}>
            {s.updatingAll ? t('softwareUpdatesUpdatingAll') : t('softwareUpdatesUpdateAll')}
          </button>
        </div>
      </div>
      <div className="segmented updates-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'updates'} className={tab === 'updates' ? 'seg active' : 'seg'} onClick={() => setTab('updates')}>
          {t('softwareUpdatesTabUpdates')}
        </button>
        <button type="button" role="tab" aria-selected={tab === 'history'} className={tab === 'history' ? 'seg active' : 'seg'} onClick={() => setTab('history')}>
          {t('softwareUpdatesTabHistory')}
        </button>
      </div>
      {s.error && <ErrorBanner text={s.error} className="updates-error" />}
      {s.notice && (
        <div className="view-notice updates-notice" role="status">
          {s.notice}
        </div>
      )}
      {actionRuns && !s.scanning && (
        <div className="scan-info-banner updates-progress">{s.updatingAll ? t('softwareUpdatesUpdatingAll') : t('softwareUpdatesUpdating')}</div>
      )}
      {tab === 'updates' ? (
        <>
          <div className="view-toolbar updates-tools">
            <input type="search" placeholder={t('softwareUpdatesSearch')} value={search} disabled={s.busy} onChange={(e) => setSearch(e.target.value)} />
            <label>
              <input type="checkbox" checked={s.showSkipped} onChange={(e) => s.setShowSkipped(e.target.checked)} />
              {t('softwareUpdatesShowSkipped')}
            </label>
            <span className="view-count updates-count">
              {actionable.length} {t('softwareUpdatesFound')}
            </span>
          </div>
          {s.scanning && (s.loading || s.upgrades.length === 0) ? (
            <div className="view-empty">{t('softwareUpdatesScanning')}</div>
          ) : visible.length === 0 ? (
            <div className="view-empty updates-empty">{t(emptyUpdatesKey(s.status))}</div>
          ) : (
            <>
              {wingetMissing(s.status) && <div className="scan-info-banner updates-no-winget" role="status">{t('softwareUpdatesNoWinget')}</div>}
              <table className="data-table updates-table">
                <thead>
                  <tr>
                    <th>{t('softwareUpdatesColName')}</th>
                    <th>{t('softwareUpdatesColCurrent')}</th>
                    <th>{t('softwareUpdatesColAvailable')}</th>
                    <th>{t('softwareUpdatesColAction')}</th>
                  </tr>
                </thead>
                <tbody>
                  {visible.map((pkg) => (
                    <tr key={pkg.id} className={pkg.skipped ? 'is-skipped' : ''} data-id={pkg.id}>
                      <td>
                        <div className="updates-name">{pkg.name}</div>
                        {pkg.publisher && <div className="cell-sub">{pkg.publisher}</div>}
                      </td>
                      <td>{versionOrDash(pkg.version)}</td>
                      <td>{pkg.availableVersion}</td>
                      <td className="cell-actions updates-actions">
                        {!pkg.skipped && (
                          <button type="button" className="btn primary btn-sm updates-update" disabled={s.busy} onClick={() => void updateOne(pkg)}>
                            {s.busyId === pkg.id ? t('softwareUpdatesUpdating') : t('softwareUpdatesUpdate')}
                          </button>
                        )}
                        <button type="button" className="btn secondary btn-sm updates-skip" disabled={s.busy} onClick={() => void s.setSkipped(pkg.id, !pkg.skipped)}>
                          {pkg.skipped ? t('softwareUpdatesUnskip') : t('softwareUpdatesSkip')}
                        </button>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </>
          )}
        </>
      ) : s.history.length === 0 ? (
        <div className="view-empty">{t('softwareUpdatesHistoryEmpty')}</div>
      ) : (
        <table className="data-table updates-table updates-history">
          <thead>
            <tr>
              <th>{t('softwareUpdatesColName')}</th>
              <th>{t('softwareUpdatesColCurrent')}</th>
              <th>{t('softwareUpdatesColAvailable')}</th>
              <th>{t('softwareUpdatesColTime')}</th>
              <th>{t('softwareUpdatesColAction')}</th>
            </tr>
          </thead>
          <tbody>
            {s.history.map((entry) => (
              <tr key={`${entry.id}|${entry.at}`} data-id={entry.id}>
                <td>
                  <div className="updates-name">{entry.name}</div>
                  <div className={`cell-sub updates-state ${entry.rolledBack ? 'rolled-back' : entry.success ? 'ok' : 'failed'}`}>
                    {t(historyStatusKey(entry))}
                  </div>
                </td>
                <td>{versionOrDash(entry.fromVersion)}</td>
                <td>{versionOrDash(entry.toVersion)}</td>
                <td>{entry.at}</td>
                <td className="cell-actions updates-actions">
                  {canRollBack(entry) && (
                    <button type="button" className="btn secondary btn-sm updates-rollback" disabled={s.busy} onClick={() => void rollBack(entry)}>
                      {s.busyId === rollbackBusyId(entry) ? t('softwareUpdatesRollingBack') : t('softwareUpdatesRollback')}
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
