import { describe, expect, it } from 'vitest';
import { en } from './en';
import { zh } from './zh';
import { PLACEHOLDER_NAMES, placeholdersOf } from './translate';

// Keys whose texts the core chooses and sends: diagnosis results, power modes, system tasks,
// software-health advice, driver operation codes and driver score deductions.
const CORE_SENT_KEYS = [
  'diagDimDrivers', 'diagDimClean', 'diagDimStartup', 'diagDimMemory', 'diagDimDisk', 'diagDimCpu',
  'diagIssueMemTitle', 'diagIssueMemDetail', 'diagIssueCpuTitle', 'diagIssueCpuDetail', 'diagIssueCpuDetailProc',
  'diagIssueStartupTitle', 'diagIssueStartupDetail', 'diagIssueDriverTitle', 'diagIssueDriverDetail',
  'diagIssueCleanTitle', 'diagIssueCleanDetail', 'diagIssueDiskTitle', 'diagIssueDiskDetail',
  'diagSugTrimMem', 'diagBenefitMem', 'diagSugGameBoost', 'diagBenefitGame', 'diagSugStartup', 'diagBenefitStartup',
  'diagSugDriver', 'diagBenefitDriver', 'diagSugLeftover', 'diagBenefitLeftover', 'diagSugClean', 'diagBenefitClean',
  'diagSugScanFirst', 'diagBenefitScanFirst', 'diagSugDisk', 'diagBenefitDisk',
  'powerModePerformance', 'powerModeBalanced', 'powerModeBattery', 'powerModeCustom',
  'sysTaskFlushDns', 'sysTaskFlushDnsDesc', 'sysTaskDelivery', 'sysTaskDeliveryDesc',
  'softHealthSugUnused', 'softHealthSugStale',
  ...[
    'repair_optional_xtu', 'leftover_working', 'leftover_removed', 'leftover_need_admin', 'leftover_not_found',
    'leftover_not_allowed', 'leftover_failed', 'backup_start', 'backup_working', 'backup_almost', 'backup_done',
    'backup_need_admin', 'backup_failed', 'backup_empty', 'wu_downloading', 'wu_installing', 'wu_download_failed',
    'wu_download_aborted', 'wu_install_failed', 'wu_install_aborted', 'wu_not_found', 'wu_install_ok',
    'wu_install_partial', 'wu_need_admin', 'wu_service_busy', 'wu_eula_failed', 'repair_working', 'repair_ok',
    'repair_failed', 'repair_need_admin', 'repair_needs_driver', 'repair_optional_software', 'repair_enable_pending',
    'repair_not_found',
  ].map((code) => `driverProg_${code}`),
  ...[
    'driver_failed', 'driver_failed_soft', 'driver_missing', 'driver_attention', 'wu_recommendation',
    'driver_disabled', 'driver_disabled_soft', 'unsigned_driver',
  ].map((reason) => `driverDeduct_${reason}`),
];

// Texts the views depend on word for word.
const EXACT_TEXTS: Array<[string, string, string]> = [
  ['navHome', 'Health Check', '健康体检'],
  ['settingsImportSuccess', 'Settings imported successfully. Please restart the app.', '设置已成功导入，请重新启动应用。'],
  ['scheduleNotifyDone', 'Scheduled cleanup finished: {count} items, ~{size} MB freed', '定时清理已完成：{count} 项，释放约 {size} MB'],
  ['serviceRestarting', 'Vorlent Service stopped — restarting…', 'Vorlent 服务已停止，正在重新启动…'],
  ['appUpdateConfirm', 'Download and install Vorlent {version} now? The app will close during installation.', '现在下载并安装 Vorlent {version} 吗？安装期间应用将会关闭。'],
  ['scanServiceRequired', 'Vorlent Service is not running. Start it in Windows Services, or reinstall Vorlent.', 'Vorlent 服务未运行。请在 Windows 服务中启动它，或重新安装 Vorlent。'],
];

describe('text tables', () => {
  it('hold the same keys in both languages', () => {
    expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
  });

  it('have no empty text', () => {
    for (const table of [en, zh]) {
      const empty = Object.entries(table).filter(([, v]) => v.trim() === '').map(([k]) => k);
      expect(empty).toEqual([]);
    }
  });

  it('use the same placeholders on both sides, each once and only from the allowed names', () => {
    const allowed = new Set<string>(PLACEHOLDER_NAMES);
    const problems: string[] = [];
    for (const key of Object.keys(en)) {
      const a = placeholdersOf(en[key]);
      const b = placeholdersOf(zh[key]);
      if ([...a].sort().join() !== [...b].sort().join()) problems.push(`${key}: ${a} vs ${b}`);
      for (const list of [a, b]) {
        if (new Set(list).size !== list.length) problems.push(`${key}: repeated placeholder`);
        for (const name of list) if (!allowed.has(name)) problems.push(`${key}: {${name}} is not allowed`);
      }
    }
    expect(problems).toEqual([]);
  });

  it('know every key the core sends', () => {
    expect(CORE_SENT_KEYS.filter((k) => !(k in en) || !(k in zh))).toEqual([]);
  });

  it.each(EXACT_TEXTS)('%s reads exactly as the views expect', (key, english, chinese) => {
    expect(en[key]).toBe(english);
    expect(zh[key]).toBe(chinese);
  });

  it('keeps the Chinese table in Chinese', () => {
    // Only texts made of names, codes, numbers or placeholders may lack Chinese characters.
    const latinOnly = Object.entries(zh)
      .filter(([, v]) => !/[\u4e00-\u9fff]/.test(v))
      .map(([k]) => k)
      .sort();
    expect(latinOnly).toEqual(
      [
        'aboutWebsite', 'contextLocJoin', 'diskMediaUsb', 'driverCatUsb', 'driverDeductCount',
        'softwareUpdatesChannelWinget', 'startupAddPathPlaceholder', 'sysProgress',
      ].sort(),
    );
  });
});
