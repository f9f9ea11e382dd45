// Every store of the page, made once when the page starts. The page's parts
// take the ones they need from this set.
import { commandClient, type CommandClient } from './commandClient';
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

/** `client` reaches the native side; tests hand in one of their own. */
export function createPageStores(client: CommandClient = commandClient) {
  return {
    notch: new NotchStore(),
    settingsStore: new SettingsStore(client.system),
    toast: new ToastStore(),
    focusTimer: new FocusTimer(),
    media: new MediaStore(client),
    system: new SystemStore(client),
    prayer: new PrayerStore(client),
    water: new WaterStore(client),
    todo: new TodoStore(client),
    shelf: new ShelfStore(client),
    sharing: new SharingStore({ ...client.sharing, copyText: (text) => client.clipboard.copy(text) }),
  };
}

export type PageStores = ReturnType<typeof createPageStores>;
