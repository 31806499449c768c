// A scripted core for DOM tests of the views: stands in for the channel module
// (`vi.mock('../../ipc', () => import('../../testing/scriptedCore'))`), answers each command
// from `core.answers` and records every call.
import { act } from 'react';

export const core = {
  calls: [] as Array<{ cmd: string; args: Record<string, unknown> }>,
  answers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  reset(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
    core.calls = [];
    core.answers = answers;
  },
  callsOf(cmd: string) {
    return core.calls.filter((call) => call.cmd === cmd);
  },
};

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  core.calls.push({ cmd, args });
  const answer = core.answers[cmd];
  if (!answer) return Promise.reject(`unknown command ${cmd}`);
  try {
    return Promise.resolve(answer(args) as T);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen(): () => void {
  return () => {};
}

/** Lets the page run until `check` holds; fails after about two seconds. */
export async function until(what: string, check: () => boolean) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
  throw new Error(`timed out waiting for ${what}`);
}
