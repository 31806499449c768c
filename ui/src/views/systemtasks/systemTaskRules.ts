// What the System Tools cards show for the core's task records.

export interface SystemTask {
  id: string;
  titleKey: string;
  descKey: string;
  requiresAdmin: boolean;
  estimatedMinutes: number;
}

export interface SystemTaskProgress {
  taskId: string;
  running: boolean;
  logLine: string;
  finished: boolean;
  error: string | null;
  percent: number | null;
  cancelled: boolean;
}

type Translate = (key: string) => string;

/** A log line or error text of the core in the words of the text table. */
export function systemTaskMessageText(text: string, t: Translate): string {
  if (!text) return '';
  const lower = text.toLowerCase();
  if (lower.includes('task cancelled')) return t('sysCancelled');
  if (lower.includes('reboot recommended')) return t('sysDoneReboot');
  if (text.includes('CLEANMGR_FALLBACK_OK:') || lower.includes('cleaned via disk cleanup')) return t('sysCleanmgrFallbackOk');
  if (text.startsWith('COMPONENT_STORE_DENIED:') || lower.includes('access denied (error 5)') || text.includes('拒绝访问')) {
    return t('sysAccessDenied');
  }
  if (
    text === 'FLUSH_DNS_OK' ||
    lower.includes('successfully flushed the dns') ||
    lower.includes('windows ip configuration') ||
    /已成功刷新\s*dns/i.test(text) ||
    /Windows IP\s*配置/.test(text)
  ) {
    return t('sysFlushDnsOk');
  }
  if (text === 'DELIVERY_OPT_OK') return t('sysDeliveryOptOk');
  const trimmed = text.trim().toLowerCase();
  if (trimmed.startsWith('task completed')) return t('sysDone');
  if (trimmed.startsWith('starting') || trimmed.startsWith('running via vorlent service')) return t('sysRunning');
  if (trimmed.startsWith('stopping')) return t('sysStopping');
  const lines = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
  return lines.length > 0 ? lines.join('\n') : t('sysDone');
}

/** The bar's width in percent, or null for the indeterminate bar. */
export function progressWidth(progress: SystemTaskProgress | null): number | null {
  const percent = progress?.percent;
  if (typeof percent !== 'number' || !Number.isFinite(percent)) return null;
  return Math.max(0, Math.min(100, percent));
}

/** What the card of a task shows once the last record (for it) has ended. */
export function finishedOutcome(
  progress: SystemTaskProgress | null,
  taskId: string,
  t: Translate,
): { text: string; failed: boolean } | null {
  if (!progress || progress.taskId !== taskId || !progress.finished || progress.running) return null;
  if (progress.cancelled) return { text: t('sysCancelled'), failed: false };
  if (!progress.error) return { text: systemTaskMessageText(progress.logLine, t) || t('sysDone'), failed: false };
  return { text: systemTaskMessageText(progress.error, t), failed: true };
}
