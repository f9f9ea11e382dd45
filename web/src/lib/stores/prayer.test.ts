import { describe, expect, it } from 'vitest';
import { fail, fakeClient, installStoreTestHooks } from './storeTestClient';
import { PrayerStore, prayerCities } from './prayer.svelte';

installStoreTestHooks();

describe('prayer store', () => {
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
});
