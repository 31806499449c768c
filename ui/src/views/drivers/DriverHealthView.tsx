// The Drivers tab of the Performance hub: the driver health report (score, deductions,
// devices grouped by driver), Windows Update suggestions, device repair, leftover removal
// and driver backups. The core does the work; the rules live in driverRules.ts.
import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, listen } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { askConfirm } from '../../common/confirm';
import { ErrorBanner, TableColumns } from '../../common/widgets';
import {
  type DriverActionResult,
  type DriverBackupInfo,
  type DriverGroup,
  type DriverHealthReport,
  type DriverProgress,
  type DriverRecommendation,
  type SortColumn,
  actionLabelKey,
  applyReport,
  backupSizeText,
  categoryOf,
  countGroups,
  driverErrorText,
  driverProgressText,
  filterGroups,
  findRecommendation,
  groupDevices,
  isBusy,
  progressBarPercent,
  scoreClass,
  statusChips,
} from './driverRules';
import './drivers.css';
import { failureText } from '../../common/format';

type Tab = 'overview' | 'devices' | 'protect';
const CHECKLIST = ['cpu', 'gpu', 'network', 'audio', 'storage', 'usb'];

export function DriverHealthView() {
  const { t } = useLanguage();
  const [tab, setTab] = useState<Tab>('overview');
  const [report, setReport] = useState<DriverHealthReport | null>(null);
  const [scanning, setScanning] = useState(false);
  const [wuChecking, setWuChecking] = useState(false);
  const [progress, setProgress] = useState<DriverProgress | null>(null);
  const [doneCategories, setDoneCategories] = useState<Set<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [applyingId, setApplyingId] = useState<string | null>(null);
  const [backingUp, setBackingUp] = useState(false);
  const [backups, setBackups] = useState<DriverBackupInfo[]>([]);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState('all');
  const [workingKey, setWorkingKey] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [column, setColumn] = useState<SortColumn>('status');
  const [ascending, setAscending] = useState(true);
  const alive = useRef(true);
  const errorRef = useRef<string | null>(null);
  errorRef.current = error;

  const busy = isBusy({ scanning, wuChecking, applyingUpdateId: applyingId, backingUp, workingGroupKey: workingKey });
  const errorOf = useCallback((text: string) => driverErrorText(t, text), [t]);

  const apply = useCallback((next: DriverHealthReport) => {
    const shown = applyReport(next);
    setReport(shown);
    setDoneCategories(new Set(shown.devices.map((d) => d.category ?? 'other')));
    return shown;
  }, []);

  const endProgress = () => setProgress((p) => (p ? { ...p, running: false, percent: 100 } : p));

  const loadBackups = useCallback(async () => {
    try {
      const list = await invoke<DriverBackupInfo[]>('list_driver_backups');
      if (alive.current) setBackups(list);
    } catch {
      if (alive.current) setBackups([]);
    }
  }, []);

  const scan = useCallback(async (): Promise<DriverHealthReport | null> => {
    setScanning(true);
    setError(null);
    setInfo(null);
    setDoneCategories(new Set());
    setProgress({ stage: 'scan', percent: 5, message: t('driverHealthScanning'), running: true });
    try {
      const next = await invoke<DriverHealthReport>('scan_driver_health');
      if (!alive.current) return null;
      setTab('overview');
      return apply(next);
    } catch (e) {
      if (alive.current) setError(errorOf(failureText(e)));
      return null;
    } finally {
      if (alive.current) {
        setScanning(false);
        endProgress();
      }
    }
  }, [apply, errorOf, t]);

  useEffect(() => {
    alive.current = true;
    const unlisten = listen<DriverProgress>('driver-health-progress', (payload) => {
      if (!alive.current) return;
      setProgress(payload);
      if (payload.stage === 'error' && payload.message && !errorRef.current) setError(driverErrorText(t, payload.message));
      if (payload.category) setDoneCategories((set) => new Set(set).add(payload.category as string));
    });
    void (async () => {
      let saved: DriverHealthReport | null = null;
      try {
        saved = await invoke<DriverHealthReport | null>('get_last_driver_health');
      } catch {
        saved = null;
      }
      if (!alive.current) return;
      if (saved) apply(saved);
      else await scan();
      if (alive.current) await loadBackups();
    })();
    return () => {
      alive.current = false;
      unlisten();
    };
    // The entry sequence runs once per visit of the tab.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const checkWindowsUpdate = async () => {
    setWuChecking(true);
    setError(null);
    setInfo(null);
    setProgress({ stage: 'wu', percent: 10, message: t('driverWuChecking'), running: true });
    try {
      const next = apply(await invoke<DriverHealthReport>('check_driver_recommendations'));
      setInfo(next.recommendations.length === 0 ? t('driverWuNone') : fill(t('driverWuFound'), { count: next.recommendations.length }));
    } catch (e) {
      setError(errorOf(failureText(e)));
    } finally {
      setWuChecking(false);
      endProgress();
    }
  };

  const applyRecommendation = async (rec: DriverRecommendation) => {
    const name = rec.deviceName || rec.title;
    if (!(await askConfirm(fill(t('driverApplyConfirm'), { name }), t('driverApplyTitle')))) return;
    const previous = report;
    setApplyingId(rec.updateId);
    setError(null);
    setInfo(null);
    setProgress({ stage: 'download', percent: 10, message: 'wu_downloading', running: true });
    try {
      const result = await invoke<DriverActionResult>('install_driver_update', { updateId: rec.updateId });
      if (result.success) {
        setInfo(result.rebootRequired ? t('driverDoneReboot') : fill(t('driverApplyDone'), { name }));
        setScanning(true);
        try {
          const next = await invoke<DriverHealthReport>('scan_driver_health');
          const remaining = (previous?.recommendations ?? []).filter((r) => r.updateId !== rec.updateId);
          apply({
            ...next,
            recommendations: remaining,
            wuChecked: previous?.wuChecked && remaining.length > 0 ? true : next.wuChecked,
          });
        } finally {
          setScanning(false);
        }
      } else {
        setError(errorOf(result.message || 'wu_install_failed'));
      }
    } catch (e) {
      setError(errorOf(failureText(e)));
    } finally {
      setApplyingId(null);
      endProgress();
    }
  };

  const runGroupAction = async (group: DriverGroup) => {
    const first = group.devices[0];
    const withIds = group.devices.filter((d) => d.hardwareId);
    const suffix = (ok: number) => (group.devices.length > 1 ? ` (${ok}/${group.devices.length})` : '');
    if (group.status === 'optional') {
      if (!first?.hardwareId) return setError(t('driverRepairNoId'));
      if (!(await askConfirm(fill(t('driverLeftoverConfirm'), { name: group.name }), t('driverLeftoverTitle')))) return;
      setWorkingKey(group.key);
      setError(null);
      setInfo(null);
      setProgress({ stage: 'repair', percent: 20, message: 'leftover_working', running: true });
      try {
        let last = '';
        let ok = 0;
        for (const device of withIds) {
          const result = await invoke<DriverActionResult>('remove_driver_leftover', { instanceId: device.hardwareId });
          last = result.message;
          if (result.success) ok += 1;
        }
        if (ok > 0) {
          const done = fill(t('driverLeftoverDone'), { name: group.name }) + suffix(ok);
          endProgress();
          await scan();
          // The rescan clears the texts; the outcome stays shown above the new report.
          if (alive.current) setInfo(done);
          setTab('devices');
        } else {
          setError(errorOf(last || 'leftover_failed'));
        }
      } catch (e) {
        setError(errorOf(failureText(e)));
      } finally {
        setWorkingKey(null);
        endProgress();
      }
      return;
    }
    if (group.status === 'outdated' || group.status === 'missing') {
      const rec = findRecommendation(group, report?.recommendations ?? []);
      if (rec) return applyRecommendation(rec);
      return setInfo(t(group.status === 'missing' ? 'driverMissingNeedsPackage' : 'driverNoRecForDevice'));
    }
    if (group.status === 'ok' || group.status === 'unknown') {
      return toggle(group.key);
    }
    if (!first?.hardwareId) return setError(t('driverRepairNoId'));
    if (!(await askConfirm(fill(t('driverRepairConfirm'), { name: group.name }), t(actionLabelKey(group.status))))) return;
    setWorkingKey(group.key);
    setError(null);
    setInfo(null);
    setProgress({ stage: 'repair', percent: 15, message: 'repair_working', running: true });
    try {
      let last = '';
      let ok = 0;
      for (const device of group.devices) {
        const result = await invoke<DriverActionResult>('repair_driver_device', { instanceId: device.hardwareId });
        last = result.message;
        if (result.success) ok += 1;
      }
      const lower = last.toLowerCase();
      let failure: string | null = null;
      let done: string | null = null;
      let rescan = true;
      if (ok > 0) done = fill(t('driverRepairDone'), { name: group.name }) + suffix(ok);
      else if (['repair_optional_software', 'repair_optional_xtu', 'repair_enable_pending'].some((k) => lower.includes(k))) {
        setInfo(errorOf(last));
        rescan = false;
      } else if (lower.includes('repair_need_admin')) {
        setError(errorOf(last));
        rescan = false;
      } else failure = errorOf(last || 'repair_failed');
      if (rescan) {
        endProgress();
        await scan();
        // The rescan clears the texts; a hard failure stays shown above the new report.
        if (failure && alive.current) setError(failure);
        if (done && alive.current) setInfo(done);
        setTab('devices');
      }
    } catch (e) {
      setError(errorOf(failureText(e)));
    } finally {
      setWorkingKey(null);
      endProgress();
    }
  };

  const backup = async () => {
    if (!(await askConfirm(t('driverBackupConfirm'), t('driverBackupTitle')))) return;
    setBackingUp(true);
    setError(null);
    setInfo(null);
    setProgress({ stage: 'backup', percent: 8, message: 'backup_start', running: true });
    try {
      const made = await invoke<DriverBackupInfo>('backup_drivers');
      setInfo(fill(t('driverBackupDone'), { count: made.driverCount, size: backupSizeText(made.sizeBytes) }));
      await loadBackups();
      setTab('protect');
    } catch (e) {
      setError(errorOf(failureText(e)));
    } finally {
      setBackingUp(false);
      endProgress();
    }
  };

  const toggle = (key: string) =>
    setExpanded((set) => {
      const next = new Set(set);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const groups = useMemo(() => (report ? groupDevices(report.devices) : []), [report]);
  const counts = useMemo(() => countGroups(groups), [groups]);
  const visible = useMemo(() => filterGroups(groups, search, filter, column, ascending), [groups, search, filter, column, ascending]);
  const showProgress = !!progress?.running || scanning || wuChecking || workingKey !== null;
  // The overview's figures, each opening the devices tab with its filter.
  const figures = [
    { filter: 'ok', count: counts.ok + counts.optional, key: 'driverChipHealthy' },
    { filter: 'outdated', count: counts.outdated, key: 'driverChipOutdated' },
    { filter: 'failed', count: counts.failed + counts.missing, key: 'driverChipFailed' },
    { filter: 'disabled', count: counts.disabled, key: 'driverChipDisabled' },
  ];

  const sortHeader = (col: SortColumn, key: string) => (
    <th>
      <button
        type="button"
        className="sort-header driver-sort"
        onClick={() => {
          if (column === col) setAscending(!ascending);
          else {
            setColumn(col);
            setAscending(true);
          }
        }}
      >
        {t(key)}
        {column === col ? (ascending ? ' ↑' : ' ↓') : ''}
      </button>
    </th>
  );
  const statusBadge = (status: string) => (
    <span className={`driver-status driver-status--${status}`}>
      {t(`driverStatusLabel_${status}`) !== `driverStatusLabel_${status}` ? t(`driverStatusLabel_${status}`) : t(`driverStatus_${status}`)}
    </span>
  );
  const openDevices = (statusFilter: string) => {
    setFilter(statusFilter);
    setTab('devices');
  };
  const wuButton = (
    <button type="button" className="btn secondary btn-sm driver-wu-check" onClick={() => void checkWindowsUpdate()} disabled={busy}>
      {wuChecking ? t('driverWuCheckingShort') : t('driverWuCheck')}
    </button>
  );
  const backupButton = (
    <button type="button" className="btn secondary btn-sm driver-backup" onClick={() => void backup()} disabled={busy}>
      {backingUp ? t('driverBackingUp') : t('driverBackup')}
    </button>
  );

  return (
    <div className="tool-view driver-page">
      <div className="view-header driver-header">
        <h2>{t('driverHealthTitle')}</h2>
        <div className="view-actions">
          <button type="button" className="btn primary btn-sm driver-rescan" onClick={() => void scan()} disabled={busy}>
            {scanning ? t('driverHealthScanningShort') : t('driverHealthRescan')}
          </button>
          {wuButton}
          {backupButton}
        </div>
      </div>
      <p className="view-desc">{t('driverHealthDesc')}</p>
      {error && <ErrorBanner text={error} className="driver-error" />}
      {info && !showProgress && (
        <div className="scan-info-banner driver-info" role="status">
          {info}
        </div>
      )}
      {showProgress && (
        <div className="panel driver-progress" role="status">
          <div className="driver-progress-line">
            <span className="scan-spinner driver-spinner" />
            <span className="driver-progress-text">{driverProgressText(t, progress?.message)}</span>
          </div>
          <div className="system-progress-track driver-bar">
            <div className="system-progress-fill driver-bar-fill" style={{ width: `${progressBarPercent(progress)}%` }} />
          </div>
          {scanning && (
            <ul className="driver-checklist">
              {CHECKLIST.map((id) => (
                <li key={id} className={doneCategories.has(id) ? 'is-done' : ''}>
                  {t(categoryOf(id).key)} {doneCategories.has(id) ? '✓' : '…'}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}

      <div className="segmented driver-tabs" role="tablist">
        {(['overview', 'devices', 'protect'] as Tab[]).map((id) => (
          <button
            type="button"
            role="tab"
            key={id}
            className={`seg driver-tab${tab === id ? ' active' : ''}`}
            aria-selected={tab === id}
            onClick={() => setTab(id)}
          >
            {t(id === 'overview' ? 'driverTabOverview' : id === 'devices' ? 'driverTabDevices' : 'driverTabProtect')}
            {id === 'devices' && report ? ` (${groups.length})` : ''}
          </button>
        ))}
      </div>

      {tab === 'overview' && !report && !scanning && <p className="muted">{t('driverHealthEmpty')}</p>}
      {tab === 'overview' && report && (
        <div className="driver-overview">
          <div className={`driver-health-score ${scoreClass(report.score)}`}>
            <strong className="driver-score-value">{report.score}</strong>
            <span>{t('driverHealthScore')}</span>
            <span className="muted">{fill(t('driverHealthChecked'), { count: report.deviceCount, ms: report.elapsedMs })}</span>
          </div>
          <div className="driver-figures">
            {figures.map((figure) => (
              <button
                type="button"
                key={figure.filter}
                className={figure.count > 0 ? `driver-figure driver-figure--${figure.filter}` : 'driver-figure'}
                onClick={() => openDevices(figure.filter)}
              >
                <strong>{figure.count}</strong>
                <span>{t(figure.key)}</span>
              </button>
            ))}
          </div>
          {report.deductions.length > 0 && (
            <section className="driver-deductions">
              <h3>{t('driverDeductions')}</h3>
              <ul>
                {report.deductions.map((d) => {
                  const key = `driverDeduct_${d.reason}`;
                  return (
                    <li key={`${d.reason}|${d.deviceName}`}>
                      <span className="driver-deduction-points">−{d.points}</span>{' '}
                      {t(key) !== key ? t(key) : d.reason}
                      {d.deviceName ? ` · ${d.deviceName}` : ''}
                      {(d.count ?? 0) > 1 ? ` ${fill(t('driverDeductCount'), { count: d.count })}` : ''}
                    </li>
                  );
                })}
              </ul>
            </section>
          )}
          <section className="driver-recs">
            <h3>{t('driverRecsTitle')}</h3>
            {!report.wuChecked && (
              <>
                {wuButton}
                <p className="muted">{t('driverRecsPrompt')}</p>
              </>
            )}
            {report.wuChecked && report.recommendations.length === 0 && <p className="muted">{t('driverWuNone')}</p>}
            {report.wuChecked && report.recommendations.length > 0 && (
              <table className="data-table fixed driver-table driver-recs-table">
                <TableColumns
                  classes={[
                    null,
                    'driver-col-version',
                    'driver-col-version',
                    'driver-col-source',
                    'driver-col-action',
                  ]}
                />
                <thead>
                  <tr>
                    <th>{t('driverColName')}</th>
                    <th>{t('driverColCurrent')}</th>
                    <th>{t('driverColAvailable')}</th>
                    <th>{t('driverColSource')}</th>
                    <th>{t('softwareUpdatesColAction')}</th>
                  </tr>
                </thead>
                <tbody>
                  {report.recommendations.map((rec) => {
                    const second = [rec.manufacturer, rec.title !== rec.deviceName ? rec.title : '']
                      .filter(Boolean)
                      .join(' · ')
                      .slice(0, 120);
                    return (
                      <tr key={rec.updateId} data-update-id={rec.updateId}>
                        <td>
                          <div>{rec.deviceName || rec.title}</div>
                          {second && <div className="cell-sub">{second}</div>}
                        </td>
                        <td>{rec.currentVersion || '—'}</td>
                        <td>{rec.availableVersion || '—'}</td>
                        <td>{rec.source}</td>
                        <td className="cell-actions">
                          <button type="button" className="btn primary btn-sm" onClick={() => void applyRecommendation(rec)} disabled={busy}>
                            {applyingId === rec.updateId ? t('driverApplying') : t('driverActionUpdate')}
                          </button>
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            )}
          </section>
        </div>
      )}

      {tab === 'devices' && (
        <div className="driver-devices">
          <div className="view-toolbar">
          <div className="chips driver-chips">
            {statusChips(counts).map((chip) => (
              <button
                type="button"
                key={chip.id}
                className={`chip driver-chip${filter === chip.id ? ' active' : ''}`}
                data-chip={chip.id}
                onClick={() => setFilter(chip.id)}
              >
                {t(chip.key)} ({chip.count})
              </button>
            ))}
          </div>
          <input
            type="search"
            className="driver-search"
            placeholder={t('driverSearchHint')}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          </div>
          {visible.length === 0 ? (
            <p className="view-empty">{t('driverInstalledEmpty')}</p>
          ) : (
            <table className="data-table fixed driver-table driver-devices-table">
              <TableColumns
                classes={[
                  null,
                  'driver-col-class',
                  'driver-col-version',
                  'driver-col-status',
                  'driver-col-source',
                  'driver-col-action',
                ]}
              />
              <thead>
                <tr>
                  {sortHeader('name', 'driverColName')}
                  <th>{t('driverColClass')}</th>
                  {sortHeader('date', 'driverColCurrent')}
                  {sortHeader('status', 'driverColStatus')}
                  <th>{t('driverColSource')}</th>
                  <th>{t('softwareUpdatesColAction')}</th>
                </tr>
              </thead>
              <tbody>
                {visible.map((g) => {
                  const category = categoryOf(g.category);
                  const many = g.devices.length > 1;
                  const open = expanded.has(g.key);
                  return (
                    <Fragment key={g.key}>
                      <tr className="driver-group" data-group={g.name} data-status={g.status}>
                        <td>
                          <button type="button" className="driver-group-toggle" onClick={() => toggle(g.key)}>
                            {category.icon} {g.name}
                            {many ? ` ${fill(t('driverGroupCount'), { count: g.devices.length })}` : ''}
                          </button>
                          <div className="cell-sub">
                            {g.provider || '—'}
                            {many ? ` · ${t(open ? 'driverCollapse' : 'driverExpand')}` : ''}
                          </div>
                        </td>
                        <td>{t(category.key)}</td>
                        <td>
                          <div>v{g.driverVersion || '—'}</div>
                          {g.recommendedVersion && <div className="cell-sub">{fill(t('driverRecommended'), { version: g.recommendedVersion })}</div>}
                          {g.driverDate && <div className="cell-sub">{fill(t('driverInstalledOn'), { date: g.driverDate })}</div>}
                          {g.stabilityScore > 0 && <div className="cell-sub">{fill(t('driverStability'), { score: g.stabilityScore })}</div>}
                        </td>
                        <td>{statusBadge(g.status)}</td>
                        <td>{g.source || '—'}</td>
                        <td className="cell-actions">
                          {g.status !== 'ok' && (
                            <button
                              type="button"
                              className={`btn btn-sm ${g.status === 'optional' ? 'danger' : 'secondary'} driver-action`}
                              onClick={() => void runGroupAction(g)}
                              disabled={busy}
                            >
                              {workingKey === g.key
                                ? t(g.status === 'optional' ? 'driverLeftoverWorking' : 'driverRepairing')
                                : t(actionLabelKey(g.status))}
                            </button>
                          )}
                        </td>
                      </tr>
                      {open &&
                        g.devices.map((d, i) => (
                          <tr key={`${g.key}#${i}`} className="driver-device">
                            <td colSpan={2}>
                              #{i + 1} {d.name}
                            </td>
                            <td colSpan={2}>{d.hardwareId || '—'}</td>
                            <td colSpan={2}>{statusBadge(d.status)}</td>
                          </tr>
                        ))}
                    </Fragment>
                  );
                })}
              </tbody>
            </table>
          )}
        </div>
      )}

      {tab === 'protect' && (
        <div className="driver-protect">
          <p className="view-desc">{t('driverProtectDesc')}</p>
          <div>{backupButton}</div>
          {backups.length === 0 ? (
            <p className="muted">{t('driverBackupEmpty')}</p>
          ) : (
            <table className="data-table driver-table driver-backups">
              <thead>
                <tr>
                  <th>{t('driverBackupColTime')}</th>
                  <th>{t('driverBackupColCount')}</th>
                  <th>{t('driverBackupColSize')}</th>
                  <th>{t('driverBackupColPath')}</th>
                </tr>
              </thead>
              <tbody>
                {backups.map((b) => (
                  <tr key={b.id} data-backup-id={b.id}>
                    <td>{b.createdAt}</td>
                    <td>{b.driverCount}</td>
                    <td>{backupSizeText(b.sizeBytes)}</td>
                    <td>{t('driverBackupSavedLocal')}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      )}
    </div>
  );
}
