import { describe, expect, it } from 'vitest';
import { fill, languageStartAction, storedLanguage, translate } from './translate';

describe('translate', () => {
  it('gives the text of the current language and the key itself when the table lacks it', () => {
    expect(translate('en', 'navClean')).toBe('Clean');
    expect(translate('zh', 'navClean')).toBe('清理');
    expect(translate('en', 'cleanHistoryKind_weekly')).toBe('cleanHistoryKind_weekly');
    expect(translate('zh', 'driverProg_some_new_code')).toBe('driverProg_some_new_code');
    // Inherited object members are not texts.
    expect(translate('en', 'toString')).toBe('toString');
  });

  it.each([
    ['Every {days} days', { days: 7 }, 'Every 7 days'],
    ['{count} devices · {ms} ms', { count: 3, ms: 120 }, '3 devices · 120 ms'],
    ['Costs {size}', { size: '$& 5 MB' }, 'Costs $& 5 MB'],
    ['No holes here', { count: 1 }, 'No holes here'],
    ['Left {name}', {}, 'Left {name}'],
  ])('fills %s', (text, values, expected) => {
    expect(fill(text, values)).toBe(expected);
  });
});

describe('language at start', () => {
  it.each([
    ['zh', 'zh'],
    ['en', 'en'],
    ['zh-CN', 'en'],
    ['ZH', 'en'],
    [null, 'en'],
  ] as const)('stored %s shows %s first', (stored, lang) => {
    expect(storedLanguage(stored)).toBe(lang);
  });

  it.each([
    ['en', 'zh', { kind: 'adopt', lang: 'en' }],
    ['zh', null, { kind: 'adopt', lang: 'zh' }],
    ['fr', 'zh', { kind: 'push', lang: 'zh' }],
    ['', 'en', { kind: 'push', lang: 'en' }],
    [null, 'zh-TW', { kind: 'none' }],
    [42, null, { kind: 'none' }],
  ] as const)('core answers %s with stored %s', (answer, stored, action) => {
    expect(languageStartAction(answer, stored)).toEqual(action);
  });
});
