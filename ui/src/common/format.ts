// Size texts and option labels shared by every view.

const GB = 1_073_741_824;
const MB = 1_048_576;
const KB = 1024;

/** 1024-based size text; the unit is chosen before rounding, so 1,048,575 bytes read "1024 KB". */
export function formatBytes(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes >= MB) return `${Math.round(bytes / MB)} MB`;
  if (bytes >= KB) return `${Math.round(bytes / KB)} KB`;
  return `${bytes} B`;
}

/** The option's own name from "Cleaner - Option" (the rest joined again when it holds " - "). */
export function itemLabel(name: string): string {
  const pieces = name.split(' - ');
  return pieces.length > 1 ? pieces.slice(1).join(' - ') : name;
}

/** A millisecond time stamp in the web view's local date-and-time form. */
export function formatLocalTime(ms: number): string {
  return new Date(ms).toLocaleString();
}

/** Whole megabytes, as the history and the scheduled-clean notice show them. */
export function wholeMegabytes(bytes: number): number {
  return Math.round(bytes / MB);
}

/** The text of a rejected call: the core's failure text (or the message it carries), or "" when it gave none. */
export function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e == null) return '';
  if (typeof e === 'object') {
    const message = (e as { message?: unknown }).message;
    return typeof message === 'string' ? message : '';
  }
  return String(e);
}
