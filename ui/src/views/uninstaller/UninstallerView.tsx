// The Uninstaller tab: installed programs, a silent uninstall and the leftovers it left.
import { useMemo, useState } from 'react';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { formatBytes } from '../../common/format';
import { ErrorBanner, TableColumns } from '../../common/widgets';
import { useUninstaller } from './UninstallerProvider';
import { formatProgramSize, programKey, visiblePrograms, type ProgramSort } from './uninstallerRules';
import './uninstaller.css';

export function UninstallerView() {
  const { t } = useLanguage();
  const u = useUninstaller();
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<ProgramSort>('name');
  const rows = useMemo(() => visiblePrograms(u.programs, search, sort), [u.programs, search, sort]);
  const uninstalling = u.busyName !== null;

  return (
    <div className="tool-view uninstaller-page">
      <div className="view-header">
        <div className="view-heading">
          <h2>{t('uninstallerTitle')}</h2>
          <span className="view-count uninstaller-count">
            {rows.length} {t('uninstallerProgramsFound')}
          </span>
        </div>
        <div className="view-actions">
          <button type="button" className="btn secondary btn-sm" disabled={u.loading || uninstalling} onClick={() => void u.loadPrograms()}>
            {u.loading ? t('uninstallerLoading') : t('uninstallerRefresh')}
          </button>
        </div>
      </div>
      <p className="view-desc">{t('uninstallerDesc')}</p>
      {uninstalling && (
        <div className="scan-info-banner uninstaller-busy" role="status">
          {t('uninstallerUninstalling')} {u.busyName}
        </div>
      )}
      <div className="view-toolbar">
        <input
          type="search"
          className="uninstaller-search"
          placeholder={t('uninstallerSearchPlaceholder')}
          value={search}
          disabled={uninstalling}
          onChange={(e) => setSearch(e.target.value)}
        />
        <select value={sort} disabled={uninstalling} onChange={(e) => setSort(e.target.value as ProgramSort)}>
          <option value="name">{t('uninstallerSortName')}</option>
          <option value="size">{t('uninstallerSortSize')}</option>
          <option value="date">{t('uninstallerSortDate')}</option>
        </select>
      </div>
      {u.error && <ErrorBanner text={u.error} />}
      {u.leftoverProgram !== null && (
        <section className="panel uninstaller-leftovers">
          <div className="panel-header-row uninstaller-leftovers-header">
            <h3>{fill(t('uninstallerLeftoversTitle'), { name: u.leftoverProgram })}</h3>
            <div className="view-actions">
            {u.leftovers.length > 0 && (
              <button type="button" className="btn danger btn-sm" disabled={u.leftoverBusy} onClick={() => void u.deleteLeftovers()}>
                {t('uninstallerLeftoverDelete')}
              </button>
            )}
            <button type="button" className="btn secondary btn-sm" onClick={u.closeLeftovers}>
              {t('uninstallerLeftoverClose')}
            </button>
            </div>
          </div>
          {u.leftoverLoading ? (
            <p className="muted">{t('uninstallerLeftoverScanning')}</p>
          ) : u.leftovers.length === 0 ? (
            <p className="muted">{t('uninstallerLeftoverNone')}</p>
          ) : (
            <table className="data-table fixed uninstaller-table">
              <TableColumns classes={[null, 'uninstaller-col-kind', 'uninstaller-col-size']} />
              <thead>
                <tr>
                  <th>{t('uninstallerLeftoverColPath')}</th>
                  <th>{t('uninstallerLeftoverColKind')}</th>
                  <th>{t('uninstallerLeftoverColSize')}</th>
                </tr>
              </thead>
              <tbody>
                {u.leftovers.map((item) => (
                  <tr key={item.path} className="leftover-row">
                    <td className="cell-clip" title={item.path}>
                      {item.path}
                    </td>
                    <td>{item.kind}</td>
                    <td>{formatBytes(item.sizeBytes)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      )}
      {u.loading && u.programs.length === 0 ? (
        <p className="view-empty">{t('uninstallerLoading')}</p>
      ) : rows.length === 0 ? (
        <p className="view-empty">{t('uninstallerNoPrograms')}</p>
      ) : (
        <table className="data-table fixed uninstaller-table">
          <TableColumns
            classes={[
              null,
              'uninstaller-col-publisher',
              'uninstaller-col-version',
              'uninstaller-col-size',
              'uninstaller-col-action',
            ]}
          />
          <thead>
            <tr>
              <th>{t('uninstallerColName')}</th>
              <th>{t('uninstallerColPublisher')}</th>
              <th>{t('uninstallerColVersion')}</th>
              <th>{t('uninstallerColSize')}</th>
              <th>{t('uninstallerColAction')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((program) => (
              <tr key={programKey(program)} className="program-row">
                <td className="cell-clip" title={program.name}>
                  {program.name}
                </td>
                <td className="cell-clip">{program.publisher || '--'}</td>
                <td className="cell-clip">{program.version || '--'}</td>
                <td>{formatProgramSize(program.estimatedSize)}</td>
                <td className="cell-actions">
                  <button
                    type="button"
                    className="btn danger btn-sm"
                    disabled={!program.uninstallString || uninstalling}
                    title={program.uninstallString ? undefined : t('uninstallerNoUninstallString')}
                    onClick={() => void u.uninstallProgram(program)}
                  >
                    {u.busyName === program.name ? t('uninstallerUninstalling') : t('uninstallerUninstall')}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
