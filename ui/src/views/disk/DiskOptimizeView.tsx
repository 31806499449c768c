import { useEffect, useState } from 'react';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { askConfirm } from '../../common/confirm';
import { formatBytes } from '../../common/format';
import { ErrorBanner, StatCard } from '../../common/widgets';
import { ServiceBanner } from '../../service/ServiceBanner';
import { serviceBannerKey, usePrivilegedService } from '../../service/PrivilegedServiceProvider';
import { useDisk } from './DiskProvider';
import {
  OPTIMIZE_MODES,
  mediaLabelKey,
  modeLabelKey,
  recommendationLabelKey,
  usedPercent,
} from './diskLogic';
import './disk.css';

/** The Disk tab. Its state lives in the page-wide DiskProvider, so analyses and a running job outlive a visit. */
export function DiskOptimizeView() {
  const { t } = useLanguage();
  const service = usePrivilegedService();
  const disk = useDisk();
  const [mode, setMode] = useState<string>('auto');

  const { volumes, selectedLetter, analysis, progress, analyzing, prefetching, prefetchLetter, loadingVolumes } = disk;
  const jobRunning = !!progress?.running;
  const busy = loadingVolumes || analyzing || prefetching;
  // An unknown mode has no label: nothing is shown for it.
  const modeLabel = (m: string) => {
    const key = modeLabelKey(m);
    return key ? t(key) : '';
  };
  const progressModeLabel = progress ? modeLabel(progress.mode || 'auto') : '';

  useEffect(() => {
    disk.ensureAnalysisPrefetch();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [volumes]);

  const optimize = async () => {
    if (!selectedLetter || jobRunning) return;
    if (!disk.isAdmin) {
      if (!service.serviceAvailable) void service.ensureService();
      const key = service.serviceEnsuring || !service.serviceAvailable ? 'serviceRestarting' : 'serviceUnavailable';
      await askConfirm(t(key), t('diskConfirmTitle'));
      return;
    }
    const yes = await askConfirm(fill(t('diskConfirmMessage'), { mode: modeLabel(mode) }), t('diskConfirmTitle'));
    if (yes) await disk.startOptimize(selectedLetter, mode);
  };

  const detailPending = !analysis && (analyzing || prefetching);
  return (
    <div className="tool-view disk-page">
      <div className="view-header disk-header">
        <h2>{t('diskTitle')}</h2>
        <div className="view-actions">
          <button type="button" className="btn secondary btn-sm" onClick={() => void disk.loadVolumes()} disabled={busy || jobRunning}>
            {busy ? t('diskLoading') : t('diskRefresh')}
          </button>
        </div>
      </div>
      <p className="view-desc">{t('diskDesc')}</p>
      {serviceBannerKey(service) && <ServiceBanner />}
      {disk.error && <ErrorBanner text={disk.error} />}

      <div className="disk-columns">
        <section className="disk-volumes">
          <h3>{t('diskVolumes')}</h3>
          {loadingVolumes && volumes.length === 0 && <div>{t('diskLoading')}</div>}
          {volumes.map((volume) => {
            const stored = disk.analysisByLetter[volume.letter];
            const pending =
              (prefetching && prefetchLetter === volume.letter) || (analyzing && volume.letter === selectedLetter);
            return (
              <button
                type="button"
                key={volume.letter}
                className={`disk-volume-card${volume.letter === selectedLetter ? ' active' : ''}`}
                data-letter={volume.letter}
                onClick={() => disk.setSelectedLetter(volume.letter)}
              >
                <div className="disk-volume-head">
                  <strong>{volume.letter}</strong>
                  <span className="disk-volume-name">{volume.label || volume.filesystem || t('diskMediaUnknown')}</span>
                  <span className={`disk-volume-score${stored?.needsOptimization ? ' warn' : ''}`}>
                    {pending && !stored ? '…' : stored ? `${stored.healthScore}%` : ''}
                  </span>
                </div>
                <div className="disk-volume-usage">
                  {formatBytes(volume.totalBytes - volume.freeBytes)} / {formatBytes(volume.totalBytes)} (
                  {usedPercent(volume)}%)
                </div>
                {!volume.optimizable && <div className="disk-volume-note">{t('diskNotOptimizable')}</div>}
              </button>
            );
          })}
        </section>

        <section className="disk-detail">
          {detailPending && (
            <div className="disk-pending">
              {disk.detailedAnalysis
                ? t('diskAnalyzingDetailed')
                : prefetching
                  ? fill(t('diskPrefetching'), { letter: prefetchLetter })
                  : t('diskAnalyzingQuick')}
            </div>
          )}
          {prefetching && analysis && prefetchLetter !== selectedLetter && (
            <div className="disk-hint">{fill(t('diskPrefetching'), { letter: prefetchLetter })}</div>
          )}
          {analysis && (
            <div className="disk-analysis">
              <div className="disk-health">
                <span className="disk-health-label">{t('diskHealth')}</span>
                <strong className="disk-health-score">{analysis.healthScore}%</strong>
                <div className="disk-bar">
                  <div className="disk-bar-fill" style={{ width: `${analysis.healthScore}%` }} />
                </div>
              </div>
              <div className="disk-stats">
                <StatCard icon="💿" title={t('diskMediaType')} value={t(mediaLabelKey(analysis.mediaType))} />
                <StatCard
                  icon="🧩"
                  title={t('diskFragmentation')}
                  value={`${analysis.fragmentedPercent.toFixed(1)}%`}
                  tone={analysis.needsOptimization ? 'warn' : 'success'}
                />
                <StatCard
                  icon="📋"
                  title={t('diskRecommendation')}
                  value={(() => {
                    const key = recommendationLabelKey(analysis.recommendation);
                    return key ? t(key) : analysis.recommendation;
                  })()}
                  tone={analysis.needsOptimization ? 'warn' : 'success'}
                />
              </div>
              <div className="disk-figures">
                {t('diskFragmentedFiles')}: {analysis.fragmentedFileCount} · {t('diskAvgFragments')}:{' '}
                {analysis.averageFragmentsPerFile.toFixed(1)} · {t('diskLargestFree')}:{' '}
                {formatBytes(analysis.largestFreeSpaceBytes)}
              </div>
              {analysis.mftFragmentationPercent !== null && (
                <div className="disk-figures">
                  {t('diskMftFragmentation')}: {analysis.mftFragmentationPercent.toFixed(1)}%
                </div>
              )}
              <div className="disk-figures">
                {t('diskNeedOptimization')}: {analysis.needsOptimization ? t('diskYes') : t('diskNo')}
              </div>
              {analysis.summary && <pre className="disk-summary">{analysis.summary}</pre>}
            </div>
          )}

          <div className="disk-actions">
            <button
              type="button"
              className="btn secondary"
              onClick={() => void disk.runAnalysis(selectedLetter, true)}
              disabled={!selectedLetter || analyzing || jobRunning}
            >
              {analyzing && disk.detailedAnalysis ? t('diskAnalyzingDetailed') : t('diskAnalyzeDetailed')}
            </button>
            <label className="disk-mode">
              <span>{t('diskOptimizeMode')}</span>
              <select className="field-select" value={mode} onChange={(e) => setMode(e.target.value)} disabled={jobRunning}>
                {OPTIMIZE_MODES.map((m) => (
                  <option key={m} value={m}>
                    {modeLabel(m)}
                  </option>
                ))}
              </select>
            </label>
            <button
              type="button"
              className="btn primary"
              onClick={() => void optimize()}
              disabled={!disk.selectedVolume?.optimizable || analyzing || jobRunning}
            >
              {jobRunning ? t('diskOptimizing') : t('diskOptimize')}
            </button>
            {jobRunning && (
              <button type="button" className="btn secondary" onClick={() => void disk.cancelOptimize()}>
                {t('diskCancel')}
              </button>
            )}
          </div>

          {progress && (progress.running || progress.finished) && (
            <div className="disk-progress">
              <div>
                {progress.letter}
                {progressModeLabel && ` · ${progressModeLabel}`}
                <span className="disk-progress-percent">{progress.percent}%</span>
              </div>
              <div className="disk-bar">
                <div className="disk-bar-fill" style={{ width: `${progress.percent}%` }} />
              </div>
              {progress.running && <div>{t('diskOptimizing')}</div>}
              {progress.error && (
                <div className="disk-progress-error" role="alert">
                  {t('diskOptimizeError')}
                </div>
              )}
              {progress.finished && !progress.error && <div className="disk-progress-done">{t('diskOptimizeDone')}</div>}
            </div>
          )}
        </section>
      </div>
    </div>
  );
}
