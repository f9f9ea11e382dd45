// What a refresh of the page loads: the settings first (with the durations
// the focus timer keeps), then the seven stores' loads together.
import { takeEarlySettings } from './earlySettings';
import { Refresher } from './logic/refresh';
import type { PageStores } from './pageStores';

type RefreshStores = Pick<PageStores, 'settingsStore' | 'water' | 'focusTimer' | 'prayer' | 'system' | 'todo' | 'shelf'>;

export function createPageRefresh({ settingsStore, water, focusTimer, prayer, system, todo, shelf }: RefreshStores) {
  // Told once the strip's own data (settings, prayer times) is in, whatever
  // the other loads still wait for.
  let glanceIn: (() => void) | null = null;
  const refresher = new Refresher(async () => {
    await settingsStore.load(takeEarlySettings());
    const s = settingsStore.settings;
    focusTimer.syncConfiguredDurations({
      focusMins: s.pomodoroFocusMins,
      shortBreakMins: s.pomodoroShortBreakMins,
      longBreakMins: s.pomodoroLongBreakMins,
    });
    // Each load logs its own failure and keeps the store's last values.
    const prayerTimes = prayer.loadTimes();
    void prayerTimes.finally(() => glanceIn?.());
    await Promise.all([
      prayerTimes,
      system.loadMonitors(),
      system.loadMetrics(),
      todo.load(),
      shelf.loadShelf(),
      shelf.loadClipboard(),
      water.loadStats(),
    ]);
  });
  const refreshAll = (force: boolean) => refresher.refreshAll(force);

  /** The mount's refresh (forced), then, when the setting asks for it and
   * the page is still mounted, the silent location detection (`done`).
   * `glance` settles once what the strip shows has come in. */
  function refreshAtMount(
    detectLocation: () => Promise<void>,
    mounted: () => boolean,
  ): { glance: Promise<void>; done: Promise<void> } {
    const glance = new Promise<void>((told) => (glanceIn = told));
    const done = (async () => {
      await refreshAll(true);
      glanceIn?.();
      glanceIn = null;
      if (mounted() && settingsStore.settings.prayerAutoLocation) await detectLocation();
    })();
    return { glance, done };
  }

  return { refreshAll, refreshAtMount };
}
