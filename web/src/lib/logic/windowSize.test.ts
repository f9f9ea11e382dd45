import { describe, expect, it } from 'vitest';
import { ResizeSender, openingClip, shellOpening, windowSize, type SizeInputs } from './windowSize';
import type { PeloraSize } from '../types';
import { defaultSettings } from './settings';

const base: SizeInputs = {
  state: 'idle',
  activeTab: 'media',
  notchCompactWidth: 190,
  autoCollapseIdle: false,
  playing: false,
  focusRunning: false,
  minutesToNext: 68,
  pairingOpen: false,
  lyricsShown: false,
};

describe('window size', () => {
  it.each<[Partial<SizeInputs>, number, number]>([
    [{}, 190, 34],
    [{ notchCompactWidth: 0 }, defaultSettings.notchCompactWidth, 34],
    [{ notchCompactWidth: 260 }, 260, 34],
    [{ autoCollapseIdle: true }, 110, 30],
    [{ autoCollapseIdle: true, minutesToNext: 30 }, 190, 34],
    [{ autoCollapseIdle: true, minutesToNext: 0 }, 110, 30],
    [{ autoCollapseIdle: true, playing: true }, 190, 34],
    [{ autoCollapseIdle: true, focusRunning: true }, 190, 34],
    [{ state: 'compact', autoCollapseIdle: true }, 190, 34],
    [{ state: 'alert' }, 340, 56],
    [{ state: 'expanded' }, 580, 228],
    [{ state: 'expanded', lyricsShown: true }, 580, 276],
    [{ state: 'expanded', activeTab: 'water', lyricsShown: true }, 580, 228],
    [{ state: 'expanded', activeTab: 'settings' }, 580, 276],
    [{ state: 'expanded', activeTab: 'todo' }, 580, 276],
    [{ state: 'expanded', activeTab: 'system' }, 580, 276],
    [{ state: 'expanded', activeTab: 'shelf' }, 580, 228],
    [{ state: 'expanded', activeTab: 'shelf', pairingOpen: true }, 580, 276],
    [{ state: 'expanded', activeTab: 'prayer', pairingOpen: true }, 580, 228],
  ])('%j gives %i x %i', (over, width, height) => {
    expect(windowSize({ ...base, ...over })).toEqual({ width, height });
  });

  it('sends a resize only on a change, the first one always, and does not retry a failure', async () => {
    const sent: PeloraSize[] = [];
    const sender = new ResizeSender(async (s) => {
      sent.push(s);
      throw new Error('no window');
    });
    const size = { width: 190, height: 34, offsetX: 0, offsetY: 0, targetMonitor: 'auto' };
    expect(sender.update(size)).toBe(true);
    expect(sender.update({ ...size })).toBe(false);
    expect(sender.update({ ...size, offsetX: 10 })).toBe(true);
    expect(sender.update({ ...size, offsetX: 10, targetMonitor: 'HDMI-1' })).toBe(true);
    await Promise.resolve();
    expect(sent).toHaveLength(3);
  });

  it.each<[string, [number, number], [number, number], boolean]>([
    ['strip to card', [190, 34], [580, 228], true],
    ['narrow strip to tall card', [110, 30], [580, 276], true],
    ['card to tall card', [580, 228], [580, 276], true],
    ['strip to alert', [260, 34], [340, 56], true],
    ['narrow strip to strip', [110, 30], [190, 34], true],
    ['card to strip', [580, 228], [190, 34], false],
    ['tall card to card', [580, 276], [580, 228], false],
    ['alert to strip', [340, 56], [190, 34], false],
    ['same size', [190, 34], [190, 34], false],
  ])('%s opens with a clip: %s', (_, [w0, h0], [w1, h1], opens) => {
    expect(openingClip({ width: w0, height: h0 }, { width: w1, height: h1 }) !== null).toBe(opens);
    expect(shellOpening({ width: w0, height: h0 }, { width: w1, height: h1 }) !== null).toBe(opens);
  });

  it("hands the shell the same clip: from the old shape's box and corners to 1 px beyond the new one's", () => {
    expect(shellOpening({ width: 190, height: 34 }, { width: 580, height: 228 })).toEqual({
      fromWidth: 190,
      fromHeight: 34,
      fromRadius: 17,
      toRadius: 29,
      ms: 280,
      easing: [0.16, 1, 0.3, 1],
    });
    // Only the grown side moves; the corners keep within half the height.
    expect(shellOpening({ width: 580, height: 228 }, { width: 580, height: 276 })).toMatchObject({ fromWidth: 580, fromHeight: 228, fromRadius: 28, toRadius: 29 });
    expect(shellOpening({ width: 260, height: 34 }, { width: 340, height: 56 })).toMatchObject({ fromWidth: 260, fromHeight: 34, fromRadius: 17 });
  });
});
