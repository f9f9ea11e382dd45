// Times, countdown, progress and the sun's place on the arc of the prayer tab.
import type { PrayerTimes } from '../types';

type Times = Partial<PrayerTimes> | null | undefined;

const pick = (t: Times, keys: string[], fallback: string): string => {
  for (const k of keys) {
    const v = (t as Record<string, unknown> | null | undefined)?.[k];
    if (typeof v === 'string' && v) return v;
  }
  return fallback;
};

export function prayerTimesOf(t: Times): { name: string; time: string }[] {
  return [
    { name: 'Subuh', time: pick(t, ['subuh', 'fajr'], '04:32') },
    { name: 'Dzuhur', time: pick(t, ['dzuhur', 'dhuhr'], '11:52') },
    { name: 'Ashar', time: pick(t, ['ashar', 'asr'], '15:12') },
    { name: 'Maghrib', time: pick(t, ['maghrib'], '17:48') },
    { name: 'Isya', time: pick(t, ['isya', 'isha'], '19:01') },
  ];
}

export function nextPrayerTime(t: Times): string {
  if (!t) return '17:48';
  const [subuh, dzuhur, ashar, maghrib, isya] = prayerTimesOf(t).map((p) => p.time);
  const n = String(t.nextPrayer || 'Maghrib').toLowerCase();
  if (n.includes('subuh') || n.includes('fajr')) return subuh;
  if (n.includes('dzuhur') || n.includes('dhuhr')) return dzuhur;
  if (n.includes('ashar') || n.includes('asr')) return ashar;
  if (n.includes('maghrib')) return maghrib;
  if (n.includes('isya') || n.includes('isha')) return isya;
  return maghrib;
}

export function minutesOf(time: string): number {
  const parts = String(time ?? '').trim().split(':');
  if (parts.length < 2 || parts[0] === '') return 0;
  return (Number(parts[0]) || 0) * 60 + (Number(parts[1]) || 0);
}

export function countdownText(minutesToNext: number | undefined | null): string {
  const m = typeof minutesToNext === 'number' ? minutesToNext : 68;
  if (m <= 0) return 'Waktu Sholat!';
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return h > 0 ? `${h} jam ${rest} mnt lagi` : `${rest} mnt lagi`;
}

/**
 * Minute of the day at the prayer place: the times and the countdown are
 * that place's, whatever zone the machine's clock is set to.
 */
export function placeMinutes(now: Date, tzHours: number): number {
  const offset = Number.isFinite(tzHours) ? Math.round(tzHours * 3600) : 7 * 3600;
  const seconds = Math.floor(now.getTime() / 1000) + offset;
  return Math.floor((((seconds % 86400) + 86400) % 86400) / 60);
}

export function prayerProgress(nextTime: string, now: Date, tzHours: number): number {
  const nowMin = placeMinutes(now, tzHours);
  let left = minutesOf(nextTime) - nowMin;
  if (left < 0) left += 1440;
  if (left >= 180) return 0;
  if (left === 0) return 100;
  return Math.min(100, Math.max(0, Math.round(((180 - left) / 180) * 100)));
}

export function sunParameter(t: Times, now: Date, tzHours: number): number {
  const times = prayerTimesOf(t);
  const s = minutesOf(times[0].time);
  const i = minutesOf(times[4].time);
  const n = placeMinutes(now, tzHours);
  const a = n >= s && n <= i && i > s ? (n - s) / (i - s) : 0.74;
  return Math.min(0.96, Math.max(0.04, a));
}

export function sunPoint(a: number): { x: number; y: number } {
  return { x: 15 + 187 * a, y: 55 - 188 * a * (1 - a) };
}
