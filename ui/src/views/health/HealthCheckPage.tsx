// The Health Check page (page "home"): the Health Advisor, the junk scan of the health list,
// and the overview column with live figures, disk health, disk space and the driver score.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, listen } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { CleanLeftOut } from '../../scan/CleanLeftOut';
import { CLEAN_DONE_EVENT, useScan } from '../../scan/ScanProvider';
import { groupResultsByCleaner } from '../../scan/rules';
import { userFolderNames } from '../../scan/tables';
import { openDialog } from '../../common/dialogs';
import { failureText, formatBytes } from '../../common/format';
import { ErrorBanner, ResultGroup, ScanPanel, StatCard } from '../../common/widgets';
import type { HomePageProps } from '../../common/navigation';
import { useCleanHistory } from '../../common/cleanHistory';
import { useDisk } from '../disk/DiskProvider';
import {
  LatestOnly,
  clampPercent,
  diagnosisCleanableBytes,
  diskOverviewFigures,
  driverBadge,
  fillPlaceholders,
  healthViewState,
  lastCleanShown,
  migrateErrorKey,
  scoreBarClass,
  scoreTone,
  usageBarClass,
  type DriverSummary,
  type HealthViewState,
} from './healthRules';
import './health.css';

interface DimensionScore {
  id: string;
  score: number;
  labelKey: string;
}
interface DiagnosisIssue {
  id: string;
  dimension: string;
  severity: string;
  titleKey: string;
  detailKey: string;
  params: Record<string, string>;
}
interface DiagnosisSuggestion {
  id: string;
  titleKey: string;
  risk: string;
  benefitKey: string;
  actionType: string;
  actionPayload: string;
  nav: string | null;
}
interface DiagnosisReport {
  overallScore: number;
  dimensions: DimensionScore[];
  issues: DiagnosisIssue[];
  suggestions: DiagnosisSuggestion[];
  generatedAt: string;
  unmeasured?: string[];
}

/** Runs `refresh` now, every `periodMs` while the document is visible, and when it becomes visible. */
function useVisibleInterval(refresh: () => void, periodMs: number) {
  const latest = useRef(refresh);
  latest.current = refresh;
  useEffect(() => {
    const run = () => {
      if (document.visibilityState !== 'hidden') latest.current();
    };
    run();
    const timer = window.setInterval(run, periodMs);
    document.addEventListener('visibilitychange', run);
    return () => {
      window.clearInterval(timer);
      document.removeEventListener('visibilitychange', run);
    };
  }, [periodMs]);
}

function UsageBar({ percent, label }: { percent: number; label: string }) {
  const cls = usageBarClass(percent);
  return (
    <div className="usage-bar" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percent)}>
      <div className={cls ? `usage-bar-fill ${cls}` : 'usage-bar-fill'} style={{ width: `${percent}%` }} />
    </div>
  );
}

function SystemMonitor() {
  const { t } = useLanguage();
  const [cpu, setCpu] = useState<{ usagePercent: number; processCount: number } | null>(null);
  const [memory, setMemory] = useState<{ usedPercent: number; usedBytes: number; totalBytes: number } | null>(null);
  useVisibleInterval(() => {
    Promise.all([invoke<{ usagePercent: number; processCount: number }>('get_cpu_stats'), invoke<typeof memory>('get_memory_stats')])
      .then(([c, m]) => {
        setCpu(c);
        setMemory(m);
      })
      .catch(() => {});
  }, 8000);
  const cpuPercent = clampPercent(cpu?.usagePercent);
  const memPercent = clampPercent(memory?.usedPercent);
  return (
    <div className="system-monitor">
      <div className="monitor-row">
        <span className="monitor-label">CPU</span>
        <span className="monitor-value">
          {cpu ? `${Math.round(cpuPercent)}% · ${cpu.processCount} ${t('procCount').toLowerCase()}` : '--'}
        </span>
        <UsageBar percent={cpuPercent} label="CPU" />
      </div>
      <div className="monitor-row">
        <span className="monitor-label">{t('memoryUsed')}</span>
        <span className="monitor-value">
          {memory ? `${Math.round(memPercent)}% · ${formatBytes(memory.usedBytes)} / ${formatBytes(memory.totalBytes)}` : '--'}
        </span>
        <UsageBar percent={memPercent} label={t('memoryUsed')} />
      </div>
    </div>
  );
}

interface HardwareSnapshot {
  cpuTempCelsius: number | null;
  disks: { name: string; mediaType: string; healthStatus: string; sizeBytes: number; alert: boolean }[];
  recoveryHint?: string | null;
}

function HardwarePanel() {
  const { t } = useLanguage();
  const [snapshot, setSnapshot] = useState<HardwareSnapshot | null>(null);
  useVisibleInterval(() => {
    invoke<HardwareSnapshot>('get_hardware_snapshot')
      .then(setSnapshot)
      .catch(() => {});
  }, 90000);
  if (!snapshot) return null;
  const disks = Array.isArray(snapshot.disks) ? snapshot.disks : [];
  const temp = typeof snapshot.cpuTempCelsius === 'number' ? snapshot.cpuTempCelsius : null;
  if (temp === null && disks.length === 0) return null;
  return (
    <div className="hardware-monitor">
      <h4>{t('hwTitle')}</h4>
      {temp !== null && (
        <div className="hardware-row">
          <span>{t('hwCpuTemp')}</span>
          <strong>{Math.round(temp)}°C</strong>
        </div>
      )}
      {disks.map((disk, i) => (
        <div key={i} className={disk.alert ? 'hardware-disk hardware-disk-inline alert' : 'hardware-disk hardware-disk-inline'}>
          <span>{disk.name}</span>{' '}
          <span className="muted">
            {disk.mediaType} · {disk.healthStatus}
            {disk.sizeBytes > 0 ? ` · ${Math.round(disk.sizeBytes / 1073741824)} GB` : ''}
          </span>
        </div>
      ))}
      {snapshot.recoveryHint && (
        <a className="hardware-recovery" href={snapshot.recoveryHint} target="_blank" rel="noreferrer noopener">
          {t('hwRecoveryHint')}
        </a>
      )}
    </div>
  );
}

function DiskOverview() {
  const { t } = useLanguage();
  const disk = useDisk();
  const { loadVolumes } = disk;
  useEffect(() => {
    const reload = () => void loadVolumes();
    window.addEventListener(CLEAN_DONE_EVENT, reload);
    return () => window.removeEventListener(CLEAN_DONE_EVENT, reload);
  }, [loadVolumes]);
  const figures = diskOverviewFigures(disk.volumes, t('diskOverviewDrives'));
  if (disk.loadingVolumes && figures.fixed.length === 0) return <div className="muted">{t('diskOverviewLoading')}</div>;
  if (!figures.main) return <div className="muted">{t('diskOverviewEmpty')}</div>;
  return (
    <div className="disk-overview">
      <StatCard inline icon="💿" title={t('statUsedSpace')} value={formatBytes(figures.usedBytes)} subtitle={`${figures.usedPercent}%`} tone={figures.usedClass} />
      <StatCard inline icon="📂" title={t('statFreeSpace')} value={formatBytes(figures.freeBytes)} subtitle={figures.freeSubtitle} tone="success" />
      {figures.fixed.length > 1 && (
        <div className="disk-overview-drives">
          {figures.perDrive.map((d, i) => (
            <span key={d.letter} className={d.className}>
              {i > 0 && ' · '}
              <strong>{d.letter}</strong> {d.percent}%
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

function DiagnosisPanel({
  cleanableBytes,
  junkMeasured,
  onScan,
  navigateTo,
}: {
  cleanableBytes: number;
  junkMeasured: boolean;
  onScan: () => void;
  navigateTo: HomePageProps['navigateTo'];
}) {
  const { t } = useLanguage();
  const [report, setReport] = useState<DiagnosisReport | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [trimming, setTrimming] = useState<string | null>(null);
  const cleanable = useRef(Math.round(cleanableBytes || 0));
  const measured = useRef(junkMeasured);
  const latest = useRef(new LatestOnly());
  const waiting = useRef<number | null>(null);

  const run = useCallback(async () => {
    const ticket = latest.current.next();
    setLoading(true);
    setError(null);
    try {
      const reply = await invoke<DiagnosisReport>('run_diagnosis', {
        cleanableBytes: diagnosisCleanableBytes(cleanable.current, measured.current),
        force: true,
      });
      if (latest.current.isLatest(ticket)) setReport(reply);
    } catch (e) {
      if (latest.current.isLatest(ticket)) setError(failureText(e));
    } finally {
      if (latest.current.isLatest(ticket)) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void run();
    const onCleanDone = () => void run();
    window.addEventListener(CLEAN_DONE_EVENT, onCleanDone);
    return () => {
      window.removeEventListener(CLEAN_DONE_EVENT, onCleanDone);
      if (waiting.current !== null) window.clearTimeout(waiting.current);
    };
  }, [run]);

  // A new junk figure (or the first one, of 0 bytes) asks again once it has stopped changing
  // for 200 ms.
  useEffect(() => {
    const rounded = Math.round(cleanableBytes || 0);
    if (rounded === cleanable.current && junkMeasured === measured.current) return;
    cleanable.current = rounded;
    measured.current = junkMeasured;
    if (waiting.current !== null) window.clearTimeout(waiting.current);
    waiting.current = window.setTimeout(() => {
      waiting.current = null;
      void run();
    }, 200);
  }, [cleanableBytes, junkMeasured, run]);

  const fix = async (s: DiagnosisSuggestion) => {
    if (s.actionType === 'run_health_scan') {
      onScan();
    } else if (s.actionType === 'trim_memory') {
      setTrimming(s.id);
      try {
        await invoke('optimize_memory');
        await run();
      } catch {
        // A failed trim shows nothing; the report stays as it was.
      } finally {
        setTrimming(null);
      }
    } else if (s.nav) {
      navigateTo(s.nav);
    }
  };

  const score = report?.overallScore ?? 0;
  const tone = report ? scoreTone(score) : 'idle';
  const unmeasured = new Set(report?.unmeasured ?? []);
  const allGood = report && report.issues.length === 0 && report.suggestions.length === 0 && unmeasured.size === 0;
  return (
    <section className={`diagnosis-panel diagnosis-hero tone-${tone}`}>
      <div className="panel-header-row">
        <h2>{t('diagTitle')}</h2>
        <button type="button" className="btn secondary btn-sm" disabled={loading} onClick={() => void run()}>
          {loading ? t('diagAnalyzing') : t('diagAnalyze')}
        </button>
      </div>
      {error && <ErrorBanner text={error} />}
      {!report && loading && <div className="muted">{t('diagAnalyzing')}</div>}
      {report && (
        <div className="diagnosis-body">
          <div className="diagnosis-ring-column">
            <div
              className="diagnosis-ring"
              style={{ background: `conic-gradient(var(--diag-ring) ${score * 3.6}deg, color-mix(in srgb, var(--border) 70%, transparent) 0deg)` }}
            >
              <div className="diagnosis-ring-inner">
                <strong>{score}</strong>
                <span>{t('diagOverall')}</span>
              </div>
            </div>
            {allGood && <p className="diagnosis-all-good">{t('diagAllGood')}</p>}
          </div>
          <div className="diagnosis-areas">
            {report.dimensions.map((d) => {
              const notChecked = unmeasured.has(d.id);
              const bar = scoreBarClass(d.score);
              return (
                <div key={d.id} className={`diagnosis-area tone-${notChecked ? 'idle' : scoreTone(d.score)}`} data-area={d.id}>
                  <span className="diagnosis-area-label">{t(d.labelKey)}</span>
                  <span className="diagnosis-area-score">{notChecked ? t('diagNotMeasured') : d.score}</span>
                  {!notChecked && (
                    <div className="usage-bar">
                      <div className={bar ? `usage-bar-fill ${bar}` : 'usage-bar-fill'} style={{ width: `${clampPercent(d.score)}%` }} />
                    </div>
                  )}
                </div>
              );
            })}
          </div>
          {report.issues.length > 0 && (
            <div className="diagnosis-issues">
              <h3>{t('diagIssues')}</h3>
              {report.issues.map((i) => (
                <div key={i.id} className={`diagnosis-issue severity-${i.severity}`}>
                  <strong>{fillPlaceholders(t(i.titleKey), i.params)}</strong>
                  <span className="muted">{fillPlaceholders(t(i.detailKey), i.params)}</span>
                </div>
              ))}
            </div>
          )}
          {report.suggestions.length > 0 && (
            <div className="diagnosis-suggestions">
              <h3>{t('diagSuggestions')}</h3>
              {report.suggestions.map((s) => (
                <div key={s.id} className="diagnosis-suggestion" title={t(s.benefitKey)} data-suggestion={s.id}>
                  <span>{t(s.titleKey)}</span>
                  <button type="button" className="btn primary btn-sm" disabled={trimming === s.id} onClick={() => void fix(s)}>
                    {t('diagApply')}
                  </button>
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </section>
  );
}

interface MigrateResultItem {
  ok: boolean;
  code?: string;
}

function MigrateFolderDialog({ optionKey, sizeBytes, onClose, onMigrated }: {
  optionKey: string;
  sizeBytes: number | null;
  onClose: () => void;
  onMigrated: () => void;
}) {
  const { t } = useLanguage();
  const scan = useScan();
  const [target, setTarget] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [percent, setPercent] = useState(0);
  const [status, setStatus] = useState('');
  const [failedKey, setFailedKey] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const folder = userFolderNames[optionKey] ?? optionKey;

  useEffect(
    () =>
      listen<{ percent?: number; status?: string }>('migrate-progress', (p) => {
        setPercent(clampPercent(p?.percent));
        if (typeof p?.status === 'string' && p.status.trim() !== '') setStatus(p.status.trim());
      }),
    [],
  );

  const pick = async () => {
    try {
      const chosen = await openDialog({ directory: true, title: t('migratePickTargetTitle') });
      if (typeof chosen === 'string') setTarget(chosen);
    } catch (e) {
      setError(failureText(e));
    }
  };

  const start = async () => {
    if (!target) return;
    setRunning(true);
    setError(null);
    setPercent(5);
    setStatus(t('migrating'));
    try {
      const result = await scan.migrateUserFolders(target, [folder]);
      if (result.ok) {
        onMigrated();
      } else {
        const failed = (result.results as MigrateResultItem[]).find((r) => !r.ok);
        setFailedKey(failed ? migrateErrorKey(failed.code) : 'migrateFailed');
      }
    } catch (e) {
      setError(failureText(e));
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="modal-overlay" onClick={(e) => e.target === e.currentTarget && !running && onClose()}>
      <div className="modal migrate-modal" role="dialog" aria-modal="true" aria-labelledby="migrate-title">
        <div className="modal-header">
          <h3 id="migrate-title">{t('migrateTitle')}</h3>
          {!running && (
            <button type="button" className="dialog-close" aria-label={t('close')} onClick={onClose}>
              ×
            </button>
          )}
        </div>
        <div className="modal-body">
          <p>
            <strong>{folder}</strong>
            {sizeBytes !== null ? ` · ${formatBytes(sizeBytes)}` : ''}
          </p>
          <p className="muted">{t('migrateExplain')}</p>
          {failedKey ? (
            <ErrorBanner text={t(failedKey)} />
          ) : (
            <>
              <p className="migrate-target">{target ?? t('migrateNotPicked')}</p>
              <button type="button" className="btn secondary btn-sm" disabled={running} onClick={() => void pick()}>
                {t('migratePickTarget')}
              </button>
              {running && (
                <>
                  <div className="usage-bar">
                    <div className="usage-bar-fill" style={{ width: `${percent}%` }} />
                  </div>
                  <p className="muted">{status || t('migrateRunning')}</p>
                </>
              )}
            </>
          )}
          {error && <ErrorBanner text={error} />}
        </div>
        <div className="modal-footer">
          {failedKey ? (
            <button type="button" className="btn secondary" onClick={onClose}>
              {t('btnClose')}
            </button>
          ) : (
            <>
              <button type="button" className="btn secondary" disabled={running} onClick={onClose}>
                {t('btnCancel')}
              </button>
              <button type="button" className="btn primary" disabled={!target || running} onClick={() => void start()}>
                {running ? t('migrating') : t('migrateStart')}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}

export function HealthCheckPage({ navigateTo, openDriverHealth }: HomePageProps) {
  const { t } = useLanguage();
  const scan = useScan();
  const [scope, setScope] = useState<'all' | 'temp'>('all');
  const [view, setView] = useState<HealthViewState>('welcome');
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [migrating, setMigrating] = useState<string | null>(null);
  const [driver, setDriver] = useState<DriverSummary | null>(null);
  const { history } = useCleanHistory();

  const positive = useMemo(() => scan.healthItems.filter((e) => e.sizeBytes > 0), [scan.healthItems]);
  const groups = useMemo(() => groupResultsByCleaner(scan.healthItems), [scan.healthItems]);
  const busy = scan.scanning || scan.sizing;

  useEffect(() => {
    setView((current) =>
      healthViewState({ current, busy, workerView: scan.workerView, itemCount: scan.healthItems.length, healthScanned: scan.healthScanned }),
    );
  }, [busy, scan.workerView, scan.healthItems.length, scan.healthScanned]);

  useEffect(() => {
    if (scan.healthScanned && groups.length > 0) setExpanded({});
  }, [scan.healthScanned, groups.length]);

  useEffect(() => {
    invoke<DriverSummary | null>('get_last_driver_health')
      .then((summary) => setDriver(summary ?? null))
      .catch(() => setDriver(null));
  }, []);

  const startScan = useCallback(() => {
    void (scope === 'temp' ? scan.scanHealthTemp() : scan.scanHealth());
  }, [scope, scan]);

  const checked = positive.filter((e) => e.checked);
  const checkedBytes = checked.reduce((sum, e) => sum + e.sizeBytes, 0);
  const setAllGroups = (open: boolean) => setExpanded(Object.fromEntries(groups.map((g) => [g.cleanerId, open])));

  const onMigrated = (key: string) => {
    scan.removeHealthItems([key]);
    setMigrating(null);
    scan.setScanNotice(t('migrateDoneNotice'));
    window.dispatchEvent(new Event(CLEAN_DONE_EVENT));
  };

  const migratingEntry = migrating ? scan.healthItems.find((e) => e.id === migrating) : undefined;
  const badge = driver ? driverBadge(driver) : null;
  const lastClean = lastCleanShown(scan, history, t);
  return (
    <div className="health-page">
      <DiagnosisPanel
        cleanableBytes={scan.totalBytes > 0 ? scan.totalBytes : 0}
        junkMeasured={scan.junkMeasured}
        onScan={startScan}
        navigateTo={navigateTo}
      />
      <div className="health-columns">
        <section className="health-main panel">
          <div className="health-main-header">
            <h2>{t('healthTitle')}</h2>
            <div className="segmented" role="group" aria-label={t('healthModeLabel')}>
              <button type="button" className={scope === 'all' ? 'seg active' : 'seg'} aria-pressed={scope === 'all'} onClick={() => setScope('all')}>
                {t('healthModeAll')}
              </button>
              <button type="button" className={scope === 'temp' ? 'seg active' : 'seg'} aria-pressed={scope === 'temp'} onClick={() => setScope('temp')}>
                {t('healthModeTemp')}
              </button>
            </div>
            {view === 'results' && positive.length > 0 && (
              <span className="muted">
                {positive.length} {t('itemsFound')}
              </span>
            )}
          </div>
          <CleanLeftOut notes={scan.cleanLeftOut} />
          {view !== 'results' ? (
            <>
              {scan.scanError && <ErrorBanner text={scan.scanError} />}
              {scan.scanNotice && (
                <div className="scan-info-banner" role="status">
                  {scan.scanNotice}
                </div>
              )}
              <ScanPanel
                mode={view}
                progress={scan.progress}
                statusText={scan.statusText}
                itemsFound={positive.length}
                itemsFoundLabel={fill(t('scanItemsFound'), { count: positive.length })}
                title={t(scope === 'temp' ? 'healthTempWelcomeTitle' : 'healthWelcomeTitle')}
                lead={t(scope === 'temp' ? 'healthTempWelcomeLead' : 'healthWelcomeLead')}
                scanLabel={t('btnScanNow')}
                stopLabel={t('btnStopScan')}
                onScan={startScan}
                onStop={() => scan.stopScan()}
              />
            </>
          ) : groups.length === 0 ? (
            <div className="health-empty">
              <div className="health-empty-icon">✨</div>
              <p>{t('noJunkFound')}</p>
              <p className="muted">{t('healthOverviewHint')}</p>
              <button type="button" className="btn primary" disabled={busy} onClick={startScan}>
                {t('btnRescan')}
              </button>
            </div>
          ) : (
            <div className="health-results">
              {scan.scanNotice && (
                <div className="scan-info-banner" role="status">
                  {scan.scanNotice}
                </div>
              )}
              {scan.scanError && <ErrorBanner text={scan.scanError} />}
              <div className="health-toolbar">
                <button type="button" className="btn secondary btn-sm" onClick={() => scan.selectAllHealth()}>
                  {t('btnSelectAll')}
                </button>
                <button type="button" className="btn secondary btn-sm" onClick={() => scan.deselectAllHealth()}>
                  {t('btnDeselectAll')}
                </button>
                <button type="button" className="btn secondary btn-sm" onClick={() => setAllGroups(true)}>
                  {t('btnExpandAll')}
                </button>
                <button type="button" className="btn secondary btn-sm" onClick={() => setAllGroups(false)}>
                  {t('btnCollapseAll')}
                </button>
                <button type="button" className="btn secondary btn-sm" disabled={scan.scanning} onClick={startScan}>
                  {t('btnRescan')}
                </button>
                {scan.sizing && <span className="muted">{t('calculatingSizes')}</span>}
              </div>
              <div className="health-columns-head muted">
                <span>{t('colCategory')}</span>
                <span>{t('colItems')}</span>
                <span>{t('colSize')}</span>
              </div>
              <div className="health-groups">
                {groups.map((g) => (
                  <ResultGroup
                    key={g.cleanerId}
                    title={g.title}
                    items={g.items}
                    expanded={!!expanded[g.cleanerId]}
                    onToggleExpand={() => setExpanded((m) => ({ ...m, [g.cleanerId]: !m[g.cleanerId] }))}
                    onToggleItem={scan.toggleHealthItem}
                    onToggleItems={scan.toggleHealthItems}
                    onMigrate={(id) => setMigrating(id)}
                  />
                ))}
              </div>
              <div className="health-footer">
                {scan.cleanError && <ErrorBanner text={scan.cleanError} className="clean-error-banner" />}
                <span>
                  <strong>{formatBytes(checkedBytes)}</strong> {checked.length} {t('itemsSelected')}
                </span>
                <div className="health-footer-buttons">
                  <button type="button" className="btn secondary" onClick={() => setView('welcome')}>
                    {t('btnSkip')}
                  </button>
                  <button
                    type="button"
                    className="btn primary"
                    disabled={checked.length === 0 || scan.cleaning}
                    onClick={() => {
                      scan.cleanHealth(checked.map((e) => e.id)).catch((e) => console.error('Clean failed:', e));
                    }}
                  >
                    {scan.cleaning ? t('cleaning') : t('btnClean')}
                  </button>
                </div>
              </div>
            </div>
          )}
        </section>

        <aside className="health-overview panel">
          <h3>{t('overviewTitle')}</h3>
          <SystemMonitor />
          <HardwarePanel />
          <StatCard
            inline
            icon="🗑"
            title={t('statCleanable')}
            value={scan.totalBytes > 0 ? formatBytes(scan.totalBytes) : busy ? '...' : '--'}
            subtitle={`${positive.length} items`}
            tone="warn"
          />
          <StatCard
            inline
            icon="✅"
            title={t('lastClean')}
            value={lastClean.value}
            subtitle={lastClean.subtitle}
            tone="success"
          />
          <h4>{t('diskOverviewTitle')}</h4>
          <DiskOverview />
          <h4>{t('driverDashTitle')}</h4>
          <div className="driver-dash">
            <strong className="driver-dash-score">{driver ? driver.score : '—'}</strong>
            {badge ? (
              <span className={badge.ok ? 'driver-dash-badge ok' : 'driver-dash-badge'} title={badge.ok ? undefined : t('driverDashTitle')}>
                {badge.text}
              </span>
            ) : (
              <span className="muted">{t('driverDashNone')}</span>
            )}
            <button type="button" className="btn secondary btn-sm" onClick={openDriverHealth}>
              {t('driverDashOpen')}
            </button>
          </div>
        </aside>
      </div>
      {migrating && (
        <MigrateFolderDialog
          optionKey={migrating}
          sizeBytes={migratingEntry ? migratingEntry.sizeBytes : null}
          onClose={() => setMigrating(null)}
          onMigrated={() => onMigrated(migrating)}
        />
      )}
    </div>
  );
}
