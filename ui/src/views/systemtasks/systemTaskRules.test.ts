import { describe, expect, it } from 'vitest';
import { en } from '../../i18n/en';
import { zh } from '../../i18n/zh';
import { finishedOutcome, progressWidth, systemTaskMessageText, type SystemTaskProgress } from './systemTaskRules';

const tEn = (key: string) => en[key] ?? key;
const tZh = (key: string) => zh[key] ?? key;

describe('systemTaskMessageText', () => {
  it.each([
    ['', ''],
    ['Task cancelled.', en.sysCancelled],
    ['Task completed. Reboot recommended to finish cleanup.', en.sysDoneReboot],
    ['Removed 3\nReboot recommended to finish cleanup.', en.sysDoneReboot],
    ['Cleaned via Disk Cleanup (Windows Update Cleanup). DISM was blocked by Windows (error 5).', en.sysCleanmgrFallbackOk],
    ['COMPONENT_STORE_DENIED:\nError: 5\nAccess is denied.', en.sysAccessDenied],
    ['错误: 5\n拒绝访问。', en.sysAccessDenied],
    ['FLUSH_DNS_OK', en.sysFlushDnsOk],
    ['Windows IP Configuration', en.sysFlushDnsOk],
    ['已成功刷新 DNS 解析缓存。', en.sysFlushDnsOk],
    ['Windows IP配置', en.sysFlushDnsOk],
    ['DELIVERY_OPT_OK', en.sysDeliveryOptOk],
    ['  Task completed.', en.sysDone],
    ['Starting…', en.sysRunning],
    ['Running via Vorlent Service…', en.sysRunning],
    ['Stopping…', en.sysStopping],
    ['Exit code 2.\r\n  first \r\n\r\nsecond', 'Exit code 2.\nfirst\nsecond'],
    [' \n ', en.sysDone],
  ])('%j', (text, expected) => {
    expect(systemTaskMessageText(text, tEn)).toBe(expected);
  });

  it('speaks Chinese with the Chinese table', () => {
    expect(systemTaskMessageText('FLUSH_DNS_OK', tZh)).toBe(zh.sysFlushDnsOk);
    expect(systemTaskMessageText('Task cancelled.', tZh)).toBe(zh.sysCancelled);
    expect(zh.sysFlushDnsOk).not.toBe(en.sysFlushDnsOk);
  });
});

const record = (over: Partial<SystemTaskProgress>): SystemTaskProgress => ({
  taskId: 'flush_dns',
  running: false,
  logLine: '',
  finished: true,
  error: null,
  percent: null,
  cancelled: false,
  ...over,
});

describe('cards', () => {
  it.each([
    [null, null],
    [45.25, 45.25],
    [150, 100],
    [Number.NaN, null],
  ])('percent %s gives a bar of %s', (percent, width) => {
    expect(progressWidth(record({ percent }))).toBe(width);
  });

  it('shows the last outcome only on its own card once it ended', () => {
    expect(finishedOutcome(record({ logLine: 'FLUSH_DNS_OK' }), 'flush_dns', tEn)).toEqual({ text: en.sysFlushDnsOk, failed: false });
    expect(finishedOutcome(record({ logLine: 'FLUSH_DNS_OK' }), 'delivery_optimization', tEn)).toBeNull();
    expect(finishedOutcome(record({ running: true, finished: false }), 'flush_dns', tEn)).toBeNull();
    expect(finishedOutcome(record({ cancelled: true, logLine: 'x' }), 'flush_dns', tEn)).toEqual({ text: en.sysCancelled, failed: false });
    expect(finishedOutcome(record({ error: "Task 'flush_dns' exited with code 1" }), 'flush_dns', tEn)).toEqual({
      text: "Task 'flush_dns' exited with code 1",
      failed: true,
    });
    expect(finishedOutcome(record({ logLine: '' }), 'flush_dns', tEn)).toEqual({ text: en.sysDone, failed: false });
  });
});
