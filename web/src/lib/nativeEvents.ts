// The native pushes the page listens to, and the stores each one fills.
// Event names and payload types come from the event list in config/.
import { listen } from './bridge';
import type { EventName, EventPayloads } from './generated/contract';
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
import type { AlertPayload, BatteryInfo, MediaInfo, WifiInfo } from './types';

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

  function handlePeloraEvent(event: EventPayloads['pelora-event']) {
    const e = event as Partial<EventPayloads['pelora-event']> | null;
    if (!e) return;
    if (e.type === 'media') {
      media.update(e.payload as Partial<MediaInfo>);
      controller.handleMediaUpdate(media.current.isPlaying);
    } else if (e.type === 'battery') system.updateBattery(e.payload as Partial<BatteryInfo>);
    else if (e.type === 'wifi') system.updateWifi(e.payload as Partial<WifiInfo>);
    else if (e.type === 'alert') handleAlert(e.payload as AlertPayload);
  }

  function subscribe<E extends EventName>(name: E, handler: (payload: EventPayloads[E]) => unknown): Promise<void> {
    return listen(name, handler as (payload: unknown) => unknown).then(d.keep, () => {
      // a failed subscription is ignored
    });
  }

  const subscriptions = [
    subscribe('pelora-event', handlePeloraEvent),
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
      if (payload) prayer.times = payload;
    }),
    subscribe('pelora-todo-update', () => void todo.load()),
    // The shell waits for this answer before the program ends.
    subscribe('pelora-exit', () => d.beforeExit()),
    // The pointer left the window: WebKit may not have told the card.
    subscribe('window-pointer-leave', () => controller.handleWindowLeave()),
    subscribe('hardware-metrics', (payload) => {
      if (payload) system.updateMetrics(payload);
    }),
  ];
  const dragEnter = () => {
    controller.expandToShelf();
    shelf.isDragActive = true;
  };
  const dragEnd = () => (shelf.isDragActive = false);
  const dragEvents: [EventName, () => void][] = [
    ['window-drag-enter', dragEnter],
    ['window-drag-over', dragEnter],
    ['window-drag-drop', dragEnd],
    ['window-drag-leave', dragEnd],
  ];
  const drag = Promise.all(dragEvents.map(([name, fn]) => listen(name, fn).then(d.keep))).catch((error: unknown) =>
    logger.warn('Window', 'DragDrop init error', { error: errorText(error) }),
  );
  return Promise.all([...subscriptions, drag]);
}
