// The Registry tab: uninstall entries whose uninstaller, folder or icon is gone, removed one at
// a time or together. Machine-wide entries need administrator rights, this program's or the
// service's.
import { useMemo, useState } from 'react';
import { invoke } from '../../ipc';
import { failureText } from '../../common/format';
import { ErrorBanner, TableColumns } from '../../common/widgets';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { usePrivilegedService } from '../../service/PrivilegedServiceProvider';
import { askConfirm } from '../../common/confirm';
import './registry.css';
import {
  describeRegistryError,
  entryIssueText,
  isMachineHive,
  registryEntries,
  registryIssueKey,
  serviceTextKey,
  type RegistryIssue,
} from './registryRules';

export function RegistryIssuesView() {
  const { t } = useLanguage();
  const service = usePrivilegedService();
  const [issues, setIssues] = useState<RegistryIssue[]>([]);
  const [scanning, setScanning] = useState(false);
  const [scanned, setScanned] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const entries = useMemo(() => registryEntries(issues), [issues]);
  const anyMachine = entries.some((entry) => isMachineHive(entry.hive));

  const scan = async () => {
    setScanning(true);
    setError(null);
    setSelected(new Set());
    try {
      setIssues((await invoke<RegistryIssue[] | null>('scan_registry_issues')) ?? []);
      setScanned(true);
    } catch (e) {
      setError(failureText(e) || t('registryScanError'));
      setIssues([]);
      setScanned(false);
    } finally {
      setScanning(false);
    }
  };

  // Machine-wide entries wait for the service rather than failing one by one.
  const refusedWithoutService = (list: RegistryIssue[]) => {
    if (service.isAdmin || !list.some((entry) => isMachineHive(entry.hive))) return false;
    void service.ensureService();
    setError(t(serviceTextKey(service)));
    return true;
  };

  const removeOne = async (entry: RegistryIssue) => {
    if (refusedWithoutService([entry])) return;
    const ok = await askConfirm(fill(t('registryRemoveConfirm'), { name: entry.name }), t('registryRemoveTitle'));
    if (!ok) return;
    const key = registryIssueKey(entry);
    setBusy(true);
    setError(null);
    try {
      await invoke('remove_registry_key', { hive: entry.hive, subkey: entry.subkey });
      setIssues((prev) => prev.filter((issue) => registryIssueKey(issue) !== key));
      setSelected((prev) => {
        const next = new Set(prev);
        next.delete(key);
        return next;
      });
    } catch (e) {
      setError(describeRegistryError(t, failureText(e)));
    } finally {
      setBusy(false);
    }
  };

  const removeSelected = async () => {
    const chosen = entries.filter((entry) => selected.has(registryIssueKey(entry)));
    if (chosen.length === 0 || refusedWithoutService(chosen)) return;
    const ok = await askConfirm(fill(t('registryBatchConfirm'), { count: chosen.length }), t('registryBatchTitle'));
    if (!ok) return;
    const sent = new Set(chosen.map(registryIssueKey));
    setBusy(true);
    setError(null);
    try {
      await invoke('remove_registry_keys', { keys: chosen.map((entry) => ({ hive: entry.hive, subkey: entry.subkey })) });
      setIssues((prev) => prev.filter((issue) => !sent.has(registryIssueKey(issue))));
      setSelected(new Set());
    } catch (e) {
      setError(describeRegistryError(t, failureText(e)));
    } finally {
      setBusy(false);
    }
  };

  const toggle = (key: string, checked: boolean) =>
    setSelected((prev) => {
      const next = new Set(prev);
      if (checked) next.add(key);
      else next.delete(key);
      return next;
    });

  return (
    <div className="tool-view registry-cleaner-page">
      <div className="view-header">
        <h2>{t('registryTitle')}</h2>
        <div className="view-actions">
          <button type="button" className="btn primary btn-sm" disabled={scanning || busy} onClick={() => void scan()}>
            {scanning ? t('registryScanning') : t('registryScan')}
          </button>
        </div>
      </div>
      <p className="view-desc">{t('registryDesc')}</p>
      {service.checked && !service.isAdmin && anyMachine && (
        <div className="disk-admin-banner" role="status">
          {t(serviceTextKey(service))}
        </div>
      )}
      {error && <ErrorBanner text={error} />}
      {!scanning && entries.length > 0 && (
        <>
          <div className="view-toolbar registry-toolbar">
            <span className="view-count registry-found">{fill(t('registryFound'), { count: entries.length })}</span>
            <button
              type="button"
              className="btn secondary btn-sm"
              disabled={busy}
              onClick={() => setSelected(new Set(entries.map(registryIssueKey)))}
            >
              {t('registrySelectAll')}
            </button>
            <button type="button" className="btn secondary btn-sm" disabled={busy} onClick={() => setSelected(new Set())}>
              {t('registryDeselectAll')}
            </button>
            {selected.size > 0 && (
              <button type="button" className="btn danger btn-sm" disabled={busy} onClick={() => void removeSelected()}>
                {fill(t('registryBatchRemove'), { count: selected.size })}
              </button>
            )}
          </div>
          <table className="data-table fixed registry-table">
            <TableColumns
              classes={[
                'registry-col-check',
                'registry-col-name',
                'registry-col-issue',
                null,
                'registry-col-action',
              ]}
            />
            <thead>
              <tr>
                <th />
                <th>{t('registryColName')}</th>
                <th>{t('registryColIssue')}</th>
                <th>{t('registryColDetail')}</th>
                <th>{t('registryColAction')}</th>
              </tr>
            </thead>
            <tbody>
              {entries.map((entry) => {
                const key = registryIssueKey(entry);
                return (
                  <tr key={key} className="registry-row" data-subkey={entry.subkey}>
                    <td>
                      <input
                        type="checkbox"
                        aria-label={entry.name}
                        checked={selected.has(key)}
                        disabled={busy}
                        onChange={(e) => toggle(key, e.target.checked)}
                      />
                    </td>
                    <td className="cell-clip" title={entry.name}>
                      {entry.name}
                    </td>
                    <td>{entryIssueText(t, issues, key)}</td>
                    <td className="cell-clip" title={entry.detail}>
                      {entry.detail}
                    </td>
                    <td className="cell-actions">
                      <button type="button" className="btn danger btn-sm" disabled={busy} onClick={() => void removeOne(entry)}>
                        {t('registryRemove')}
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </>
      )}
      {!scanning && entries.length === 0 && !error && (
        <p className="view-empty">{scanned ? t('registryClean') : t('registryEmpty')}</p>
      )}
    </div>
  );
}
