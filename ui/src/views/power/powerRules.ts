// The power tab's rules, apart from the view: which card is in use and what its status says.

export interface PowerPlan {
  id: string;
  guid: string;
  labelKey: string;
  active: boolean;
}

export interface PowerPlanList {
  activeGuid: string;
  activeId: string;
  plans: PowerPlan[];
}

/** A card is in use when the core marks it, its mode is the active one, or it carries the active GUID. */
export function isPlanInUse(plan: PowerPlan, list: PowerPlanList): boolean {
  if (plan.active || plan.id === list.activeId) return true;
  return list.activeGuid !== '' && plan.guid.toLowerCase() === list.activeGuid.toLowerCase();
}

/** The status line's text key of a card. */
export function planStatusKey(plan: PowerPlan, list: PowerPlanList, switchingTo: string | null): string {
  if (switchingTo === plan.id) return 'powerModesSwitching';
  return isPlanInUse(plan, list) ? 'powerModesActive' : 'powerModesSelect';
}

/** The cards to draw: none for a missing or malformed list. */
export function shownPlans(list: PowerPlanList | null): PowerPlan[] {
  return list && Array.isArray(list.plans) ? list.plans : [];
}
