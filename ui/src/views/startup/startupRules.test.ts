import { describe, expect, it } from 'vitest';
import { en } from '../../i18n/en';
import {
  ALL_LOCATIONS,
  countLine,
  impactCell,
  locationChoices,
  locationName,
  nameFromPath,
  pathCell,
  sourceKey,
  toggleErrorText,
  visibleRows,
  type StartupItem,
} from './startupRules';

const t = (key: string) => en[key] ?? key;

function item(over: Partial<StartupItem>): StartupItem {
  return {
    id: 'registry:HKCU:Software\\Microsoft\\Windows\\CurrentVersion\\Run:X',
    name: 'X',
    command: 'C:\\x.exe',
    path: 'C:\\x.exe',
    location: 'user_run',
    source: 'registry',
    enabled: true,
    impactScore: 25,
    impactLevel: 'low',
    ...over,
  };
}

const ITEMS = [
  item({ id: 'a', name: 'Steam', path: 'C:\\Games\\Steam\\steam.exe', command: '"C:\\Games\\Steam\\steam.exe" -silent', location: 'system_run' }),
  item({ id: 'b', name: 'Notes', location: 'user_disabled', enabled: false }),
  item({ id: 'c', name: 'Tool.lnk', path: 'C:\\Start\\Tool.lnk', command: 'C:\\Start\\Tool.lnk', location: 'user_startup_folder', source: 'folder' }),
  item({ id: 'task:Vorlent\\Autostart', name: 'Vorlent', location: 'task_elevated', source: 'task' }),
];

describe('visible rows', () => {
  it('filter by location and search name, path, command and location name, keeping the order', () => {
    expect(visibleRows(ITEMS, ALL_LOCATIONS, '', t).map((i) => i.id)).toEqual(['a', 'b', 'c', 'task:Vorlent\\Autostart']);
    expect(visibleRows(ITEMS, 'user_disabled', '', t).map((i) => i.id)).toEqual(['b']);
    expect(visibleRows(ITEMS, ALL_LOCATIONS, '  STEAM ', t).map((i) => i.id)).toEqual(['a']);
    expect(visibleRows(ITEMS, ALL_LOCATIONS, '-silent', t).map((i) => i.id)).toEqual(['a']);
    // By the shown location name, not only the id.
    expect(visibleRows(ITEMS, ALL_LOCATIONS, 'scheduled task', t).map((i) => i.id)).toEqual(['task:Vorlent\\Autostart']);
    expect(visibleRows(ITEMS, 'system_run', 'notes', t)).toEqual([]);
  });

  it('count what is shown and how much of it is on', () => {
    expect(countLine(visibleRows(ITEMS, ALL_LOCATIONS, '', t), t)).toBe('4 items · 3 enabled');
    expect(countLine([], t)).toBe('0 items · 0 enabled');
  });

  it('offer each location once, sorted by id, named by the table or shown raw', () => {
    const choices = locationChoices([...ITEMS, item({ id: 'd', location: 'system_run' }), item({ id: 'e', location: 'mystery' })]);
    expect(choices).toEqual(['mystery', 'system_run', 'task_elevated', 'user_disabled', 'user_startup_folder']);
    expect(choices.map((l) => locationName(t, l))).toEqual([
      'mystery', 'All users (Run)', 'Scheduled task (elevated)', 'Current user (turned off)', 'Startup folder (current user)',
    ]);
    expect(locationName(t, 'system_run_wow64_disabled')).toBe('All users (Run, 32-bit, turned off)');
  });
});

describe('cells', () => {
  it('show the score and level, the path with the command as its tooltip, and the source', () => {
    expect(impactCell(item({ impactScore: 70, impactLevel: 'high' }), t)).toEqual({ text: '70 High', level: 'high' });
    expect(impactCell(item({ impactScore: null, impactLevel: null }), t)).toEqual({ text: '—', level: 'low' });
    expect(pathCell(ITEMS[0])).toEqual({ text: 'C:\\Games\\Steam\\steam.exe', title: '"C:\\Games\\Steam\\steam.exe" -silent' });
    expect(pathCell(item({ path: '', command: 'REG_BINARY' }))).toEqual({ text: 'REG_BINARY', title: 'REG_BINARY' });
    expect(pathCell(ITEMS[2]).title).toBe('C:\\Start\\Tool.lnk');
    expect([sourceKey('folder'), sourceKey('task'), sourceKey('registry'), sourceKey('?')]).toEqual([
      'startupSourceFolder', 'startupSourceTask', 'startupSourceRegistry', 'startupSourceRegistry',
    ]);
  });
});

describe('switch failures', () => {
  it('show launch at login texts for the task and AUTOSTART_ codes, the core text otherwise', () => {
    expect(toggleErrorText('task:Vorlent\\Autostart', 'AUTOSTART_TASK_REMOVE_FAILED', t)).toBe(
      en.settingLaunchAtStartupTaskRemoveFailed,
    );
    expect(toggleErrorText('task:Vorlent\\Autostart', '', t)).toBe(en.settingLaunchAtStartupError);
    expect(toggleErrorText('registry:HKCU:Run:Vorlent', 'AUTOSTART_DENIED', t)).toBe(en.settingLaunchAtStartupError);
    expect(toggleErrorText('registry:HKLM:Run:X', 'Cannot enable this startup entry', t)).toBe('Cannot enable this startup entry');
    expect(toggleErrorText('folder:C:\\x.lnk', '', t)).toBe(en.startupToggleError);
  });
});

describe('browse name', () => {
  it('is the file name without a final .exe in any case', () => {
    expect(nameFromPath('C:\\Program Files\\My App\\MyApp.EXE')).toBe('MyApp');
    expect(nameFromPath('C:/tools/run.exe.exe')).toBe('run.exe');
    expect(nameFromPath('D:\\bin\\tool.cmd')).toBe('tool.cmd');
    expect(nameFromPath('plain.exe')).toBe('plain');
  });
});
