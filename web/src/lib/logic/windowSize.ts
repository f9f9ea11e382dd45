// Window size per state, in logical pixels, and the resize de-duplication.
import { prayerIsNear, type NotchState } from './glance';
import type { TabKey } from './tabs';
import type { PeloraSize } from '../types';
import type { OpeningClip } from '../bridge';
import { defaultSettings } from './settings';

export interface SizeInputs {
  state: NotchState;
  activeTab: TabKey;
  notchCompactWidth: number;
  autoCollapseIdle: boolean;
  playing: boolean;
  focusRunning: boolean;
  minutesToNext: number | null | undefined;
  pairingOpen: boolean;
  lyricsShown: boolean;
}

/** The compact width; a width of 0 takes the table's default. */
export function compactWidth(setting: number): number {
  return setting || defaultSettings.notchCompactWidth;
}

export function tallExpanded(i: Pick<SizeInputs, 'activeTab' | 'pairingOpen' | 'lyricsShown'>): boolean {
  return (
    i.activeTab === 'settings' ||
    i.activeTab === 'todo' ||
    i.activeTab === 'system' ||
    (i.activeTab === 'shelf' && i.pairingOpen) ||
    (i.activeTab === 'media' && i.lyricsShown)
  );
}

export function windowSize(i: SizeInputs): { width: number; height: number } {
  const c = compactWidth(i.notchCompactWidth);
  switch (i.state) {
    case 'idle':
      if (i.autoCollapseIdle && !i.playing && !i.focusRunning && !prayerIsNear(i.minutesToNext)) {
        return { width: 110, height: 30 };
      }
      return { width: c, height: 34 };
    case 'compact':
      return { width: c, height: 34 };
    case 'alert':
      return { width: 340, height: 56 };
    case 'expanded':
      return { width: 580, height: tallExpanded(i) ? 276 : 228 };
  }
}

/** Sends a resize only when something differs from the last one sent. */
export class ResizeSender {
  private last: PeloraSize = { width: 0, height: 0, offsetX: 0, offsetY: 0, targetMonitor: '' };
  private first = true;

  constructor(private readonly send: (size: PeloraSize) => Promise<unknown>) {}

  update(size: PeloraSize): boolean {
    const l = this.last;
    const same =
      l.width === size.width &&
      l.height === size.height &&
      l.offsetX === size.offsetX &&
      l.offsetY === size.offsetY &&
      l.targetMonitor === size.targetMonitor;
    if (same && !this.first) return false;
    this.first = false;
    this.last = { ...size };
    this.send(size).catch(() => {
      // a failed resize is not retried; the next change sends again
    });
    return true;
  }
}

/** The opening of a larger shape: the pelora's box takes its new size at
 * once (its composited layer keeps one size instead of being reallocated on
 * every frame), and a clip grows from the old shape, centred at the top, to
 * the new one. Shrinking needs none: the window shrinks to the box once the
 * page has drawn it. */
export const OPENING_MS = 280;
export const OPENING_BEZIER: [number, number, number, number] = [0.16, 1, 0.3, 1];
export const OPENING_EASING = `cubic-bezier(${OPENING_BEZIER.join(', ')})`;

type Shape = { width: number; height: number };

/** The rounded bottom corners of each shape (half the strip's height, 28 at most). */
export function cornerRadius(s: Shape): number {
  return Math.min(28, s.height / 2);
}

/** The clip's first and last frame, or null when nothing grows. */
export function openingClip(from: Shape, to: Shape): [string, string] | null {
  if (to.width <= from.width && to.height <= from.height) return null;
  const w = Math.min(from.width, to.width);
  const h = Math.min(from.height, to.height);
  const r0 = cornerRadius({ width: w, height: h });
  const r1 = cornerRadius(to);
  return [
    `inset(0px calc(50% - ${w / 2}px) calc(100% - ${h}px) round 0px 0px ${r0}px ${r0}px)`,
    // the last frame leaves room for the 1px ring outside the box
    `inset(0px -1px -1px -1px round 0px 0px ${r1 + 1}px ${r1 + 1}px)`,
  ];
}

/** The same opening for a shell that plays the clip over the page's
 * finished picture itself (the clip's frames then cost the page nothing). */
export function shellOpening(from: Shape, to: Shape): OpeningClip | null {
  if (to.width <= from.width && to.height <= from.height) return null;
  const fromWidth = Math.min(from.width, to.width);
  const fromHeight = Math.min(from.height, to.height);
  return {
    fromWidth,
    fromHeight,
    fromRadius: cornerRadius({ width: fromWidth, height: fromHeight }),
    toRadius: cornerRadius(to) + 1,
    ms: OPENING_MS,
    easing: [...OPENING_BEZIER],
  };
}

/** Settles after `count` frames, or after `limitMs` when they stop coming
 * (a page nobody sees draws none). */
export function frames(count: number, limitMs = 1000): Promise<void> {
  return new Promise((done) => {
    const timer = setTimeout(done, limitMs);
    const next = (left: number) => {
      if (left > 0) return void requestAnimationFrame(() => next(left - 1));
      clearTimeout(timer);
      done();
    };
    next(count);
  });
}

/** Resolves once the page has painted a frame of the size `to`, coming from
 * `from` (each side at least as large where it grows, at most as large where
 * it shrinks; without `from`, at least `to`): the view takes a new size
 * before its window grows or shrinks to it, and the window follows when the
 * page says so. Gives up after `limitMs` (a view that never changes). */
export function paintedAt(to: Shape, limitMs = 1500, from?: Shape): Promise<void> {
  const frame = () => new Promise<void>((done) => requestAnimationFrame(() => done()));
  const side = (now: number, want: number, was: number | undefined) => (was !== undefined && want < was ? now <= want : now >= want);
  const reached = () => side(window.innerWidth, to.width, from?.width) && side(window.innerHeight, to.height, from?.height);
  const sized = new Promise<void>((done) => {
    if (reached()) return done();
    const finish = () => {
      window.removeEventListener('resize', check);
      clearTimeout(timer);
      done();
    };
    const check = () => reached() && finish();
    const timer = setTimeout(finish, limitMs);
    window.addEventListener('resize', check);
  });
  // The first frame after the resize draws the new size; by the second it
  // has been painted.
  return sized.then(frame).then(frame);
}
