// The strip's clock shows minutes: it wakes once per minute, just after the
// minute turns.
import { msToNextMinute } from './logic/glance';
import type { NotchStore } from './stores/notch.svelte';

/** Sets the clock now and at every new minute, until the returned function is called. */
export function runClock(notch: Pick<NotchStore, 'updateClock'>): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const tick = () => {
    const now = new Date();
    notch.updateClock(now);
    timer = setTimeout(tick, msToNextMinute(now));
  };
  tick();
  return () => clearTimeout(timer);
}
