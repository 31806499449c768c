import { useEffect, useRef, useState } from 'react';
import { listen } from '../ipc';
import { useLanguage } from '../i18n/LanguageProvider';
import { scheduleDoneText, type ScheduledCleanDone } from './scheduleNotice';
import { Notice } from '../common/Notice';

const NOTICE_MS = 6000;

export function ScheduleDoneNotice() {
  const { t } = useLanguage();
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const tRef = useRef(t);
  tRef.current = t;

  useEffect(() => {
    const unlisten = listen<ScheduledCleanDone>('scheduled-clean-done', (payload) => {
      if (!payload) return;
      setText(scheduleDoneText(tRef.current, payload));
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setText(null), NOTICE_MS);
    });
    return () => {
      unlisten();
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  if (!text) return null;
  return (
    <Notice>{text}</Notice>
  );
}
