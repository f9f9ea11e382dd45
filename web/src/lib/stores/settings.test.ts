import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SettingsStore, type StorageLike } from './settings.svelte';
import { Logger } from '../logger';
import { settingsStorageKey } from '../logic/settings';
import { readFileSync } from 'node:fs';

// A setting's default as the program's settings table gives it.
const table = JSON.parse(readFileSync(new URL('../../../../config/settings.json', import.meta.url), 'utf8')) as {
  settings: { key: string; default: string }[];
};
const tableDefault = (key: string) => table.settings.find((e) => e.key === key)!.default;

function memoryStorage(initial?: string): StorageLike & { data: Map<string, string> } {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(settingsStorageKey, initial);
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}

function setup(opts: { native?: Record<string, string>; autostart?: boolean; mirror?: string; failSave?: string } = {}) {
  const saves: [string, string][] = [];
  const lines: string[] = [];
  const commands = {
    getSettings: vi.fn(async () => opts.native ?? {}),
    isAutostartEnabled: vi.fn(async () => opts.autostart ?? false),
    saveSetting: vi.fn(async (key: string, value: string) => {
      saves.push([key, value]);
      if (opts.failSave) throw new Error(opts.failSave);
    }),
    setAutostart: vi.fn(async (_enabled: boolean) => {}),
  };
  const sink = { info: (t: string) => lines.push(t), warn: (t: string) => lines.push(t), error: (t: string) => lines.push(t) };
  const storage = memoryStorage(opts.mirror);
  const store = new SettingsStore(commands, storage, new Logger(() => sink));
  return { store, commands, saves, lines, storage };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('settings store', () => {
  it.each([
    ['{"glassOpacity":130,"prayerCity":""}', 100, tableDefault('prayerCity')],
    ['not json', Number(tableDefault('glassOpacity')), tableDefault('prayerCity')],
    ['[1,2]', Number(tableDefault('glassOpacity')), tableDefault('prayerCity')],
    ['{"glassOpacity":"70","prayerCity":"Medan"}', 70, 'Medan'],
  ])('starts from the mirror %s', (mirror, opacity, city) => {
    const { store } = setup({ mirror });
    expect(store.settings.glassOpacity).toBe(opacity);
    expect(store.settings.prayerCity).toBe(city);
  });

  it.each([['abc'], [' jam'], ['']])('keeps the table default offset for a stored prayerTimezone of %j', async (text) => {
    const offset = Number(tableDefault('prayerTimezone'));
    const fromMirror = setup({ mirror: JSON.stringify({ prayerTimezone: text }) });
    expect(fromMirror.store.settings.prayerTimezone).toBe(offset);
    const { store } = setup({ native: { prayerTimezone: text } });
    await store.load();
    expect(store.settings.prayerTimezone).toBe(offset);
  });

  it('loads native texts over the current values and takes autostart from its own command', async () => {
    const { store, storage } = setup({
      native: { audioVolume: 'keras', notchCompactWidth: '212.7', ambientGlow: '1', glassOpacity: '60', autostart: 'false' },
      autostart: true,
    });
    store.settings.audioVolume = 55;
    await store.load();
    expect(store.settings.audioVolume).toBe(55);
    expect(store.settings.notchCompactWidth).toBe(212);
    expect(store.settings.ambientGlow).toBe(true);
    expect(store.settings.glassOpacity).toBe(60);
    expect(store.settings.autostart).toBe(true);
    expect(JSON.parse(storage.data.get(settingsStorageKey)!).glassOpacity).toBe(60);
  });

  it.each([
    ['an answer', async () => ({ glassOpacity: '55' }), 55, []],
    ['a failure', async () => Promise.reject(new Error('bridge closed')), 92, ['Failed to load settings']],
  ])('takes %s already asked for instead of asking again', async (_what, ask, opacity, logged) => {
    const { store, commands, lines } = setup({ native: { glassOpacity: '40' } });
    await store.load(ask() as Promise<Record<string, string>>);
    expect(commands.getSettings).not.toHaveBeenCalled();
    expect(store.settings.glassOpacity).toBe(opacity);
    expect(lines.map((l) => JSON.parse(l).message)).toEqual(logged);
  });

  it('keeps a key with a pending delayed save at its local value across a load', async () => {
    const { store, saves } = setup({ native: { glassOpacity: '60' } });
    store.updateDebounced('glassOpacity', 75, 180);
    await store.load();
    expect(store.settings.glassOpacity).toBe(75);
    await vi.advanceTimersByTimeAsync(180);
    expect(saves).toEqual([['glassOpacity', '75']]);
  });

  it('logs a failed load and leaves the values alone', async () => {
    const { store, commands, lines } = setup();
    commands.getSettings.mockRejectedValueOnce(new Error('database is locked'));
    await store.load();
    expect(store.settings).toMatchObject({ audioVolume: 80 });
    const entry = JSON.parse(lines[0]);
    expect(entry).toMatchObject({ level: 'warn', context: 'Settings', message: 'Failed to load settings', meta: { error: 'database is locked' } });
  });

  it('debounces: one save 120 ms after the last move, and a flush sends it once', async () => {
    const { store, saves } = setup();
    store.updateDebounced('audioVolume', 60, 120);
    await vi.advanceTimersByTimeAsync(100);
    store.updateDebounced('audioVolume', 65, 120);
    await vi.advanceTimersByTimeAsync(100);
    expect(saves).toEqual([]);
    expect(store.settings.audioVolume).toBe(65);
    store.updateDebounced('glassOpacity', 55, 180);
    store.flushPending();
    expect(saves).toEqual([
      ['audioVolume', '65'],
      ['glassOpacity', '55'],
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toHaveLength(2);
  });

  it('an immediate save cancels the older delayed value of the key', async () => {
    const { store, saves } = setup();
    store.updateDebounced('waterGoalLiters', 2.4, 160);
    await store.update('waterGoalLiters', 2.5);
    await vi.advanceTimersByTimeAsync(500);
    expect(saves).toEqual([['waterGoalLiters', '2.5']]);
  });

  it('reports a failed save with the native error and keeps the local value', async () => {
    const { store, lines } = setup({ failSave: 'database is locked' });
    const outcome = await store.update('prayerTimezone', 8);
    expect(outcome).toEqual({ ok: false, error: 'database is locked' });
    expect(store.settings.prayerTimezone).toBe(8);
    expect(JSON.parse(lines[0])).toMatchObject({ level: 'error', context: 'Settings', message: 'Save setting error' });
    expect(await setup().store.update('prayerTimezone', 8)).toEqual({ ok: true });
  });

  it('autostart: a failed toggle stays on until the next load corrects it', async () => {
    const { store, commands, saves, lines } = setup({ autostart: false });
    commands.setAutostart.mockRejectedValueOnce(new Error('tidak bisa menulis'));
    await store.toggleAutostart(true);
    expect(store.settings.autostart).toBe(true);
    expect(saves).toEqual([]);
    expect(JSON.parse(lines[0])).toMatchObject({ context: 'Autostart', message: 'Failed to toggle autostart' });
    await store.load();
    expect(store.settings.autostart).toBe(false);
    await store.toggleAutostart(true);
    expect(saves).toEqual([['autostart', 'true']]);
  });
});
