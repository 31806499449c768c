// The page's one channel to the core: a WebSocket on the page's own origin at /ws.
// A call is {id, cmd, args} and is answered by {id, ok, value} or {id, ok: false, error};
// the core pushes events as {event, payload} to every connected page.
//
// The core starts the window with a one-time code in the address fragment (#code=…): a
// command line is visible to every account, so the session secret never travels there. The
// code is moved out of the address bar at once and opens the first channel, whose first frame
// ({secret}) hands over the session secret. The secret is kept in session storage, so later
// channels and a reload of the same window still work.

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

/** Text of the rejection when the connection drops before a sent call was answered. */
export const CONNECTION_LOST = 'The connection to Vorlent was lost before the answer arrived';
/** Text of the rejection when a call cannot be sent at all. */
export const SEND_FAILED = 'Could not send the request to Vorlent';

export const TOKEN_STORAGE_KEY = 'vorlent-channel-token';

/** Close code with which the core ends the channel when it hides the window `main`. */
export const WINDOW_HIDDEN_CLOSE_CODE = 4001;

interface SocketLike {
  readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  send(data: string): void;
  close(): void;
}

export type SocketFactory = (url: string) => SocketLike;

export interface ChannelOptions {
  url: () => string;
  createSocket: SocketFactory;
  /** Delays between reconnection attempts; the last one repeats. */
  retryDelaysMs?: number[];
  setTimer?: (fn: () => void, ms: number) => unknown;
  /** Called once when the core hides the window: the channel is then closed for good. */
  onWindowHidden?: () => void;
  /** Called with the session secret that the core hands over on a channel opened by code. */
  onSecret?: (secret: string) => void;
}

interface PendingCall {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
  frame: string;
  sent: boolean;
}

const OPEN = 1;

export class Channel {
  private socket: SocketLike | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, PendingCall>();
  private readonly listeners = new Map<string, Set<EventHandler>>();
  private attempt = 0;
  private reconnectScheduled = false;
  private closed = false;
  private readonly retryDelays: number[];
  private readonly setTimer: (fn: () => void, ms: number) => unknown;

  constructor(private readonly options: ChannelOptions) {
    this.retryDelays = options.retryDelaysMs ?? [250, 500, 1000, 2000, 4000];
    this.setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  }

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const id = this.nextId++;
      let frame: string;
      try {
        frame = JSON.stringify({ id, cmd, args });
      } catch (e) {
        reject(`${SEND_FAILED}: ${String(e)}`);
        return;
      }
      const call: PendingCall = { resolve: resolve as (v: unknown) => void, reject, frame, sent: false };
      this.pending.set(id, call);
      this.ensureSocket();
      if (this.socket && this.socket.readyState === OPEN) this.send(id, call);
      // Otherwise the call waits for the connection to open and is sent then, exactly once.
    });
  }

  listen<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const h = handler as EventHandler;
    set.add(h);
    this.ensureSocket();
    return () => {
      const s = this.listeners.get(event);
      if (!s) return;
      s.delete(h);
      if (s.size === 0) this.listeners.delete(event);
    };
  }

  /** Ends the channel for good: rejects what is pending and stops reconnecting. */
  close(): void {
    this.closed = true;
    const s = this.socket;
    this.socket = null;
    if (s) s.close();
    this.failPending(() => true, CONNECTION_LOST);
  }

  private ensureSocket(): void {
    if (this.socket || this.closed || this.reconnectScheduled) return;
    this.connect();
  }

  private connect(): void {
    let socket: SocketLike;
    try {
      socket = this.options.createSocket(this.options.url());
    } catch (e) {
      // The URL or the socket itself was refused: nothing was sent, so queued calls fail now.
      this.failPending(() => true, `${SEND_FAILED}: ${String(e)}`);
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    let opened = false;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      opened = true;
      this.attempt = 0;
      for (const [id, call] of this.pending) if (!call.sent) this.send(id, call);
    };
    socket.onmessage = (ev) => {
      if (this.socket === socket) this.receive(ev.data);
    };
    socket.onerror = () => {
      // A close event always follows; the clean-up happens there.
    };
    socket.onclose = (ev) => {
      if (this.socket !== socket) return;
      this.socket = null;
      if ((ev as { code?: number } | null)?.code === WINDOW_HIDDEN_CLOSE_CODE) {
        // The core hid the window: reconnecting would only make it count as open again.
        this.close();
        this.options.onWindowHidden?.();
        return;
      }
      // Calls already on the wire may or may not have run in the core: they are never sent again.
      this.failPending((call) => call.sent, CONNECTION_LOST);
      // Calls still waiting give up once every retry delay has been tried without a connection.
      if (!opened && this.attempt >= this.retryDelays.length) {
        this.failPending(() => true, `${SEND_FAILED}: no connection`);
      }
      this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    if (this.closed || this.reconnectScheduled) return;
    // Reconnect only while someone needs the channel: a queued call or an event listener.
    if (this.pending.size === 0 && this.listeners.size === 0) return;
    const delay = this.retryDelays[Math.min(this.attempt, this.retryDelays.length - 1)];
    this.attempt++;
    this.reconnectScheduled = true;
    this.setTimer(() => {
      this.reconnectScheduled = false;
      this.ensureSocket();
    }, delay);
  }

  private send(id: number, call: PendingCall): void {
    try {
      this.socket!.send(call.frame);
      call.sent = true;
    } catch (e) {
      this.pending.delete(id);
      call.reject(`${SEND_FAILED}: ${String(e)}`);
    }
  }

  private failPending(which: (call: PendingCall) => boolean, text: string): void {
    for (const [id, call] of [...this.pending]) {
      if (!which(call)) continue;
      this.pending.delete(id);
      call.reject(text);
    }
  }

  private receive(data: unknown): void {
    if (typeof data !== 'string') return;
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      console.error('channel: ignored a frame that is not JSON');
      return;
    }
    if (!frame || typeof frame !== 'object') return;
    const f = frame as Record<string, unknown>;
    if (typeof f.secret === 'string') {
      this.options.onSecret?.(f.secret);
      return;
    }
    if (typeof f.event === 'string') {
      const set = this.listeners.get(f.event);
      if (!set) return;
      for (const handler of [...set]) {
        try {
          handler(f.payload);
        } catch (e) {
          console.error(`channel: handler of ${f.event} failed`, e);
        }
      }
      return;
    }
    if (typeof f.id !== 'number') return;
    const call = this.pending.get(f.id);
    if (!call) return;
    this.pending.delete(f.id);
    if (f.ok === true) call.resolve(f.value ?? null);
    else call.reject(typeof f.error === 'string' ? f.error : String(f.error ?? ''));
  }
}

/** How the page opens its channel: the session secret once it has it, else the launch code. */
export interface ChannelCredentials {
  token: string | null;
  code: string | null;
}

/**
 * Takes the one-time code out of the address fragment (removing it from the address bar) or,
 * after a reload, the session secret from session storage. Other fragment content stays.
 */
export function takeLaunchCredentials(loc: Location, history: History, storage: Storage): ChannelCredentials {
  const hash = loc.hash.startsWith('#') ? loc.hash.slice(1) : loc.hash;
  const params = new URLSearchParams(hash);
  const code = params.get('code');
  if (code) {
    params.delete('code');
    const rest = params.toString();
    history.replaceState(history.state, '', loc.pathname + loc.search + (rest ? `#${rest}` : ''));
    // A fresh code means a fresh launch: a secret kept from an earlier one is stale.
    try {
      storage.removeItem(TOKEN_STORAGE_KEY);
    } catch {
      // Storage may be unavailable.
    }
    return { token: null, code };
  }
  try {
    return { token: storage.getItem(TOKEN_STORAGE_KEY), code: null };
  } catch {
    return { token: null, code: null };
  }
}

/** Keeps the session secret handed over by the core for later channels and reloads. */
export function keepSessionSecret(credentials: ChannelCredentials, secret: string, storage: Storage): void {
  credentials.token = secret;
  credentials.code = null;
  try {
    storage.setItem(TOKEN_STORAGE_KEY, secret);
  } catch {
    // Storage may be unavailable; the secret still serves this page load.
  }
}

export function channelUrl(loc: Pick<Location, 'protocol' | 'host'>, credentials: ChannelCredentials): string {
  const scheme = loc.protocol === 'https:' ? 'wss' : 'ws';
  const query = credentials.token
    ? `?token=${encodeURIComponent(credentials.token)}`
    : credentials.code
      ? `?code=${encodeURIComponent(credentials.code)}`
      : '';
  return `${scheme}://${loc.host}/ws${query}`;
}

let defaultChannel: Channel | null = null;
let launchCredentials: ChannelCredentials | undefined;

function pageChannel(): Channel {
  if (!defaultChannel) {
    if (launchCredentials === undefined)
      launchCredentials = takeLaunchCredentials(window.location, window.history, window.sessionStorage);
    const credentials = launchCredentials;
    defaultChannel = new Channel({
      url: () => channelUrl(window.location, credentials),
      createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
      onWindowHidden: () => window.close(),
      onSecret: (secret) => keepSessionSecret(credentials, secret, window.sessionStorage),
    });
  }
  return defaultChannel;
}

/** Reads the launch secret early, before anything else can look at the address. */
export function initChannel(): void {
  pageChannel();
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return pageChannel().invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  return pageChannel().listen<T>(event, handler);
}
