// The drive bar, filter bar, result header, file row, progress block and notice shared by the
// large-file and duplicate views.
import { useEffect, type ReactNode } from 'react';
import { useLanguage } from '../../i18n/LanguageProvider';
import './fileScan.css';
import { Notice } from '../../common/Notice';
import {
  FILE_TYPE_IDS,
  FILE_TYPE_KEYS,
  SORT_KEYS,
  SORT_LABEL_KEYS,
  driveLabel,
  fileTypeIcon,
  formatFileDate,
  formatScanSize,
  progressWidth,
  shortenPath,
  type LargeFileEntry,
  type ScanDrive,
} from './scanHelpers';

export function FolderIcon({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true">
      <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4.3l2 2.2h8.7A1.5 1.5 0 0 1 21 8.7v9.8a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" />
    </svg>
  );
}

export function ScanDriveBar(props: {
  drives: ScanDrive[];
  selected: Set<string>;
  scanning: boolean;
  onToggle: (letter: string) => void;
  onSelectAll: () => void;
  onScan: () => void;
  onStop?: () => void;
  scanLabel: string;
  scanningLabel: string;
  stopLabel?: string;
  disabled?: boolean;
}) {
  const { t, lang } = useLanguage();
  const chipsOff = props.scanning || !!props.disabled;
  return (
    <div className="scan-drive-bar">
      <div className="scan-drive-chips">
        <span className="scan-drive-label">{t('scanDriveLabel')}</span>
        {props.drives.map((d) => (
          <button
            key={d.letter}
            type="button"
            className={`chip scan-drive-chip${props.selected.has(d.letter) ? ' active' : ''}`}
            aria-pressed={props.selected.has(d.letter)}
            disabled={chipsOff}
            onClick={() => props.onToggle(d.letter)}
          >
            {driveLabel(d.letter, lang === 'zh')}
          </button>
        ))}
        {props.drives.length > 1 && (
          <button type="button" className="chip scan-drive-chip scan-drive-all" disabled={chipsOff} onClick={props.onSelectAll}>
            {t('scanDriveAll')}
          </button>
        )}
      </div>
      <div className="scan-drive-actions">
        {props.scanning ? (
          <>
            <span className="muted">{props.scanningLabel}</span>
            <button type="button" className="scan-stop-btn" disabled={!props.onStop} onClick={props.onStop}>
              {props.stopLabel ?? t('scanStop')}
            </button>
          </>
        ) : (
          <button
            type="button"
            className="scan-primary-btn"
            disabled={!!props.disabled || props.selected.size === 0}
            onClick={props.onScan}
          >
            {props.scanLabel}
          </button>
        )}
      </div>
    </div>
  );
}

export function ScanFilterBar(props: {
  typeFilter: string;
  driveFilter: string;
  driveLetters: string[];
  onTypeChange: (id: string) => void;
  onDriveChange: (value: string) => void;
  sortBy?: string;
  onSortChange?: (key: string) => void;
}) {
  const { t, lang } = useLanguage();
  return (
    <div className="scan-filter-bar">
      <div className="scan-type-tabs" role="tablist">
        {FILE_TYPE_IDS.map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={props.typeFilter === id}
            className={`chip scan-type-tab${props.typeFilter === id ? ' active' : ''}`}
            onClick={() => props.onTypeChange(id)}
          >
            {t(FILE_TYPE_KEYS[id])}
          </button>
        ))}
      </div>
      {props.sortBy !== undefined && props.onSortChange && (
        <select className="field-select" aria-label={t('scanSortLabel')} value={props.sortBy} onChange={(e) => props.onSortChange?.(e.target.value)}>
          {SORT_KEYS.map((key) => (
            <option key={key} value={key}>
              {t(SORT_LABEL_KEYS[key])}
            </option>
          ))}
        </select>
      )}
      <select className="field-select" aria-label={t('scanDriveLabel')} value={props.driveFilter} onChange={(e) => props.onDriveChange(e.target.value)}>
        <option value="all">{t('fileTypeAll')}</option>
        {props.driveLetters.map((letter) => (
          <option key={letter} value={letter}>
            {driveLabel(letter, lang === 'zh')}
          </option>
        ))}
      </select>
    </div>
  );
}

export function ScanResultHeader(props: {
  title: string;
  subtitle: string;
  sizeHighlight: string;
  actionLabel: string;
  actionDisabled: boolean;
  actionLoading: boolean;
  onAction: () => void;
  secondaryActionLabel?: string;
  onSecondaryAction?: () => void;
}) {
  const off = props.actionDisabled || props.actionLoading;
  return (
    <div className="scan-result-header">
      <div>
        <h3 className="scan-result-title">
          {props.title}
          <span className="scan-result-size">{props.sizeHighlight}</span>
        </h3>
        <div className="muted scan-result-subtitle">{props.subtitle}</div>
      </div>
      <div className="scan-result-actions">
        {props.secondaryActionLabel && props.onSecondaryAction && (
          <button type="button" className="btn secondary" disabled={off} onClick={props.onSecondaryAction}>
            {props.secondaryActionLabel}
          </button>
        )}
        <button type="button" className="btn primary scan-result-action" disabled={off} onClick={props.onAction}>
          {props.actionLoading ? '…' : props.actionLabel}
        </button>
      </div>
    </div>
  );
}

/** One found file: tick box, symbol, path (shows it in Explorer), date, size, folder button. */
export function FileRow(props: {
  file: LargeFileEntry;
  selected: boolean;
  onToggle: (checked: boolean) => void;
  onReveal: (path: string) => void;
  extra?: ReactNode;
}) {
  const { t } = useLanguage();
  const { file } = props;
  return (
    <div className={`scan-file-row${props.selected ? ' selected' : ''}`} data-path={file.path}>
      <input type="checkbox" checked={props.selected} onChange={(e) => props.onToggle(e.target.checked)} aria-label={file.name} />
      <span className="scan-file-icon">{fileTypeIcon(file.name)}</span>
      <button type="button" className="scan-file-path" title={file.path} onClick={() => props.onReveal(file.path)}>
        {shortenPath(file.path)}
      </button>
      <span className="scan-file-date muted">{formatFileDate(file.modifiedMs)}</span>
      <span className="scan-file-size">{formatScanSize(file.sizeBytes)}</span>
      <button
        type="button"
        className="scan-file-reveal"
        title={t('largeFilesReveal')}
        aria-label={t('largeFilesReveal')}
        onClick={() => props.onReveal(file.path)}
      >
        <FolderIcon />
      </button>
      {props.extra !== undefined && <span className="scan-file-extra">{props.extra}</span>}
    </div>
  );
}

export function ScanProgressBlock({ label, progress }: { label: string; progress: number }) {
  return (
    <div className="scan-progress-block">
      <div className="scan-progress-line">
        <div className="scan-spinner" />
        <span>
          {label} {Math.round(progress)}%
        </span>
      </div>
      <div className="scan-progress-track">
        <div className="scan-progress-fill" style={{ width: `${progressWidth(progress)}%` }} />
      </div>
    </div>
  );
}

/** The end-of-scan notice: gone after 6 seconds or on a click; a new text restarts the time. */
export function ScanNoticeToast({ text, className, onDismiss }: { text: string | null; className: string; onDismiss: () => void }) {
  useEffect(() => {
    if (!text) return;
    const timer = window.setTimeout(onDismiss, 6000);
    return () => window.clearTimeout(timer);
  }, [text, onDismiss]);
  if (!text) return null;
  return (
    <Notice className={className} onClick={onDismiss}>
      {text}
    </Notice>
  );
}
