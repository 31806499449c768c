import { describe, expect, it } from 'vitest';
import { daysFromHours, describeAutostartError, hoursFromDays, stepDays } from './rules';

describe('schedule interval in days', () => {
  it.each([
    [168, 7],
    [36, 2],
    [24, 1],
    [0, 7],
    [-5, 7],
    [7, 1], // the preferences' default of 7 hours
    [8760, 365],
    [100_000, 365],
  ])('%d hours show %d days', (hours, days) => {
    expect(daysFromHours(hours)).toBe(days);
  });

  it('steps within 1..365 and stores whole days as hours', () => {
    expect(stepDays(1, 1)).toBe(2);
    expect(hoursFromDays(stepDays(1, 1))).toBe(48);
    expect(stepDays(1, -1)).toBe(1);
    expect(stepDays(365, 1)).toBe(365);
    expect(stepDays(365, -1)).toBe(364);
  });
});

describe('describeAutostartError', () => {
  it.each([
    ['', 'settingLaunchAtStartupError'],
    ['   ', 'settingLaunchAtStartupError'],
    ['AUTOSTART_DENIED', 'settingLaunchAtStartupError'],
    ['Vorlent Service is not running. Start it...', 'settingLaunchAtStartupServiceRequired'],
    ['the SERVICE IS NOT AVAILABLE', 'settingLaunchAtStartupServiceRequired'],
    ['AUTOSTART_TASK_CREATE_FAILED: schtasks exit 1', 'settingLaunchAtStartupTaskCreateFailed'],
    ['AUTOSTART_TASK_REMOVE_FAILED', 'settingLaunchAtStartupTaskRemoveFailed'],
    ['autostart_task_remove_failed', 'settingLaunchAtStartupError'],
  ])('%j gives %s', (text, key) => {
    expect(describeAutostartError(text)).toBe(key);
  });
});
