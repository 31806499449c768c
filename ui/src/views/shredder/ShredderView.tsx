// The File Shredder tab: files and folders picked in the core's dialogs, overwritten and deleted.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { askConfirm } from '../../common/confirm';
import { openDialog } from '../../common/dialogs';
import { formatBytes, failureText } from '../../common/format';
import '../filescan/fileScan.css';
import { addShredEntries, describeShredError, type DroppedPath, type ShredEntry } from './shredderRules';
import { ErrorBanner } from '../../common/widgets';

export function ShredderView() {
  const { t } = useLanguage();
  const [items, setItems] = useState<ShredEntry[]>([]);
  const [passes, setPasses] = useState(1);
  const [shredding, setShredding] = useState(false);
  const [resultText, setResultText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dragOver, setDragOver] = useState(false);

  const addPaths = useCallback(async (paths: string[]) => {
    if (paths.length === 0) return;
    const described = await invoke<DroppedPath[]>('describe_drop_paths', { paths });
    setItems((prev) => addShredEntries(prev, described ?? []));
    setResultText(null);
    setError(null);
  }, []);

  // Only paths the core's own dialogs returned can be shredded, so every way in goes through them.
  const pickFiles = useCallback(async () => {
    try {
      const chosen = await openDialog({ multiple: true, title: t('shredderSelectFiles'), filters: [{ name: 'All Files', extensions: ['*'] }] });
      if (chosen) await addPaths(Array.isArray(chosen) ? chosen : [chosen]);
    } catch (e) {
      console.error('file dialog', e);
    }
  }, [addPaths, t]);

  const pickFolder = async () => {
    try {
      const chosen = await openDialog({ directory: true, title: t('shredderSelectFolder') });
      if (chosen) await addPaths(Array.isArray(chosen) ? chosen : [chosen]);
    } catch (e) {
      console.error('folder dialog', e);
    }
  };

  // While the tab is shown a drop anywhere in the window is the shredder's (the browser would
  // otherwise open the dropped file in place of the page). The page learns no trustworthy path
  // from a drop, so a drop opens the file dialog to pick the files there.
  useEffect(() => {
    const over = (e: DragEvent) => {
      e.preventDefault();
      setDragOver(true);
    };
    const leave = () => setDragOver(false);
    const drop = (e: DragEvent) => {
      e.preventDefault();
      setDragOver(false);
      void pickFiles();
    };
    window.addEventListener('dragenter', over);
    window.addEventListener('dragover', over);
    window.addEventListener('dragleave', leave);
    window.addEventListener('drop', drop);
    return () => {
      window.removeEventListener('dragenter', over);
      window.removeEventListener('dragover', over);
      window.removeEventListener('dragleave', leave);
      window.removeEventListener('drop', drop);
    };
  }, [pickFiles]);

  const shred = async () => {
    if (items.length === 0) return;
    const ok = await askConfirm(fill(t('shredderConfirmMessage'), { count: items.length }), t('shredderConfirmTitle'));
    if (!ok) return;
    setShredding(true);
    setError(null);
    setResultText(null);
    try {
      const bytes = await invoke<number>('shred_files', { paths: items.map((i) => i.path), passes });
      setResultText(fill(t('shredderSuccess'), { count: items.length, size: formatBytes(Number(bytes) || 0) }));
      setItems([]);
    } catch (e) {
      setError(describeShredError(t, failureText(e)));
    } finally {
      setShredding(false);
    }
  };

  return (
    <div className="tool-view shredder-page">
      <div className="view-header">
        <h2>{t('shredderTitle')}</h2>
      </div>
      <p className="view-desc">{t('shredderDesc')}</p>
      {error && <ErrorBanner text={error} />}
      {resultText && (
        <div className="view-notice shredder-result" role="status">
          {resultText}
        </div>
      )}
      <div
        className={`shredder-drop-zone${dragOver ? ' drag-over' : ''}`}
        onClick={() => void pickFiles()}
      >
        <span className="shredder-drop-icon">📁</span>
        <span>{t('shredderDropHint')}</span>
        <div className="shredder-drop-buttons">
          <button
            type="button"
            className="btn secondary"
            onClick={(e) => {
              e.stopPropagation();
              void pickFiles();
            }}
          >
            {t('shredderSelectFiles')}
          </button>
          <button
            type="button"
            className="btn secondary"
            onClick={(e) => {
              e.stopPropagation();
              void pickFolder();
            }}
          >
            {t('shredderSelectFolder')}
          </button>
        </div>
      </div>
      {items.length > 0 && (
        <>
          <table className="data-table shredder-table">
            <thead>
              <tr>
                <th>{t('shredderColName')}</th>
                <th>{t('shredderColSize')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {items.map((item) => (
                <tr key={item.path} data-path={item.path}>
                  <td title={item.path}>{item.isFolder ? `📂 ${item.name}` : item.name}</td>
                  <td>{item.isFolder ? t('shredderFolder') : item.sizeBytes > 0 ? formatBytes(item.sizeBytes) : '--'}</td>
                  <td>
                    <button
                      type="button"
                      className="btn secondary btn-xs"
                      disabled={shredding}
                      onClick={() => setItems((prev) => prev.filter((p) => p.path !== item.path))}
                    >
                      {t('shredderRemove')}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <div className="shredder-passes">
            <label htmlFor="shredder-passes">
              {t('shredderPasses')} ({passes})<span className="muted"> — {t('shredderPassesDesc')}</span>
            </label>
            <input id="shredder-passes" type="range" min={1} max={7} step={1} value={passes} onChange={(e) => setPasses(Number(e.target.value))} />
          </div>
          <div>
            <button type="button" className="btn primary" disabled={shredding || items.length === 0} onClick={() => void shred()}>
              {shredding ? t('shredderShredding') : t('shredderShred')}
            </button>
          </div>
        </>
      )}
      {items.length === 0 && !resultText && <p className="muted">{t('shredderEmpty')}</p>}
    </div>
  );
}
