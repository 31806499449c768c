// Watches whether privileged work is possible: the program is elevated or the service runs
// elevated. Asks the core to start the service whenever it is missing.

export interface ServiceState {
  isAdmin: boolean;
  serviceAvailable: boolean;
  serviceEnsuring: boolean;
  checked: boolean;
}

export const INITIAL_SERVICE_STATE: ServiceState = {
  isAdmin: false,
  serviceAvailable: false,
  serviceEnsuring: false,
  checked: false,
};

export const PERIOD_AVAILABLE_MS = 15_000;
export const PERIOD_UNAVAILABLE_MS = 4_000;

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

function availableOf(answer: unknown): boolean {
  return !!(answer && typeof answer === 'object' && (answer as { available?: unknown }).available);
}

export class ServiceMonitor {
  state: ServiceState = INITIAL_SERVICE_STATE;
  private ensurePending: Promise<boolean> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private checking = false;
  private stopped = false;

  constructor(
    private readonly call: Invoke,
    private readonly onState: (state: ServiceState) => void,
  ) {}

  /** The start sequence and the periodic check; ends with stop(). */
  start(): void {
    this.schedule(PERIOD_AVAILABLE_MS);
    void (async () => {
      await this.refreshAdmin();
      if (this.stopped) return;
      let available = false;
      try {
        available = availableOf(await this.call('get_vorlent_service_status'));
      } catch {
        available = false;
      }
      if (!available && !this.stopped) await this.ensureService();
    })();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  async refreshAdmin(): Promise<void> {
    try {
      const [admin, status] = await Promise.all([this.call('is_disk_admin'), this.call('get_vorlent_service_status')]);
      this.setFlags(!!admin, availableOf(status));
    } catch {
      this.setFlags(false, false);
    }
    this.update({ checked: true });
  }

  ensureService(): Promise<boolean> {
    if (this.ensurePending) return this.ensurePending;
    this.update({ serviceEnsuring: true });
    const run = (async () => {
      let result = false;
      try {
        const answer = await this.call('ensure_vorlent_service');
        result = availableOf(answer);
        if (result) {
          try {
            this.setFlags(!!(await this.call('is_disk_admin')), true);
          } catch {
            this.setFlags(true, true);
          }
        } else {
          this.setFlags(false, false);
        }
      } catch {
        this.setFlags(false, false);
        result = false;
      }
      this.ensurePending = null;
      this.update({ serviceEnsuring: false, checked: true });
      return result;
    })();
    this.ensurePending = run;
    return run;
  }

  private async check(): Promise<void> {
    this.checking = true;
    try {
      let available: boolean;
      try {
        available = availableOf(await this.call('get_vorlent_service_status'));
      } catch {
        this.setFlags(false, false);
        await this.ensureService();
        return;
      }
      if (!available) {
        this.update({ serviceAvailable: false });
        await this.ensureService();
        return;
      }
      try {
        this.setFlags(!!(await this.call('is_disk_admin')), true);
      } catch {
        this.setFlags(false, false);
        await this.ensureService();
      }
    } finally {
      this.checking = false;
    }
  }

  private schedule(delay: number): void {
    if (this.stopped) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.check().then(() => {
        this.schedule(this.state.serviceAvailable ? PERIOD_AVAILABLE_MS : PERIOD_UNAVAILABLE_MS);
      });
    }, delay);
  }

  private setFlags(isAdmin: boolean, serviceAvailable: boolean): void {
    this.update({ isAdmin, serviceAvailable });
  }

  private update(patch: Partial<ServiceState>): void {
    if (this.stopped) return;
    const before = this.state;
    const next = { ...before, ...patch };
    if (Object.keys(patch).every((k) => before[k as keyof ServiceState] === next[k as keyof ServiceState])) return;
    this.state = next;
    // A change of availability outside a periodic check starts the period afresh; a check sets
    // its own follow-up when it ends.
    if (before.serviceAvailable !== next.serviceAvailable && !this.checking) this.schedule(PERIOD_AVAILABLE_MS);
    this.onState(next);
  }
}
