import { describe, expect, it, vi } from 'vitest';
import { createPageRefresh } from './pageRefresh';
import { createPageStores } from './pageStores';
import { createPrayerActions } from './actions/prayerActions';
import { fakeClient, installStoreTestHooks } from './stores/storeTestClient';

installStoreTestHooks();

// The seven loads of a refresh, each answering after its own delay.
const loads = {
  get_prayer_times: [300, { subuh: '04:40', terbit: '05:55', dzuhur: '12:01', ashar: '15:20', maghrib: '18:02', isya: '19:14', nextPrayer: 'Ashar', minutesToNext: 42, currentPrayerEntering: null }],
  get_monitors: [50, [{ name: 'eDP-1', width: 1920, height: 1080, x: 0, y: 0, scale: 1, is_primary: true }]],
  get_system_metrics: [80, { cpuUsage: 12 }],
  get_todos: [120, [{ id: 1, title: 'Tulis laporan', isDone: false, dueDate: '2026-05-04', totalFocusSeconds: 0 }]],
  get_shelf_items: [60, [{ id: 2, kind: 'ref', path: '/home/u/a.png', displayName: 'a.png', size: 3, pinned: false, addedAt: 1 }]],
  get_clipboard_items: [90, [{ id: 3, kind: 'text', textContent: 'halo', pinned: false, createdAt: 1 }]],
  get_water_stats: [700, { today_ml: 750, hourly_bars: [] }],
} as const;
const loadNames = Object.keys(loads);
const later = (ms: number, value: unknown) => () => new Promise((done) => setTimeout(() => done(value), ms));
const failLater = (ms: number) => () => new Promise((_, refuse) => setTimeout(() => refuse(new Error('database is locked')), ms));

function mountRig(settings: Record<string, string>, failing: string[] = []) {
  const handlers: Record<string, unknown> = {
    get_app_settings: later(40, settings),
    is_autostart_enabled: false,
    get_file_thumbnail: 'data:image/png;base64,AA==',
    detect_location: later(30, { city: 'Makassar', lat: -5.1477, lon: 119.4327, tz: 8 }),
    save_app_setting: null,
  };
  for (const [name, [ms, answer]] of Object.entries(loads)) handlers[name] = failing.includes(name) ? failLater(ms) : later(ms, answer);
  const { client, names } = fakeClient(handlers);
  const stores = createPageStores(client);
  const { detectLocationSilently } = createPrayerActions({ prayer: stores.prayer, settingsStore: stores.settingsStore, showToast: () => {} });
  const { refreshAtMount } = createPageRefresh(stores);
  return {
    stores,
    names,
    mount: (mounted = () => true) => refreshAtMount(detectLocationSilently, mounted).done,
    glance: () => refreshAtMount(detectLocationSilently, () => true).glance,
  };
}

describe('the refresh at mount', () => {
  it.each([
    ['with the automatic location', { prayerAutoLocation: 'true' }, [], true],
    ['with a manual location', { prayerAutoLocation: 'false' }, [], false],
    ['with two loads failing', { prayerAutoLocation: 'true' }, ['get_todos', 'get_water_stats'], true],
  ])('%s: the settings, then all seven loads together, then the location', async (_, settings, failing, detects) => {
    const { stores, names, mount } = mountRig(settings, failing);
    let done = false;
    void mount().then(() => (done = true));

    // The settings come first, alone.
    await vi.advanceTimersByTimeAsync(39);
    expect(names()).toEqual(['get_app_settings']);
    // Then the seven loads start together, before any of them has answered.
    await vi.advanceTimersByTimeAsync(2);
    expect(names().filter((n) => loadNames.includes(n)).sort()).toEqual([...loadNames].sort());
    // The location waits for the slowest of them.
    await vi.advanceTimersByTimeAsync(690);
    expect(names()).not.toContain('detect_location');
    await vi.advanceTimersByTimeAsync(20);
    expect(names().includes('detect_location')).toBe(detects);
    await vi.advanceTimersByTimeAsync(1000);
    expect(done).toBe(true);

    // The stores hold what came in; a failed load keeps the start values.
    expect(stores.system.monitors).toHaveLength(1);
    expect(stores.system.metrics.cpuUsage).toBe(12);
    expect(stores.shelf.shelfItems).toHaveLength(1);
    expect(names()).toContain('get_file_thumbnail');
    expect(stores.shelf.clipboardItems).toHaveLength(1);
    expect(stores.todo.todos).toHaveLength(failing.includes('get_todos') ? 0 : 1);
    expect(stores.water.todayWater).toBe(failing.includes('get_water_stats') ? 0 : 750);
    expect(stores.settingsStore.settings.prayerCity).toBe(detects ? 'Makassar' : 'Pekanbaru');
  });

  it('detects nothing once the page has gone', async () => {
    const { names, mount } = mountRig({ prayerAutoLocation: 'true' });
    let mounted = true;
    void mount(() => mounted);
    await vi.advanceTimersByTimeAsync(100);
    mounted = false;
    await vi.advanceTimersByTimeAsync(2000);
    expect(names().filter((n) => loadNames.includes(n))).toHaveLength(7);
    expect(names()).not.toContain('detect_location');
  });

  it.each([
    ['the prayer times answer', [], 340],
    ['the prayer times fail', ['get_prayer_times'], 340],
  ])('tells the strip its data is in once %s, before the slower loads', async (_, failing, at) => {
    const { stores, glance } = mountRig({ prayerAutoLocation: 'false' }, failing);
    let told = false;
    void glance().then(() => (told = true));
    await vi.advanceTimersByTimeAsync(at - 1);
    expect(told).toBe(false);
    await vi.advanceTimersByTimeAsync(2);
    expect(told).toBe(true);
    // The water's answer (700 ms) is still out.
    expect(stores.water.todayWater).toBe(0);
    if (!failing.length) expect(stores.prayer.times.nextPrayer).toBe('Ashar');
  });
});
