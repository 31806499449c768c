import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/translate';
import { scheduleDoneText } from './scheduleNotice';

const t = (key: string) => translate('en', key);

describe('scheduleDoneText', () => {
  it('rounds the freed megabytes and counts errors', () => {
    expect(scheduleDoneText(t, { itemsCleaned: 3, bytesCleaned: 5_767_168, errors: [] })).toBe(
      'Scheduled cleanup finished: 3 items, ~6 MB freed',
    );
    expect(scheduleDoneText(t, { itemsCleaned: 3, bytesCleaned: 5_767_168, errors: ['a', 'b'] })).toBe(
      'Scheduled cleanup finished: 3 items, ~6 MB freed (2 errors)',
    );
  });
});
