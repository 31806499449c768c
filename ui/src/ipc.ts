// The page's one channel to the core: a WebSocket on the page's own origin at /ws.
// A call is {id, cmd, args} and is answered by {id, ok, value} or {id, ok: false, error};
// the core pushes events as {event, payload} to every connected page.
//
// The core starts the window with a one-time code in the address fragment (#code=…): a
// command line is visible to every account, so the session secret never travels there. The
// code is moved out of the address bar at once and opens the first channel, whose first frame
// ({secret}) hands over the session secret. The secret lives in this module's memory alone:
// the browser writes every kind of page storage into its profile folder, which other
// programs may read. So a reloaded page has neither code nor secret; it asks the core to open
// the window again with a fresh code (POST /reopen), tries to close itself, and otherwise says
// that the page was opened again. Any local process can send that request, so it counts only
// with the reopen ticket that the core hands over on the first channel (after the secret): the
// page keeps it in its session storage, which survives a reload of this tab but not a closed
// window, and uses it once. A reloaded page without one asks for nothing and says it is
// disconnected. A new code in the address (a new run's address pasted into this tab) makes the
// page drop its channel and reload to take it.
//
// The channel tells the shell whether it is connecting, connected or disconnected (an open
// channel closed, or an attempt refused before it opened); the shell then covers its views.
// A code that the core does not hold (the address was opened more than a minute after it was
// given out, or a second time) is refused for good: the page says so, and tries it no more.

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

/** Text of the rejection when the connection drops before a sent call was answered. */
export const CONNECTION_LOST = 'The connection to Vorlent was lost before the answer arrived';
/** Text of the rejection when a call cannot be sent at all. */
export const SEND_FAILED = 'Could not send the request to Vorlent';

/** Close code with which the core ends the channel when it hides the window `main`. */
export const WINDOW_HIDDEN_CLOSE_CODE = 4001;

/** Close code with which the core ends a channel opened with a code it does not hold. */
export const PAGE_CODE_REFUSED_CLOSE_CODE = 4002;

/** Where a reloaded page asks the core to open the window again with a fresh code. */
export const REOPEN_PATH = '/reopen';

/** The session storage key of the page's reopen ticket. */
export const REOPEN_TICKET_KEY = 'vorlent-reopen-ticket';

/** `refused`: the address's code was refused before this page ever had a channel. */
export type ChannelState = 'connecting' | 'connected' | 'disconnected' | 'refused';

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
  /** Called with the reopen ticket that the core hands over on a channel opened by code. */
  onReopenTicket?: (ticket: string) => void;
  /** Called when the channel's state changes. */
  onStateChange?: (state: ChannelState) => void;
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
  private everConnected = false;
  private current: ChannelState = 'connecting';
  private readonly retryDelays: number[];
  private readonly setTimer: (fn: () => void, ms: number) => unknown;

  constructor(private readonly options: ChannelOptions) {
    this.retryDelays = options.retryDelaysMs ?? [250, 500, 1000, 2000, 4000];
    this.setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  }

  /** Connecting until a socket first opens; disconnected once an open one closed or an attempt was refused. */
  get state(): ChannelState {
    return this.current;
  }

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      if (this.closed) {
        reject(`${SEND_FAILED}: no connection`);
        return;
      }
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

  private setState(state: ChannelState): void {
    if (this.current === state) return;
    this.current = state;
    this.options.onStateChange?.(state);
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
      this.setState('disconnected');
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    let opened = false;
    // Asked before this socket opens: the core completes the handshake of a refused code's
    // channel, so that it can close it with a code the page reads.
    const hadChannel = this.everConnected;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      opened = true;
      this.everConnected = true;
      this.attempt = 0;
      this.setState('connected');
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
      const code = (ev as { code?: number } | null)?.code;
      if (code === WINDOW_HIDDEN_CLOSE_CODE) {
        // The core hid the window: reconnecting would only make it count as open again.
        this.close();
        this.options.onWindowHidden?.();
        return;
      }
      if (code === PAGE_CODE_REFUSED_CLOSE_CODE) {
        // The code is unknown, used or expired: no later try can bring it back. A page that had
        // a channel lost it (its views may be stale); one that never had one was opened too late.
        this.failPending(() => true, `${SEND_FAILED}: no connection`);
        this.close();
        this.setState(hadChannel ? 'disconnected' : 'refused');
        return;
      }
      // Calls already on the wire may or may not have run in the core: they are never sent again.
      this.failPending((call) => call.sent, CONNECTION_LOST);
      // Calls still waiting give up once every retry delay has been tried without a connection.
      if (!opened && this.attempt >= this.retryDelays.length) {
        this.failPending(() => true, `${SEND_FAILED}: no connection`);
      }
      // What the page shows may be stale now; quiet retries may still bring it back.
      this.setState('disconnected');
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
    if (typeof f.reopenTicket === 'string') {
      this.options.onReopenTicket?.(f.reopenTicket);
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

/** The one-time code in an address fragment ("#code=…", among other parameters), or null. */
export function fragmentCode(hash: string): string | null {
  const params = new URLSearchParams(hash.startsWith('#') ? hash.slice(1) : hash);
  return params.get('code') || null;
}

/**
 * Takes the one-time code out of the address fragment, removing it from the address bar.
 * Other fragment content stays. Without a code the page has nothing to open a channel with.
 */
export function takeLaunchCredentials(loc: Location, history: History): ChannelCredentials {
  const hash = loc.hash.startsWith('#') ? loc.hash.slice(1) : loc.hash;
  const params = new URLSearchParams(hash);
  const code = params.get('code');
  if (!code) return { token: null, code: null };
  params.delete('code');
  const rest = params.toString();
  history.replaceState(history.state, '', loc.pathname + loc.search + (rest ? `#${rest}` : ''));
  return { token: null, code };
}

/** Keeps the session secret handed over by the core, in memory only, for later channels. */
export function keepSessionSecret(credentials: ChannelCredentials, secret: string): void {
  credentials.token = secret;
  credentials.code = null;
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

type TicketStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

/** Keeps the reopen ticket for a reload of this tab. Storage refused: a reload gets no window. */
export function keepReopenTicket(storage: TicketStorage, ticket: string): void {
  try {
    storage.setItem(REOPEN_TICKET_KEY, ticket);
  } catch {
    // Nothing to fall back on: the ticket is worth keeping only where a reload finds it.
  }
}

/** Takes the kept reopen ticket out of storage (it is good for one request), or null. */
export function takeReopenTicket(storage: TicketStorage): string | null {
  try {
    const ticket = storage.getItem(REOPEN_TICKET_KEY);
    storage.removeItem(REOPEN_TICKET_KEY);
    return ticket || null;
  } catch {
    return null;
  }
}

/** The reopen request with the page's ticket. */
export function reopenTarget(ticket: string): string {
  return `${REOPEN_PATH}?ticket=${encodeURIComponent(ticket)}`;
}

/**
 * The page's connection as the shell shows it: the channel's state, or `reopened` when this
 * page lost its secret (a reload) and asked the core for a new window.
 */
export type PageConnection = ChannelState | 'reopened';

/** What the page needs of its window, so that tests can stand in for it. */
export interface PageWindow {
  location: Location;
  history: History;
  sessionStorage: TicketStorage;
  close(): void;
  fetch(input: string, init: { method: string }): Promise<unknown>;
}

let defaultChannel: Channel | null = null;
let launchCredentials: ChannelCredentials | null = null;
let connection: PageConnection = 'connecting';
const connectionWatchers = new Set<() => void>();

function setConnection(next: PageConnection): void {
  if (connection === next) return;
  connection = next;
  for (const watcher of [...connectionWatchers]) watcher();
}

/** The page's connection now. */
export function pageConnection(): PageConnection {
  return connection;
}

/** Calls `watcher` whenever the page's connection changes. */
export function watchPageConnection(watcher: () => void): Unlisten {
  connectionWatchers.add(watcher);
  return () => connectionWatchers.delete(watcher);
}

/**
 * A page with neither code nor secret asks the core, with its reopen ticket, for a new window
 * (the core opens one only while its window counts as shown and no page is connected), then
 * tries to close itself. Without a ticket it asks for nothing: the core would open nothing.
 */
function askForNewWindow(win: PageWindow): void {
  const ticket = takeReopenTicket(win.sessionStorage);
  if (!ticket) {
    setConnection('disconnected');
    return;
  }
  setConnection('reopened');
  win
    .fetch(reopenTarget(ticket), { method: 'POST' })
    .then(
      () => win.close(),
      () => setConnection('disconnected'),
    );
}

function pageChannel(win: PageWindow = window): Channel {
  if (!defaultChannel) {
    launchCredentials ??= takeLaunchCredentials(win.location, win.history);
    const credentials = launchCredentials;
    defaultChannel = new Channel({
      url: () => channelUrl(win.location, credentials),
      createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
      onWindowHidden: () => win.close(),
      onSecret: (secret) => keepSessionSecret(credentials, secret),
      onReopenTicket: (ticket) => keepReopenTicket(win.sessionStorage, ticket),
      onStateChange: (state) => setConnection(state),
    });
    if (!credentials.code && !credentials.token) {
      defaultChannel.close();
      askForNewWindow(win);
    }
  }
  return defaultChannel;
}

/**
 * A new code in the address (another run's address pasted into this tab, whose port is the
 * same): the page drops its channel and secret and reloads with the fragment, to take the code
 * as on a first load.
 */
export function takeNewAddress(win: Pick<PageWindow, 'location'>, reload: () => void): boolean {
  if (!fragmentCode(win.location.hash)) return false;
  defaultChannel?.close();
  if (launchCredentials) {
    launchCredentials.token = null;
    launchCredentials.code = null;
  }
  reload();
  return true;
}

/** Reads the launch code early, before anything else can look at the address. */
export function initChannel(win: PageWindow & Pick<Window, 'addEventListener'> = window): void {
  pageChannel(win);
  win.addEventListener('hashchange', () => takeNewAddress(win, () => win.location.reload()));
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return pageChannel().invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  return pageChannel().listen<T>(event, handler);
}
