import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ServiceMonitor, type ServiceState } from './serviceMonitor';
import { serviceBannerKey } from './PrivilegedServiceProvider';

// A scripted core: each command answers from the current world, and every call is counted.
function core(world: { available: boolean; admin: boolean; ensureBrings?: boolean; fail?: Set<string> }) {
  const calls: string[] = [];
  const call = async (cmd: string) => {
    calls.push(cmd);
    if (world.fail?.has(cmd)) throw 'command failed';
    switch (cmd) {
      case 'is_disk_admin':
        return world.admin;
      case 'get_vorlent_service_status':
        return { available: world.available, elevated: world.admin };
      case 'ensure_vorlent_service':
        if (world.ensureBrings) world.available = true;
        return { available: world.available };
      default:
        throw `unknown ${cmd}`;
    }
  };
  return { call, calls, count: (cmd: string) => calls.filter((c) => c === cmd).length };
}

function monitor(c: ReturnType<typeof core>) {
  const states: ServiceState[] = [];
  const m = new ServiceMonitor(c.call, (s) => states.push(s));
  return { m, states };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('ServiceMonitor', () => {
  it('service present and elevated: checked, admin, no ensure, checks every 15 s', async () => {
    const c = core({ available: true, admin: true });
    const { m } = monitor(c);
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(m.state).toEqual({ isAdmin: true, serviceAvailable: true, serviceEnsuring: false, checked: true });
    expect(c.count('ensure_vorlent_service')).toBe(0);
    const before = c.count('get_vorlent_service_status');
    await vi.advanceTimersByTimeAsync(15_000);
    expect(c.count('get_vorlent_service_status')).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(14_000);
    expect(c.count('get_vorlent_service_status')).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(c.count('get_vorlent_service_status')).toBe(before + 2);
    m.stop();
  });

  it('service absent: ensures at start, then retries every 4 s after the first 15 s check', async () => {
    const c = core({ available: false, admin: false });
    const { m } = monitor(c);
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(m.state.checked).toBe(true);
    expect(m.state.serviceAvailable).toBe(false);
    expect(c.count('ensure_vorlent_service')).toBe(1);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(c.count('ensure_vorlent_service')).toBe(2);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(c.count('ensure_vorlent_service')).toBe(3);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(c.count('ensure_vorlent_service')).toBe(4);
    m.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(c.count('ensure_vorlent_service')).toBe(4);
  });

  it('service stops while running: the next check ensures, then 4 s checks until it is back, then 15 s', async () => {
    const world = { available: true, admin: true };
    const c = core(world);
    const { m } = monitor(c);
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    world.available = false;
    world.admin = false;
    await vi.advanceTimersByTimeAsync(15_000);
    expect(m.state.serviceAvailable).toBe(false);
    expect(m.state.isAdmin).toBe(false);
    expect(c.count('ensure_vorlent_service')).toBe(1);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(c.count('ensure_vorlent_service')).toBe(2);
    world.available = true;
    world.admin = true;
    await vi.advanceTimersByTimeAsync(4_000);
    expect(m.state.serviceAvailable).toBe(true);
    const checks = c.count('get_vorlent_service_status');
    await vi.advanceTimersByTimeAsync(4_000);
    expect(c.count('get_vorlent_service_status')).toBe(checks);
    await vi.advanceTimersByTimeAsync(11_000);
    expect(c.count('get_vorlent_service_status')).toBe(checks + 1);
    m.stop();
  });

  it('service running but not elevated: available without admin', async () => {
    const c = core({ available: true, admin: false });
    const { m } = monitor(c);
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(m.state).toMatchObject({ isAdmin: false, serviceAvailable: true, checked: true });
    m.stop();
  });

  it('two callers share one ensure call and its result', async () => {
    const c = core({ available: false, admin: false, ensureBrings: true });
    const { m } = monitor(c);
    const a = m.ensureService();
    const b = m.ensureService();
    expect(m.state.serviceEnsuring).toBe(true);
    await expect(Promise.all([a, b])).resolves.toEqual([true, true]);
    expect(c.count('ensure_vorlent_service')).toBe(1);
    expect(m.state).toEqual({ isAdmin: false, serviceAvailable: true, serviceEnsuring: false, checked: true });
    m.stop();
  });

  it('an ensure that succeeds but cannot read the admin flag counts as admin', async () => {
    const c = core({ available: true, admin: false, fail: new Set(['is_disk_admin']) });
    const { m } = monitor(c);
    await expect(m.ensureService()).resolves.toBe(true);
    expect(m.state).toMatchObject({ isAdmin: true, serviceAvailable: true });
    m.stop();
  });

  it('failed commands count as no service and no rights', async () => {
    const c = core({ available: true, admin: true, fail: new Set(['get_vorlent_service_status', 'ensure_vorlent_service']) });
    const { m } = monitor(c);
    await m.refreshAdmin();
    expect(m.state).toMatchObject({ isAdmin: false, serviceAvailable: false, checked: true });
    await expect(m.ensureService()).resolves.toBe(false);
    m.stop();
  });
});

describe('serviceBannerKey', () => {
  const base = { isAdmin: false, serviceAvailable: false, serviceEnsuring: false, checked: true };
  it.each([
    [{ ...base, checked: false }, null],
    [{ ...base, isAdmin: true }, null],
    [base, 'serviceRestarting'],
    [{ ...base, serviceAvailable: true, serviceEnsuring: true }, 'serviceRestarting'],
    [{ ...base, serviceAvailable: true }, 'serviceUnavailable'],
  ])('%j shows %s', (state, key) => {
    expect(serviceBannerKey(state)).toBe(key);
  });
});
