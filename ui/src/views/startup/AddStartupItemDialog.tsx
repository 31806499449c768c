// Adds a program to the user's Run key: a name and an .exe chosen in the core's file dialog.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { failureText } from '../../common/format';
import { openDialog } from '../../common/dialogs';
import { nameFromPath } from './startupRules';

interface Message {
  kind: 'info' | 'error';
  text: string;
}

export function AddStartupItemDialog({ open, onClose, onAdded }: { open: boolean; onClose: () => void; onAdded: () => void }) {
  const { t } = useLanguage();
  const ref = useRef<HTMLDialogElement>(null);
  const [name, setName] = useState('');
  const [exePath, setExePath] = useState('');
  const [message, setMessage] = useState<Message | null>(null);
  const [adding, setAdding] = useState(false);

  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (open) {
      setName('');
      setExePath('');
      setMessage(null);
      if (!d.open) d.showModal?.();
    } else if (d.open) {
      d.close();
    }
  }, [open]);

  const close = () => {
    if (!adding) onClose();
  };

  const browse = async () => {
    setMessage(null);
    try {
      const chosen = await openDialog({ multiple: false, filters: [{ name: 'Executable', extensions: ['exe'] }] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      setExePath(path);
      setName((current) => (current.trim() === '' ? nameFromPath(path) : current));
    } catch {
      setMessage({ kind: 'error', text: t('startupBrowseError') });
    }
  };

  const add = async () => {
    const trimmedName = name.trim();
    const trimmedPath = exePath.trim();
    if (trimmedName === '') {
      setMessage({ kind: 'error', text: t('startupAddNameRequired') });
      return;
    }
    if (trimmedPath === '') {
      setMessage({ kind: 'error', text: t('startupAddPathRequired') });
      return;
    }
    setAdding(true);
    setMessage({ kind: 'info', text: t('startupAdding') });
    try {
      await invoke('add_startup_item', { name: trimmedName, exePath: trimmedPath });
      setMessage(null);
      onAdded();
      onClose();
    } catch (e) {
      const text = failureText(e);
      setMessage({ kind: 'error', text: text !== '' ? text : t('startupAddError') });
    } finally {
      setAdding(false);
    }
  };

  return (
    <dialog
      ref={ref}
      className="modal-dialog startup-add-dialog"
      onClose={() => {
        if (open) onClose();
      }}
      onCancel={(e) => {
        e.preventDefault();
        close();
      }}
      onClick={(e) => {
        if (e.target === ref.current) close();
      }}
    >
      <div className="dialog-header">
        <h3>{t('startupAddTitle')}</h3>
        <button className="dialog-close" aria-label={t('dialogCancel')} onClick={close} disabled={adding}>
          ×
        </button>
      </div>
      <div className="dialog-body">
        <p className="muted startup-add-desc">{t('startupAddDesc')}</p>
        <label className="startup-add-field">
          <span>{t('startupAddNameLabel')}</span>
          <input
            type="text"
            name="startup-name"
            value={name}
            placeholder={t('startupAddNamePlaceholder')}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <label className="startup-add-field">
          <span>{t('startupAddPathLabel')}</span>
          <span className="startup-add-path">
            <input
              type="text"
              name="startup-path"
              value={exePath}
              placeholder={t('startupAddPathPlaceholder')}
              spellCheck={false}
              autoComplete="off"
              onChange={(e) => setExePath(e.target.value)}
            />
            <button type="button" className="btn secondary startup-browse" disabled={adding} onClick={() => void browse()}>
              {t('startupBrowse')}
            </button>
          </span>
        </label>
        {message && (
          <div className={`startup-add-message ${message.kind}`} role={message.kind === 'error' ? 'alert' : 'status'}>
            {message.text}
          </div>
        )}
      </div>
      <div className="dialog-footer">
        <button className="btn secondary" disabled={adding} onClick={close}>
          {t('dialogCancel')}
        </button>
        <button className="btn primary startup-add-submit" disabled={adding} onClick={() => void add()}>
          {adding ? t('startupAdding') : t('startupAddSubmit')}
        </button>
      </div>
    </dialog>
  );
}
