// Window size per state, in logical pixels, and the resize de-duplication.
import { prayerIsNear, type NotchState } from './glance';
import type { TabKey } from './tabs';
import type { PeloraSize } from '../types';

export interface SizeInputs {
  state: NotchState;
  activeTab: TabKey;
  notchCompactWidth: number | undefined;
  autoCollapseIdle: boolean;
  playing: boolean;
  focusRunning: boolean;
  minutesToNext: number | null | undefined;
  pairingOpen: boolean;
  lyricsShown: boolean;
}

export function compactWidth(setting: number | undefined): number {
  return setting ? setting : 190;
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
