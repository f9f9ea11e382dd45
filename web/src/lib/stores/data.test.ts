import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createCommandClient } from '../commandClient';
import { MediaStore, PrayerStore, SharingStore, ShelfStore, SystemStore, TodoStore, WaterStore, prayerCities } from './data.svelte';
import { ToastStore } from './toast.svelte';
import type { SharingStatus } from '../types';

type Handler = (args: Record<string, unknown>) => unknown;

function fakeClient(handlers: Record<string, Handler | unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  const client = createCommandClient(async (cmd, args = {}) => {
    calls.push([cmd, args]);
    const h = handlers[cmd];
    if (typeof h === 'function') return (h as Handler)(args);
    return h;
  });
  return { client, calls, names: () => calls.map((c) => c[0]) };
}

const fail = (text = 'boom') => () => {
  throw new Error(text);
};

beforeEach(() => {
  vi.useFakeTimers();
  // the stores log failures on purpose here
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('media store', () => {
  it('asks lyrics once per title and never for the placeholder', async () => {
    const { client, names } = fakeClient({ get_lyrics: [{ time: 0, text: 'a' }] });
    const media = new MediaStore(client);
    await media.fetchLyrics('Song', 'X', 200.7);
    await media.fetchLyrics('Song', 'X', 200.7);
    await media.fetchLyrics('Tidak ada musik');
    expect(names()).toEqual(['get_lyrics']);
    expect(media.lyrics).toEqual([{ time: 0, text: 'a' }]);
  });

  it('ticks up to the duration only while playing', () => {
    const media = new MediaStore(fakeClient({}).client);
    media.update({ title: 't', isPlaying: true, position: 10, duration: 12 });
    for (let i = 0; i < 4; i++) media.tickPlaybackPosition();
    expect(media.current.position).toBe(12);
    media.update({ isPlaying: false, position: 3 });
    media.tickPlaybackPosition();
    expect(media.current.position).toBe(3);
  });

  it('flips play state at once and keeps it when the command fails; seeks optimistically', async () => {
    const { client, calls } = fakeClient({ media_play_pause: fail(), media_seek: fail() });
    const media = new MediaStore(client);
    await media.togglePlayPause();
    expect(media.current.isPlaying).toBe(true);
    await media.seek(42);
    expect(media.current.position).toBe(42);
    expect(calls.at(-1)).toEqual(['media_seek', { position: 42 }]);
  });
});

describe('water store', () => {
  it.each([
    [14, 6],
    [6, 0],
    [23, 14],
  ])('a failed add at %i:30 counts locally into bar %i and reports it unsaved', async (hour, bar) => {
    const water = new WaterStore(fakeClient({ add_water: fail() }).client);
    const outcome = await water.add(250, new Date(2026, 0, 5, hour, 30));
    expect(outcome.saved).toBe(false);
    expect(outcome.total).toBe(250);
    expect(water.waterHourlyBars[bar]).toBe(250);
    expect(water.waterHourlyBars.reduce((a, b) => a + b, 0)).toBe(250);
  });

  it('takes the answer of add_water and keeps the bars for an empty list', async () => {
    const bars = Array.from({ length: 15 }, (_, i) => i);
    const { client, calls } = fakeClient({ add_water: { today_ml: 900, hourly_bars: bars }, get_water_stats: { today_ml: 1000, hourly_bars: [] } });
    const water = new WaterStore(client);
    expect(await water.add(200)).toEqual({ total: 900, saved: true });
    expect(calls[0]).toEqual(['add_water', { amount: 200, amountMl: 200 }]);
    await water.loadStats();
    expect(water.todayWater).toBe(1000);
    expect(water.waterHourlyBars).toEqual(bars);
  });

  it('keeps the values when the reset fails', async () => {
    const water = new WaterStore(fakeClient({ add_water: 300, reset_water: fail() }).client);
    await water.add(300);
    expect(await water.reset()).toMatchObject({ ok: false });
    expect(water.todayWater).toBe(300);
  });
});

describe('todo store', () => {
  it('toggles at once, then reloads the stored list, also after a failure', async () => {
    const stored = [{ id: 1, title: 'a', isDone: false }];
    const { client, names } = fakeClient({ get_todos: () => stored, toggle_todo: fail() });
    const todo = new TodoStore(client);
    await todo.load();
    const pending = todo.toggle(1);
    expect(todo.todos[0].isDone).toBe(true);
    await pending;
    expect(todo.todos[0].isDone).toBe(false);
    expect(names()).toEqual(['get_todos', 'toggle_todo', 'get_todos']);
  });

  it('passes a refused add on and leaves the list', async () => {
    const { client, calls } = fakeClient({ get_todos: [], add_todo: fail('Judul tugas tidak boleh kosong') });
    const todo = new TodoStore(client);
    await expect(todo.add('  ', null, 0, '2026-01-01')).rejects.toThrow('Judul tugas tidak boleh kosong');
    expect(calls).toEqual([['add_todo', { title: '  ', note: null, priority: 0, dueDate: '2026-01-01' }]]);
  });

  it('sends focus seconds without touching the shown total', async () => {
    const { client, calls } = fakeClient({ get_todos: [{ id: 3, title: 'x', isDone: false, totalFocusSeconds: 5 }] });
    const todo = new TodoStore(client);
    await todo.load();
    todo.incrementLocalFocusSecond(3);
    await todo.addFocusTime(3, 1);
    await todo.addFocusTime(3, 0);
    expect(todo.todos[0].totalFocusSeconds).toBe(6);
    expect(calls.at(-1)).toEqual(['add_todo_focus_time', { id: 3, seconds: 1 }]);
  });

  it('keeps focus seconds whose save failed and sends them with the next batch', async () => {
    let fail = true;
    const { client, calls } = fakeClient({
      add_todo_focus_time: () => {
        if (fail) throw new Error('locked');
        return 0;
      },
    });
    const todo = new TodoStore(client);
    await todo.addFocusTime(3, 30);
    fail = false;
    await todo.addFocusTime(3, 12);
    await todo.addFocusTime(3, 5);
    expect(calls.map((c) => c[1])).toEqual([
      { id: 3, seconds: 30 },
      { id: 3, seconds: 42 },
      { id: 3, seconds: 5 },
    ]);
  });
});

describe('prayer and system stores', () => {
  it.each([
    [{ city: 'Makassar', lat: -5.1, lon: 119.4, tz: 8 }, 'Makassar'],
    [{ city: '' }, null],
    [fail(), null],
  ])('detectLocation %#', async (answer, city) => {
    const prayer = new PrayerStore(fakeClient({ detect_location: answer }).client);
    const loc = await prayer.detectLocation();
    expect(loc?.city ?? null).toBe(city);
  });

  it('lists 20 cities from Pekanbaru to Jayapura', () => {
    expect(prayerCities.length).toBe(20);
    expect(prayerCities[0]).toEqual({ name: 'Pekanbaru', lat: 0.5217, lon: 101.4343, tz: 7 });
    expect(prayerCities[6]).toEqual({ name: 'Makassar', lat: -5.1477, lon: 119.4327, tz: 8 });
    expect(prayerCities.at(-1)?.name).toBe('Jayapura');
  });

  it('keeps monitors on an empty answer and closes the window when exit fails', async () => {
    let monitors: unknown = [{ name: 'A' }];
    const system = new SystemStore(fakeClient({ get_monitors: () => monitors, exit_app: fail() }).client);
    await system.loadMonitors();
    monitors = [];
    await system.loadMonitors();
    expect(system.monitors).toEqual([{ name: 'A' }]);
    const close = vi.fn(async () => {});
    await system.exitApp(close);
    expect(close).toHaveBeenCalledOnce();
  });
});

describe('toast store', () => {
  it('a second toast replaces the first and stays its full time', () => {
    const toast = new ToastStore();
    toast.show('a');
    vi.advanceTimersByTime(1000);
    toast.show('b');
    vi.advanceTimersByTime(2199);
    expect(toast.message).toBe('b');
    vi.advanceTimersByTime(1);
    expect(toast.message).toBe('');
  });
});

describe('shelf store', () => {
  const files = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1, path: `/f/${i + 1}.txt`, pinned: false, addedAt: 100 + i }));

  it('pages wrap both ways and a delete clamps the page', async () => {
    const { client } = fakeClient({ get_shelf_items: files(9) });
    const shelf = new ShelfStore(client);
    shelf.prevPage();
    expect(shelf.shelfPageIndex).toBe(0);
    await shelf.loadShelf();
    shelf.prevPage();
    expect(shelf.shelfPageIndex).toBe(2);
    shelf.nextPage();
    expect(shelf.shelfPageIndex).toBe(0);
    shelf.shelfPageIndex = 2;
    await shelf.deleteShelfItem(9);
    expect(shelf.shelfPageIndex).toBe(1);
  });

  it('pins move a file before every unpinned one without a reload', async () => {
    const { client, names } = fakeClient({ get_shelf_items: files(3), toggle_shelf_pin: true });
    const shelf = new ShelfStore(client);
    await shelf.loadShelf();
    expect(shelf.shelfItems.map((i) => i.id)).toEqual([1, 2, 3]);
    expect(await shelf.toggleShelfPin(1)).toBe(true);
    expect(shelf.shelfItems.map((i) => i.id)).toEqual([1, 3, 2]);
    expect(names().filter((n) => n === 'get_shelf_items').length).toBe(1);
  });

  it('a failed delete reloads the stored list instead of hiding the file', async () => {
    const { client } = fakeClient({ get_shelf_items: files(2), remove_shelf_item: fail() });
    const shelf = new ShelfStore(client);
    await shelf.loadShelf();
    expect(await shelf.deleteShelfItem(1)).toBe(false);
    expect(shelf.shelfItems.length).toBe(2);
  });

  it('a shelf reload or delete keeps the preview of a clipboard image', async () => {
    let shelfRows = [{ id: 1, path: '/c/a.png' }];
    const { client } = fakeClient({
      get_shelf_items: () => shelfRows,
      get_clipboard_items: [{ id: 5, kind: 'image', textContent: '/c/a.png' }],
      get_file_thumbnail: 'data:image/png;base64,AA',
    });
    const shelf = new ShelfStore(client);
    await shelf.loadClipboard();
    await shelf.loadShelf();
    await vi.runAllTimersAsync();
    expect(shelf.fileThumbnails['/c/a.png']).toBe('data:image/png;base64,AA');
    await shelf.deleteShelfItem(1);
    shelfRows = [];
    await shelf.loadShelf();
    expect(shelf.fileThumbnails['/c/a.png']).toBe('data:image/png;base64,AA');
  });

  it.each([
    [{}, 'file'],
    [{ copy_file_to_clipboard: fail() }, 'path'],
    [{ copy_file_to_clipboard: fail(), copy_to_clipboard: fail() }, 'failed'],
  ])('copyFile %#', async (handlers, outcome) => {
    const shelf = new ShelfStore(fakeClient(handlers).client);
    expect(await shelf.copyFile('/x')).toBe(outcome);
  });

  it('a shelf clear reloads, so pinned files kept by the native side show again', async () => {
    const pinned = { id: 7, path: '/p.txt', pinned: true, addedAt: 1 };
    let rows: unknown[] = [...files(2), pinned];
    const { client } = fakeClient({
      get_shelf_items: () => rows,
      clear_shelf: () => {
        rows = [pinned];
      },
    });
    const shelf = new ShelfStore(client);
    await shelf.loadShelf();
    expect(await shelf.clearAllShelf()).toBe(true);
    expect(shelf.shelfItems.map((i) => i.id)).toEqual([7]);
  });
});

describe('sharing store', () => {
  const running: SharingStatus = { isRunning: true, ipAddress: '10.0.0.2', port: 4242, token: '123456', url: 'http://10.0.0.2:4242/?token=123456', qrSvg: '<svg/>', connectedDevices: 0 };

  function setup(handlers: Record<string, unknown>, web?: { writeText(t: string): Promise<void> }) {
    const calls: string[] = [];
    const run = (name: string) => async () => {
      calls.push(name);
      const h = handlers[name];
      if (typeof h === 'function') return (h as () => unknown)();
      return h;
    };
    const store = new SharingStore(
      { getStatus: run('get_sharing_status') as never, startServer: run('start_sharing_server') as never, stopServer: run('stop_sharing_server') as never, copyText: run('copy_to_clipboard') as never },
      () => web,
    );
    return { store, calls };
  }

  it('opening sends only a status load while running, else a start', async () => {
    const a = setup({ get_sharing_status: running });
    a.store.status = running;
    await a.store.openModal();
    expect(a.calls).toEqual(['get_sharing_status']);
    const b = setup({ start_sharing_server: running });
    const pending = b.store.openModal();
    expect(b.store.isLoading).toBe(true);
    await pending;
    expect([b.calls, b.store.isLoading, b.store.status.isRunning]).toEqual([['start_sharing_server'], false, true]);
  });

  it('copyLink: false for no link, copied for 2000 ms, native fallback', async () => {
    const a = setup({});
    expect(await a.store.copyLink()).toBe(false);
    const b = setup({}, { writeText: () => Promise.reject(new Error('denied')) });
    b.store.status = running;
    expect(await b.store.copyLink()).toBe(true);
    expect(b.calls).toEqual(['copy_to_clipboard']);
    vi.advanceTimersByTime(1999);
    expect(b.store.copied).toBe(true);
    vi.advanceTimersByTime(1);
    expect(b.store.copied).toBe(false);
  });
});
