import type { KeyboardEvent } from 'react';

export function ToggleRow({
  label,
  description,
  on,
  onToggle,
  busy = false,
}: {
  label: string;
  description?: string;
  on: boolean;
  onToggle: (next: boolean) => void;
  busy?: boolean;
}) {
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onToggle(!on);
    }
  };
  const classes = ['toggle-switch', on ? 'on' : '', busy ? 'busy' : ''].filter(Boolean).join(' ');
  return (
    <div className="toggle-row">
      <div className="toggle-text">
        <div className="toggle-label">{label}</div>
        {description && <div className="toggle-desc">{description}</div>}
      </div>
      <div
        className={classes}
        role="switch"
        aria-checked={on}
        aria-label={label}
        tabIndex={0}
        onClick={() => onToggle(!on)}
        onKeyDown={onKey}
      />
    </div>
  );
}
