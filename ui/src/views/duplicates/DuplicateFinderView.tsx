// The Duplicate Finder tab: drive bar, progress with its stage, then the groups of copies.
import { useMemo, useState } from 'react';
import { invoke } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { askConfirm } from '../../common/confirm';
import { FileRow, ScanDriveBar, ScanFilterBar, ScanProgressBlock, ScanResultHeader } from '../filescan/ScanWidgets';
import { driveLabel, driveLetterOf, formatScanSize, stageTextKey } from '../filescan/scanHelpers';
import { duplicateDriveLetters, tickedVisibleSize, visibleDuplicateGroups, visibleWastedBytes } from './duplicateRules';
import { useDuplicateFinder, useDuplicateScanning } from './DuplicateFinderProvider';
import { ErrorBanner } from '../../common/widgets';

function reveal(path: string) {
  invoke('reveal_file_in_explorer', { path }).catch(() => undefined);
}

export function DuplicateFinderView() {
  const { t, lang } = useLanguage();
  const df = useDuplicateFinder();
  const [sortKey, setSortKey] = useState('sizeDesc');

  const groups = useMemo(() => visibleDuplicateGroups(df.result, df.driveFilter, df.typeFilter, sortKey), [df.result, df.driveFilter, df.typeFilter, sortKey]);
  const letters = useMemo(() => duplicateDriveLetters(df.result), [df.result]);
  const hasGroups = !!df.result && df.result.groups.length > 0;
  const tickedSize = tickedVisibleSize(groups, df.selectedFiles);

  const onDelete = async () => {
    if (df.selectedFiles.size === 0) return;
    const message = fill(t('duplicateDeleteConfirm'), { count: df.selectedFiles.size, size: formatScanSize(tickedSize) });
    if (await askConfirm(message, t('duplicateDeleteTitle'))) await df.deleteSelected();
  };

  return (
    <div className="tool-view duplicate-page">
      {df.error && <ErrorBanner text={df.error} style={{ whiteSpace: 'pre-line' }} />}
      {(!hasGroups || df.scanning) && (
        <ScanDriveBar
          drives={df.drives}
          selected={df.selectedDrives}
          scanning={df.scanning}
          onToggle={df.toggleDrive}
          onSelectAll={df.selectAllDrives}
          onScan={() => void df.runScan()}
          onStop={df.stopScan}
          scanLabel={t('duplicateScan')}
          scanningLabel={t('duplicateScanning')}
          disabled={df.loadingDrives}
        />
      )}
      {df.scanning && (
        <>
          <ScanProgressBlock label={t('duplicateScanning')} progress={df.scanProgress} />
          {df.scanStage !== '' && <div className="scan-stage-line">{t(stageTextKey(df.scanStage))}</div>}
        </>
      )}
      {hasGroups && !df.scanning && (
        <>
          <ScanResultHeader
            title={fill(t('duplicateResultTitle'), { count: groups.length })}
            sizeHighlight={formatScanSize(visibleWastedBytes(groups))}
            subtitle={t('duplicateResultHint')}
            actionLabel={t('duplicateCleanNow')}
            actionDisabled={df.selectedFiles.size === 0}
            actionLoading={df.deleting}
            onAction={() => void onDelete()}
          />
          <ScanFilterBar
            typeFilter={df.typeFilter}
            driveFilter={df.driveFilter}
            driveLetters={letters}
            onTypeChange={df.setTypeFilter}
            onDriveChange={df.setDriveFilter}
            sortBy={sortKey}
            onSortChange={setSortKey}
          />
          {groups.map(({ group, files }) => {
            const expanded = df.expandedGroups.has(group.hash);
            const shown = expanded ? files : files.slice(0, 1);
            const autoSelect = (
              <button type="button" className="btn secondary btn-xs" onClick={() => df.selectDuplicatesInGroup({ files })}>
                {t('duplicateAutoSelect')}
              </button>
            );
            return (
              <div key={group.hash} className="scan-file-group" data-hash={group.hash}>
                {shown.map((file, i) => (
                  <FileRow
                    key={file.path}
                    file={file}
                    selected={df.selectedFiles.has(file.path)}
                    onToggle={() => df.toggleFile(file.path)}
                    onReveal={reveal}
                    extra={
                      i === 0 && files.length > 1 ? (
                        <>
                          <button
                            type="button"
                            className="scan-group-toggle"
                            title={expanded ? t('duplicateCollapse') : fill(t('duplicateExpand'), { count: files.length })}
                            onClick={() => df.toggleGroup(group.hash)}
                          >
                            {expanded ? '▲' : '▼'}
                          </button>
                          {!expanded && autoSelect}
                        </>
                      ) : null
                    }
                  />
                ))}
                {expanded && files.length > 1 && (
                  <div className="scan-group-footer">
                    {autoSelect}
                    <span>
                      {files.length} {t('duplicateCopies')} · {driveLabel(driveLetterOf(files[0].path), lang === 'zh')}
                    </span>
                  </div>
                )}
              </div>
            );
          })}
          {groups.length === 0 && <p className="muted">{t('duplicateNoResults')}</p>}
          <div className="scan-footer">
            <button type="button" className="btn secondary" disabled={df.scanning} onClick={df.returnToSetup}>
              {t('duplicateReturn')}
            </button>
          </div>
        </>
      )}
      {!hasGroups && df.scanned && !df.scanning && (
        <>
          <p className="muted">{t('duplicateNoResults')}</p>
          <div className="scan-footer">
            <button type="button" className="btn secondary" onClick={df.returnToSetup}>
              {t('duplicateReturn')}
            </button>
          </div>
        </>
      )}
    </div>
  );
}

export function DuplicateScanBadge() {
  return useDuplicateScanning() ? <span className="page-tab-badge" /> : null;
}
