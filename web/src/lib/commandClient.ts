// Every native command the page uses, with its exact argument keys. No store
// or view invokes a command by itself. Names, argument keys and answer types
// come from the command contract (config/commands.json), so a key the native
// side does not know fails the type check.
import { invoke as bridgeInvoke } from './bridge';
import type { CommandAnswers, CommandArgs, CommandName } from './generated/contract';
import type { DetectedLocation, PeloraSize, PrayerLocation, WaterStats } from './types';
import { defaultSettings } from './logic/settings';

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

const list = <T>(v: T[] | null | undefined): T[] => (v === null || v === undefined ? [] : v);
const nothing = async (p: Promise<unknown>): Promise<void> => {
  await p;
};

export function createCommandClient(invoke: Invoke) {
  const call = <C extends CommandName>(cmd: C, args?: CommandArgs[C]) =>
    (args === undefined ? invoke(cmd) : invoke(cmd, args)) as Promise<CommandAnswers[C]>;
  return {
    todos: {
      getAll: async () => list(await call('get_todos')),
      add: (title: string, note?: string | null, priority?: number, dueDate?: string | null) =>
        call('add_todo', { title, note, priority, dueDate }),
      toggle: (id: number) => call('toggle_todo', { id }),
      updateDate: (id: number, dueDate: string | null) => nothing(call('update_todo_date', { id, dueDate })),
      delete: (id: number) => nothing(call('delete_todo', { id })),
      clearDone: () => nothing(call('clear_done_todos')),
      addFocusTime: async (id: number, seconds: number) =>
        (await call('add_todo_focus_time', { id, seconds })) ?? 0,
    },
    shelf: {
      getAll: async () => list(await call('get_shelf_items')),
      add: (path: string) => call('add_shelf_item', { path }),
      togglePin: async (id: number) => call('toggle_shelf_pin', { id }),
      remove: (id: number) => nothing(call('remove_shelf_item', { id })),
      clear: () => nothing(call('clear_shelf')),
      open: (path: string) => nothing(call('open_file_or_dir', { path })),
      showInFolder: (path: string) => nothing(call('show_in_folder', { path })),
      startDrag: (path: string) => nothing(call('start_drag_file', { path })),
      getThumbnail: async (path: string) => call('get_file_thumbnail', { path }),
      savePastedImage: async (base64Data: string, customName?: string) =>
        call('save_pasted_image', { base64Data, customName }),
      pasteToShelf: async () => list(await call('paste_to_shelf')),
    },
    clipboard: {
      getAll: async () => list(await call('get_clipboard_items')),
      copy: (text: string) => nothing(call('copy_to_clipboard', { text, content: text })),
      copyImage: (path: string) => nothing(call('copy_image_to_clipboard', { path })),
      togglePin: async (id: number) => call('toggle_clipboard_pin', { id }),
      copyFile: (path: string) => nothing(call('copy_file_to_clipboard', { path })),
      delete: (id: number) => nothing(call('delete_clipboard_item', { id })),
      clear: () => nothing(call('clear_clipboard_history')),
    },
    water: {
      getToday: async () => call('get_water'),
      getStats: async () => call('get_water_stats'),
      add: async (ml: number): Promise<WaterStats> => {
        const answer = await call('add_water', { amount: ml, amountMl: ml });
        if (typeof answer === 'number') return { today_ml: answer, hourly_bars: [] };
        const rec = (answer ?? {}) as Record<string, unknown>;
        return {
          today_ml: typeof rec.today_ml === 'number' ? rec.today_ml : ml,
          hourly_bars: Array.isArray(rec.hourly_bars) ? (rec.hourly_bars as number[]) : [],
        };
      },
      reset: () => nothing(call('reset_water')),
    },
    prayer: {
      getTimes: async (location?: PrayerLocation | null) =>
        await call('get_prayer_times', {
          city: location?.city,
          lat: location?.lat,
          lon: location?.lon,
          tz: location?.tz,
        }),
      detectLocation: async (): Promise<DetectedLocation> => {
        const a: Partial<CommandAnswers['detect_location']> = (await call('detect_location')) ?? {};
        return {
          city: a.city as string,
          lat: a.lat as number,
          lon: a.lon as number,
          tz: a.tz ?? a.timezone_offset ?? defaultSettings.prayerTimezone,
        };
      },
    },
    media: {
      playPause: () => nothing(call('media_play_pause')),
      next: () => nothing(call('media_next')),
      prev: () => nothing(call('media_prev')),
      seek: (position: number) => nothing(call('media_seek', { position })),
      getLyrics: async (title: string, artist?: string | null, duration?: number | null) => {
        const whole = duration ? Math.floor(duration) : 0;
        return list(
          await call('get_lyrics', { title, artist: artist ? artist : null, duration: whole ? whole : null }),
        );
      },
    },
    audio: {
      play: async (kind: string, options: { volume?: number; muted?: boolean; preview?: boolean } = {}) =>
        await call('play_sound', {
          kind,
          volume: options.volume,
          muted: options.muted,
          preview: options.preview,
        }),
      stop: () => nothing(call('stop_sound')),
    },
    system: {
      getMetrics: async () => call('get_system_metrics'),
      getMonitors: async () => list(await call('get_monitors')),
      resizePelora: (size: PeloraSize) =>
        nothing(
          call('resize_pelora', {
            width: size.width,
            height: size.height,
            offsetX: size.offsetX,
            offsetY: size.offsetY,
            targetMonitor: size.targetMonitor,
          }),
        ),
      getSettings: async () => (await call('get_app_settings')) ?? {},
      saveSetting: (key: string, value: string) => nothing(call('save_app_setting', { key, value })),
      setAutostart: (enabled: boolean) => nothing(call('set_autostart', { enabled })),
      isAutostartEnabled: async () => call('is_autostart_enabled'),
      hideWindow: () => nothing(call('hide_window')),
      exitApp: () => nothing(call('exit_app')),
      getStorageStatus: async () => call('get_storage_status'),
    },
    sharing: {
      getStatus: async () => call('get_sharing_status'),
      startServer: async (port?: number) => call('start_sharing_server', { port }),
      stopServer: async () => call('stop_sharing_server'),
    },
  };
}

export type CommandClient = ReturnType<typeof createCommandClient>;

export const commandClient: CommandClient = createCommandClient(bridgeInvoke);
