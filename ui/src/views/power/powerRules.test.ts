import { describe, expect, it } from 'vitest';
import { isPlanInUse, planStatusKey, shownPlans, type PowerPlan, type PowerPlanList } from './powerRules';

const plan = (id: string, guid: string, active = false): PowerPlan => ({ id, guid, labelKey: `x_${id}`, active });
const list = (activeId: string, activeGuid: string, plans: PowerPlan[]): PowerPlanList => ({ activeId, activeGuid, plans });

describe('isPlanInUse', () => {
  const balanced = plan('balanced', '381b4222-f694-41f0-9685-ff5bb260df2e');
  it.each([
    ['marked active by the core', plan('balanced', 'x', true), list('custom', '', []), true],
    ['its mode is the active one', balanced, list('balanced', '', []), true],
    ['its GUID differs from the active one only in case', balanced, list('custom', '381B4222-F694-41F0-9685-FF5BB260DF2E', []), true],
    ['another mode and GUID', balanced, list('performance', '8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c', []), false],
    ['an empty active GUID matches nothing', plan('battery', ''), list('custom', '', []), false],
  ])('%s', (_name, p, l, expected) => {
    expect(isPlanInUse(p, l)).toBe(expected);
  });
});

describe('planStatusKey', () => {
  const perf = plan('performance', 'a');
  const bal = plan('balanced', 'b', true);
  const l = list('balanced', 'b', [perf, bal]);
  it.each([
    [perf, null, 'powerModesSelect'],
    [bal, null, 'powerModesActive'],
    [perf, 'performance', 'powerModesSwitching'],
    [bal, 'performance', 'powerModesActive'],
  ] as const)('%o while switching to %s', (p, switching, key) => {
    expect(planStatusKey(p, l, switching)).toBe(key);
  });
});

describe('shownPlans', () => {
  it('draws nothing without a list of plans', () => {
    expect(shownPlans(null)).toEqual([]);
    expect(shownPlans({ activeGuid: '', activeId: 'custom' } as PowerPlanList)).toEqual([]);
    expect(shownPlans(list('custom', '', [plan('battery', 'c')]))).toHaveLength(1);
  });
});
