import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n/translate';
import {
  type DriverDevice,
  type DriverHealthReport,
  applyReport,
  backupSizeText,
  countGroups,
  driverErrorText,
  driverProgressText,
  filterGroups,
  findRecommendation,
  groupDevices,
  isBusy,
  mergeDeductions,
  progressBarPercent,
  statusChips,
} from './driverRules';

const t = (key: string) => translate('en', key);

function device(name: string, status: string, extra: Partial<DriverDevice> = {}): DriverDevice {
  return {
    name,
    hardwareId: `ROOT\\${name.replace(/\W/g, '')}\\0`,
    driverVersion: '1.0',
    provider: 'Contoso',
    className: 'System',
    driverDate: '2024-01-01',
    status,
    problemCode: 0,
    category: 'system',
    ...extra,
  };
}

function report(devices: DriverDevice[], extra: Partial<DriverHealthReport> = {}): DriverHealthReport {
  return { score: 100, deviceCount: devices.length, elapsedMs: 5, devices, deductions: [], recommendations: [], wuChecked: false, ...extra };
}

describe('applying a report', () => {
  it('merges deductions that differ only in case and blanks, summing counts and keeping the larger points', () => {
    const merged = mergeDeductions([
      { reason: 'driver_failed', points: 20, deviceName: 'Foo ', count: 0 },
      { reason: 'driver_failed', points: 30, deviceName: 'foo', count: 2 },
      { reason: 'unsigned_driver', points: 15, deviceName: 'Bar' },
      { reason: 'driver_failed', points: 5, deviceName: 'Baz', count: 4 },
    ]);
    expect(merged).toEqual([
      { reason: 'driver_failed', points: 30, deviceName: 'Foo', count: 3 },
      { reason: 'unsigned_driver', points: 15, deviceName: 'Bar', count: 1 },
      { reason: 'driver_failed', points: 5, deviceName: 'Baz', count: 4 },
    ]);
  });

  it('marks ok devices that a recommendation names as outdated, never an XTU component', () => {
    const shown = applyReport(
      report(
        [
          device('Realtek Audio', 'ok', { hardwareId: 'HDAUDIO\\FUNC_01&VEN_10EC\\1' }),
          device('Intel XTU Component', 'ok'),
          device('Camera', 'ok', { source: '', provider: '' }),
          device('Old', 'error'),
        ],
        {
          recommendations: [
            { updateId: 'a', title: 'Intel XTU Component update', deviceName: 'xtu', manufacturer: '', currentVersion: '', availableVersion: '2', hardwareId: '\\\\hdaudio\\func_01', source: 'Windows Update' },
          ],
        },
      ),
    );
    expect(shown.devices.map((d) => d.status)).toEqual(['outdated', 'optional', 'ok', 'failed']);
    expect(shown.devices[2].source).toBe('Unknown');
    expect(countGroups(groupDevices(shown.devices)).outdated).toBe(1);
  });
});

describe('grouping and filtering', () => {
  it('groups numbered devices of one driver under one name', () => {
    const groups = groupDevices([device('Audio Device', 'ok'), device('Audio Device #2', 'ok', { problemCode: 3 }), device('Audio Device (3)', 'ok')]);
    expect(groups).toHaveLength(1);
    expect(groups[0].name).toBe('Audio Device');
    expect(groups[0].devices).toHaveLength(3);
    expect(groups[0].problemCode).toBe(3);
  });

  const groups = groupDevices([
    device('Network Adapter', 'disabled', { category: 'network' }),
    device('Broken Thing', 'failed'),
    device('Healthy Hub', 'ok', { category: 'usb', className: 'USB' }),
    device('Card Reader', 'missing'),
    device('Zeta', 'ok', { driverDate: '' }),
  ]);
  const names = (search: string, filter = 'all', column: 'name' | 'date' | 'status' = 'status', asc = true) =>
    filterGroups(groups, search, filter, column, asc).map((g) => g.name);

  it('searches by status words and by text', () => {
    expect(names('disabled')).toEqual(['Network Adapter']);
    // "broken" contains the status word "ok": the ok groups pass as well.
    expect(names('broken')).toEqual(['Broken Thing', 'Healthy Hub', 'Zeta']);
    expect(names('usb')).toEqual(['Healthy Hub']);
    expect(names('  ')).toHaveLength(5);
  });

  it('filters by chip and sorts by column in either direction', () => {
    expect(names('', 'failed')).toEqual(['Broken Thing', 'Card Reader']);
    expect(names('', 'ok')).toEqual(['Healthy Hub', 'Zeta']);
    expect(names('', 'all', 'name')).toEqual(['Broken Thing', 'Card Reader', 'Healthy Hub', 'Network Adapter', 'Zeta']);
    expect(names('', 'all', 'name', false)).toEqual(['Zeta', 'Network Adapter', 'Healthy Hub', 'Card Reader', 'Broken Thing']);
    expect(names('', 'all', 'date')[0]).toBe('Zeta');
    expect(names('', 'all', 'status')).toEqual(['Broken Thing', 'Card Reader', 'Network Adapter', 'Healthy Hub', 'Zeta']);
  });

  it('shows the optional chip only when a group is optional; healthy counts ok and optional', () => {
    expect(statusChips(countGroups(groups)).map((c) => c.id)).toEqual(['all', 'ok', 'outdated', 'failed', 'disabled']);
    const withXtu = groupDevices([device('XTU Component', 'ok'), device('Disk', 'ok')]);
    const chips = statusChips(countGroups(withXtu));
    expect(chips.map((c) => c.id)).toContain('optional');
    expect(chips.find((c) => c.id === 'ok')?.count).toBe(2);
  });

  it('finds the recommendation of a group by name or hardware id', () => {
    const [group] = groupDevices([device('Realtek Audio', 'outdated', { hardwareId: 'HDAUDIO\\FUNC_01\\1' })]);
    const rec = { updateId: 'x', title: 'Update', deviceName: '', manufacturer: '', currentVersion: '', availableVersion: '', hardwareId: 'HDAUDIO\\FUNC_01', source: '' };
    expect(findRecommendation(group, [rec])?.updateId).toBe('x');
    expect(findRecommendation(group, [{ ...rec, hardwareId: '' }])).toBeUndefined();
  });
});

describe('texts', () => {
  it('maps failure texts to the table', () => {
    expect(driverErrorText(t, ' wu_need_admin\r\nAt line:1 ')).toBe(t('driverProg_wu_need_admin'));
    expect(driverErrorText(t, 'PNP_REMOVE: leftover_not_allowed')).toBe(t('driverProg_leftover_not_allowed'));
    expect(driverErrorText(t, 'Download failed for this one')).toBe(t('driverProg_wu_download_failed'));
    expect(driverErrorText(t, 'install said ResultCode = 4')).toBe(t('driverProg_wu_download_failed'));
    expect(driverErrorText(t, '+ CategoryInfo : NotSpecified')).toBe(t('driverProg_wu_install_failed'));
    expect(driverErrorText(t, 'Something else entirely')).toBe('Could not apply the suggestion.');
    expect(driverErrorText(t, 'repair_unheard_of')).toBe('Could not apply the suggestion.');
  });

  it('shows progress keys through the table and English sentences unchanged', () => {
    expect(driverProgressText(t, undefined)).toBe(t('driverHealthScanning'));
    expect(driverProgressText(t, 'backup_working')).toBe(t('driverProg_backup_working'));
    expect(driverProgressText(t, 'Matching hardware IDs…')).toBe('Matching hardware IDs…');
  });

  it('writes backup sizes and clamps the bar', () => {
    expect(backupSizeText(0)).toBe('—');
    expect(backupSizeText(2048)).toBe('2 KB');
    expect(backupSizeText(5 * 1_048_576)).toBe('5.0 MB');
    expect(backupSizeText(3 * 1_073_741_824)).toBe('3.00 GB');
    expect(progressBarPercent({ stage: 'scan', running: true })).toBe(12);
    expect(progressBarPercent({ stage: 'scan', percent: 3, running: true })).toBe(8);
    expect(progressBarPercent({ stage: 'scan', percent: 140, running: true })).toBe(100);
  });
});

describe('the busy rule', () => {
  const idle = { scanning: false, wuChecking: false, applyingUpdateId: null, backingUp: false, workingGroupKey: null };
  it('holds while any driver operation runs', () => {
    expect(isBusy(idle)).toBe(false);
    for (const change of [{ scanning: true }, { wuChecking: true }, { applyingUpdateId: 'x' }, { backingUp: true }, { workingGroupKey: 'g' }])
      expect(isBusy({ ...idle, ...change })).toBe(true);
  });
});
