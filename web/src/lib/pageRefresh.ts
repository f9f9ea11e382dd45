// What a refresh of the page loads: the settings first (with the durations
// the focus timer keeps), then the prayer times and the card's lists, which
// wait for the card's first opening.
import { takeEarlySettings } from './earlySettings';
import { CardLoads } from './logic/cardLoads';
import { Refresher } from './logic/refresh';
import type { PageStores } from './pageStores';

type RefreshStores = Pick<PageStores, 'settingsStore' | 'water' | 'focusTimer' | 'prayer' | 'system' | 'todo' | 'shelf'>;

export function createPageRefresh({ settingsStore, water, focusTimer, prayer, system, todo, shelf }: RefreshStores) {
  // What only the expanded card shows waits for its first opening.
  const cardLoads = new CardLoads(async () => {
    await Promise.all([
      system.loadMonitors(),
      system.loadMetrics(),
      todo.load(),
      shelf.loadShelf(),
      shelf.loadClipboard(),
      water.loadStats(),
    ]);
  });

  const refresher = new Refresher(async () => {
    await settingsStore.load(takeEarlySettings());
    const s = settingsStore.settings;
    focusTimer.syncConfiguredDurations({
      focusMins: s.pomodoroFocusMins,
      shortBreakMins: s.pomodoroShortBreakMins,
      longBreakMins: s.pomodoroLongBreakMins,
    });
    await Promise.all([prayer.loadTimes(), cardLoads.refresh()]);
  });

  return { cardLoads, refreshAll: (force: boolean) => refresher.refreshAll(force) };
}
