// @vitest-environment jsdom
// The page's language as the document names it (`<html lang>`): at start, once the core has
// answered, and after a change.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../ipc', () => import('../testing/scriptedCore'));

import { core, until } from '../testing/scriptedCore';
import { LanguageProvider, useLanguage } from './LanguageProvider';
import { LANG_STORAGE_KEY, type Lang } from './translate';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

function Switch({ to }: { to: Lang }) {
  const { lang, setLang } = useLanguage();
  return (
    <button data-lang={lang} onClick={() => setLang(to)}>
      switch
    </button>
  );
}

const shown = () => container.querySelector('button')?.getAttribute('data-lang');

beforeEach(() => {
  // What index.html says before the page has chosen.
  document.documentElement.lang = 'en';
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  localStorage.clear();
});

describe('<html lang>', () => {
  it.each([
    // stored choice, core's answer, language once the core answered, the document's lang
    ['zh', 'zh', 'zh', 'zh-CN'],
    [null, 'zh', 'zh', 'zh-CN'],
    ['zh', 'en', 'en', 'en'],
    ['zh', 'fr', 'zh', 'zh-CN'],
    [null, null, 'en', 'en'],
    // The core gives no answer: the stored choice holds.
    ['zh', undefined, 'zh', 'zh-CN'],
  ] as const)('stored %s, core %s: %s, lang %s', async (stored, answer, lang, htmlLang) => {
    if (stored) localStorage.setItem(LANG_STORAGE_KEY, stored);
    core.reset({
      get_ui_language: () => {
        if (answer === undefined) throw new Error('no core');
        return answer;
      },
      set_ui_language: () => null,
    });
    await act(async () => {
      root.render(
        <LanguageProvider>
          <Switch to="en" />
        </LanguageProvider>,
      );
    });
    await until('the core', () => core.callsOf('get_ui_language').length === 1 && shown() === lang);
    expect(document.documentElement.lang).toBe(htmlLang);
  });

  it.each([
    ['en', 'zh', 'zh-CN'],
    ['zh', 'en', 'en'],
  ] as const)('follows a change from %s to %s', async (from, to, htmlLang) => {
    core.reset({ get_ui_language: () => from, set_ui_language: () => null });
    await act(async () => {
      root.render(
        <LanguageProvider>
          <Switch to={to} />
        </LanguageProvider>,
      );
    });
    await until('the core', () => shown() === from);
    await act(async () => container.querySelector('button')!.click());
    expect(shown()).toBe(to);
    expect(document.documentElement.lang).toBe(htmlLang);
  });
});
