// What a refresh of the page loads: the settings first (with the durations
// the focus timer keeps), then the seven stores' loads together.
import { takeEarlySettings } from './earlySettings';
import { Refresher } from './logic/refresh';
import type { PageStores } from './pageStores';

type RefreshStores = Pick<PageStores, 'settingsStore' | 'water' | 'focusTimer' | 'prayer' | 'system' | 'todo' | 'shelf'>;

export function createPageRefresh({ settingsStore, water, focusTimer, prayer, system, todo, shelf }: RefreshStores) {
  const refresher = new Refresher(async () => {
    await settingsStore.load(takeEarlySettings());
    const s = settingsStore.settings;
    focusTimer.syncConfiguredDurations({
      focusMins: s.pomodoroFocusMins,
      shortBreakMins: s.pomodoroShortBreakMins,
      longBreakMins: s.pomodoroLongBreakMins,
    });
    // Each load logs its own failure and keeps the store's last values.
    await Promise.all([
      prayer.loadTimes(),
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
   * the page is still mounted, the silent location detection. */
  async function refreshAtMount(detectLocation: () => Promise<void>, mounted: () => boolean): Promise<void> {
    await refreshAll(true);
    if (mounted() && settingsStore.settings.prayerAutoLocation) await detectLocation();
  }

  return { refreshAll, refreshAtMount };
}
