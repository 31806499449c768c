import { useEffect, useId, useRef } from 'react';
import { useLanguage } from '../i18n/LanguageProvider';
import { AppUpdatePanel } from '../appupdate/AppUpdate';

export function AboutDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useLanguage();
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();

  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (open && !d.open) d.showModal?.();
    if (!open && d.open) d.close();
  }, [open]);

  return (
    <dialog
      ref={ref}
      className="modal-dialog draggable-dialog about-dialog"
      aria-labelledby={titleId}
      onClose={onClose}
      onCancel={onClose}
      onClick={(e) => {
        if (e.target === ref.current) onClose();
      }}
    >
      <div className="dialog-header">
        <h3 id={titleId}>{t('aboutTitle')}</h3>
        <button className="dialog-close" aria-label={t('aboutClose')} onClick={onClose}>
          ×
        </button>
      </div>
      <div className="dialog-body">
        <h2 className="about-name">Vorlent</h2>
        <p className="about-desc">{t('aboutDesc')}</p>
        <section className="about-update">
          <h4>{t('appUpdateTitle')}</h4>
          <AppUpdatePanel compact />
        </section>
      </div>
      <div className="dialog-footer">
        <button className="btn secondary" onClick={onClose}>
          {t('aboutClose')}
        </button>
      </div>
    </dialog>
  );
}
