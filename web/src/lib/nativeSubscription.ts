// The page's subscription to the native events. Once every listener exists
// the shell hears of it and replays the last monitor payloads.
import { getBridge } from './bridge';
import type { NotchController } from './logic/notchController';
import { subscribeNativeEvents } from './nativeEvents';
import type { PageStores } from './pageStores';

/** Subscribes now; the returned function ends every subscription, made or still to come. */
export function listenToNative(stores: PageStores, controller: NotchController): () => void {
  const { media, system, prayer, todo, shelf, toast, settingsStore, focusTimer } = stores;
  let live = true;
  const unlistens: (() => void)[] = [];
  void subscribeNativeEvents({
    media,
    system,
    prayer,
    todo,
    shelf,
    toast,
    settingsStore,
    controller,
    beforeExit: async () => {
      focusTimer.flushActiveTaskTime();
      await Promise.all([settingsStore.flushPending(), todo.settleFocusWrites()]);
    },
    keep: (unlisten) => {
      if (live) unlistens.push(unlisten);
      else unlisten();
    },
  }).then(() => {
    if (live) getBridge()?.listenersReady();
  });
  return () => {
    live = false;
    for (const unlisten of unlistens.splice(0)) {
      try {
        unlisten();
      } catch {
        // the others still end
      }
    }
  };
}
