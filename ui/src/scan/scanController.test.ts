import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../i18n/translate';
import { ScanController, type ScanDeps } from './scanController';
import { formatLocalTime } from '../common/format';

const CLEAN_ENDED_MS = Date.UTC(2026, 11, 19, 3, 58);

interface Deferred {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

/**
 * A scripted core and page: commands answer from `answers` (a value, a function, or 'hold' to
 * answer later by hand), events are pushed with `emit`, animation frames run with `frame()`.
 */
function harness(answers: Record<string, unknown> = {}) {
  const calls: Array<{ cmd: string; args?: Record<string, unknown> }> = [];
  const held = new Map<string, Deferred[]>();
  const listeners = new Map<string, (p: unknown) => void>();
  let frames: Array<() => void> = [];
  const confirms: Array<{ message: string; title: string }> = [];
  let confirmAnswer = true;
  let cleanDone = 0;
  const table: Record<string, unknown> = {
    prewarm_scan_engine: null,
    get_all_preferences: { autoScan: false, confirmClean: true, cleanCookies: false, cleanHistory: false, cleanLogs: true },
    cancel_scan: null,
    check_scan_engine_ready: null,
    check_running_apps: [],
    ...answers,
  };
  const deps: ScanDeps = {
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      const a = table[cmd];
      if (a === 'hold') {
        return new Promise((resolve, reject) => {
          const list = held.get(cmd) ?? [];
          list.push({ resolve, reject });
          held.set(cmd, list);
        });
      }
      if (a instanceof Error) return Promise.reject(a.message);
      if (typeof a === 'function') return Promise.resolve().then(() => (a as (x?: Record<string, unknown>) => unknown)(args));
      if (!(cmd in table)) return Promise.reject(`unknown command ${cmd}`);
      return Promise.resolve(a);
    },
    listen: (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    requestFrame: (cb) => {
      frames.push(cb);
      return frames.length;
    },
    cancelFrame: () => {},
    now: () => Date.now(),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    setTimer: (cb, ms) => setTimeout(cb, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    askConfirm: async (message, title) => {
      confirms.push({ message, title });
      return confirmAnswer;
    },
    text: (key) => translate('en', key),
    lang: () => 'en',
    wallClockMs: () => CLEAN_ENDED_MS,
    cleanDone: () => cleanDone++,
    logError: () => {},
  };
  const c = new ScanController(deps, () => {});
  return {
    c,
    calls,
    count: (cmd: string) => calls.filter((x) => x.cmd === cmd).length,
    argsOf: (cmd: string) => calls.filter((x) => x.cmd === cmd).map((x) => x.args),
    emit: (event: string, payload: unknown) => listeners.get(event)?.(payload),
    frame: () => {
      const run = frames;
      frames = [];
      run.forEach((f) => f());
    },
    answer: (cmd: string, value: unknown, fail = false) => {
      const d = held.get(cmd)?.shift();
      if (!d) throw new Error(`no held ${cmd}`);
      if (fail) d.reject(value);
      else d.resolve(value);
    },
    set: (cmd: string, value: unknown) => {
      table[cmd] = value;
    },
    confirms,
    refuse: () => {
      confirmAnswer = false;
    },
    cleanDoneCount: () => cleanDone,
  };
}

const settle = () => vi.advanceTimersByTimeAsync(200);
/** Lets a scan or clean run through its waits (the 80 ms settle after a cancel) to its end. */
async function finish(p: Promise<unknown>) {
  await vi.advanceTimersByTimeAsync(200);
  await p;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const item = (id: string, sizeBytes: number) => ({ id, name: `${id.split('.')[0]} - ${id}`, sizeBytes, description: '' });

describe('custom scan', () => {
  it('shows streamed items at the next frame only, then takes the reply', async () => {
    const h = harness({ scan_custom: 'hold' });
    h.c.start();
    h.c.toggleCustomOptions(['system.tmp', 'firefox.cache'], true);
    const done = h.c.scanCustom();
    await settle();
    expect(h.c.state).toMatchObject({ scanning: true, workerView: 'custom', statusText: 'Analyzing selected items...' });
    expect(h.argsOf('scan_custom')).toEqual([{ opKeys: ['system.tmp', 'firefox.cache'] }]);

    h.emit('scan-items-batch', [item('system.tmp', 100)]);
    h.emit('scan-items-batch', [item('firefox.cache', 50), item('firefox.zero', 0)]);
    expect(h.c.state.customItems).toEqual([]);
    h.frame();
    expect(h.c.state.customItems.map((e) => e.id)).toEqual(['firefox.cache', 'firefox.zero', 'system.tmp']);
    expect(h.c.state.customTotalBytes).toBe(150);

    h.emit('scan-progress', { percent: 90, status: 'Scanning' });
    expect(h.c.state).toMatchObject({ sizing: true, statusText: 'Preparing results...' });

    h.c.toggleCustomItem('system.tmp', false);
    h.answer('scan_custom', { cleanableBytes: 150, cleaners: [item('system.tmp', 100), item('firefox.cache', 50)] });
    await done;
    expect(h.c.state).toMatchObject({ scanning: false, workerView: null, customScanned: true, customTotalBytes: 150, scanNotice: null, progress: 0 });
    expect(h.c.state.customItems.map((e) => [e.id, e.checked])).toEqual([
      ['system.tmp', false],
      ['firefox.cache', true],
    ]);
  });

  it('does nothing with no ticked option, and ignores events while no scan runs', async () => {
    const h = harness();
    h.c.start();
    await h.c.scanCustom();
    expect(h.count('cancel_scan')).toBe(0);
    h.emit('scan-items-batch', [item('system.tmp', 100)]);
    h.emit('scan-progress', { percent: 50, status: 'x' });
    h.frame();
    expect(h.c.state).toMatchObject({ customItems: [], healthItems: [], statusText: '', sizing: false });
  });

  it('a failed pre-flight shows the disk-space text and starts nothing', async () => {
    const h = harness({ check_scan_engine_ready: new Error('DISK_SPACE_LOW') });
    h.c.start();
    h.c.toggleCustomOption('system.tmp', true);
    await finish(h.c.scanCustom());
    expect(h.c.state.scanError).toBe(translate('en', 'scanDiskSpaceLow'));
    expect(h.c.state.scanning).toBe(false);
    expect(h.count('scan_custom')).toBe(0);
  });

  it('stop keeps the partial result and drops the late reply', async () => {
    const h = harness({ scan_custom: 'hold' });
    h.c.start();
    h.c.toggleCustomOption('system.tmp', true);
    const done = h.c.scanCustom();
    await settle();
    h.emit('scan-items-batch', [item('system.tmp', 100), item('system.logs', 0)]);
    h.frame();
    h.c.stopScan();
    expect(h.count('cancel_scan')).toBe(2);
    expect(h.c.state).toMatchObject({ scanning: false, customScanned: true, customTotalBytes: 100, scanNotice: 'Scan stopped early. Showing partial results.' });
    expect(h.c.state.customItems.map((e) => e.id)).toEqual(['system.tmp']);
    h.answer('scan_custom', 'Scan was cancelled', true);
    await done;
    expect(h.c.state.scanError).toBeNull();
    expect(h.c.state.customItems.map((e) => e.id)).toEqual(['system.tmp']);
  });

  it('stop keeps the items that came in before the frame that would have drawn them', async () => {
    const h = harness({ scan_custom: 'hold' });
    h.c.start();
    h.c.toggleCustomOptions(['system.tmp', 'firefox.cache'], true);
    const done = h.c.scanCustom();
    await settle();
    h.emit('scan-items-batch', [item('system.tmp', 100)]);
    h.emit('scan-items-batch', [item('firefox.cache', 50), item('firefox.zero', 0)]);
    expect(h.c.state.customItems).toEqual([]);
    h.c.stopScan();
    expect(h.c.state).toMatchObject({ scanning: false, customScanned: true, customTotalBytes: 150, scanError: null, scanNotice: 'Scan stopped early. Showing partial results.' });
    expect(h.c.state.customItems.map((e) => e.id)).toEqual(['firefox.cache', 'system.tmp']);
    // The frame that was asked for comes after the Stop and changes nothing.
    h.frame();
    expect(h.c.state.customItems.map((e) => e.id)).toEqual(['firefox.cache', 'system.tmp']);
    h.answer('scan_custom', 'Scan was cancelled', true);
    await done;
    expect(h.c.state).toMatchObject({ customScanned: true, customTotalBytes: 150, scanError: null });
  });

  it('a scan whose pre-flight fails after superseding a running one leaves nothing shown as running', async () => {
    const h = harness({ scan_system: 'hold' });
    h.c.start();
    void h.c.scanHealth();
    await settle();
    expect(h.c.state.scanning).toBe(true);
    h.set('check_scan_engine_ready', new Error('DISK_SPACE_LOW'));
    h.c.toggleCustomOption('system.tmp', true);
    await finish(h.c.scanCustom());
    expect(h.c.state).toMatchObject({ scanning: false, workerView: null, scanError: translate('en', 'scanDiskSpaceLow') });
    h.answer('scan_system', { cleaners: [item('a.x', 5)] });
    await settle();
    expect(h.c.state.healthItems).toEqual([]);
  });

  it('a new scan supersedes the running one, whose reply changes nothing', async () => {
    const h = harness({ scan_system: 'hold', scan_custom: 'hold' });
    h.c.start();
    const health = h.c.scanHealth();
    await settle();
    expect(h.c.state.workerView).toBe('health');
    h.c.toggleCustomOption('system.tmp', true);
    const custom = h.c.scanCustom();
    await settle();
    expect(h.c.state.workerView).toBe('custom');
    h.answer('scan_system', { cleanableBytes: 5, cleaners: [item('a.x', 5)] });
    await health;
    expect(h.c.state).toMatchObject({ scanning: true, workerView: 'custom', healthItems: [], healthScanned: false });
    h.answer('scan_custom', { cleanableBytes: 0, cleaners: [] });
    await custom;
    expect(h.c.state).toMatchObject({ scanning: false, customScanned: true, customItems: [], scanNotice: null });
  });

  it('a failure with nothing streamed is worded; the raw text is not shown', async () => {
    const h = harness({ scan_custom: new Error('Vorlent Service is not running. Start it from Windows Services (Vorlent Service), or reinstall Vorlent.') });
    h.c.start();
    h.c.toggleCustomOption('system.tmp', true);
    await finish(h.c.scanCustom());
    expect(h.c.state.scanError).toBe(translate('en', 'scanServiceRequired'));
    expect(h.c.state.customScanned).toBe(false);
  });
});

describe('clean', () => {
  async function scanned(h: ReturnType<typeof harness>) {
    h.c.start();
    h.c.toggleCustomOptions(['system.tmp', 'windows_explorer.thumbnails'], true);
    await finish(h.c.scanCustom());
  }

  it('asks with the warnings, cleans, takes the keys out and raises the clean-done event', async () => {
    const h = harness({
      scan_custom: { cleanableBytes: 30, cleaners: [item('system.tmp', 10), item('windows_explorer.thumbnails', 20)] },
      clean_selected: { bytesCleaned: 10, errors: [] },
    });
    await scanned(h);
    await h.c.cleanCustom(['windows_explorer.thumbnails']);
    expect(h.confirms[0].message).toContain(translate('en', 'cleanDisruptiveIntro'));
    expect(h.argsOf('clean_selected')).toEqual([{ cleanerIds: ['windows_explorer.thumbnails'], kind: 'custom' }]);
    expect(h.c.state.customItems.map((e) => e.id)).toEqual(['system.tmp']);
    expect(h.c.state).toMatchObject({ customTotalBytes: 10, lastCleanBytes: 10, lastCleanTime: formatLocalTime(CLEAN_ENDED_MS), lastCleanAtMs: CLEAN_ENDED_MS, cleaning: false, customScanned: true, cleanError: null });
    expect(h.cleanDoneCount()).toBe(1);

    await h.c.cleanCustom(['system.tmp']);
    expect(h.confirms[1].message).toBe('Clean 1 selected items now?');
    expect(h.c.state).toMatchObject({ customItems: [], customScanned: false, customTotalBytes: 0 });
  });

  it('a declined confirmation cleans nothing', async () => {
    const h = harness({ scan_custom: { cleaners: [item('system.tmp', 10)] }, clean_selected: { bytesCleaned: 10, errors: [] } });
    await scanned(h);
    h.refuse();
    await h.c.cleanCustom(['system.tmp']);
    expect(h.count('clean_selected')).toBe(0);
    expect(h.c.state.customItems).toHaveLength(1);
  });

  it('a running check that never answers gives way after 20 s', async () => {
    const h = harness({ scan_custom: { cleaners: [item('system.tmp', 10)] }, clean_selected: { bytesCleaned: 10, errors: [] }, check_running_apps: 'hold' });
    await scanned(h);
    const cleaning = h.c.cleanCustom(['system.tmp']);
    await vi.advanceTimersByTimeAsync(19_000);
    expect(h.confirms).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1_000);
    await cleaning;
    expect(h.confirms[0].message).toBe('Clean 1 selected items now?');
    expect(h.count('clean_selected')).toBe(1);
  });

  it('a failed clean leaves the list, words the failure and raises no event', async () => {
    const h = harness({ scan_custom: { cleaners: [item('system.tmp', 10)] }, clean_selected: new Error('Access is denied. (os error 5)') });
    await scanned(h);
    await h.c.cleanCustom(['system.tmp']);
    expect(h.c.state.cleanError).toBe(translate('en', 'cleanPermissionDenied'));
    expect(h.c.state.customItems).toHaveLength(1);
    expect(h.cleanDoneCount()).toBe(0);
  });
});

describe('junk figure', () => {
  it('a health scan gives one, and a clean that leaves nothing keeps it for the page', async () => {
    const h = harness({
      scan_system: { cleanableBytes: 30, cleaners: [item('system.tmp', 10), item('firefox.cache', 20)] },
      clean_selected: { bytesCleaned: 30, errors: [] },
    });
    h.c.start();
    expect(h.c.state.junkMeasured).toBe(false);
    await finish(h.c.scanHealth());
    expect(h.c.state).toMatchObject({ healthScanned: true, totalBytes: 30, junkMeasured: true });
    await h.c.cleanHealth(['system.tmp', 'firefox.cache']);
    expect(h.c.state).toMatchObject({ healthItems: [], totalBytes: 0, junkMeasured: true });
    // A new scan empties the list while it runs; the page has still measured before.
    h.set('scan_system', 'hold');
    void h.c.scanHealth();
    await settle();
    expect(h.c.state).toMatchObject({ scanning: true, healthScanned: false, junkMeasured: true });
  });

  it('a scan that finds nothing gives a figure; a custom scan and clean give none for the health list', async () => {
    const empty = harness({ scan_system: { cleanableBytes: 0, cleaners: [] } });
    empty.c.start();
    await finish(empty.c.scanHealth());
    expect(empty.c.state).toMatchObject({ totalBytes: 0, junkMeasured: true });

    const custom = harness({ scan_custom: { cleaners: [item('system.tmp', 10)] }, clean_selected: { bytesCleaned: 10, errors: [] } });
    custom.c.start();
    custom.c.toggleCustomOptions(['system.tmp'], true);
    await finish(custom.c.scanCustom());
    await custom.c.cleanCustom(['system.tmp']);
    expect(custom.c.state.junkMeasured).toBe(false);
  });
});

describe('catalog and start-up', () => {
  it('loads the catalog once unless forced, adding the preselected options', async () => {
    const h = harness({
      get_cleaners: [{ id: 'system', name: 'System', options: [{ id: 'logs', name: 'Logs' }, { id: 'tmp', name: 'Temp' }] }],
    });
    h.c.start();
    h.c.toggleCustomOption('system.tmp', true);
    await h.c.loadCatalog();
    await h.c.loadCatalog();
    expect(h.count('get_cleaners')).toBe(1);
    expect([...h.c.state.customSelected]).toEqual(['system.tmp', 'system.logs']);
    await h.c.loadCatalog(true);
    expect(h.count('get_cleaners')).toBe(2);
  });

  it('a failed catalog load is tried again next time', async () => {
    const h = harness({ get_cleaners: new Error('engine missing') });
    h.c.start();
    await h.c.loadCatalog();
    h.set('get_cleaners', []);
    await h.c.loadCatalog();
    expect(h.count('get_cleaners')).toBe(2);
  });

  it('with autoScan on and a warm-up that never answers, the health scan starts after 8 s', async () => {
    const h = harness({
      prewarm_scan_engine: 'hold',
      get_all_preferences: { autoScan: true, confirmClean: true, cleanCookies: false, cleanHistory: false, cleanLogs: true },
      scan_system: { cleanableBytes: 0, cleaners: [] },
    });
    h.c.start();
    await vi.advanceTimersByTimeAsync(7_900);
    expect(h.count('scan_system')).toBe(0);
    await vi.advanceTimersByTimeAsync(500);
    expect(h.count('scan_system')).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.count('scan_system')).toBe(1);
  });

  it('with autoScan off no scan starts by itself', async () => {
    const h = harness({ scan_system: { cleaners: [] } });
    h.c.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.count('scan_system')).toBe(0);
  });
});
