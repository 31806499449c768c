// Text lookup and placeholder filling, independent of React so the rules can be tested alone.
import { en } from './en';
import { zh } from './zh';

export type Lang = 'en' | 'zh';
export type TextTable = Record<string, string>;

export const TABLES: Record<Lang, TextTable> = { en, zh };

export const LANG_STORAGE_KEY = 'vorlent-lang';

/**
 * The page's `<html lang>` for each language: screen readers pick their voice from it, and the
 * browser its font for Chinese characters (the Simplified forms for zh-CN).
 */
export const HTML_LANG: Record<Lang, string> = { en: 'en', zh: 'zh-CN' };

/** The names a placeholder may have, written as {name} inside a text. */
export const PLACEHOLDER_NAMES = [
  'count', 'name', 'size', 'percent', 'path', 'version', 'letter', 'days', 'catalog', 'score',
  'trimmed', 'tried', 'failed', 'mode', 'task', 'minutes', 'engine', 'winget', 'ms', 'date',
  'process', 'attention', 'errors', 'bytes', 'unused', 'stale', 'disabled', 'skipped', 'custom',
  'where', 'total', 'on', 'off',
] as const;

/** The text of `key` in `lang`; the key itself when the table has no text for it. */
export function translate(lang: Lang, key: string): string {
  const table = TABLES[lang];
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
}

/**
 * Replaces each {name} given in `values` by the value's text. A placeholder occurs at most once
 * per text, so the first occurrence is the only one.
 */
export function fill(text: string, values: Record<string, string | number | null | undefined>): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    out = out.replace(`{${name}}`, () => (value === null || value === undefined ? '' : String(value)));
  }
  return out;
}

/** The placeholder names a text holds, in order of appearance. */
export function placeholdersOf(text: string): string[] {
  return [...text.matchAll(/\{([A-Za-z_]+)\}/g)].map((m) => m[1]);
}

/** The language before anything is drawn: only exactly "zh" means Chinese. */
export function storedLanguage(stored: string | null): Lang {
  return stored === 'zh' ? 'zh' : 'en';
}

export type LanguageStartAction =
  | { kind: 'adopt'; lang: Lang }
  | { kind: 'push'; lang: Lang }
  | { kind: 'none' };

/**
 * What to do once the core answered `get_ui_language`: its "en" or "zh" wins; any other answer
 * sends the page's stored choice to the core when there is one.
 */
export function languageStartAction(coreAnswer: unknown, stored: string | null): LanguageStartAction {
  if (coreAnswer === 'en' || coreAnswer === 'zh') return { kind: 'adopt', lang: coreAnswer };
  if (stored === 'en' || stored === 'zh') return { kind: 'push', lang: stored };
  return { kind: 'none' };
}
