// The page-wide junk scan and clean state. Kept apart from React so it can be driven in tests
// with a scripted core: the provider only mirrors `state` into a context.
import type { Lang } from '../i18n/translate';
import {
  INITIAL_PREFERENCES,
  buildCleanConfirmation,
  cleanLeftOutNotes,
  cleanReplyErrorKey,
  describeEngineError,
  flushStreamed,
  isFinalPhase,
  keepAfterFailure,
  mergeScanReply,
  preselectedOptionKeys,
  progressFrame,
  raiseTarget,
  readPreferenceReply,
  removeCleaned,
  selectAllKeys,
  startProgress,
  stopOutcome,
  toScanEntry,
  type CleanSummary,
  type Cleaner,
  type ProgressClock,
  type RunningProgram,
  type ScanItemPayload,
  type ScanPreferences,
  type ScanResultEntry,
  type ScanSummary,
  type SelectionPreferences,
  type WorkerView,
} from './rules';
import { aiTempScopeKeys } from './tables';
import { formatLocalTime } from '../common/format';

export interface ScanState {
  healthItems: ScanResultEntry[];
  customItems: ScanResultEntry[];
  catalog: Cleaner[];
  customSelected: ReadonlySet<string>;
  totalBytes: number;
  customTotalBytes: number;
  scanning: boolean;
  workerView: WorkerView;
  progress: number;
  statusText: string;
  sizing: boolean;
  cleaning: boolean;
  lastCleanBytes: number;
  lastCleanTime: string | null;
  /** When that clean ended, by the wall clock, to tell it from entries of the clean history. */
  lastCleanAtMs: number | null;
  scanError: string | null;
  scanNotice: string | null;
  cleanError: string | null;
  /** What the last clean left out on purpose (folders it may not touch, items for an administrator). */
  cleanLeftOut: string[];
  healthScanned: boolean;
  customScanned: boolean;
  /**
   * A scan or a clean of the health list has given a junk figure in this page's life (0
   * included); it stays set, so that an empty list after a clean reads as no junk, not as
   * never scanned.
   */
  junkMeasured: boolean;
}

export const INITIAL_SCAN_STATE: ScanState = {
  healthItems: [],
  customItems: [],
  catalog: [],
  customSelected: new Set(),
  totalBytes: 0,
  customTotalBytes: 0,
  scanning: false,
  workerView: null,
  progress: 0,
  statusText: '',
  sizing: false,
  cleaning: false,
  lastCleanBytes: 0,
  lastCleanTime: null,
  lastCleanAtMs: null,
  scanError: null,
  scanNotice: null,
  cleanError: null,
  cleanLeftOut: [],
  healthScanned: false,
  customScanned: false,
  junkMeasured: false,
};

export interface MigrateItemResult {
  src: string;
  dst: string;
  ok: boolean;
  error?: string;
  code?: string;
  bytesMoved: number;
}

export interface MigrateResult {
  ok: boolean;
  bytesMoved: number;
  errors: string[];
  results: MigrateItemResult[];
}

/** What the controller needs from the page and the core; tests hand in scripted ones. */
export interface ScanDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => () => void;
  requestFrame: (cb: () => void) => number;
  cancelFrame: (id: number) => void;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  setTimer: (cb: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  askConfirm: (message: string, title: string) => Promise<boolean>;
  /** Text of a key in the current language. */
  text: (key: string) => string;
  lang: () => Lang;
  /** The wall clock, in milliseconds since 1970. */
  wallClockMs: () => number;
  cleanDone: () => void;
  logError: (...args: unknown[]) => void;
}

/** How long a new scan waits after asking the engine to cancel the old run. */
const CANCEL_SETTLE_MS = 80;
const RUNNING_CHECK_TIMEOUT_MS = 20_000;
const AUTO_SCAN_POLL_MS = 200;
const AUTO_SCAN_LATEST_MS = 8_000;
const STATUS_REAPPLY_MS = 120;

type ScanKind = 'health' | 'temp' | 'custom';

export class ScanController {
  state: ScanState = INITIAL_SCAN_STATE;

  private generation = 0;
  private stopped = false;
  private readonly streamed: Record<'health' | 'custom', Map<string, ScanResultEntry>> = {
    health: new Map(),
    custom: new Map(),
  };
  private flushFrame: number | null = null;
  private progressLoop: number | null = null;
  private clock: ProgressClock = startProgress(0);
  private phaseFinal = false;
  private phaseAppliedMs = 0;
  private prefs: ScanPreferences = INITIAL_PREFERENCES;
  private selectionPrefs: SelectionPreferences = { cleanCookies: false, cleanHistory: false, cleanLogs: true };
  private warmedUp = false;
  private catalogLoaded = false;
  private autoScanStarted = false;
  private unlisteners: Array<() => void> = [];
  private timers: unknown[] = [];
  private disposed = false;

  constructor(
    private readonly deps: ScanDeps,
    private readonly onChange: (state: ScanState) => void,
  ) {}

  private set(patch: Partial<ScanState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    if (this.state.healthScanned && !this.state.junkMeasured) this.state = { ...this.state, junkMeasured: true };
    this.onChange(this.state);
  }

  /** Listens for the scan events, warms the engine up and starts the automatic scan when asked. */
  start(): void {
    this.disposed = false;
    this.unlisteners.push(this.deps.listen('scan-progress', (p) => this.onProgress(p)));
    this.unlisteners.push(this.deps.listen('scan-items-batch', (p) => this.onItemsBatch(p)));
    this.deps
      .invoke('prewarm_scan_engine')
      .catch(() => {})
      .finally(() => {
        this.warmedUp = true;
      });
    void this.readPreferences().then((prefs) => {
      if (!prefs.autoScan || this.autoScanStarted || this.disposed) return;
      const begin = () => {
        if (this.autoScanStarted || this.disposed) return;
        this.autoScanStarted = true;
        for (const t of this.timers) this.deps.clearTimer(t);
        this.timers = [];
        void this.scanHealth();
      };
      if (this.warmedUp) return begin();
      const poll = () => {
        if (this.warmedUp) begin();
        else if (!this.autoScanStarted) this.timers.push(this.deps.setTimer(poll, AUTO_SCAN_POLL_MS));
      };
      this.timers.push(this.deps.setTimer(poll, AUTO_SCAN_POLL_MS));
      this.timers.push(this.deps.setTimer(begin, AUTO_SCAN_LATEST_MS));
    });
  }

  dispose(): void {
    this.disposed = true;
    for (const u of this.unlisteners) u();
    this.unlisteners = [];
    for (const t of this.timers) this.deps.clearTimer(t);
    this.timers = [];
    if (this.flushFrame !== null) this.deps.cancelFrame(this.flushFrame);
    if (this.progressLoop !== null) this.deps.cancelFrame(this.progressLoop);
    this.flushFrame = null;
    this.progressLoop = null;
  }

  /** Reads the preferences; a failed read keeps the last snapshot. */
  async readPreferences(): Promise<ScanPreferences> {
    try {
      this.prefs = readPreferenceReply(await this.deps.invoke('get_all_preferences'), this.prefs);
    } catch {
      // The last snapshot stands.
    }
    return this.prefs;
  }

  // ---- Scans ----------------------------------------------------------------------------

  scanHealth(): Promise<void> {
    return this.runScan('health');
  }

  scanHealthTemp(): Promise<void> {
    return this.runScan('temp');
  }

  scanCustom(): Promise<void> {
    if (this.state.customSelected.size === 0) return Promise.resolve();
    return this.runScan('custom');
  }

  private async runScan(kind: ScanKind): Promise<void> {
    const view: 'health' | 'custom' = kind === 'custom' ? 'custom' : 'health';
    const keys = kind === 'custom' ? [...this.state.customSelected] : kind === 'temp' ? [...aiTempScopeKeys] : null;

    // Supersede whatever runs; its reply, failure and end step will be dropped.
    this.generation++;
    this.stopped = true;
    await this.deps.invoke('cancel_scan').catch(() => {});
    await this.deps.sleep(CANCEL_SETTLE_MS);
    const gen = this.generation;

    const prefs = await this.readPreferences();
    this.selectionPrefs = { cleanCookies: prefs.cleanCookies, cleanHistory: prefs.cleanHistory, cleanLogs: prefs.cleanLogs };
    if (gen !== this.generation) return;
    this.set({ scanError: null, scanNotice: null });

    try {
      await this.deps.invoke('check_scan_engine_ready');
    } catch {
      // An older scan superseded by this one has already been cancelled: nothing runs now.
      if (gen === this.generation) {
        this.set({
          scanError: this.deps.text('scanDiskSpaceLow'),
          scanning: false,
          sizing: false,
          workerView: null,
          progress: 0,
          statusText: '',
        });
      }
      return;
    }
    if (gen !== this.generation) return;

    this.stopped = false;
    this.clock = startProgress(this.deps.now());
    this.phaseFinal = false;
    this.phaseAppliedMs = 0;
    this.streamed[view] = new Map();
    const listPatch: Partial<ScanState> =
      view === 'health'
        ? { healthItems: [], totalBytes: 0, healthScanned: false }
        : { customItems: [], customTotalBytes: 0, cleanError: null, customScanned: false };
    this.set({
      ...listPatch,
      scanning: true,
      workerView: view,
      sizing: false,
      progress: 0.01,
      statusText: this.deps.text(view === 'health' ? 'scanningStatus' : 'customScanning'),
    });
    this.runProgressLoop();

    const label = kind === 'health' ? 'Health scan failed:' : kind === 'temp' ? 'Temp health scan failed:' : 'Custom scan failed:';
    try {
      const reply = (await (keys === null
        ? this.deps.invoke('scan_system')
        : this.deps.invoke('scan_custom', { opKeys: keys }))) as ScanSummary | null;
      if (!this.stopped && gen === this.generation) this.applyReply(view, reply);
    } catch (failure) {
      if (!this.stopped && gen === this.generation) {
        this.deps.logError(label, failure);
        this.applyFailure(view, failure);
      }
    } finally {
      if (gen === this.generation) {
        this.set({ scanning: false, sizing: false, workerView: null, progress: 0, statusText: '' });
      }
    }
  }

  private listOf(view: 'health' | 'custom'): ScanResultEntry[] {
    return view === 'health' ? this.state.healthItems : this.state.customItems;
  }

  private setList(view: 'health' | 'custom', items: ScanResultEntry[], total: number, extra: Partial<ScanState> = {}): void {
    this.set(view === 'health' ? { healthItems: items, totalBytes: total, ...extra } : { customItems: items, customTotalBytes: total, ...extra });
  }

  private scannedFlag(view: 'health' | 'custom', value: boolean): Partial<ScanState> {
    return view === 'health' ? { healthScanned: value } : { customScanned: value };
  }

  private completeProgress(): void {
    this.clock = { ...this.clock, target: 1, shown: 1 };
    this.set({ progress: 1 });
  }

  private applyReply(view: 'health' | 'custom', reply: ScanSummary | null): void {
    this.flushNow(view);
    const merged = mergeScanReply(this.listOf(view), reply, this.selectionPrefs);
    this.streamed[view] = new Map(merged.items.map((e) => [e.id, e]));
    this.completeProgress();
    this.setList(view, merged.items, merged.total, {
      ...this.scannedFlag(view, true),
      scanError: null,
      scanNotice: merged.partial ? this.deps.text('scanPartialStopped') : null,
    });
  }

  private applyFailure(view: 'health' | 'custom', failure: unknown): void {
    this.flushNow(view);
    const kept = keepAfterFailure(this.listOf(view));
    if (kept) {
      this.completeProgress();
      this.setList(view, kept.items, kept.total, {
        ...this.scannedFlag(view, true),
        scanError: null,
        scanNotice: this.deps.text('scanPartialStopped'),
      });
    } else {
      this.set({
        ...this.scannedFlag(view, false),
        scanNotice: null,
        scanError: this.deps.text(describeEngineError(failure, 'scan')),
      });
    }
  }

  /** Stops the running scan at once, keeping every item that came in, drawn yet or not. */
  stopScan(): void {
    this.generation++;
    this.stopped = true;
    void this.deps
      .invoke('cancel_scan')
      .catch(() => {})
      .then(() => this.deps.sleep(CANCEL_SETTLE_MS));
    const running = this.state.scanning ? this.state.workerView : null;
    // Items wait for the next animation frame to be drawn, and on a busy machine a Stop often
    // comes before it: they are taken now, as a failure takes them, or the Stop would drop them.
    if (running) this.flushNow(running);
    const lists = stopOutcome(this.state, running, {
      partial: this.deps.text('scanPartialStopped'),
      cancelled: this.deps.text('scanCancelled'),
    });
    this.clock = { ...this.clock, target: 0.01, shown: 0.01 };
    this.set({ ...lists, scanning: false, sizing: false, workerView: null, statusText: '', progress: 0 });
  }

  // ---- Events ---------------------------------------------------------------------------

  private onItemsBatch(payload: unknown): void {
    if (!this.state.scanning || !this.state.workerView || !Array.isArray(payload)) return;
    const map = this.streamed[this.state.workerView];
    for (const raw of payload as ScanItemPayload[]) {
      if (!raw || typeof raw.id !== 'string') continue;
      map.set(raw.id, toScanEntry(raw, this.selectionPrefs));
    }
    if (this.flushFrame === null) {
      this.flushFrame = this.deps.requestFrame(() => {
        this.flushFrame = null;
        if (this.state.workerView) this.flushNow(this.state.workerView);
      });
    }
  }

  private flushNow(view: 'health' | 'custom'): void {
    const map = this.streamed[view];
    if (map.size === 0) return;
    const { items, total } = flushStreamed(map);
    this.setList(view, items, total);
  }

  private onProgress(payload: unknown): void {
    if (!this.state.scanning || !payload || typeof payload !== 'object') return;
    const p = payload as { percent?: unknown; status?: unknown };
    const percent = typeof p.percent === 'number' ? p.percent : 0;
    const now = this.deps.now();
    this.clock = raiseTarget(this.clock, percent, now);
    const final = isFinalPhase(Math.min(1, Math.max(0, percent / 100)), p.status);
    if (final !== this.phaseFinal || now - this.phaseAppliedMs >= STATUS_REAPPLY_MS) {
      this.phaseFinal = final;
      this.phaseAppliedMs = now;
      this.set({ sizing: final, statusText: this.deps.text(final ? 'scanPreparingResults' : 'scanningStatus') });
    }
  }

  private runProgressLoop(): void {
    if (this.progressLoop !== null) return;
    const tick = () => {
      this.progressLoop = null;
      if (!this.state.scanning || this.disposed) return;
      const { clock, publish } = progressFrame(this.clock, this.deps.now());
      this.clock = clock;
      if (publish !== null && publish !== this.state.progress) this.set({ progress: publish });
      this.progressLoop = this.deps.requestFrame(tick);
    };
    this.progressLoop = this.deps.requestFrame(tick);
  }

  // ---- Cleaning -------------------------------------------------------------------------

  /** Asks before a clean: programs still running, disruptive options, or the plain question. */
  async confirmBeforeClean(keys: string[]): Promise<boolean> {
    const prefs = await this.readPreferences();
    let running: RunningProgram[] | null = null;
    let timer: unknown;
    try {
      const timeout = new Promise<never>((_, reject) => {
        timer = this.deps.setTimer(() => reject(new Error('timeout')), RUNNING_CHECK_TIMEOUT_MS);
      });
      const answer = await Promise.race([this.deps.invoke('check_running_apps', { opKeys: keys }), timeout]);
      running = Array.isArray(answer) ? (answer as RunningProgram[]).filter((p) => p && typeof p.name === 'string') : [];
    } catch (cause) {
      this.deps.logError('Running check failed:', cause);
    } finally {
      this.deps.clearTimer(timer);
    }
    const question = buildCleanConfirmation({
      keys,
      running,
      confirmClean: prefs.confirmClean,
      lang: this.deps.lang(),
      t: this.deps.text,
    });
    if (!question) return true;
    return this.deps.askConfirm(question.message, question.title);
  }

  cleanHealth(keys: string[]): Promise<void> {
    return this.clean('health', keys);
  }

  cleanCustom(keys: string[]): Promise<void> {
    return this.clean('custom', keys);
  }

  private async clean(view: 'health' | 'custom', keys: string[]): Promise<void> {
    if (keys.length === 0) return;
    this.set({ cleanError: null, cleanLeftOut: [] });
    if (!(await this.confirmBeforeClean(keys))) return;
    const before = this.listOf(view);
    const totalBefore = view === 'health' ? this.state.totalBytes : this.state.customTotalBytes;
    this.set({ cleaning: true });
    try {
      const reply = ((await this.deps.invoke('clean_selected', { cleanerIds: keys, kind: view })) ?? {}) as CleanSummary;
      const bytes = typeof reply.bytesCleaned === 'number' ? reply.bytesCleaned : 0;
      // Entries that arrived while the clean ran stay; only the cleaned keys leave.
      const { total } = removeCleaned(before, totalBefore, keys);
      const cleaned = new Set(keys);
      const items = this.listOf(view).filter((e) => !cleaned.has(e.id));
      for (const k of keys) this.streamed[view].delete(k);
      const error = cleanReplyErrorKey(reply);
      const endedAtMs = this.deps.wallClockMs();
      this.setList(view, items, total, {
        lastCleanBytes: bytes,
        lastCleanTime: formatLocalTime(endedAtMs),
        lastCleanAtMs: endedAtMs,
        cleanError: error ? this.deps.text(error.key) : null,
        cleanLeftOut: cleanLeftOutNotes(reply),
        ...(view === 'custom' && items.length === 0 ? { customScanned: false } : {}),
        ...(view === 'health' ? { junkMeasured: true } : {}),
      });
      this.deps.cleanDone();
    } catch (failure) {
      this.deps.logError(view === 'health' ? 'Health clean failed:' : 'Custom clean failed:', failure);
      this.set({ cleanError: this.deps.text(describeEngineError(failure, 'clean')) });
    } finally {
      this.set({ cleaning: false });
    }
  }

  migrateUserFolders(targetRoot: string, folders: string[]): Promise<MigrateResult> {
    return this.deps.invoke('migrate_folders', { targetRoot, folders }) as Promise<MigrateResult>;
  }

  // ---- Catalog and selection ------------------------------------------------------------

  async loadCatalog(force = false): Promise<void> {
    if (this.catalogLoaded && !force) return;
    let reply: unknown;
    try {
      reply = await this.deps.invoke('get_cleaners');
    } catch (cause) {
      this.deps.logError('Failed to load cleaners:', cause);
      return;
    }
    const catalog = Array.isArray(reply) ? (reply as Cleaner[]) : [];
    this.catalogLoaded = true;
    this.set({ catalog });
    const prefs = await this.readPreferences();
    const preselected = preselectedOptionKeys(catalog, prefs);
    if (preselected.length === 0) return;
    const selected = new Set(this.state.customSelected);
    for (const k of preselected) selected.add(k);
    this.set({ customSelected: selected });
  }

  private clearCustomResult(): Partial<ScanState> {
    this.streamed.custom = new Map();
    return { customScanned: false, customItems: [], customTotalBytes: 0, scanError: null, cleanError: null };
  }

  toggleCustomOption(key: string, on: boolean): void {
    this.toggleCustomOptions([key], on);
  }

  toggleCustomOptions(keys: string[], on: boolean): void {
    if (keys.length === 0) return;
    const selected = new Set(this.state.customSelected);
    for (const k of keys) {
      if (on) selected.add(k);
      else selected.delete(k);
    }
    this.set({ customSelected: selected, ...this.clearCustomResult() });
  }

  countCustomSelected(): number {
    return this.state.customSelected.size;
  }

  private setChecked(view: 'health' | 'custom', keys: string[], checked: boolean): void {
    if (keys.length === 0) return;
    const which = new Set(keys);
    const items = this.listOf(view).map((e) => (which.has(e.id) && e.checked !== checked ? { ...e, checked } : e));
    for (const k of keys) {
      const e = this.streamed[view].get(k);
      if (e) this.streamed[view].set(k, { ...e, checked });
    }
    this.set(view === 'health' ? { healthItems: items } : { customItems: items });
  }

  toggleHealthItem(key: string, checked: boolean): void {
    this.setChecked('health', [key], checked);
  }

  toggleHealthItems(keys: string[], checked: boolean): void {
    this.setChecked('health', keys, checked);
  }

  toggleCustomItem(key: string, checked: boolean): void {
    this.setChecked('custom', [key], checked);
  }

  toggleCustomItems(keys: string[], checked: boolean): void {
    this.setChecked('custom', keys, checked);
  }

  /** Ticks every found item except those that delete user data; the user ticks those one by one. */
  selectAllHealth(): void {
    this.setChecked('health', selectAllKeys(this.state.healthItems), true);
  }

  deselectAllHealth(): void {
    this.setChecked('health', this.state.healthItems.filter((e) => e.checked).map((e) => e.id), false);
  }

  removeHealthItems(keys: string[]): void {
    if (keys.length === 0) return;
    const { items, total } = removeCleaned(this.state.healthItems, this.state.totalBytes, keys);
    for (const k of keys) this.streamed.health.delete(k);
    this.set({ healthItems: items, totalBytes: total });
  }

  setScanNotice(notice: string | null): void {
    this.set({ scanNotice: notice });
  }
}

