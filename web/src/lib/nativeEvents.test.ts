import { afterEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { subscribeNativeEvents, type NativeEventDeps } from './nativeEvents';
import type { PeloryxBridge } from './bridge';
import type { PrayerTimes } from './types';
import { PrayerStore } from './stores/prayer.svelte';
import { fakeClient } from './stores/storeTestClient';
import { watchRuns } from './stores/storeWatch.svelte';

// The event list itself, not what was generated from it.
type Shape = string | { [field: string]: Shape };
const listed: {
  records: Record<string, Record<string, Shape>>;
  events: { name: string; kinds?: Record<string, string> }[];
} = JSON.parse(readFileSync(fileURLToPath(new URL('../../../config/events.json', import.meta.url)), 'utf8'));

// A value of a listed shape: the first alternative, every field present.
function sample(shape: Shape): unknown {
  if (typeof shape === 'object') {
    return Object.fromEntries(Object.entries(shape).map(([key, inner]) => [key.replace(/\?$/, ''), sample(inner)]));
  }
  const first = shape.split('|')[0];
  if (first.endsWith('[]')) return [];
  const plain: Record<string, unknown> = { string: 'x', number: 1, bool: true, null: null, unknown: null };
  return first in plain ? plain[first] : sample(listed.records[first]);
}

// A bridge that records each listener, and fails the listens it is told to.
function fakeBridge(failing: string[] = []) {
  const handlers = new Map<string, (payload: unknown) => unknown>();
  const bridge = {
    listen: (event: string, handler: (payload: unknown) => unknown) => {
      if (failing.includes(event)) throw new Error('no listener slot');
      handlers.set(event, handler);
      return () => {};
    },
  } as unknown as PeloryxBridge;
  (globalThis as { window?: unknown }).window = { __PELORYX__: bridge };
  return handlers;
}

// Stores that note what reached them.
function recordingDeps() {
  const seen: [string, unknown][] = [];
  const note = (what: string) => (value?: unknown) => void seen.push([what, value]);
  const kept: (() => void)[] = [];
  const deps = {
    media: { update: note('media'), current: { isPlaying: false } },
    system: { updateBattery: note('battery'), updateWifi: note('wifi'), setAlert: note('alert'), updateMetrics: note('metrics') },
    prayer: {},
    todo: { load: note('todos') },
    shelf: { loadClipboard: note('clipboard'), loadShelf: async () => void seen.push(['shelf', undefined]) },
    toast: { show: note('toast') },
    settingsStore: { settings: {} },
    controller: { handleMediaUpdate: note('controller'), showAlert: note('controller'), handleWindowLeave: note('controller') },
    keep: (u: () => void) => kept.push(u),
    beforeExit: async () => {},
  } as unknown as NativeEventDeps;
  return { deps, seen, kept };
}

describe('native event subscriptions', () => {
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
    vi.restoreAllMocks();
  });

  it('listens only to events the native side lists', async () => {
    const handlers = fakeBridge();
    const { deps, kept } = recordingDeps();
    await subscribeNativeEvents(deps);

    expect(handlers.size).toBeGreaterThan(0);
    expect(kept).toHaveLength(handlers.size);
    const known = new Set(listed.events.map((e) => e.name));
    for (const name of handlers.keys()) expect(known, `${name} is not in config/events.json`).toContain(name);
  });

  it('hands each listed kind of pelora-event its own record, and ignores the rest', async () => {
    const handlers = fakeBridge();
    const { deps, seen } = recordingDeps();
    await subscribeNativeEvents(deps);
    const envelope = listed.events.find((e) => e.name === 'pelora-event');
    const kinds = Object.entries(envelope?.kinds ?? {});
    expect(kinds.map(([kind]) => kind).sort()).toEqual(['alert', 'battery', 'media', 'notification', 'wifi']);

    // Desktop notifications reach the page as their alert; the entry itself changes nothing.
    const store: Record<string, string | null> = { media: 'media', battery: 'battery', wifi: 'wifi', alert: 'alert', notification: null };
    for (const [kind, record] of kinds) {
      seen.length = 0;
      const payload = sample(record);
      handlers.get('pelora-event')?.({ type: kind, payload });
      const expected = store[kind];
      if (expected === null) expect(seen, kind).toEqual([]);
      else expect(seen.find(([what]) => what === expected), kind).toEqual([expected, payload]);
    }
    seen.length = 0;
    handlers.get('pelora-event')?.({ type: 'unlisted', payload: {} });
    handlers.get('pelora-event')?.(null);
    expect(seen).toEqual([]);
  });

  it.each([
    [['pelora-shelf-new', 'hardware-metrics'], []],
    [['window-drag-over'], [{ context: 'Window', message: 'DragDrop init error', meta: { error: 'no listener slot' } }]],
    [
      ['window-drag-enter', 'window-drag-leave', 'pelora-event'],
      [{ context: 'Window', message: 'DragDrop init error', meta: { error: 'no listener slot' } }],
    ],
  ])('ignores failed subscriptions but warns of the drag-and-drop one, and starts the others (%j)', async (failing, logged) => {
    const handlers = fakeBridge(failing);
    const lines: string[] = [];
    vi.spyOn(console, 'warn').mockImplementation((text: string) => void lines.push(text));
    vi.spyOn(console, 'error').mockImplementation((text: string) => void lines.push(text));
    const { deps, kept } = recordingDeps();
    await subscribeNativeEvents(deps);

    const entries = lines.map((line) => JSON.parse(line));
    expect(entries.map(({ level, context, message, meta }) => ({ level, context, message, meta }))).toEqual(
      logged.map((entry) => ({ level: 'warn', ...entry })),
    );
    expect(handlers.has('pelora-todo-update')).toBe(true);
    expect(handlers.has('window-drag-drop')).toBe(true);
    expect(kept).toHaveLength(handlers.size);
  });
});

describe('prayer times from the scheduler', () => {
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  const held: PrayerTimes = {
    subuh: '04:40', terbit: '05:55', dzuhur: '12:01', ashar: '15:20', maghrib: '18:02', isya: '19:14',
    nextPrayer: 'Ashar', minutesToNext: 42, currentPrayerEntering: null,
  };
  // The scheduler sends its times every 30 s, mostly the ones already shown.
  it.each([
    ['the same times', { ...held }, false],
    ['the same times, keys in another order', Object.fromEntries(Object.entries(held).reverse()), false],
    ['a minute nearer', { ...held, minutesToNext: 41 }, true],
    ['a prayer entering', { ...held, currentPrayerEntering: 'Ashar' }, true],
    ['the next day', { ...held, subuh: '04:41' }, true],
  ])('%s: redraws only what changed', async (_, sent, changes) => {
    const handlers = fakeBridge();
    const { deps } = recordingDeps();
    const prayer = new PrayerStore(fakeClient({}).client);
    prayer.times = { ...held };
    await subscribeNativeEvents({ ...deps, prayer });
    const before = prayer.times;
    // what a view of the times reads, the way it redraws
    const view = watchRuns(() => Object.values(prayer.times).join());

    handlers.get('pelora-prayer-update')?.(sent);
    expect(view.runs()).toBe(changes ? 2 : 1);
    expect(prayer.times === before).toBe(!changes);
    expect({ ...prayer.times }).toEqual(changes ? sent : held);
    view.stop();
  });
});
