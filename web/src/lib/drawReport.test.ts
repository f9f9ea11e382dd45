import { afterEach, describe, expect, it, vi } from 'vitest';

// Each case loads the module afresh: it remembers the last report.
async function reportOnce(win: Record<string, unknown> | undefined): Promise<{ lines: string[]; frames: number }> {
  vi.resetModules();
  if (win) (globalThis as { window?: unknown }).window = win;
  const frames = vi.fn((done: () => void) => setTimeout(done, 0));
  vi.stubGlobal('requestAnimationFrame', frames);
  const { reportDrawn } = await import('./drawReport');
  const lines: string[] = [];
  const view = { state: 'idle', tab: 'media', width: 190, height: 34, shelfItems: 0, glance: 'Peloryx 09:00' };
  reportDrawn(view, (t) => lines.push(t));
  await new Promise((done) => setTimeout(done, 30));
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
