// Text and geometry rules of the tab views, kept apart from the components so
// that they can be checked without a browser.
import { defaultSettings } from '../logic/settings';
import type { LyricLine, MediaInfo } from '../types';

const two = (n: number) => String(n).padStart(2, '0');

/** mm:ss with minutes not wrapped at 60; negatives count as 0. */
export function clockText(seconds: number): string {
  const s = Math.floor(Math.max(0, Number(seconds) || 0));
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

export function isActiveTrack(media: Pick<MediaInfo, 'title'> | null | undefined): boolean {
  const t = typeof media?.title === 'string' ? media.title.trim() : '';
  return t !== '' && t !== 'Tidak ada musik';
}

export function progressPercent(media: MediaInfo): number {
  if (!isActiveTrack(media) || !(media.duration > 0)) return 0;
  return Math.min(100, Math.max(0, (media.position / media.duration) * 100));
}

export function currentLyricIndex(lyrics: LyricLine[], position: number): number {
  let index = 0;
  for (let i = 0; i < lyrics.length; i++) {
    if (lyrics[i].time <= position) index = i;
    else break;
  }
  return index;
}

/** 0d, 45d, 2m 5d, 2m, 1j 30m, 2j. */
export function focusTimeText(seconds: number | undefined | null): string {
  const s = Math.floor(Number(seconds) || 0);
  if (s <= 0) return '0d';
  if (s < 60) return `${s}d`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    const rest = s % 60;
    return rest ? `${m}m ${rest}d` : `${m}m`;
  }
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m ? `${h}j ${m}m` : `${h}j`;
}

export function totalFocusText(seconds: number): string {
  const m = Math.floor(Math.max(0, seconds) / 60);
  return m < 60 ? `${m}m fokus hari ini` : `${(m / 60).toFixed(1)}j fokus hari ini`;
}

export const RING_LENGTH = 157.08;

export function ringOffset(timeLeft: number, duration: number): number {
  const ratio = duration > 0 ? Math.min(1, Math.max(0, timeLeft / duration)) : 1;
  return RING_LENGTH * (1 - ratio);
}

export function waterPercent(todayMl: number, goalLiters: number): number {
  const goal = (goalLiters || defaultSettings.waterGoalLiters) * 1000;
  if (goal <= 0) return 0;
  return Math.min(100, Math.round((todayMl / goal) * 100));
}
