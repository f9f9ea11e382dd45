// What the lazily loaded tab views need from the main page: its stores and
// the callbacks of each tab.
import type { ComponentProps } from 'svelte';
import type SettingsPanel from '../../components/settings/SettingsPanel.svelte';
import type { MediaStore } from '../stores/media.svelte';
import type { FocusTimer } from '../stores/focusTimer.svelte';
import type { TodoStore } from '../stores/todo.svelte';
import type { ShelfStore } from '../stores/shelf.svelte';
import type { SharingStore } from '../stores/sharing.svelte';
import type { WaterStore } from '../stores/water.svelte';
import type { PrayerStore } from '../stores/prayer.svelte';
import type { SystemStore } from '../stores/system.svelte';
import type { SettingsStore } from '../stores/settings.svelte';
import type { createMediaActions } from '../actions/mediaActions';
import type { createFocusActions } from '../actions/focusActions';
import type { createShelfActions } from '../actions/shelfActions';
import type { createTodoActions } from '../actions/todoActions';
import type { createWaterActions } from '../actions/waterActions';

type WaterActions = ReturnType<typeof createWaterActions>;

export interface TabViewContext {
  media: MediaStore;
  focusTimer: FocusTimer;
  todo: TodoStore;
  shelf: ShelfStore;
  sharing: SharingStore;
  water: WaterStore;
  prayer: PrayerStore;
  system: SystemStore;
  settingsStore: SettingsStore;
  mediaCallbacks: ReturnType<typeof createMediaActions>;
  focusCallbacks: ReturnType<typeof createFocusActions>['focusCallbacks'];
  shelfCallbacks: ReturnType<typeof createShelfActions>['shelfCallbacks'];
  todoCallbacks: ReturnType<typeof createTodoActions>;
  settingsCallbacks: Omit<
    ComponentProps<typeof SettingsPanel>,
    'settingsCategory' | 'appSettings' | 'isDetectingLocation' | 'availableMonitors' | 'storageIsFallback' | 'onSelectCategory'
  >;
  onDrinkWater: WaterActions['onDrinkWater'];
  onToggleWaterReminder: WaterActions['onToggleWaterReminder'];
  onSetGoal: WaterActions['onSetGoal'];
  onResetWater: WaterActions['onResetWater'];
  onOpenSettings: (category: string) => void;
}
