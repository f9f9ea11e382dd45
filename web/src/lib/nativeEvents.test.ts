import { afterEach, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { subscribeNativeEvents, type NativeEventDeps } from './nativeEvents';
import type { PeloryxBridge } from './bridge';

// The event list itself, not what was generated from it.
const listed: { events: { name: string }[] } = JSON.parse(
  readFileSync(fileURLToPath(new URL('../../../config/events.json', import.meta.url)), 'utf8'),
);

describe('native event subscriptions', () => {
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  it('listens only to events the native side lists', async () => {
    const names: string[] = [];
    const bridge = { listen: (event: string) => (names.push(event), () => {}) } as unknown as PeloryxBridge;
    (globalThis as { window?: unknown }).window = { __PELORYX__: bridge };
    const kept: (() => void)[] = [];
    await subscribeNativeEvents({ keep: (u: () => void) => kept.push(u) } as unknown as NativeEventDeps);

    expect(names.length).toBeGreaterThan(0);
    expect(kept).toHaveLength(names.length);
    const known = new Set(listed.events.map((e) => e.name));
    for (const name of names) expect(known, `${name} is not in config/events.json`).toContain(name);
  });
});
