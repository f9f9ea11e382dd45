import { describe, expect, it, vi } from 'vitest';
import { fail, fakeClient, installStoreTestHooks } from './storeTestClient';
import { SystemStore } from './system.svelte';

installStoreTestHooks();

describe('system store', () => {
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
