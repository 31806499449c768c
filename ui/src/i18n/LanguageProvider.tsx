import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { invoke } from '../ipc';
import { HTML_LANG, LANG_STORAGE_KEY, languageStartAction, storedLanguage, translate, type Lang } from './translate';

export interface LanguageValue {
  lang: Lang;
  setLang: (lang: Lang) => void;
  t: (key: string) => string;
}

const LanguageContext = createContext<LanguageValue | null>(null);

function readStored(): string | null {
  try {
    return localStorage.getItem(LANG_STORAGE_KEY);
  } catch {
    return null;
  }
}

function writeStored(lang: Lang) {
  try {
    localStorage.setItem(LANG_STORAGE_KEY, lang);
  } catch {
    // Storage refused: the language still holds for this page.
  }
}

export function LanguageProvider({ children }: { children: ReactNode }) {
  const [lang, setLangState] = useState<Lang>(() => storedLanguage(readStored()));

  // Before the frame is painted, so that the first one already names its language.
  useLayoutEffect(() => {
    document.documentElement.lang = HTML_LANG[lang];
  }, [lang]);

  useEffect(() => {
    let alive = true;
    invoke<string>('get_ui_language')
      .then((answer) => {
        if (!alive) return;
        const action = languageStartAction(answer, readStored());
        if (action.kind === 'adopt') {
          setLangState(action.lang);
          writeStored(action.lang);
        } else if (action.kind === 'push') {
          invoke('set_ui_language', { lang: action.lang }).catch(() => {});
        }
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  const setLang = useCallback((next: Lang) => {
    setLangState(next);
    writeStored(next);
    invoke('set_ui_language', { lang: next }).catch(() => {});
  }, []);

  const t = useCallback((key: string) => translate(lang, key), [lang]);
  const value = useMemo(() => ({ lang, setLang, t }), [lang, setLang, t]);
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): LanguageValue {
  const value = useContext(LanguageContext);
  if (!value) throw new Error('useLanguage must be used within LanguageProvider');
  return value;
}
