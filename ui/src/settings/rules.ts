// The Settings page's rules, kept apart from the page so they can be tested alone.

export const MIN_DAYS = 1;
export const MAX_DAYS = 365;

/**
 * Days shown for the stored interval hours; nothing stored (0 or less) shows 7. An interval of
 * less than half a day (the preferences' default is 7 hours) shows as 1 day rather than 0, so
 * the stepper never shows a value it cannot itself produce.
 */
export function daysFromHours(hours: number): number {
  if (!(hours > 0)) return 7;
  return Math.min(MAX_DAYS, Math.max(MIN_DAYS, Math.round(hours / 24)));
}

/** The days a "−" (-1) or "+" (+1) press asks for, kept within 1..365. */
export function stepDays(shown: number, delta: -1 | 1): number {
  return Math.min(MAX_DAYS, Math.max(MIN_DAYS, shown + delta));
}

export function hoursFromDays(days: number): number {
  return days * 24;
}

/** The text key for a failure of the program's own launch at login. */
export function describeAutostartError(errorText: string): string {
  const text = errorText.trim();
  if (text === '') return 'settingLaunchAtStartupError';
  const lower = text.toLowerCase();
  if (
    lower.includes('vorlent service is not') ||
    lower.includes('service is not running') ||
    lower.includes('service is not available')
  ) {
    return 'settingLaunchAtStartupServiceRequired';
  }
  if (text.includes('AUTOSTART_TASK_CREATE_FAILED')) return 'settingLaunchAtStartupTaskCreateFailed';
  if (text.includes('AUTOSTART_TASK_REMOVE_FAILED')) return 'settingLaunchAtStartupTaskRemoveFailed';
  return 'settingLaunchAtStartupError';
}

