import { fill } from '../i18n/translate';
import { wholeMegabytes } from '../common/format';

export interface ScheduledCleanDone {
  bytesCleaned: number;
  itemsCleaned: number;
  errors: unknown[];
}

/** The notice text after a scheduled clean. */
export function scheduleDoneText(t: (key: string) => string, payload: ScheduledCleanDone): string {
  let text = fill(t('scheduleNotifyDone'), {
    count: payload.itemsCleaned,
    size: wholeMegabytes(payload.bytesCleaned),
  });
  const errors = Array.isArray(payload.errors) ? payload.errors : [];
  if (errors.length > 0) text += ` (${errors.length} ${t('scheduleNotifyErrors')})`;
  return text;
}
