// Every store of the page, made once when the page starts. The page's parts
// take the ones they need from this set.
import { NotchStore } from './stores/notch.svelte';
import { SettingsStore } from './stores/settings.svelte';
import { ToastStore } from './stores/toast.svelte';
import { FocusTimer } from './stores/focusTimer.svelte';
import { MediaStore } from './stores/media.svelte';
import { SystemStore } from './stores/system.svelte';
import { PrayerStore } from './stores/prayer.svelte';
import { WaterStore } from './stores/water.svelte';
import { TodoStore } from './stores/todo.svelte';
import { ShelfStore } from './stores/shelf.svelte';
import { SharingStore } from './stores/sharing.svelte';

export function createPageStores() {
  return {
    notch: new NotchStore(),
    settingsStore: new SettingsStore(),
    toast: new ToastStore(),
    focusTimer: new FocusTimer(),
    media: new MediaStore(),
    system: new SystemStore(),
    prayer: new PrayerStore(),
    water: new WaterStore(),
    todo: new TodoStore(),
    shelf: new ShelfStore(),
    sharing: new SharingStore(),
  };
}

export type PageStores = ReturnType<typeof createPageStores>;
