// The page-wide confirmation: one pending request at a time, answered true or false.

export interface ConfirmRequest {
  title: string;
  message: string;
  answer: (value: boolean) => void;
}

type Handler = (request: ConfirmRequest) => void;

let handler: Handler | null = null;

/** The mounted confirmation dialog takes every request; unregistering falls back to the web view's box. */
export function registerConfirmHandler(h: Handler): () => void {
  handler = h;
  return () => {
    if (handler === h) handler = null;
  };
}

export function askConfirm(message: string, title: string): Promise<boolean> {
  const h = handler;
  if (!h) return Promise.resolve(window.confirm(`${title}\n\n${message}`));
  return new Promise<boolean>((resolve) => h({ title, message, answer: resolve }));
}

/**
 * Holds the one pending request. A newer request answers the older one false at once; an
 * answer first closes (shows nothing) and is delivered after.
 */
export class ConfirmSlot {
  private pending: ConfirmRequest | null = null;

  constructor(private readonly show: (request: ConfirmRequest | null) => void) {}

  get current(): ConfirmRequest | null {
    return this.pending;
  }

  request(request: ConfirmRequest): void {
    const older = this.pending;
    this.pending = request;
    if (older) older.answer(false);
    this.show(request);
  }

  answer(value: boolean): void {
    const request = this.pending;
    if (!request) return;
    this.pending = null;
    this.show(null);
    request.answer(value);
  }
}
