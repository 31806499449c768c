import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n/translate';
import {
  describeRegistryError,
  entryIssueText,
  isMachineHive,
  registryEntries,
  registryIssueKey,
  serviceTextKey,
  type RegistryIssue,
} from './registryRules';

const t = (key: string) => translate('en', key);

const issue = (hive: string, subkey: string, issueType: string): RegistryIssue => ({
  hive,
  subkey,
  name: subkey,
  issueType,
  detail: `${issueType} detail`,
});

describe('registry entries', () => {
  const issues = [
    issue('HKCU', 'U\\A', 'missing_uninstaller'),
    issue('HKLM', 'U\\B', 'missing_icon'),
    issue('HKCU', 'U\\A', 'missing_icon'),
  ];

  it('lists an entry with several issues once, with every issue text', () => {
    const entries = registryEntries(issues);
    expect(entries.map(registryIssueKey)).toEqual(['HKCU::U\\A', 'HKLM::U\\B']);
    expect(entries[0].detail).toBe('missing_uninstaller detail');
    expect(entryIssueText(t, issues, 'HKCU::U\\A')).toBe('Missing uninstaller · Missing icon file');
  });

  it.each([
    ['HKLM', true],
    ['hklm', true],
    ['HKEY_LOCAL_MACHINE', false],
    ['HKCU', false],
  ])('isMachineHive(%j) = %j', (hive, machine) => expect(isMachineHive(hive)).toBe(machine));
});

describe('removal failures', () => {
  it.each([
    ['HKLM delete failed: Vorlent Service is not available. Start the service or reinstall Vorlent.', t('registryAdminRequired')],
    ['This requires Administrator rights', t('registryAdminRequired')],
    ['Access denied deleting registry key: SOFTWARE\\x', 'Access denied deleting registry key: SOFTWARE\\x'],
    ['', 'Failed to remove registry entry'],
  ])('%j is shown as %j', (text, shown) => expect(describeRegistryError(t, text)).toBe(shown));

  it('names the service state', () => {
    expect(serviceTextKey({ serviceEnsuring: true, serviceAvailable: true })).toBe('serviceRestarting');
    expect(serviceTextKey({ serviceEnsuring: false, serviceAvailable: false })).toBe('serviceRestarting');
    expect(serviceTextKey({ serviceEnsuring: false, serviceAvailable: true })).toBe('serviceUnavailable');
  });
});
