import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { createCommandClient, type CommandClient } from './commandClient';
import { cleanArgs } from './bridge';
import { commandArgKeys } from './generated/contract';
import { defaultSettings } from './logic/settings';

interface ArgSpec {
  key: string;
  type: string;
  required: boolean;
}
// The contract file itself, not what was generated from it.
const table: { commands: { name: string; args: ArgSpec[] }[] } = JSON.parse(
  readFileSync(fileURLToPath(new URL('../../../config/commands.json', import.meta.url)), 'utf8'),
);
const byName = new Map(table.commands.map((c) => [c.name, c]));

type Call = { cmd: string; args: Record<string, unknown> };
function recording(answer: unknown = null) {
  const calls: Call[] = [];
  const client = createCommandClient(async (cmd, args = {}) => {
    calls.push({ cmd, args: cleanArgs(args) });
    return typeof answer === 'function' ? (answer as (c: string) => unknown)(cmd) : answer;
  });
  return { client, calls };
}

// Every wrapper, called the way the stores call it, with the command and the
// exact argument object that must reach the native side.
const wrappers: [string, (c: CommandClient) => Promise<unknown>, string, Record<string, unknown>][] = [
  ['todos.getAll', (c) => c.todos.getAll(), 'get_todos', {}],
  ['todos.add', (c) => c.todos.add('Beli', 'n', 2, '2024-05-01'), 'add_todo', { title: 'Beli', note: 'n', priority: 2, dueDate: '2024-05-01' }],
  ['todos.toggle', (c) => c.todos.toggle(3), 'toggle_todo', { id: 3 }],
  ['todos.updateDate', (c) => c.todos.updateDate(3, null), 'update_todo_date', { id: 3, dueDate: null }],
  ['todos.delete', (c) => c.todos.delete(3), 'delete_todo', { id: 3 }],
  ['todos.clearDone', (c) => c.todos.clearDone(), 'clear_done_todos', {}],
  ['todos.addFocusTime', (c) => c.todos.addFocusTime(3, 30), 'add_todo_focus_time', { id: 3, seconds: 30 }],
  ['shelf.getAll', (c) => c.shelf.getAll(), 'get_shelf_items', {}],
  ['shelf.add', (c) => c.shelf.add('/a'), 'add_shelf_item', { path: '/a' }],
  ['shelf.togglePin', (c) => c.shelf.togglePin(1), 'toggle_shelf_pin', { id: 1 }],
  ['shelf.remove', (c) => c.shelf.remove(1), 'remove_shelf_item', { id: 1 }],
  ['shelf.clear', (c) => c.shelf.clear(), 'clear_shelf', {}],
  ['shelf.open', (c) => c.shelf.open('/a'), 'open_file_or_dir', { path: '/a' }],
  ['shelf.showInFolder', (c) => c.shelf.showInFolder('/a'), 'show_in_folder', { path: '/a' }],
  ['shelf.startDrag', (c) => c.shelf.startDrag('/a'), 'start_drag_file', { path: '/a' }],
  ['shelf.getThumbnail', (c) => c.shelf.getThumbnail('/a.png'), 'get_file_thumbnail', { path: '/a.png' }],
  ['shelf.savePastedImage', (c) => c.shelf.savePastedImage('QUJD', 'shot'), 'save_pasted_image', { base64Data: 'QUJD', customName: 'shot' }],
  ['shelf.pasteToShelf', (c) => c.shelf.pasteToShelf(), 'paste_to_shelf', {}],
  ['clipboard.getAll', (c) => c.clipboard.getAll(), 'get_clipboard_items', {}],
  ['clipboard.copy', (c) => c.clipboard.copy('hai'), 'copy_to_clipboard', { text: 'hai', content: 'hai' }],
  ['clipboard.copyImage', (c) => c.clipboard.copyImage('/i.png'), 'copy_image_to_clipboard', { path: '/i.png' }],
  ['clipboard.togglePin', (c) => c.clipboard.togglePin(2), 'toggle_clipboard_pin', { id: 2 }],
  ['clipboard.copyFile', (c) => c.clipboard.copyFile('/f'), 'copy_file_to_clipboard', { path: '/f' }],
  ['clipboard.delete', (c) => c.clipboard.delete(2), 'delete_clipboard_item', { id: 2 }],
  ['clipboard.clear', (c) => c.clipboard.clear(), 'clear_clipboard_history', {}],
  ['water.getToday', (c) => c.water.getToday(), 'get_water', {}],
  ['water.getStats', (c) => c.water.getStats(), 'get_water_stats', {}],
  ['water.add', (c) => c.water.add(250), 'add_water', { amount: 250, amountMl: 250 }],
  ['water.reset', (c) => c.water.reset(), 'reset_water', {}],
  ['prayer.getTimes (none)', (c) => c.prayer.getTimes(), 'get_prayer_times', {}],
  ['prayer.getTimes', (c) => c.prayer.getTimes({ lat: -5.1477, lon: 119.4327, tz: 8 }), 'get_prayer_times', { lat: -5.1477, lon: 119.4327, tz: 8 }],
  ['prayer.getTimes (city)', (c) => c.prayer.getTimes({ city: 'Makassar', lat: -5.1477 }), 'get_prayer_times', { city: 'Makassar', lat: -5.1477 }],
  ['prayer.detectLocation', (c) => c.prayer.detectLocation(), 'detect_location', {}],
  ['media.playPause', (c) => c.media.playPause(), 'media_play_pause', {}],
  ['media.next', (c) => c.media.next(), 'media_next', {}],
  ['media.prev', (c) => c.media.prev(), 'media_prev', {}],
  ['media.seek', (c) => c.media.seek(42.5), 'media_seek', { position: 42.5 }],
  ['media.getLyrics', (c) => c.media.getLyrics('Lagu', 'Penyanyi', 201.9), 'get_lyrics', { title: 'Lagu', artist: 'Penyanyi', duration: 201 }],
  ['media.getLyrics (bare)', (c) => c.media.getLyrics('Lagu', '', 0), 'get_lyrics', { title: 'Lagu', artist: null, duration: null }],
  ['audio.play', (c) => c.audio.play('azan', { volume: 80, muted: false, preview: true }), 'play_sound', { kind: 'azan', volume: 80, muted: false, preview: true }],
  ['audio.stop', (c) => c.audio.stop(), 'stop_sound', {}],
  ['system.getMetrics', (c) => c.system.getMetrics(), 'get_system_metrics', {}],
  ['system.getMonitors', (c) => c.system.getMonitors(), 'get_monitors', {}],
  ['system.resizePelora', (c) => c.system.resizePelora({ width: 190, height: 34, offsetX: 0, offsetY: 4, targetMonitor: 'auto' }), 'resize_pelora', { width: 190, height: 34, offsetX: 0, offsetY: 4, targetMonitor: 'auto' }],
  ['system.getSettings', (c) => c.system.getSettings(), 'get_app_settings', {}],
  ['system.saveSetting', (c) => c.system.saveSetting('audioVolume', '80'), 'save_app_setting', { key: 'audioVolume', value: '80' }],
  ['system.setAutostart', (c) => c.system.setAutostart(true), 'set_autostart', { enabled: true }],
  ['system.isAutostartEnabled', (c) => c.system.isAutostartEnabled(), 'is_autostart_enabled', {}],
  ['system.hideWindow', (c) => c.system.hideWindow(), 'hide_window', {}],
  ['system.exitApp', (c) => c.system.exitApp(), 'exit_app', {}],
  ['system.getStorageStatus', (c) => c.system.getStorageStatus(), 'get_storage_status', {}],
  ['sharing.getStatus', (c) => c.sharing.getStatus(), 'get_sharing_status', {}],
  ['sharing.startServer', (c) => c.sharing.startServer(), 'start_sharing_server', {}],
  ['sharing.stopServer', (c) => c.sharing.stopServer(), 'stop_sharing_server', {}],
];

describe('command client against the native command table', () => {
  it.each(wrappers)('%s sends %s with the table\'s keys', async (_name, call, cmd, args) => {
    const { client, calls } = recording();
    await call(client);
    expect(calls).toEqual([{ cmd, args }]);
    const spec = byName.get(cmd);
    expect(spec, `${cmd} is not in the native table`).toBeDefined();
    const keys = new Set(spec!.args.map((a) => a.key));
    for (const key of Object.keys(args)) expect(keys, `${cmd} has no argument ${key}`).toContain(key);
    for (const a of spec!.args) if (a.required) expect(args).toHaveProperty(a.key);
  });

  it('covers every command of the contract and every wrapper of the client', () => {
    expect(new Set(wrappers.map((w) => w[2]))).toEqual(new Set(byName.keys()));
    const { client } = recording();
    const all = Object.entries(client).flatMap(([g, fns]) => Object.keys(fns).map((f) => `${g}.${f}`));
    const tested = new Set(wrappers.map((w) => w[0].split(' ')[0]));
    expect(new Set(all)).toEqual(tested);
  });

  it('is typed from the current contract file', () => {
    const generated = Object.fromEntries(Object.entries(commandArgKeys).map(([name, keys]) => [name, [...keys]]));
    expect(generated).toEqual(Object.fromEntries(table.commands.map((c) => [c.name, c.args.map((a) => a.key)])));
  });
});

describe('answer shaping', () => {
  it.each([
    ['todos.getAll', (c: CommandClient) => c.todos.getAll(), []],
    ['shelf.getAll', (c: CommandClient) => c.shelf.getAll(), []],
    ['shelf.pasteToShelf', (c: CommandClient) => c.shelf.pasteToShelf(), []],
    ['clipboard.getAll', (c: CommandClient) => c.clipboard.getAll(), []],
    ['media.getLyrics', (c: CommandClient) => c.media.getLyrics('x'), []],
    ['system.getMonitors', (c: CommandClient) => c.system.getMonitors(), []],
    ['system.getSettings', (c: CommandClient) => c.system.getSettings(), {}],
    ['todos.addFocusTime', (c: CommandClient) => c.todos.addFocusTime(1, 5), 0],
    ['todos.delete', (c: CommandClient) => c.todos.delete(1), undefined],
  ])('%s hands back an empty value for null', async (_n, call, expected) => {
    const { client } = recording(null);
    expect(await call(client)).toEqual(expected);
  });

  it.each([
    [1500, { today_ml: 1500, hourly_bars: [] }],
    [{ today_ml: 750, hourly_bars: [0, 250] }, { today_ml: 750, hourly_bars: [0, 250] }],
    [{ today_ml: '750', hourly_bars: 'x' }, { today_ml: 250, hourly_bars: [] }],
    [null, { today_ml: 250, hourly_bars: [] }],
  ])('water.add shapes %j', async (answer, expected) => {
    const { client } = recording(answer);
    expect(await client.water.add(250)).toEqual(expected);
  });

  it.each([
    [{ city: 'Medan', lat: 3.5, lon: 98.6, tz: 7 }, 7],
    [{ city: 'Makassar', lat: -5.1, lon: 119.4, timezone_offset: 8 }, 8],
    [{ city: 'X', lat: 0, lon: 0 }, defaultSettings.prayerTimezone],
  ])('detectLocation takes tz, else timezone_offset, else the default offset (%j)', async (answer, tz) => {
    const { client } = recording(answer);
    expect((await client.prayer.detectLocation()).tz).toBe(tz);
  });

  it('passes a rejection through unchanged', async () => {
    const error = new Error('Command get_todos not found');
    const client = createCommandClient(async () => {
      throw error;
    });
    await expect(client.todos.getAll()).rejects.toBe(error);
  });
});
