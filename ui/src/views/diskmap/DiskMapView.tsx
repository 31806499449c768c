// The Disk Map tab: one folder's children by size, drilling down and up, and moving a user
// folder to another drive.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { askConfirm } from '../../common/confirm';
import { openDialog } from '../../common/dialogs';
import '../filescan/fileScan.css';
import { drivesFromRoots } from '../filescan/scanHelpers';
import {
  ListingRequests,
  driveRoot,
  emptyTableKey,
  formatMapSize,
  isActiveDrive,
  isMigratableUserFolder,
  listingErrorText,
  mapRows,
  migrateOutcomeText,
  parentFolder,
  type DiskMapEntry,
} from './diskMapRules';
import { ErrorBanner } from '../../common/widgets';
import { failureText } from '../../common/format';

/** Listings seen while the page lives, by the folder path exactly as requested. */
const diskMapCache = new Map<string, DiskMapEntry[]>();

/** Drive letters ("C:"): the volumes, or the drive roots when the volume list is not available. */
async function loadDriveLetters(): Promise<string[]> {
  try {
    const volumes = await invoke<Array<{ letter: string }>>('list_disk_volumes');
    return (volumes ?? []).map((v) => v.letter).filter((l) => typeof l === 'string' && l !== '');
  } catch {
    try {
      return drivesFromRoots(await invoke<string[]>('get_duplicate_default_roots')).map((d) => `${d.letter}:`);
    } catch {
      return [];
    }
  }
}

export function DiskMapView() {
  const { t } = useLanguage();
  const [volumes, setVolumes] = useState<string[]>([]);
  const [path, setPath] = useState('');
  const [entries, setEntries] = useState<DiskMapEntry[]>([]);
  // The folder the entries are a listing of; none until the first listing has come.
  const [listedPath, setListedPath] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [migrating, setMigrating] = useState<string | null>(null);
  const requests = useRef(new ListingRequests());

  useEffect(() => {
    let live = true;
    loadDriveLetters().then((letters) => {
      if (!live) return;
      setVolumes(letters);
      if (letters.length > 0) setPath(driveRoot(letters[0]));
    });
    const tracker = requests.current;
    return () => {
      live = false;
      tracker.next();
      invoke('cancel_disk_map_scan').catch(() => undefined);
    };
  }, []);

  const load = useCallback(async (target: string, force = false) => {
    const id = requests.current.next();
    const cached = diskMapCache.get(target);
    if (!force && cached) {
      setEntries(cached);
      setListedPath(target);
      setPath(target);
      setLoading(false);
      return;
    }
    setLoading(true);
    setError(null);
    try {
      const answer = (await invoke<DiskMapEntry[]>('analyze_directory_tree', { root: target })) ?? [];
      if (!requests.current.isNewest(id)) return;
      diskMapCache.set(target, answer);
      setEntries(answer);
      setListedPath(target);
      setPath(target);
    } catch (e) {
      const shown = listingErrorText(failureText(e), requests.current.isNewest(id));
      if (shown !== null) setError(shown);
    } finally {
      if (requests.current.isNewest(id)) setLoading(false);
    }
  }, []);

  const migrate = async (entry: DiskMapEntry) => {
    const ok = await askConfirm(fill(t('diskMapMigrateConfirm'), { name: entry.name }), t('migrateConfirmTitle'));
    if (!ok) return;
    setMigrating(entry.name);
    try {
      const target = await openDialog({ directory: true, title: t('migratePickTargetTitle') });
      const root = Array.isArray(target) ? target[0] : target;
      if (!root) return;
      const answer = await invoke<{ ok?: boolean; errors?: string[] }>('migrate_folders', { targetRoot: root, folders: [entry.name] });
      const shown = migrateOutcomeText(answer, t('migrateFailed'));
      if (shown) setError(shown);
    } catch (e) {
      setError(failureText(e) || t('migrateFailed'));
    } finally {
      setMigrating(null);
    }
  };

  const parent = parentFolder(path);
  const rows = mapRows(entries);

  return (
    <div className="tool-view diskmap-page">
      <div className="view-header diskmap-header">
        <h2>{t('diskMapTitle')}</h2>
        <div className="view-actions">
          <button type="button" className="btn secondary btn-sm" disabled={loading} onClick={() => void load(path, true)}>
            {loading ? t('diskMapLoading') : t('diskRefresh')}
          </button>
        </div>
      </div>
      <p className="view-desc">{t('diskMapDesc')}</p>
      <div className="chips diskmap-drives">
        {volumes.map((letter) => (
          <button
            key={letter}
            type="button"
            className={`chip scan-drive-chip${isActiveDrive(path, letter) ? ' active' : ''}`}
            onClick={() => void load(driveRoot(letter))}
          >
            {letter}
          </button>
        ))}
      </div>
      <div className="diskmap-pathbar">
        <button type="button" className="btn secondary btn-sm" disabled={parent === null} onClick={() => parent !== null && void load(parent)}>
          ← {t('diskMapUp')}
        </button>
        <span className="diskmap-path">{path}</span>
      </div>
      {error && <ErrorBanner text={error} />}
      {loading ? (
        <p className="view-empty">{t('diskMapLoading')}</p>
      ) : (
        <table className="data-table diskmap-table">
          <thead>
            <tr>
              <th>{t('diskMapColName')}</th>
              <th>{t('diskMapColSize')}</th>
              <th />
              <th>{t('diskMapColShare')}</th>
              <th>{t('diskMapColItems')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.length === 0 && (
              <tr>
                <td colSpan={6} className="muted">
                  {t(emptyTableKey(listedPath === path))}
                </td>
              </tr>
            )}
            {rows.map(({ entry, share }) => {
              const system = entry.isSystem;
              const canMigrate = entry.isDir && !system && isMigratableUserFolder(entry.path, entry.name);
              return (
                <tr key={entry.path} data-path={entry.path}>
                  <td>
                    <span className="diskmap-icon">{system ? '⚙️' : entry.isDir ? '📁' : '📄'}</span>{' '}
                    <button
                      type="button"
                      className="diskmap-name"
                      title={entry.path}
                      disabled={!entry.isDir}
                      onClick={() => entry.isDir && void load(entry.path)}
                    >
                      {entry.name}
                    </button>
                    {system && <span className="diskmap-tag">{t('diskMapSystem')}</span>}
                  </td>
                  <td>{system ? t('diskMapSystemShort') : formatMapSize(entry.sizeBytes)}</td>
                  <td>
                    <div className="diskmap-bar">
                      <div className="diskmap-bar-fill" style={{ width: `${system ? 0 : Math.min(100, share)}%` }} />
                    </div>
                  </td>
                  <td>{system ? '—' : `${share.toFixed(1)}%`}</td>
                  <td>{system ? '—' : entry.isDir ? entry.childCount : 1}</td>
                  <td>
                    {canMigrate && (
                      <button type="button" className="btn secondary btn-xs" disabled={migrating === entry.name} onClick={() => void migrate(entry)}>
                        {migrating === entry.name ? t('migrateRunning') : t('migrateBtn')}
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}
