// Every native command the page uses, with its exact argument keys. No store
// or view invokes a command by itself.
import { invoke as bridgeInvoke } from './bridge';
import type {
  ClipboardItem,
  DetectedLocation,
  LyricLine,
  MonitorInfo,
  PeloraSize,
  PlaySoundResult,
  PrayerLocation,
  PrayerTimes,
  SharingStatus,
  ShelfItem,
  SystemMetrics,
  TodoItem,
  WaterStats,
} from './types';

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

const list = <T>(v: unknown): T[] => (v === null || v === undefined ? [] : (v as T[]));
const nothing = async (p: Promise<unknown>): Promise<void> => {
  await p;
};

export function createCommandClient(invoke: Invoke) {
  return {
    todos: {
      getAll: async () => list<TodoItem>(await invoke('get_todos')),
      add: (title: string, note?: string | null, priority?: number, dueDate?: string | null) =>
        invoke('add_todo', { title, note, priority, dueDate }),
      toggle: (id: number) => invoke('toggle_todo', { id }),
      updateDate: (id: number, dueDate: string | null) => nothing(invoke('update_todo_date', { id, dueDate })),
      delete: (id: number) => nothing(invoke('delete_todo', { id })),
      clearDone: () => nothing(invoke('clear_done_todos')),
      addFocusTime: async (id: number, seconds: number) =>
        ((await invoke('add_todo_focus_time', { id, seconds })) ?? 0) as number,
    },
    shelf: {
      getAll: async () => list<ShelfItem>(await invoke('get_shelf_items')),
      add: (path: string) => invoke('add_shelf_item', { path }),
      togglePin: async (id: number) => (await invoke('toggle_shelf_pin', { id })) as boolean,
      remove: (id: number) => nothing(invoke('remove_shelf_item', { id })),
      clear: () => nothing(invoke('clear_shelf')),
      open: (path: string) => nothing(invoke('open_file_or_dir', { path })),
      showInFolder: (path: string) => nothing(invoke('show_in_folder', { path })),
      startDrag: (path: string) => nothing(invoke('start_drag_file', { path })),
      getThumbnail: async (path: string) => (await invoke('get_file_thumbnail', { path })) as string,
      savePastedImage: async (base64Data: string, customName?: string) =>
        (await invoke('save_pasted_image', { base64Data, customName })) as ShelfItem,
      pasteToShelf: async () => list<ShelfItem>(await invoke('paste_to_shelf')),
    },
    clipboard: {
      getAll: async () => list<ClipboardItem>(await invoke('get_clipboard_items')),
      copy: (text: string) => nothing(invoke('copy_to_clipboard', { text, content: text })),
      copyImage: (path: string) => nothing(invoke('copy_image_to_clipboard', { path })),
      togglePin: async (id: number) => (await invoke('toggle_clipboard_pin', { id })) as boolean,
      copyFile: (path: string) => nothing(invoke('copy_file_to_clipboard', { path })),
      delete: (id: number) => nothing(invoke('delete_clipboard_item', { id })),
      clear: () => nothing(invoke('clear_clipboard_history')),
    },
    water: {
      getToday: async () => (await invoke('get_water')) as number,
      getStats: async () => (await invoke('get_water_stats')) as WaterStats,
      add: async (ml: number): Promise<WaterStats> => {
        const answer = await invoke('add_water', { amount: ml, amountMl: ml });
        if (typeof answer === 'number') return { today_ml: answer, hourly_bars: [] };
        const rec = (answer ?? {}) as Record<string, unknown>;
        return {
          today_ml: typeof rec.today_ml === 'number' ? rec.today_ml : ml,
          hourly_bars: Array.isArray(rec.hourly_bars) ? (rec.hourly_bars as number[]) : [],
        };
      },
      reset: () => nothing(invoke('reset_water')),
    },
    prayer: {
      getTimes: async (location?: PrayerLocation | null) =>
        (await invoke('get_prayer_times', {
          city: location?.city,
          lat: location?.lat,
          lon: location?.lon,
          tz: location?.tz,
        })) as PrayerTimes,
      detectLocation: async (): Promise<DetectedLocation> => {
        const a = ((await invoke('detect_location')) ?? {}) as Record<string, unknown>;
        return {
          city: a.city as string,
          lat: a.lat as number,
          lon: a.lon as number,
          tz: (a.tz ?? a.timezone_offset ?? 7) as number,
        };
      },
    },
    media: {
      playPause: () => nothing(invoke('media_play_pause')),
      next: () => nothing(invoke('media_next')),
      prev: () => nothing(invoke('media_prev')),
      seek: (position: number) => nothing(invoke('media_seek', { position })),
      getLyrics: async (title: string, artist?: string | null, duration?: number | null) => {
        const whole = duration ? Math.floor(duration) : 0;
        return list<LyricLine>(
          await invoke('get_lyrics', { title, artist: artist ? artist : null, duration: whole ? whole : null }),
        );
      },
    },
    audio: {
      play: async (kind: string, options: { volume?: number; muted?: boolean; preview?: boolean } = {}) =>
        (await invoke('play_sound', {
          kind,
          volume: options.volume,
          muted: options.muted,
          preview: options.preview,
        })) as PlaySoundResult,
      stop: () => nothing(invoke('stop_sound')),
    },
    system: {
      getMetrics: async () => (await invoke('get_system_metrics')) as SystemMetrics,
      getMonitors: async () => list<MonitorInfo>(await invoke('get_monitors')),
      resizePelora: (size: PeloraSize) =>
        nothing(
          invoke('resize_pelora', {
            width: size.width,
            height: size.height,
            offsetX: size.offsetX,
            offsetY: size.offsetY,
            targetMonitor: size.targetMonitor,
          }),
        ),
      getSettings: async () => ((await invoke('get_app_settings')) ?? {}) as Record<string, string>,
      saveSetting: (key: string, value: string) => nothing(invoke('save_app_setting', { key, value })),
      setAutostart: (enabled: boolean) => nothing(invoke('set_autostart', { enabled })),
      isAutostartEnabled: async () => (await invoke('is_autostart_enabled')) as boolean,
      hideWindow: () => nothing(invoke('hide_window')),
      exitApp: () => nothing(invoke('exit_app')),
      getStorageStatus: async () => (await invoke('get_storage_status')) as boolean,
    },
    sharing: {
      getStatus: async () => (await invoke('get_sharing_status')) as SharingStatus,
      startServer: async (port?: number) => (await invoke('start_sharing_server', { port })) as SharingStatus,
      stopServer: async () => (await invoke('stop_sharing_server')) as SharingStatus,
    },
  };
}

export type CommandClient = ReturnType<typeof createCommandClient>;

export const commandClient: CommandClient = createCommandClient(bridgeInvoke);
