import { describe, expect, it, vi } from 'vitest';
import { installStoreTestHooks } from './storeTestClient';
import { SharingStore } from './sharing.svelte';
import type { SharingStatus } from '../types';

installStoreTestHooks();

describe('sharing store', () => {
  const running: SharingStatus = { isRunning: true, ipAddress: '10.0.0.2', port: 4242, token: '123456', url: 'http://10.0.0.2:4242/?token=123456', qrSvg: '<svg/>', connectedDevices: 0 };

  function setup(handlers: Record<string, unknown>) {
    const calls: string[] = [];
    const run = (name: string) => async () => {
      calls.push(name);
      const h = handlers[name];
      if (typeof h === 'function') return (h as () => unknown)();
      return h;
    };
    const store = new SharingStore(
      { getStatus: run('get_sharing_status') as never, startServer: run('start_sharing_server') as never, stopServer: run('stop_sharing_server') as never, copyText: run('copy_to_clipboard') as never },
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

  it('copyLink: false for no link, copied for 2000 ms through the native write only', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    const a = setup({});
    expect(await a.store.copyLink()).toBe(false);
    const b = setup({});
    b.store.status = running;
    expect(await b.store.copyLink()).toBe(true);
    expect(b.calls).toEqual(['copy_to_clipboard']);
    expect(writeText).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
    vi.advanceTimersByTime(1999);
    expect(b.store.copied).toBe(true);
    vi.advanceTimersByTime(1);
    expect(b.store.copied).toBe(false);
    const c = setup({ copy_to_clipboard: () => Promise.reject(new Error('x')) });
    c.store.status = running;
    expect([await c.store.copyLink(), c.store.copied]).toEqual([false, false]);
  });
});
