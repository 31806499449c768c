// @vitest-environment jsdom
import { describe, expect, it, beforeEach } from 'vitest';
import {
  Channel,
  CONNECTION_LOST,
  SEND_FAILED,
  WINDOW_HIDDEN_CLOSE_CODE,
  channelUrl,
  keepSessionSecret,
  takeLaunchCredentials,
  TOKEN_STORAGE_KEY,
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
    sessionStorage.clear();
    history.replaceState(null, '', '/');
  });

  it('takes the code from the fragment, cleans the address bar and forgets a stale secret', () => {
    sessionStorage.setItem(TOKEN_STORAGE_KEY, 'from-an-earlier-launch');
    history.replaceState(null, '', '/index.html?x=1#code=abc%2Bdef&view=x');
    expect(takeLaunchCredentials(location, history, sessionStorage)).toEqual({ token: null, code: 'abc+def' });
    expect(location.hash).toBe('#view=x');
    expect(location.pathname + location.search).toBe('/index.html?x=1');
    expect(sessionStorage.getItem(TOKEN_STORAGE_KEY)).toBeNull();
  });

  it('keeps the handed-over secret, which serves after a reload', () => {
    history.replaceState(null, '', '/#code=c1');
    const credentials = takeLaunchCredentials(location, history, sessionStorage);
    keepSessionSecret(credentials, 's3cret', sessionStorage);
    expect(credentials).toEqual({ token: 's3cret', code: null });
    expect(takeLaunchCredentials(location, history, sessionStorage)).toEqual({ token: 's3cret', code: null });
    sessionStorage.clear();
    expect(takeLaunchCredentials(location, history, sessionStorage)).toEqual({ token: null, code: null });
  });

  it('builds the socket address on the page host: the secret when known, else the code', () => {
    const at = { protocol: 'http:', host: '127.0.0.1:17653' };
    expect(channelUrl(at, { token: 'a b', code: 'c' })).toBe('ws://127.0.0.1:17653/ws?token=a%20b');
    expect(channelUrl(at, { token: null, code: 'c+1' })).toBe('ws://127.0.0.1:17653/ws?code=c%2B1');
    expect(channelUrl({ protocol: 'http:', host: 'localhost:1' }, { token: null, code: null })).toBe('ws://localhost:1/ws');
  });

  it('hands a secret frame to onSecret and to no event listener', () => {
    const secrets: string[] = [];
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
    });
    channel.listen('secret', (p) => events.push(p));
    sockets[0].open();
    sockets[0].deliver({ secret: 'abc' });
    expect(secrets).toEqual(['abc']);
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
