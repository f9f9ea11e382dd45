// Decorative loops (the mascot, pulses and bars, the glance's equaliser)
// rest after a few seconds without input; any input, change of state or
// news of the track starts them again.
import { untrack } from 'svelte';
import { MOTION_REST_MS } from '../logic/motion';

const INPUTS = ['pointermove', 'pointerdown', 'keydown', 'wheel'];

export class MotionRest {
  resting = $state(false);
  private timer: ReturnType<typeof setTimeout> | undefined;

  readonly wake = () => {
    if (this.resting) this.resting = false;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => (this.resting = true), MOTION_REST_MS);
  };

  /** Wakes at every change of what `read` reads. Called while the page is
   * set up, so the watch lasts as long as the page. */
  wakeOnChange(read: () => void): void {
    $effect(() => {
      read();
      untrack(this.wake);
    });
  }

  /** Wakes at every input until the returned function is called. */
  listen(): () => void {
    const options = { capture: true, passive: true } as const;
    for (const name of INPUTS) window.addEventListener(name, this.wake, options);
    return () => {
      for (const name of INPUTS) window.removeEventListener(name, this.wake, options);
      clearTimeout(this.timer);
    };
  }
}
