import { describe, expect, it } from 'vitest';
import { fail, fakeClient, installStoreTestHooks } from './storeTestClient';
import { WaterStore } from './water.svelte';

installStoreTestHooks();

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
