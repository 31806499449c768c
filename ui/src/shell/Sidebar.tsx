import { useLanguage } from '../i18n/LanguageProvider';
import { PAGES, type PageId } from '../common/navigation';

export function Sidebar({ active, onSelect }: { active: PageId; onSelect: (page: PageId) => void }) {
  const { t } = useLanguage();
  return (
    <aside className="sidebar">
      <div className="brand">
        <h1>Vorlent</h1>
        <span className="tagline">{t('appTagline')}</span>
      </div>
      <nav className="nav-list">
        {PAGES.map((p) => (
          <button key={p.id} className={p.id === active ? 'nav active' : 'nav'} data-page={p.id} onClick={() => onSelect(p.id)}>
            <span className="nav-icon">{p.icon}</span>
            {t(p.labelKey)}
          </button>
        ))}
      </nav>
    </aside>
  );
}
