// The callbacks of every tab and of the settings panel, made from the page's
// stores, and the context the lazily loaded tab views receive.
import type { PageStores } from '../pageStores';
import { updateSetting } from '../settingsActions';
import type { AppSettings, SettingKey } from '../logic/settings';
import type { PrayerCity } from '../stores/prayer.svelte';
import type { TabViewContext } from '../views/tabViewContext';
import { createAudioPreview } from './audioPreview';
import { createFocusActions } from './focusActions';
import { createMediaActions } from './mediaActions';
import { createPrayerActions } from './prayerActions';
import { createShelfActions } from './shelfActions';
import { createShelfImport } from './shelfImport';
import { createTodoActions } from './todoActions';
import { createWaterActions } from './waterActions';

export interface PageActionDeps {
  stores: PageStores;
  /** Opens the expanded card on the shelf tab. */
  expandToShelf: () => void;
}

export function createPageActions({ stores, expandToShelf }: PageActionDeps) {
  const { notch, settingsStore, toast, focusTimer, media, system, prayer, water, todo, shelf, sharing } = stores;
  const showToast = (text: string) => toast.show(text);

  function onUpdateSetting<K extends SettingKey>(key: K, value: AppSettings[K], delay = 0) {
    return updateSetting(settingsStore, focusTimer, (t) => toast.show(t), key, value, delay);
  }

  const mediaCallbacks = createMediaActions(media);
  const { onDrinkWater, onToggleWaterReminder, onSetGoal, onSetWaterGoal, onResetWater } = createWaterActions({
    water,
    settingsStore,
    showToast,
  });
  const todoCallbacks = createTodoActions({ todo, settingsStore, showToast });
  const { focusCallbacks, onSetPomodoroFocus } = createFocusActions({ focusTimer, todo, notch, settingsStore, showToast });
  const { detectLocationSilently, onAutoDetectLocation, onTogglePrayerAutoLocation, onSetPrayerCity } = createPrayerActions({
    prayer,
    settingsStore,
    showToast,
  });
  const { onPreviewAudio, onStopAudioPreview } = createAudioPreview(settingsStore, showToast);
  const shelfImport = createShelfImport({ shelf, showToast, expandToShelf });
  const shelfActions = createShelfActions({ shelf, sharing, importer: shelfImport, showToast });
  const { shelfCallbacks, onClearShelf } = shelfActions;

  function onOpenSettings(category: string) {
    settingsStore.activeCategory = category;
    notch.openSettingsCategory(category);
  }

  const settingsCallbacks = {
    onUpdateSetting,
    onToggleAutostart: (enabled: boolean) => void settingsStore.toggleAutostart(enabled),
    onClearShelf: () => void onClearShelf(),
    onSetWaterGoal,
    onResetWater: () => void onResetWater(),
    onSetPomodoroFocus,
    onTogglePrayerAutoLocation: (enabled: boolean) => void onTogglePrayerAutoLocation(enabled),
    onAutoDetectLocation: () => void onAutoDetectLocation(),
    onSetPrayerCity: (city: PrayerCity) => void onSetPrayerCity(city),
    onClearDoneTodos: () => todoCallbacks.onClearDone(),
    onPreviewAudio,
    onStopAudioPreview: () => void onStopAudioPreview(),
    onShowToast: showToast,
    onQuitApp: () => void system.exitApp(),
    onClose: () => notch.toggleSettings(),
  };

  const tabViewContext: TabViewContext = {
    media,
    focusTimer,
    todo,
    shelf,
    sharing,
    water,
    prayer,
    system,
    settingsStore,
    mediaCallbacks,
    focusCallbacks,
    shelfCallbacks,
    todoCallbacks,
    settingsCallbacks,
    onDrinkWater,
    onToggleWaterReminder,
    onSetGoal,
    onResetWater,
    onOpenSettings,
  };

  return { tabViewContext, shelfImport, shelfActions, detectLocationSilently };
}
