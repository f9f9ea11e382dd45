import { afterEach, describe, expect, it, vi } from 'vitest';

// Each case loads the module afresh: it remembers the last report. The test
// paints the frames the report asks for itself, so a busy machine that holds
// the event loop back changes nothing: the report has written its line or
// asked for no further frame.
async function reportOnce(win: Record<string, unknown> | undefined): Promise<{ lines: string[]; frames: number }> {
  vi.resetModules();
  if (win) (globalThis as { window?: unknown }).window = win;
  const asked: (() => void)[] = [];
  const frames = vi.fn((paint: () => void) => asked.push(paint));
  vi.stubGlobal('requestAnimationFrame', frames);
  const { reportDrawn } = await import('./drawReport');
  const lines: string[] = [];
  const view = { state: 'idle', tab: 'media', width: 190, height: 34, shelfItems: 0, glance: 'Peloryx 09:00' };
  reportDrawn(view, (t) => lines.push(t));
  // One frame at a time: the report's promise steps all run before the next
  // turn of the loop, so after a turn it has asked for its next frame or is done.
  const turn = () => new Promise((next) => setTimeout(next, 0));
  for (let painted = 0; painted < 10; painted++) {
    await turn();
    const paint = asked.shift();
    if (!paint) break;
    paint();
  }
  return { lines, frames: frames.mock.calls.length };
}

describe('drawn reports', () => {
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
    vi.unstubAllGlobals();
  });

  it.each([
    ['outside the shell (the browser tests read the console)', undefined, 1],
    ['inside the shell with a reader of the console', { __PELORYX__: {}, __PELORYX_DRAWN_REPORTS__: true }, 1],
    ['inside the shell with nobody reading: no frame is waited', { __PELORYX__: {} }, 0],
  ])('%s', async (_name, win, expected) => {
    const { lines, frames } = await reportOnce(win);
    expect(lines).toHaveLength(expected);
    if (!expected) expect(frames).toBe(0);
    if (expected) expect(lines[0]).toMatch(/^PELORYX_DRAWN \{"state":"idle"/);
  });
});
