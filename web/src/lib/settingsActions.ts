// The settings panel's save callback: the focus timer learns of duration
// changes first, then the value is saved at once or after a delay.
import type { SettingsStore } from './stores/settings.svelte';
import type { AppSettings, SettingKey } from './logic/settings';

interface FocusDurations {
  syncConfiguredDurations(config: { shortBreakMins?: number; longBreakMins?: number }): void;
  setFocusMinutes(minutes: number): void;
}

export async function updateSetting<K extends SettingKey>(
  settings: SettingsStore,
  focus: FocusDurations,
  showToast: (text: string) => void,
  key: K,
  value: AppSettings[K],
  delay = 0,
): Promise<void> {
  if (key === 'pomodoroShortBreakMins') focus.syncConfiguredDurations({ shortBreakMins: Number(value) });
  else if (key === 'pomodoroLongBreakMins') focus.syncConfiguredDurations({ longBreakMins: Number(value) });
  else if (key === 'pomodoroFocusMins') focus.setFocusMinutes(Number(value));
  if (delay > 0) {
    settings.updateDebounced(key, value, delay);
    return;
  }
  // Only a save that reached the database is confirmed; a failure shows the
  // native error text instead.
  const outcome = await settings.update(key, value);
  showToast(outcome.ok ? 'Pengaturan tersimpan' : outcome.error || 'Gagal menyimpan pengaturan');
}
