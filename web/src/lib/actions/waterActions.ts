// Callbacks of the water tab and of the water settings, with their toasts.
import { playEffectSound } from '../audio/sounds';
import type { SettingsStore } from '../stores/settings.svelte';
import type { WaterStore } from '../stores/water.svelte';
import { effectSoundOptions } from './soundOptions';

export interface WaterActionDeps {
  water: WaterStore;
  settingsStore: SettingsStore;
  showToast: (text: string) => void;
}

export function createWaterActions({ water, settingsStore, showToast }: WaterActionDeps) {
  async function onDrinkWater(ml: number) {
    playEffectSound('water', effectSoundOptions(settingsStore.settings));
    const outcome = await water.add(ml);
    // a drink that did not reach the database is counted on screen but not
    // confirmed as recorded
    if (outcome.saved) showToast(`+${ml}ml air dicatat`);
    else showToast(outcome.error || 'Gagal mencatat air');
  }

  async function onToggleWaterReminder(e?: Event) {
    e?.stopPropagation();
    const on = !settingsStore.settings.waterReminderEnabled;
    const outcome = await settingsStore.update('waterReminderEnabled', on);
    if (outcome.ok) showToast(on ? 'Pengingat minum aktif tiap jam' : 'Pengingat minum dinonaktifkan');
    else showToast(outcome.error || 'Gagal menyimpan pengaturan');
  }

  async function onSetGoal(liters: number) {
    const outcome = await settingsStore.update('waterGoalLiters', liters);
    if (outcome.ok) showToast(`Target hidrasi: ${liters} L`);
    else showToast(outcome.error || 'Gagal menyimpan pengaturan');
  }

  function onSetWaterGoal(liters: number, delay = 0) {
    if (delay > 0) settingsStore.updateDebounced('waterGoalLiters', liters, delay);
    else void settingsStore.update('waterGoalLiters', liters);
  }

  async function onResetWater() {
    const outcome = await water.reset();
    showToast(outcome.ok ? 'Catatan hidrasi hari ini direset' : outcome.error || 'Gagal mereset catatan hidrasi');
  }

  return { onDrinkWater, onToggleWaterReminder, onSetGoal, onSetWaterGoal, onResetWater };
}
