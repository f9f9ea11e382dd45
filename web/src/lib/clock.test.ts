import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runClock } from './clock';
import { NotchStore } from './stores/notch.svelte';
import { watchRuns } from './stores/storeWatch.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// Steps of time: `tick` lets the page's timers run that long; `wake` moves
// the wall clock alone, as after a suspend, where page timers stood still.
type Step = { tick: number } | { wake: number };

describe('the strip clock', () => {
  it.each<[string, Date, Step[], string[], number]>([
    ['turns within a second of the minute', new Date(2026, 4, 4, 9, 59, 58, 500), [{ tick: 1000 }, { tick: 1000 }], ['09:59', '09:59', '10:00'], 2],
    ['a minute of seconds changes no text and redraws nothing', new Date(2026, 4, 4, 9, 0, 0, 300), [{ tick: 59_000 }], ['09:00', '09:00'], 1],
    ['catches up within a second after a wake', new Date(2026, 4, 4, 9, 0, 10), [{ wake: 2 * 3600_000 + 13 * 60_000 }, { tick: 1000 }], ['09:00', '09:00', '11:13'], 2],
    ['follows the wall clock set back', new Date(2026, 4, 4, 9, 0, 10), [{ wake: -30 * 60_000 }, { tick: 1000 }], ['09:00', '09:00', '08:30'], 2],
    ['crosses midnight', new Date(2026, 4, 4, 23, 59, 59, 900), [{ tick: 1000 }], ['23:59', '00:00'], 2],
  ])('%s', async (_, start, steps, texts, redraws) => {
    vi.setSystemTime(start);
    const notch = new NotchStore();
    const stop = runClock(notch);
    const view = watchRuns(() => notch.currentTime);
    const seen = [notch.currentTime];
    for (const step of steps) {
      if ('wake' in step) vi.setSystemTime(Date.now() + step.wake);
      else await vi.advanceTimersByTimeAsync(step.tick);
      seen.push(notch.currentTime);
    }
    expect(seen).toEqual(texts);
    expect(view.runs()).toBe(redraws);
    stop();
    view.stop();
  });

  it('stops when told', async () => {
    vi.setSystemTime(new Date(2026, 4, 4, 9, 0, 10));
    const notch = new NotchStore();
    runClock(notch)();
    vi.setSystemTime(new Date(2026, 4, 4, 10, 0, 10));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(notch.currentTime).toBe('09:00');
  });
});
