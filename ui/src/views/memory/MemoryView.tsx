// The Memory tab: physical memory in use, and the optimiser that trims other programs'
// working sets, with what it freed.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { askConfirm } from '../../common/confirm';
import { formatBytes } from '../../common/format';
import { ErrorBanner, StatCard } from '../../common/widgets';
import { failureText, shownUsagePercent, type MemoryStats, type MemoryTrimResult } from './memoryRules';
import './memory.css';

export function MemoryView() {
  const { t } = useLanguage();
  const [stats, setStats] = useState<MemoryStats | null>(null);
  const [result, setResult] = useState<MemoryTrimResult | null>(null);
  const [loading, setLoading] = useState(true);
  const [optimizing, setOptimizing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      setStats(await invoke<MemoryStats>('get_memory_stats'));
    } catch (e) {
      setStats(null);
      setError(failureText(e, t('memoryLoadError')));
    } finally {
      setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const optimize = async () => {
    if (!(await askConfirm(t('memoryConfirmMessage'), t('memoryConfirmTitle')))) return;
    setOptimizing(true);
    setError(null);
    setResult(null);
    try {
      setResult(await invoke<MemoryTrimResult>('optimize_memory'));
      await load();
    } catch (e) {
      setError(failureText(e, t('memoryOptimizeError')));
    } finally {
      setOptimizing(false);
    }
  };

  const percent = shownUsagePercent(stats);
  return (
    <div className="tool-view memory-page">
      <div className="view-header">
        <h2>{t('memoryTitle')}</h2>
        <div className="view-actions">
          <button type="button" className="btn secondary btn-sm" onClick={() => void load()} disabled={loading || optimizing}>
            {loading ? t('memoryLoading') : t('memoryRefresh')}
          </button>
          <button type="button" className="btn primary btn-sm" onClick={() => void optimize()} disabled={loading || optimizing || !stats}>
            {optimizing ? t('memoryOptimizing') : t('memoryOptimize')}
          </button>
        </div>
      </div>
      <p className="view-desc">{t('memoryDesc')}</p>
      {error && <ErrorBanner text={error} />}
      {stats && (
        <section className="memory-usage">
          <div className="memory-usage-line">
            <span>{t('memoryUsedLabel')}</span>
            <strong className="memory-percent">{Math.round(percent)}%</strong>
          </div>
          <div
            className="usage-bar"
            role="progressbar"
            aria-label={t('memoryUsedLabel')}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(percent)}
          >
            <div className="usage-bar-fill" style={{ width: `${percent}%` }} />
          </div>
          <div className="memory-stats">
            <StatCard icon="💾" title={t('memoryTotal')} value={formatBytes(stats.totalBytes)} />
            <StatCard icon="📊" title={t('memoryUsed')} value={formatBytes(stats.usedBytes)} tone="warn" />
            <StatCard icon="✨" title={t('memoryAvailable')} value={formatBytes(stats.availableBytes)} tone="success" />
          </div>
        </section>
      )}
      {result && (
        <section className="panel-inset memory-result" aria-live="polite">
          <h3>{t('memoryResultTitle')}</h3>
          <p>{fill(t('memoryResultFreed'), { size: formatBytes(result.freedBytes) })}</p>
          <p>
            {t('memoryResultBefore')}: {formatBytes(result.availableBeforeBytes)} → {t('memoryResultAfter')}:{' '}
            {formatBytes(result.availableAfterBytes)}
          </p>
          <p>
            {fill(t('memoryResultProcesses'), {
              trimmed: result.processesTrimmed,
              tried: result.processesTried,
              failed: result.processesFailed,
            })}
          </p>
          <p className="muted">{t('memoryResultNote')}</p>
        </section>
      )}
    </div>
  );
}
