// The strip's clock is read every second: page timers stop while the
// machine sleeps, and a timer aimed at the next minute would leave the old
// time showing for up to a minute after it wakes. A second that changes no
// text writes nothing (NotchStore.updateClock).
import type { NotchStore } from './stores/notch.svelte';

export const CLOCK_TICK_MS = 1000;

/** Sets the clock now and every second, until the returned function is called. */
export function runClock(notch: Pick<NotchStore, 'updateClock'>): () => void {
  notch.updateClock(new Date());
  const timer = setInterval(() => notch.updateClock(new Date()), CLOCK_TICK_MS);
  return () => clearInterval(timer);
}
