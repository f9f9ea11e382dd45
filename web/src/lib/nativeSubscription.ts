// The page's subscription to the native events. Once every listener exists
// the shell hears of it and replays the last monitor payloads.
import { getBridge } from './bridge';
import type { NotchController } from './logic/notchController';
import { subscribeNativeEvents } from './nativeEvents';
import type { PageStores } from './pageStores';

/** Subscribes now. `stop` ends every subscription, made or still to come;
 * `ready` settles once the shell has heard that the listeners exist and has
 * sent again what it kept (the playing track), or once that failed. */
export function listenToNative(stores: PageStores, controller: NotchController): { stop: () => void; ready: Promise<void> } {
  const { media, system, prayer, todo, shelf, toast, settingsStore, focusTimer } = stores;
  let live = true;
  const unlistens: (() => void)[] = [];
  const ready = subscribeNativeEvents({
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
  }).then(
    async () => {
      if (live) await getBridge()?.listenersReady();
    },
    () => undefined,
  );
  const stop = () => {
    live = false;
    for (const unlisten of unlistens.splice(0)) {
      try {
        unlisten();
      } catch {
        // the others still end
      }
    }
  };
  return { stop, ready };
}
