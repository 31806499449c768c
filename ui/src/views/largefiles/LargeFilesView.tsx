// The Large Files tab: drive bar and progress while scanning, then the filtered, sorted list.
import { useMemo, useState } from 'react';
import { invoke } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { askConfirm } from '../../common/confirm';
import { FileRow, ScanDriveBar, ScanFilterBar, ScanProgressBlock, ScanResultHeader } from '../filescan/ScanWidgets';
import { formatScanSize } from '../filescan/scanHelpers';
import { largeFileDriveLetters, selectedSize, totalSize, visibleLargeFiles } from './largeFilesRules';
import { useLargeFiles, useLargeFilesScanning } from './LargeFilesProvider';
import { ErrorBanner } from '../../common/widgets';

function reveal(path: string) {
  invoke('reveal_file_in_explorer', { path }).catch((e) => console.error('reveal_file_in_explorer', e));
}

export function LargeFilesView() {
  const { t } = useLanguage();
  const lf = useLargeFiles();
  const [sortKey, setSortKey] = useState('sizeDesc');

  const visible = useMemo(() => visibleLargeFiles(lf.files, lf.driveFilter, lf.typeFilter, sortKey), [lf.files, lf.driveFilter, lf.typeFilter, sortKey]);
  const letters = useMemo(() => largeFileDriveLetters(lf.files), [lf.files]);
  const hasFiles = lf.files.length > 0;

  const onDelete = async () => {
    if (lf.selected.size === 0) return;
    const ok = await askConfirm(fill(t('largeFilesDeleteConfirm'), { count: lf.selected.size }), t('largeFilesDeleteTitle'));
    if (ok) await lf.deleteSelected();
  };

  return (
    <div className="tool-view large-files-page">
      {(!hasFiles || lf.scanning) && (
        <>
          <p className="muted">{t('largeFilesDesc')}</p>
          <ScanDriveBar
            drives={lf.drives}
            selected={lf.selectedDrives}
            scanning={lf.scanning}
            onToggle={lf.toggleDrive}
            onSelectAll={lf.selectAllDrives}
            onScan={() => void lf.runScan()}
            onStop={lf.stopScan}
            scanLabel={t('largeFilesScan')}
            scanningLabel={t('largeFilesScanning')}
            disabled={lf.loadingDrives}
          />
        </>
      )}
      {lf.error && <ErrorBanner text={lf.error} style={{ whiteSpace: 'pre-line' }} />}
      {lf.scanning && <ScanProgressBlock label={t('largeFilesScanning')} progress={lf.scanProgress} />}
      {hasFiles && !lf.scanning && (
        <>
          <ScanResultHeader
            title={fill(t('largeFilesResultTitle'), { count: visible.length })}
            sizeHighlight={formatScanSize(totalSize(visible))}
            subtitle={t('largeFilesResultHint')}
            actionLabel={t('largeFilesCleanNow')}
            secondaryActionLabel={t('largeFilesCleanDirect')}
            actionDisabled={lf.selected.size === 0}
            actionLoading={lf.busy}
            onAction={() => void onDelete()}
            onSecondaryAction={() => void onDelete()}
          />
          <ScanFilterBar
            typeFilter={lf.typeFilter}
            driveFilter={lf.driveFilter}
            driveLetters={letters}
            onTypeChange={lf.setTypeFilter}
            onDriveChange={lf.setDriveFilter}
            sortBy={sortKey}
            onSortChange={setSortKey}
          />
          <div className="scan-file-list">
            {visible.map((file) => (
              <FileRow key={file.path} file={file} selected={lf.selected.has(file.path)} onToggle={(c) => lf.toggleSelect(file.path, c)} onReveal={reveal} />
            ))}
          </div>
          {visible.length === 0 && <p className="muted">{t('largeFilesEmpty')}</p>}
          {lf.selected.size > 0 && (
            <div className="scan-selection-line">
              {lf.selected.size} {t('duplicateFilesSelected')} · {formatScanSize(selectedSize(visible, lf.selected))}
            </div>
          )}
          <div className="scan-footer">
            <button type="button" className="btn secondary" disabled={lf.scanning} onClick={() => void lf.runScan()}>
              {t('largeFilesRescan')}
            </button>
          </div>
        </>
      )}
      {!hasFiles && lf.scanned && !lf.scanning && (
        <>
          <p className="muted">{t('largeFilesEmpty')}</p>
          <div className="scan-footer">
            <button type="button" className="btn secondary" onClick={() => void lf.runScan()}>
              {t('largeFilesRescan')}
            </button>
          </div>
        </>
      )}
    </div>
  );
}

/** The pulsing dot on the tab while a large-file scan runs. */
export function LargeFilesBadge() {
  return useLargeFilesScanning() ? <span className="page-tab-badge" /> : null;
}
