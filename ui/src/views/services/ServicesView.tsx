import { useState } from 'react';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { askConfirm } from '../../common/confirm';
import { ErrorBanner, TableColumns } from '../../common/widgets';
import { useServices } from './ServicesProvider';
import {
  nextSort,
  runningCount,
  shownName,
  sortMark,
  startTypeKey,
  visibleServices,
  type ServiceInfo,
  type SortColumn,
  type SortState,
  type StateFilter,
} from './servicesRules';
import './services.css';

/** The Services tab: filters, sorts and shows the list that ServicesProvider keeps. */
export function ServicesView() {
  const { t } = useLanguage();
  const { services, loading, error, loadServices, startService, stopService } = useServices();
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<StateFilter>('all');
  const [sort, setSort] = useState<SortState>({ column: 'name', direction: 'asc' });
  const [switching, setSwitching] = useState<string | null>(null);

  const rows = visibleServices(services, search, filter, sort);

  const toggle = async (service: ServiceInfo) => {
    const running = service.status === 'running';
    const name = shownName(service);
    const yes = await askConfirm(
      fill(t(running ? 'servicesStopConfirm' : 'servicesStartConfirm'), { name }),
      t(running ? 'servicesStopTitle' : 'servicesStartTitle'),
    );
    if (!yes) return;
    setSwitching(service.name);
    try {
      await (running ? stopService(service.name) : startService(service.name));
    } finally {
      setSwitching(null);
    }
  };

  const header = (column: SortColumn, key: string) => (
    <th data-column={column}>
      <button type="button" className="sort-header" onClick={() => setSort((s) => nextSort(s, column))}>
        {t(key)}
        {sortMark(sort, column)}
      </button>
    </th>
  );

  return (
    <div className="tool-view services-page">
      <div className="view-header">
        <div className="view-heading">
          <h2>{t('servicesTitle')}</h2>
          <span className="view-count services-count">
            {rows.length} {t('servicesItemsFound')} · {runningCount(services)} {t('servicesRunningCount')}
          </span>
        </div>
        <div className="view-actions">
          <button type="button" className="btn btn-sm secondary" onClick={() => void loadServices()} disabled={loading}>
            {loading ? t('servicesLoading') : t('servicesRefresh')}
          </button>
        </div>
      </div>
      <p className="view-desc">{t('servicesDesc')}</p>
      <div className="view-toolbar">
        <input
          type="search"
          className="services-search"
          placeholder={t('servicesSearchPlaceholder')}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <select className="services-filter" value={filter} onChange={(e) => setFilter(e.target.value as StateFilter)}>
          <option value="all">{t('servicesFilterAll')}</option>
          <option value="running">{t('servicesFilterRunning')}</option>
          <option value="stopped">{t('servicesFilterStopped')}</option>
        </select>
      </div>
      {error && <ErrorBanner text={error} />}
      {loading && services.length === 0 ? (
        <div className="view-empty services-empty">{t('servicesLoading')}</div>
      ) : rows.length === 0 ? (
        <div className="view-empty services-empty">{t('servicesEmpty')}</div>
      ) : (
        <table className="data-table fixed services-table">
          <TableColumns classes={['services-col-state', 'services-col-name', null, 'services-col-type', 'services-col-action']} />
          <thead>
            <tr>
              <th>{t('servicesColStatus')}</th>
              {header('name', 'servicesColName')}
              {header('description', 'servicesColDesc')}
              {header('startType', 'servicesColStartType')}
              <th>{t('servicesColAction')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((service) => {
              const running = service.status === 'running';
              const busy = switching === service.name;
              const typeKey = startTypeKey(service.startType);
              return (
                <tr key={service.name} data-service={service.name} className={running ? '' : 'service-row-stopped'}>
                  <td className="services-state">
                    <span className={`services-dot ${running ? 'running' : 'stopped'}`} />
                    {t(running ? 'servicesStatusRunning' : 'servicesStatusStopped')}
                  </td>
                  <td className="cell-clip services-name" title={service.displayName}>
                    {shownName(service)}
                  </td>
                  <td className="cell-clip services-description" title={service.description}>
                    {service.description}
                  </td>
                  <td className="cell-clip services-start-type">{typeKey ? t(typeKey) : service.startType}</td>
                  <td className="cell-actions">
                    <button
                      type="button"
                      className={`btn btn-sm ${running ? 'secondary' : 'primary'}`}
                      disabled={busy}
                      onClick={() => void toggle(service)}
                    >
                      {busy
                        ? t(running ? 'servicesStopping' : 'servicesStarting')
                        : t(running ? 'servicesStop' : 'servicesStart')}
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}
