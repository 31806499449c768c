// @vitest-environment jsdom
import { afterEach, describe, expect, it, beforeEach, vi } from 'vitest';
import {
  Channel,
  CONNECTION_LOST,
  PAGE_CODE_REFUSED_CLOSE_CODE,
  SEND_FAILED,
  WINDOW_HIDDEN_CLOSE_CODE,
  channelUrl,
  fragmentCode,
  keepSessionSecret,
  takeLaunchCredentials,
  type ChannelState,
} from './ipc';

class FakeSocket {
  readyState = 0;
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  sent: string[] = [];
  failSend = false;
  constructor(public url: string) {}
  send(data: string) {
    if (this.failSend) throw new Error('socket busy');
    this.sent.push(data);
  }
  close() {
    this.drop();
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop(code?: number) {
    this.readyState = 3;
    this.onclose?.(code === undefined ? {} : { code });
  }
  deliver(frame: unknown) {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }
}

function harness(retryDelaysMs = [10, 20], onWindowHidden?: () => void) {
  const sockets: FakeSocket[] = [];
  const timers: Array<{ fn: () => void; ms: number }> = [];
  const channel = new Channel({
    onWindowHidden,
    url: () => 'ws://127.0.0.1:1/ws?token=t',
    createSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    retryDelaysMs,
    setTimer: (fn, ms) => timers.push({ fn, ms }),
  });
  const runTimers = () => timers.splice(0).forEach((t) => t.fn());
  return { channel, sockets, timers, runTimers, last: () => sockets[sockets.length - 1] };
}

describe('Channel calls', () => {
  it('queues a call until the socket opens, then answers by id', async () => {
    const h = harness();
    const p = h.channel.invoke('get_all_preferences', { a: 1 });
    expect(h.last().sent).toEqual([]);
    h.last().open();
    const frame = JSON.parse(h.last().sent[0]);
    expect(frame).toEqual({ id: frame.id, cmd: 'get_all_preferences', args: { a: 1 } });
    h.last().deliver({ id: frame.id, ok: true, value: { ui_language: 'zh' } });
    await expect(p).resolves.toEqual({ ui_language: 'zh' });
  });

  it('rejects with the core error text and matches answers out of order', async () => {
    const h = harness();
    h.channel.invoke('warm');
    h.last().open();
    const a = h.channel.invoke('a');
    const b = h.channel.invoke('b');
    const [, fa, fb] = h.last().sent.map((s) => JSON.parse(s));
    h.last().deliver({ id: fb.id, ok: false, error: 'Unknown command: b' });
    h.last().deliver({ id: fa.id, ok: true, value: 7 });
    await expect(a).resolves.toBe(7);
    await expect(b).rejects.toBe('Unknown command: b');
  });

  it('ignores malformed and unknown frames', async () => {
    const h = harness();
    const p = h.channel.invoke('x');
    h.last().open();
    const { id } = JSON.parse(h.last().sent[0]);
    h.last().deliver('not json');
    h.last().deliver({ id: id + 100, ok: true, value: 1 });
    h.last().deliver({ id, ok: true, value: 2 });
    await expect(p).resolves.toBe(2);
  });

  it('rejects a call whose send throws', async () => {
    const h = harness();
    h.channel.invoke('warm');
    h.last().open();
    h.last().failSend = true;
    await expect(h.channel.invoke('y')).rejects.toMatch(SEND_FAILED);
  });

  it('rejects sent calls on a drop, reconnects and sends waiting calls exactly once', async () => {
    const h = harness();
    h.channel.listen('scan-progress', () => {}); // keeps the channel wanted, so it reconnects
    const sentBefore = h.channel.invoke('long_job');
    h.last().open();
    h.last().drop();
    await expect(sentBefore).rejects.toBe(CONNECTION_LOST);

    const waiting = h.channel.invoke('after_drop');
    expect(h.sockets).toHaveLength(1);
    h.runTimers();
    expect(h.sockets).toHaveLength(2);
    h.last().open();
    expect(h.last().sent.map((s) => JSON.parse(s).cmd)).toEqual(['after_drop']);
    expect(h.sockets[0].sent.map((s) => JSON.parse(s).cmd)).toEqual(['long_job']);
    h.last().deliver({ id: JSON.parse(h.last().sent[0]).id, ok: true, value: 'done' });
    await expect(waiting).resolves.toBe('done');
  });

  it('gives up on waiting calls after every retry failed to connect', async () => {
    const h = harness([10, 20]);
    const p = h.channel.invoke('never');
    h.last().drop(); // first attempt
    h.runTimers();
    h.last().drop(); // second attempt
    h.runTimers();
    h.last().drop(); // third: retries exhausted
    await expect(p).rejects.toMatch(SEND_FAILED);
  });
});

describe('Channel events', () => {
  it('delivers payloads to listeners of that event until unlistened, across reconnects', () => {
    const h = harness();
    const got: unknown[] = [];
    const other: unknown[] = [];
    const off = h.channel.listen('scan-progress', (p) => got.push(p));
    h.channel.listen('other', (p) => other.push(p));
    h.last().open();
    h.last().deliver({ event: 'scan-progress', payload: { percent: 5 } });
    h.last().drop();
    h.runTimers();
    h.last().open();
    h.last().deliver({ event: 'scan-progress', payload: { percent: 9 } });
    off();
    h.last().deliver({ event: 'scan-progress', payload: { percent: 10 } });
    expect(got).toEqual([{ percent: 5 }, { percent: 9 }]);
    expect(other).toEqual([]);
  });

  it('keeps delivering when one handler throws', () => {
    const h = harness();
    const got: unknown[] = [];
    h.channel.listen('e', () => {
      throw new Error('boom');
    });
    h.channel.listen('e', (p) => got.push(p));
    h.last().open();
    h.last().deliver({ event: 'e', payload: 1 });
    expect(got).toEqual([1]);
  });
});

describe('launch code and session secret', () => {
  beforeEach(() => {
    history.replaceState(null, '', '/');
  });

  it('takes the code from the fragment and cleans the address bar', () => {
    history.replaceState(null, '', '/index.html?x=1#code=abc%2Bdef&view=x');
    expect(takeLaunchCredentials(location, history)).toEqual({ token: null, code: 'abc+def' });
    expect(location.hash).toBe('#view=x');
    expect(location.pathname + location.search).toBe('/index.html?x=1');
    // A reload finds nothing to open a channel with.
    expect(takeLaunchCredentials(location, history)).toEqual({ token: null, code: null });
  });

  it('keeps the handed-over secret in the credentials, in place of the code', () => {
    history.replaceState(null, '', '/#code=c1');
    const credentials = takeLaunchCredentials(location, history);
    keepSessionSecret(credentials, 's3cret');
    expect(credentials).toEqual({ token: 's3cret', code: null });
  });

  it('finds a code among the fragment parameters', () => {
    const cases: Array<[string, string | null]> = [
      ['#code=abc', 'abc'],
      ['#view=x&code=a%2Bb', 'a+b'],
      ['code=abc', 'abc'],
      ['#code=', null],
      ['#view=x', null],
      ['', null],
    ];
    for (const [hash, code] of cases) expect(fragmentCode(hash), hash).toBe(code);
  });

  it('builds the socket address on the page host: the secret when known, else the code', () => {
    const at = { protocol: 'http:', host: '127.0.0.1:17653' };
    expect(channelUrl(at, { token: 'a b', code: 'c' })).toBe('ws://127.0.0.1:17653/ws?token=a%20b');
    expect(channelUrl(at, { token: null, code: 'c+1' })).toBe('ws://127.0.0.1:17653/ws?code=c%2B1');
    expect(channelUrl({ protocol: 'http:', host: 'localhost:1' }, { token: null, code: null })).toBe('ws://localhost:1/ws');
  });

  it('hands a secret frame to onSecret, a reopen ticket frame to onReopenTicket, and neither to an event listener', () => {
    const secrets: string[] = [];
    const tickets: string[] = [];
    const events: unknown[] = [];
    const sockets: FakeSocket[] = [];
    const channel = new Channel({
      url: () => 'ws://127.0.0.1:1/ws?code=c',
      createSocket: (url) => {
        const s = new FakeSocket(url);
        sockets.push(s);
        return s;
      },
      onSecret: (s) => secrets.push(s),
      onReopenTicket: (t) => tickets.push(t),
    });
    channel.listen('secret', (p) => events.push(p));
    channel.listen('reopenTicket', (p) => events.push(p));
    sockets[0].open();
    sockets[0].deliver({ secret: 'abc' });
    sockets[0].deliver({ reopenTicket: 't1' });
    sockets[0].deliver({ reopenTicket: 7 });
    expect(secrets).toEqual(['abc']);
    expect(tickets).toEqual(['t1']);
    expect(events).toEqual([]);
  });
});

describe('Channel when the core hides the window', () => {
  it('closes for good, fails what is pending and tells the page once', async () => {
    let hidden = 0;
    const h = harness([10, 20], () => hidden++);
    const unlisten = h.channel.listen('scan-progress', () => {});
    const p = h.channel.invoke('get_all_preferences');
    h.last().open();
    h.last().drop(WINDOW_HIDDEN_CLOSE_CODE);
    await expect(p).rejects.toBe(CONNECTION_LOST);
    expect(hidden).toBe(1);
    h.runTimers();
    expect(h.sockets).toHaveLength(1);
    unlisten();
  });

  it('reconnects after any other close', () => {
    let hidden = 0;
    const h = harness([10, 20], () => hidden++);
    h.channel.listen('scan-progress', () => {});
    h.last().open();
    h.last().drop(1006);
    h.runTimers();
    expect(h.sockets).toHaveLength(2);
    expect(hidden).toBe(0);
  });
});

describe('Channel state', () => {
  function watched(retryDelaysMs = [10, 20]) {
    const states: ChannelState[] = [];
    const sockets: FakeSocket[] = [];
    const timers: Array<() => void> = [];
    let refuse = false;
    const channel = new Channel({
      url: () => 'ws://127.0.0.1:1/ws?token=t',
      createSocket: (url) => {
        if (refuse) throw new Error('refused');
        const s = new FakeSocket(url);
        sockets.push(s);
        return s;
      },
      retryDelaysMs,
      setTimer: (fn) => timers.push(fn),
      onStateChange: (state) => states.push(state),
    });
    channel.listen('scan-progress', () => {});
    return {
      channel,
      states,
      last: () => sockets[sockets.length - 1],
      count: () => sockets.length,
      runTimers: () => timers.splice(0).forEach((fn) => fn()),
      refuseSockets: () => (refuse = true),
    };
  }

  it('is connecting until it opens, disconnected when an open channel closes, connected again after a quiet retry', () => {
    const h = watched();
    expect(h.channel.state).toBe('connecting');
    h.last().open();
    expect(h.channel.state).toBe('connected');
    h.last().drop(1006);
    expect(h.channel.state).toBe('disconnected');
    h.runTimers();
    expect(h.channel.state).toBe('disconnected'); // retrying does not hide what happened
    h.last().open();
    expect(h.states).toEqual(['connected', 'disconnected', 'connected']);
  });

  it('is disconnected when an attempt is refused before it opens, or the socket cannot be made', () => {
    const refused = watched();
    refused.last().drop(1006);
    expect(refused.states).toEqual(['disconnected']);
    const unmade = watched();
    unmade.refuseSockets();
    unmade.last().drop(1006);
    unmade.runTimers();
    expect(unmade.channel.state).toBe('disconnected');
  });

  // The core opens a refused code's channel only to close it with its code: the socket opens,
  // then closes. Only a page that never had a channel before was refused; one that had a
  // channel has lost it, as after any other close.
  it('is refused for good when the core refuses the code of a page that never had a channel', async () => {
    const cases: Array<{ name: string; before: (h: ReturnType<typeof watched>) => void; states: ChannelState[] }> = [
      { name: 'first attempt', before: () => {}, states: ['connected', 'refused'] },
      {
        name: 'after attempts that found no core',
        before: (h) => {
          h.last().drop(1006);
          h.runTimers();
        },
        states: ['disconnected', 'connected', 'refused'],
      },
      {
        name: 'after a channel that closed',
        before: (h) => {
          h.last().open();
          h.last().drop(1006);
          h.runTimers();
        },
        states: ['connected', 'disconnected', 'connected', 'disconnected'],
      },
    ];
    for (const c of cases) {
      const h = watched();
      c.before(h);
      const call = h.channel.invoke('get_all_preferences');
      h.last().open();
      h.last().drop(PAGE_CODE_REFUSED_CLOSE_CODE);
      expect(h.states, c.name).toEqual(c.states);
      await expect(call, c.name).rejects.toBe(`${SEND_FAILED}: no connection`);
      const sockets = h.count();
      h.runTimers();
      expect(h.count(), `${c.name}: the code was tried again`).toBe(sockets);
      await expect(h.channel.invoke('get_all_preferences'), c.name).rejects.toBe(`${SEND_FAILED}: no connection`);
    }
  });

  it('stays as it was when the core hides the window, and refuses calls from then on', async () => {
    const h = watched();
    h.last().open();
    h.last().drop(WINDOW_HIDDEN_CLOSE_CODE);
    expect(h.states).toEqual(['connected']);
    await expect(h.channel.invoke('get_all_preferences')).rejects.toBe(`${SEND_FAILED}: no connection`);
  });
});

// The module's own channel: what the page does with its code, its secret and its address.
describe('the page channel', () => {
  let sockets: FakeSocket[];

  function fakeWindow(hash: string) {
    const events = new EventTarget();
    const win = {
      location: {
        hash,
        pathname: '/',
        search: '',
        protocol: 'http:',
        host: '127.0.0.1:47213',
        reload: vi.fn(),
      } as unknown as Location,
      history: {
        state: null,
        replaceState: (_state: unknown, _title: string, url: string) => {
          win.location.hash = url.includes('#') ? url.slice(url.indexOf('#')) : '';
        },
      } as unknown as History,
      sessionStorage: window.sessionStorage,
      close: vi.fn(),
      fetch: vi.fn(() => Promise.resolve({ status: 204 })),
      addEventListener: events.addEventListener.bind(events),
      events,
    };
    return win;
  }

  async function freshModule() {
    vi.resetModules();
    return import('./ipc');
  }

  beforeEach(() => {
    sockets = [];
    // A test's reconnect timers end with it, and never open sockets in the next one.
    vi.useFakeTimers();
    vi.stubGlobal(
      'WebSocket',
      class extends FakeSocket {
        constructor(url: string) {
          super(url);
          sockets.push(this);
        }
      },
    );
  });

  afterEach(() => {
    vi.clearAllTimers();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    sessionStorage.clear();
    localStorage.clear();
  });

  it('keeps the secret in memory only: no page storage ever holds it or the code', async () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const ipc = await freshModule();
    const win = fakeWindow('#code=c0de');
    ipc.initChannel(win);
    ipc.listen('scan-progress', () => {});
    expect(sockets[0].url).toBe('ws://127.0.0.1:47213/ws?code=c0de');
    expect(win.location.hash).toBe('');
    sockets[0].open();
    sockets[0].deliver({ secret: 'the-session-secret' });
    sockets[0].drop(1006);
    // Found again in memory: the next channel opens with it.
    vi.advanceTimersByTime(300);
    expect(sockets[1].url).toBe('ws://127.0.0.1:47213/ws?token=the-session-secret');

    expect(setItem).not.toHaveBeenCalled();
    expect(sessionStorage.length).toBe(0);
    expect(localStorage.length).toBe(0);
    for (const held of [window.name, document.cookie]) {
      expect(held).not.toContain('the-session-secret');
      expect(held).not.toContain('c0de');
    }
  });

  it('keeps the reopen ticket the core hands over in session storage, and only that', async () => {
    const ipc = await freshModule();
    const win = fakeWindow('#code=c0de');
    ipc.initChannel(win);
    ipc.listen('scan-progress', () => {});
    sockets[0].open();
    sockets[0].deliver({ secret: 'the-session-secret' });
    sockets[0].deliver({ reopenTicket: 'the-ticket' });
    expect(sessionStorage.length).toBe(1);
    expect(sessionStorage.getItem(ipc.REOPEN_TICKET_KEY)).toBe('the-ticket');
    expect(localStorage.length).toBe(0);
  });

  it('a page with neither code nor secret asks the core for a new window with its reopen ticket, uses it up and then tries to close', async () => {
    const ipc = await freshModule();
    const win = fakeWindow('');
    sessionStorage.setItem(ipc.REOPEN_TICKET_KEY, 'a b+c');
    ipc.initChannel(win);
    expect(ipc.pageConnection()).toBe('reopened');
    expect(win.fetch).toHaveBeenCalledWith('/reopen?ticket=a%20b%2Bc', { method: 'POST' });
    expect(sessionStorage.getItem(ipc.REOPEN_TICKET_KEY)).toBeNull();
    await vi.waitFor(() => expect(win.close).toHaveBeenCalled());
    expect(sockets).toEqual([]);
    await expect(ipc.invoke('get_all_preferences')).rejects.toMatch(SEND_FAILED);
    expect(ipc.pageConnection()).toBe('reopened');
  });

  it('a page without a reopen ticket (its window was closed, or it used the ticket) asks for nothing and says it is disconnected', async () => {
    const ipc = await freshModule();
    const win = fakeWindow('');
    const seen: string[] = [];
    ipc.watchPageConnection(() => seen.push(ipc.pageConnection()));
    ipc.initChannel(win);
    expect(seen).toEqual(['disconnected']);
    expect(win.fetch).not.toHaveBeenCalled();
    expect(win.close).not.toHaveBeenCalled();
    expect(sockets).toEqual([]);
  });

  it('a page whose request for a new window fails says it is disconnected', async () => {
    const ipc = await freshModule();
    const win = fakeWindow('');
    sessionStorage.setItem(ipc.REOPEN_TICKET_KEY, 't');
    win.fetch = vi.fn(() => Promise.reject(new TypeError('Failed to fetch')));
    const seen: string[] = [];
    ipc.watchPageConnection(() => seen.push(ipc.pageConnection()));
    ipc.initChannel(win);
    await vi.waitFor(() => expect(ipc.pageConnection()).toBe('disconnected'));
    expect(seen).toEqual(['reopened', 'disconnected']);
    expect(win.close).not.toHaveBeenCalled();
  });

  it('tells the shell when its channel is gone', async () => {
    const ipc = await freshModule();
    const win = fakeWindow('#code=c1');
    ipc.initChannel(win);
    ipc.listen('scan-progress', () => {});
    expect(ipc.pageConnection()).toBe('connecting');
    sockets[0].open();
    expect(ipc.pageConnection()).toBe('connected');
    sockets[0].drop(1006);
    expect(ipc.pageConnection()).toBe('disconnected');
  });

  it('an address whose code the core refuses says so, and the page tries that code no more', async () => {
    const ipc = await freshModule();
    const win = fakeWindow('#code=late');
    const seen: string[] = [];
    ipc.watchPageConnection(() => seen.push(ipc.pageConnection()));
    ipc.initChannel(win);
    ipc.listen('scan-progress', () => {});
    sockets[0].open();
    sockets[0].drop(ipc.PAGE_CODE_REFUSED_CLOSE_CODE);
    expect(ipc.pageConnection()).toBe('refused');
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    expect(seen).toEqual(['connected', 'refused']);
    // A new address pasted into the tab is still taken.
    win.location.hash = '#code=fresh';
    win.events.dispatchEvent(new Event('hashchange'));
    expect(win.location.reload).toHaveBeenCalledTimes(1);
  });

  it('a new code in the address drops the channel and its secret and reloads the page; other fragments do not', async () => {
    const ipc = await freshModule();
    const win = fakeWindow('#code=old');
    ipc.initChannel(win);
    ipc.listen('scan-progress', () => {});
    sockets[0].open();
    sockets[0].deliver({ secret: 'old-secret' });

    win.location.hash = '#view=x';
    win.events.dispatchEvent(new Event('hashchange'));
    expect(win.location.reload).not.toHaveBeenCalled();
    expect(sockets[0].readyState).toBe(1);

    win.location.hash = '#code=new';
    win.events.dispatchEvent(new Event('hashchange'));
    expect(win.location.reload).toHaveBeenCalledTimes(1);
    expect(sockets[0].readyState).toBe(3);
    vi.advanceTimersByTime(10_000);
    expect(sockets).toHaveLength(1); // nothing reconnects with the old secret
    await expect(ipc.invoke('get_all_preferences')).rejects.toMatch(SEND_FAILED);
  });
});
