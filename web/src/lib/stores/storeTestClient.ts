// A command client answering from a table, and the hooks every store test
// shares: fake timers, and the failure logs the stores write on purpose.
import { afterEach, beforeEach, vi } from 'vitest';
import { createCommandClient } from '../commandClient';

type Handler = (args: Record<string, unknown>) => unknown;

export function fakeClient(handlers: Record<string, Handler | unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  const client = createCommandClient(async (cmd, args = {}) => {
    calls.push([cmd, args]);
    const h = handlers[cmd];
    if (typeof h === 'function') return (h as Handler)(args);
    return h;
  });
  return { client, calls, names: () => calls.map((c) => c[0]) };
}

export const fail = (text = 'boom') => () => {
  throw new Error(text);
};

export function installStoreTestHooks(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    // the stores log failures on purpose here
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}
