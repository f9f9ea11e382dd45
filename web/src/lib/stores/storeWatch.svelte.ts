// For tests: how often an effect that reads a store runs, the way a view
// redraws when what it shows changes.
import { flushSync } from 'svelte';

/** Counts the runs of an effect reading `read` (its first run included). */
export function watchRuns(read: () => unknown): { runs: () => number; stop: () => void } {
  let runs = 0;
  const stop = $effect.root(() => {
    $effect(() => {
      read();
      runs++;
    });
  });
  flushSync();
  return {
    runs: () => {
      flushSync();
      return runs;
    },
    stop,
  };
}
