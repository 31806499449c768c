// The Power tab: the machine's power modes as a radio group of cards; a click switches.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { failureText } from '../../common/format';
import { ErrorBanner } from '../../common/widgets';
import { isPlanInUse, planStatusKey, shownPlans, type PowerPlanList } from './powerRules';
import './power.css';

export function PowerModesView() {
  const { t } = useLanguage();
  const [list, setList] = useState<PowerPlanList | null>(null);
  const [switchingTo, setSwitchingTo] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setList(await invoke<PowerPlanList>('get_power_plan_status'));
      setError(null);
    } catch (e) {
      setError(failureText(e));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const choose = async (modeId: string) => {
    setSwitchingTo(modeId);
    try {
      setList(await invoke<PowerPlanList>('set_power_plan', { modeId }));
      setError(null);
    } catch (e) {
      setError(failureText(e));
    } finally {
      setSwitchingTo(null);
    }
  };

  const plans = shownPlans(list);
  return (
    <div className="tool-view power-page">
      <div className="view-header">
        <h2 id="power-modes-title">{t('powerModesTitle')}</h2>
        <div className="view-actions">
          <button type="button" className="btn secondary btn-sm" onClick={() => void load()}>
            {t('powerModesRefresh')}
          </button>
        </div>
      </div>
      <p className="view-desc">{t('powerModesLead')}</p>
      {error && <ErrorBanner text={error} />}
      <div className="power-mode-cards" role="radiogroup" aria-labelledby="power-modes-title">
        {plans.map((plan) => {
          const inUse = list ? isPlanInUse(plan, list) : false;
          return (
            <button
              type="button"
              key={plan.id}
              role="radio"
              aria-checked={inUse}
              data-mode={plan.id}
              className={inUse ? 'power-mode-card active' : 'power-mode-card'}
              disabled={switchingTo !== null}
              onClick={() => void choose(plan.id)}
            >
              <strong>{t(plan.labelKey)}</strong>
              <span className="power-mode-status">{t(planStatusKey(plan, list!, switchingTo))}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
