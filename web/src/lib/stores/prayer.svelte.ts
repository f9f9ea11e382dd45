// Prayer times, the cities offered for a manual location and the detection
// of the device's location.
import { commandClient, type CommandClient } from '../commandClient';
import { errorText, logger } from '../logger';
import type { DetectedLocation, PrayerLocation, PrayerTimes } from '../types';

export interface PrayerCity {
  name: string;
  lat: number;
  lon: number;
  tz: number;
}

export const prayerCities: readonly PrayerCity[] = [
  { name: 'Pekanbaru', lat: 0.5217, lon: 101.4343, tz: 7 },
  { name: 'Jakarta', lat: -6.2088, lon: 106.8456, tz: 7 },
  { name: 'Surabaya', lat: -7.2575, lon: 112.7521, tz: 7 },
  { name: 'Bandung', lat: -6.9175, lon: 107.6191, tz: 7 },
  { name: 'Medan', lat: 3.5952, lon: 98.6722, tz: 7 },
  { name: 'Semarang', lat: -6.9667, lon: 110.4167, tz: 7 },
  { name: 'Makassar', lat: -5.1477, lon: 119.4327, tz: 8 },
  { name: 'Yogyakarta', lat: -7.7956, lon: 110.3695, tz: 7 },
  { name: 'Palembang', lat: -2.9761, lon: 104.7754, tz: 7 },
  { name: 'Denpasar', lat: -8.6705, lon: 115.2126, tz: 8 },
  { name: 'Balikpapan', lat: -1.2379, lon: 116.8289, tz: 8 },
  { name: 'Banjarmasin', lat: -3.3194, lon: 114.5908, tz: 8 },
  { name: 'Padang', lat: -0.9471, lon: 100.4172, tz: 7 },
  { name: 'Bandar Lampung', lat: -5.45, lon: 105.2667, tz: 7 },
  { name: 'Samarinda', lat: -0.5022, lon: 117.1536, tz: 8 },
  { name: 'Pontianak', lat: -0.0263, lon: 109.3425, tz: 7 },
  { name: 'Manado', lat: 1.4748, lon: 124.8428, tz: 8 },
  { name: 'Mataram', lat: -8.5833, lon: 116.1167, tz: 8 },
  { name: 'Banda Aceh', lat: 5.5483, lon: 95.3238, tz: 7 },
  { name: 'Jayapura', lat: -2.5489, lon: 140.7137, tz: 9 },
];

export class PrayerStore {
  times = $state<PrayerTimes>({
    subuh: '04:32', dzuhur: '11:52', ashar: '15:12', maghrib: '17:48', isya: '19:01', nextPrayer: 'Maghrib', minutesToNext: 68,
    terbit: '', currentPrayerEntering: null,
  });
  isDetectingLocation = $state(false);

  constructor(private readonly client: CommandClient = commandClient) {}

  async loadTimes(location?: PrayerLocation): Promise<void> {
    try {
      const t = await this.client.prayer.getTimes(location);
      if (t !== null && t !== undefined) this.setTimes(t);
    } catch (error) {
      logger.warn('Prayer', 'Failed to load prayer times', { error: errorText(error) });
    }
  }

  /** Takes the times unless they equal those held: the scheduler sends them
   * every 30 s, mostly unchanged, and an unchanged record must redraw nothing. */
  setTimes(t: PrayerTimes): void {
    const held = this.times as Record<string, unknown>;
    const given = t as Record<string, unknown>;
    const keys = new Set([...Object.keys(held), ...Object.keys(given)]);
    if ([...keys].some((k) => held[k] !== given[k])) this.times = t;
  }

  async detectLocation(): Promise<DetectedLocation | null> {
    try {
      const loc = await this.client.prayer.detectLocation();
      return loc && typeof loc.city === 'string' && loc.city !== '' ? loc : null;
    } catch (error) {
      logger.warn('Prayer', 'Location detection error', { error: errorText(error) });
      return null;
    }
  }
}
