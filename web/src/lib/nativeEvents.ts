// The native pushes the page listens to, and the stores each one fills.
// Event names and payload types come from the event list in config/.
import { listen } from './bridge';
import type { EventName, EventPayloads, PeloraEvent, PeloraEventKind, PeloraEventPayloads } from './generated/contract';
import { errorText, logger } from './logger';
import { alertSoundKind } from './logic/alerts';
import type { NotchController } from './logic/notchController';
import { playSoundWithFallback } from './audio/sounds';
import { alertSoundOptions } from './actions/soundOptions';
import type { MediaStore } from './stores/media.svelte';
import type { PrayerStore } from './stores/prayer.svelte';
import type { SettingsStore } from './stores/settings.svelte';
import type { ShelfStore } from './stores/shelf.svelte';
import type { SystemStore } from './stores/system.svelte';
import type { ToastStore } from './stores/toast.svelte';
import type { TodoStore } from './stores/todo.svelte';
import type { AlertPayload } from './types';

/** A listener of one event, given that event's payload. */
export type EventHandler<E extends EventName> = (payload: EventPayloads[E]) => unknown;

/** One handler per kind of pelora-event, each given that kind's payload. */
export type PeloraEventHandlers = { [K in PeloraEventKind]: (payload: PeloraEventPayloads[K]) => void };

/** Runs the handler of the event's kind; a kind the page does not know is ignored. */
export function dispatchPeloraEvent<K extends PeloraEventKind>(
  handlers: PeloraEventHandlers,
  event: { type: K; payload: PeloraEventPayloads[K] } | null,
): void {
  if (!event || !Object.hasOwn(handlers, event.type)) return;
  handlers[event.type](event.payload);
}

export interface NativeEventDeps {
  media: MediaStore;
  system: SystemStore;
  prayer: PrayerStore;
  todo: TodoStore;
  shelf: ShelfStore;
  toast: ToastStore;
  settingsStore: SettingsStore;
  controller: NotchController;
  /** Takes each unlisten function once its subscription exists. */
  keep: (unlisten: () => void) => void;
  /** Saves what the page still holds; the program ends once it resolves. */
  beforeExit: () => Promise<void>;
}

/** Subscribes to every native event; resolves once all listeners exist. */
export function subscribeNativeEvents(d: NativeEventDeps): Promise<unknown> {
  const { media, system, prayer, todo, shelf, toast, controller } = d;

  function handleAlert(payload: AlertPayload) {
    system.setAlert(payload);
    const kind = alertSoundKind(payload, d.settingsStore.settings);
    if (kind) {
      void playSoundWithFallback(kind, alertSoundOptions(d.settingsStore.settings));
    }
    controller.showAlert();
  }

  const peloraHandlers: PeloraEventHandlers = {
    media: (payload) => {
      media.update(payload);
      controller.handleMediaUpdate(media.current.isPlaying);
    },
    battery: (payload) => system.updateBattery(payload),
    wifi: (payload) => system.updateWifi(payload),
    alert: handleAlert,
    // Desktop notifications reach the page as their alert.
    notification: () => {},
  };

  // Every listener that exists is kept, whatever happens to the others.
  function listenKept<E extends EventName>(name: E, handler: EventHandler<E>): Promise<void> {
    return listen(name, handler).then(d.keep);
  }
  // A failed subscription is ignored; the others still start.
  function subscribe<E extends EventName>(name: E, handler: EventHandler<E>): Promise<void> {
    return listenKept(name, handler).catch(() => {});
  }

  const subscriptions = [
    subscribe('pelora-event', (event: PeloraEvent) => dispatchPeloraEvent(peloraHandlers, event)),
    subscribe('pelora-clipboard-new', () => void shelf.loadClipboard()),
    subscribe('pelora-shelf-new', () => {
      shelf.shelfMode = 'files';
      void shelf.loadShelf();
      toast.show('Berkas baru disimpan ke Shelf');
    }),
    subscribe('pelora-drag-drop', (payload) => {
      shelf.shelfMode = 'files';
      const count = Array.isArray(payload) ? payload.length : 0;
      void shelf.loadShelf().then(() => {
        if (count > 0) toast.show(`${count} berkas ditambahkan ke Shelf`);
      });
    }),
    subscribe('pelora-prayer-update', (payload) => {
      if (payload) prayer.setTimes(payload);
    }),
    subscribe('pelora-todo-update', () => void todo.load()),
    // The shell waits for this answer before the program ends.
    subscribe('pelora-exit', () => d.beforeExit()),
    // The pointer left the window: WebKit may not have told the card.
    subscribe('window-pointer-leave', () => controller.handleWindowLeave()),
    // The pointer is over the window: WebKit may not have told the page.
    subscribe('window-pointer-enter', () => controller.handleWindowEnter()),
    subscribe('hardware-metrics', (payload) => {
      if (payload) system.updateMetrics(payload);
    }),
  ];
  const dragEnter = () => {
    controller.expandToShelf();
    shelf.isDragActive = true;
  };
  const dragEnd = () => (shelf.isDragActive = false);
  // The window's drag-and-drop subscription: its one failure is worth a warning.
  const dragAndDrop = Promise.all([
    listenKept('window-drag-enter', dragEnter),
    listenKept('window-drag-over', dragEnter),
    listenKept('window-drag-drop', dragEnd),
    listenKept('window-drag-leave', dragEnd),
  ]).catch((error: unknown) => {
    logger.warn('Window', 'DragDrop init error', { error: errorText(error) });
  });
  return Promise.all([...subscriptions, dragAndDrop]);
}
