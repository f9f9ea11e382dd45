import { describe, expect, it, vi } from 'vitest';
import { updateSetting } from './settingsActions';
import { SettingsStore } from './stores/settings.svelte';
import { Logger } from './logger';

function rig(fail?: string) {
  const saves: [string, string][] = [];
  const store = new SettingsStore(
    {
      getSettings: async () => ({}),
      isAutostartEnabled: async () => false,
      saveSetting: async (key: string, value: string) => {
        saves.push([key, value]);
        if (fail) throw new Error(fail);
      },
      setAutostart: async () => {},
    },
    undefined,
    new Logger(() => undefined),
  );
  const focus = { syncConfiguredDurations: vi.fn(), setFocusMinutes: vi.fn() };
  const toasts: string[] = [];
  return { store, focus, toasts, saves, show: (t: string) => toasts.push(t) };
}

describe('saving from the settings panel', () => {
  it('confirms only a save that succeeded', async () => {
    const r = rig();
    await updateSetting(r.store, r.focus, r.show, 'ambientGlow', false);
    expect(r.saves).toEqual([['ambientGlow', 'false']]);
    expect(r.toasts).toEqual(['Pengaturan tersimpan']);
  });

  it('shows the native error when the save failed', async () => {
    const r = rig('database is locked');
    await updateSetting(r.store, r.focus, r.show, 'ambientGlow', false);
    expect(r.toasts).toEqual(['database is locked']);
    expect(r.store.settings.ambientGlow).toBe(false);
  });

  it('tells the focus timer first and delays without a toast', async () => {
    vi.useFakeTimers();
    const r = rig();
    await updateSetting(r.store, r.focus, r.show, 'pomodoroShortBreakMins', 8, 160);
    await updateSetting(r.store, r.focus, r.show, 'pomodoroFocusMins', 30, 160);
    expect(r.focus.syncConfiguredDurations).toHaveBeenCalledWith({ shortBreakMins: 8 });
    expect(r.focus.setFocusMinutes).toHaveBeenCalledWith(30);
    expect(r.toasts).toEqual([]);
    await vi.advanceTimersByTimeAsync(160);
    expect(r.saves).toEqual([
      ['pomodoroShortBreakMins', '8'],
      ['pomodoroFocusMins', '30'],
    ]);
    vi.useRealTimers();
  });
});
