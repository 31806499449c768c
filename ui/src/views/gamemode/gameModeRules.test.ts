import { describe, expect, it } from 'vitest';
import { chosenPath, shouldPoll, stoppedServicesText, userGames, type GameBoostStatus } from './gameModeRules';

const status = (over: Partial<GameBoostStatus>): GameBoostStatus => ({
  active: false,
  stoppedServices: [],
  priorityRaisedPids: [],
  memoryFreedBytes: 0,
  message: 'idle',
  autoDetectAvailable: true,
  autoDetectEnabled: false,
  detectedGame: null,
  catalogCount: 70,
  customCount: 0,
  ...over,
});

describe('game mode rules', () => {
  it('polls only while automatic detection is on or a boost is in force', () => {
    expect(shouldPoll(null)).toBe(false);
    expect(shouldPoll(status({}))).toBe(false);
    expect(shouldPoll(status({ autoDetectEnabled: true }))).toBe(true);
    expect(shouldPoll(status({ active: true }))).toBe(true);
  });

  it('lists only the user games and names stopped services', () => {
    expect(
      userGames([
        { name: 'A', process: ['a.exe'], publisher: '', source: '' },
        { name: 'B', process: ['b.exe', 'b2.exe'], publisher: '', source: 'custom' },
        { name: 'C', process: ['c.exe'], publisher: '', source: 'steam' },
      ]).map((g) => g.name),
    ).toEqual(['B']);
    expect(stoppedServicesText(status({}))).toBe('—');
    expect(stoppedServicesText(status({ stoppedServices: ['SysMain', 'WSearch'] }))).toBe('SysMain, WSearch');
  });

  it.each([
    [null, null],
    ['', null],
    ['C:\\Games\\cs2.exe', 'C:\\Games\\cs2.exe'],
    [['C:\\a.exe'], 'C:\\a.exe'],
    [['C:\\a.exe', 'C:\\b.exe'], null],
  ] as const)('the dialog choice %j gives %j', (choice, path) => {
    expect(chosenPath(choice as string | string[] | null)).toBe(path);
  });
});
