import { describe, expect, it, vi } from 'vitest';
import { installStoreTestHooks } from './storeTestClient';
import { ToastStore } from './toast.svelte';

installStoreTestHooks();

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
