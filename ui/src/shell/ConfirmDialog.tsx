import { useEffect, useId, useRef, useState } from 'react';
import { useLanguage } from '../i18n/LanguageProvider';
import { ConfirmSlot, registerConfirmHandler, type ConfirmRequest } from '../common/confirm';

export function ConfirmDialog() {
  const { t } = useLanguage();
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  const slotRef = useRef<ConfirmSlot | null>(null);
  if (!slotRef.current) slotRef.current = new ConfirmSlot(setRequest);
  const ref = useRef<HTMLDialogElement>(null);
  const continueRef = useRef<HTMLButtonElement>(null);
  const titleId = useId();

  useEffect(() => {
    const slot = slotRef.current!;
    const unregister = registerConfirmHandler((r) => slot.request(r));
    return () => {
      unregister();
      slot.answer(false);
    };
  }, []);

  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (request && !d.open) d.showModal?.();
    if (!request && d.open) d.close();
    if (request) continueRef.current?.focus();
  }, [request]);

  const answer = (value: boolean) => slotRef.current!.answer(value);

  return (
    <dialog
      ref={ref}
      className="modal-dialog draggable-dialog confirm-dialog"
      aria-labelledby={titleId}
      onClose={() => answer(false)}
      onCancel={(e) => {
        e.preventDefault();
        answer(false);
      }}
      onClick={(e) => {
        if (e.target === ref.current) answer(false);
      }}
    >
      {request && (
        <>
          <div className="dialog-header">
            <h3 id={titleId}>{request.title}</h3>
            <button className="dialog-close" aria-label={t('dialogCancel')} onClick={() => answer(false)}>
              ×
            </button>
          </div>
          <div className="dialog-body">
            <p className="confirm-dialog-message">{request.message}</p>
          </div>
          <div className="dialog-footer">
            <button className="btn secondary" onClick={() => answer(false)}>
              {t('dialogCancel')}
            </button>
            <button className="btn primary" ref={continueRef} autoFocus onClick={() => answer(true)}>
              {t('dialogContinue')}
            </button>
          </div>
        </>
      )}
    </dialog>
  );
}
