import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Refresher } from './refresh';

beforeEach(() => vi.useFakeTimers({ now: 1_700_000_000_000 }));
afterEach(() => vi.useRealTimers());

function rig(ms = 500) {
  let starts = 0;
  const r = new Refresher(() => {
    starts++;
    return new Promise<void>((res) => setTimeout(res, ms));
  });
  return { r, starts: () => starts };
}

describe('refreshAll', () => {
  it('throttles unforced starts to one per 3000 ms, counted from the first start', async () => {
    const { r, starts } = rig(500);
    const first = r.refreshAll(false);
    expect(first).toBeInstanceOf(Promise);
    await vi.advanceTimersByTimeAsync(100);
    expect(r.refreshAll(false)).toBeUndefined(); // a hover during the running refresh
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.refreshAll(false)).toBeUndefined(); // second hover within 3000 ms
    await vi.advanceTimersByTimeAsync(900);
    expect(r.refreshAll(false)).toBeInstanceOf(Promise);
    expect(starts()).toBe(2);
  });

  it('a forced call during a running refresh shares its promise', async () => {
    const { r, starts } = rig(5000);
    const a = r.refreshAll(true);
    await vi.advanceTimersByTimeAsync(3500);
    const b = r.refreshAll(false);
    const c = r.refreshAll(true);
    expect(b).toBe(a);
    expect(c).toBe(a);
    await vi.advanceTimersByTimeAsync(2000);
    await a;
    expect(starts()).toBe(1);
    r.refreshAll(true);
    expect(starts()).toBe(2);
  });

  it('completes even when the routine rejects', async () => {
    const r = new Refresher(() => Promise.reject(new Error('x')));
    await expect(r.refreshAll(true)).resolves.toBeUndefined();
  });
});
