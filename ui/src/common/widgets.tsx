// Widgets shared by the scan, clean, disk and memory views.
import { useLayoutEffect, useRef, type CSSProperties, type InputHTMLAttributes, type ReactNode } from 'react';
import { useLanguage } from '../i18n/LanguageProvider';
import { formatBytes, itemLabel } from './format';
import { tickState, type TickState } from './tickState';

/** A view's error banner (class `scan-error-banner`): announced at once to screen readers. */
export function ErrorBanner({ text, className, style }: { text: string; className?: string; style?: CSSProperties }) {
  return (
    <div className={className ? `scan-error-banner ${className}` : 'scan-error-banner'} role="alert" style={style}>
      {text}
    </div>
  );
}

/**
 * The columns of a table laid out by its header (`data-table fixed`): one class per column for
 * its width, null for a column that takes what is left.
 */
export function TableColumns({ classes }: { classes: Array<string | null> }) {
  return (
    <colgroup>
      {classes.map((c, i) => (
        <col key={i} className={c ?? undefined} />
      ))}
    </colgroup>
  );
}

/** User folders that can be moved to another drive instead of being emptied. */
export const MIGRATABLE_IDS = new Set([
  'user_data_files.user_desktop',
  'user_data_files.user_documents',
  'user_data_files.user_downloads',
  'user_data_files.user_pictures',
  'user_data_files.user_music',
  'user_data_files.user_videos',
]);

export interface ResultItem {
  id: string;
  name: string;
  size: string;
  sizeBytes: number;
  checked: boolean;
  description?: string;
}

/**
 * A box that stands for a group of boxes: ticked when all of them are, half-ticked when only some
 * are, so a group with some of its members chosen never looks untouched.
 */
export function GroupCheckbox({ state, ...input }: { state: TickState } & Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'checked'>) {
  const box = useRef<HTMLInputElement>(null);
  // The half-ticked mark is a property of the element only (no attribute sets it), and a click
  // clears it: set it again after every render.
  useLayoutEffect(() => {
    if (box.current) box.current.indeterminate = state === 'some';
  });
  return (
    <input
      {...input}
      ref={box}
      type="checkbox"
      checked={state === 'all'}
      aria-checked={state === 'some' ? 'mixed' : undefined}
    />
  );
}

/** The header box's state and the ids a click on it must change. */
export function groupSelection(items: ResultItem[]): { state: TickState; toChange: (next: boolean) => string[] } {
  return {
    state: tickState(items.filter((i) => i.checked).length, items.length),
    toChange: (next) => items.filter((i) => i.checked !== next).map((i) => i.id),
  };
}

export function ResultGroup(props: {
  title: string;
  items: ResultItem[];
  expanded: boolean;
  onToggleExpand: () => void;
  onToggleItem: (id: string, checked: boolean) => void;
  onToggleItems?: (ids: string[], checked: boolean) => void;
  onMigrate?: (id: string) => void;
}) {
  const { t } = useLanguage();
  const shown = props.items.filter((i) => i.sizeBytes > 0);
  if (shown.length === 0) return null;
  const sel = groupSelection(shown);
  const total = shown.reduce((sum, i) => sum + i.sizeBytes, 0);

  const onHeader = () => {
    const next = sel.state !== 'all';
    const ids = sel.toChange(next);
    if (props.onToggleItems && ids.length > 0) props.onToggleItems(ids, next);
    else ids.forEach((id) => props.onToggleItem(id, next));
  };

  return (
    <div className="result-group">
      <div className="result-group-header">
        <GroupCheckbox state={sel.state} onChange={onHeader} aria-label={props.title} />
        <button className="result-group-toggle" onClick={props.onToggleExpand} aria-expanded={props.expanded}>
          <span aria-hidden="true">{props.expanded ? '▼' : '▶'}</span> {props.title}
        </button>
        <span className="result-group-count">{shown.length}</span>
        <span className="result-group-size">{formatBytes(total)}</span>
      </div>
      {props.expanded && (
        <div className="result-group-body">
          {shown.map((item) => (
            <label key={item.id} className="result-item">
              <input type="checkbox" checked={item.checked} onChange={() => props.onToggleItem(item.id, !item.checked)} />
              <span className="result-item-name">{itemLabel(item.name)}</span>
              <span className="result-item-size">{item.size}</span>
              {props.onMigrate && MIGRATABLE_IDS.has(item.id) && (
                <button
                  className="btn btn-xs"
                  onClick={(e) => {
                    e.preventDefault();
                    e.stopPropagation();
                    props.onMigrate!(item.id);
                  }}
                >
                  {t('migrateBtn')}
                </button>
              )}
            </label>
          ))}
          {shown[0].description && <p className="result-group-desc muted">{shown[0].description}</p>}
        </div>
      )}
    </div>
  );
}

/** Whole percent of a 0..1 progress, clamped. */
export function ringPercent(progress: number): number {
  const p = Math.min(1, Math.max(0, Number.isFinite(progress) ? progress : 0));
  return Math.round(p * 100);
}

export function ScanRing({ progress }: { progress: number }) {
  const percent = ringPercent(progress);
  return (
    <div
      className="scan-ring"
      style={{ background: `conic-gradient(var(--accent) ${percent * 3.6}deg, var(--border) 0deg)` }}
    >
      <div className="scan-ring-inner">{percent}%</div>
    </div>
  );
}

export function ScanPanel(props: {
  mode: string;
  progress: number;
  statusText: string;
  itemsFound: number;
  itemsFoundLabel?: string;
  title: string;
  lead: string;
  scanLabel: string;
  stopLabel: string;
  onScan: () => void;
  onStop: () => void;
}) {
  if (props.mode === 'welcome') {
    return (
      <div className="scan-panel welcome">
        <div className="scan-panel-icon">🗑</div>
        <h3>{props.title}</h3>
        <p className="muted">{props.lead}</p>
        <button className="btn primary" onClick={props.onScan}>
          {props.scanLabel}
        </button>
      </div>
    );
  }
  if (props.mode === 'scanning') {
    return (
      <div className="scan-panel scanning">
        <ScanRing progress={props.progress} />
        <p className="scan-status">{props.statusText || 'Scanning...'}</p>
        {props.itemsFound > 0 && <p className="muted">{props.itemsFoundLabel || `${props.itemsFound} items found`}</p>}
        <button className="btn danger" onClick={props.onStop}>
          {props.stopLabel}
        </button>
      </div>
    );
  }
  return null;
}

export function StatCard(props: {
  icon: ReactNode;
  title: string;
  value: ReactNode;
  subtitle?: string;
  tone?: 'accent' | 'success' | 'warn' | 'danger';
  inline?: boolean;
}) {
  const classes = [props.inline ? 'stat-card-inline' : 'stat-card', props.tone ?? ''].filter(Boolean).join(' ');
  if (props.inline) {
    return (
      <div className={classes}>
        <span className="stat-icon">{props.icon}</span>
        <span className="stat-title">{props.title}</span>
        <span className="stat-value">
          {props.value}
          {props.subtitle ? ` · ${props.subtitle}` : ''}
        </span>
      </div>
    );
  }
  return (
    <div className={classes}>
      <div className="stat-icon">{props.icon}</div>
      <div className="stat-title">{props.title}</div>
      <div className="stat-value">{props.value}</div>
      {props.subtitle && <div className="stat-subtitle">{props.subtitle}</div>}
    </div>
  );
}
