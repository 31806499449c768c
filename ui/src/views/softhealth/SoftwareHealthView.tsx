// The unused-apps tab: programs not opened for half a year, or installed long ago and never
// seen in use, each with a way to the uninstaller.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../ipc';
import { failureText } from '../../common/format';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { selectHubTab } from '../../common/navigation';
import { ErrorBanner } from '../../common/widgets';
import './softhealth.css';

export interface SoftwareHealthItem {
  name: string;
  publisher: string;
  version: string;
  installDate: string;
  daysSinceUsed: number | null;
  daysSinceInstall: number | null;
  health: string;
  suggestionKey: string;
  registryKey: string;
  registrySubkey: string;
}

export interface SoftwareHealthReport {
  items: SoftwareHealthItem[];
  unusedCount: number;
  staleCount: number;
}

export function SoftwareHealthView() {
  const { t } = useLanguage();
  const [report, setReport] = useState<SoftwareHealthReport | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      setReport(await invoke<SoftwareHealthReport>('get_software_health_report'));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  return (
    <div className="tool-view softhealth-page">
      <div className="view-header">
        <h2>{t('softHealthTitle')}</h2>
        <div className="view-actions">
          <button type="button" className="btn secondary btn-sm" disabled={loading} onClick={() => void load()}>
            {loading ? t('softHealthLoading') : t('softHealthRefresh')}
          </button>
        </div>
      </div>
      <p className="view-desc">{t('softHealthLead')}</p>
      {error && <ErrorBanner text={error} />}
      {report && (
        <p className="softhealth-summary">
          {fill(t('softHealthSummary'), { unused: report.unusedCount, stale: report.staleCount })}
        </p>
      )}
      {report?.items.map((item) => (
        <div className="card softhealth-card" key={`${item.name}|${item.installDate}`}>
          <strong>{item.name}</strong>
          <div className="muted">
            {item.publisher || '—'} · {item.version || '—'}
          </div>
          <div>{t(item.suggestionKey)}</div>
          {item.daysSinceUsed != null && <div className="muted">{fill(t('softHealthDaysUsed'), { days: item.daysSinceUsed })}</div>}
          <button type="button" className="btn secondary btn-sm" onClick={() => selectHubTab('manage', 'uninstaller')}>
            {t('softHealthOpenUninstaller')}
          </button>
        </div>
      ))}
      {!loading && report && report.items.length === 0 && <p className="view-empty">{t('softHealthEmpty')}</p>}
    </div>
  );
}
