import { useLanguage } from '../i18n/LanguageProvider';

/** What the last clean left out on purpose, each line as the core worded it (folder and why). */
export function CleanLeftOut({ notes }: { notes: string[] }) {
  const { t } = useLanguage();
  if (notes.length === 0) return null;
  return (
    <div className="scan-info-banner clean-left-out" role="status">
      <strong>{t('cleanLeftOutTitle')}</strong>
      <ul>
        {notes.map((note) => (
          <li key={note}>{note}</li>
        ))}
      </ul>
    </div>
  );
}
