import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { REHEARSAL_LIMIT_MS, Rehearsal } from './rehearsal';

function rig() {
  const log: string[] = [];
  let drawn: () => void = () => {};
  const rehearsal = new Rehearsal({
    open: () => log.push('open'),
    drawn: () => new Promise<void>((done) => (drawn = done)),
    close: () => log.push('close'),
  });
  return { rehearsal, log, drawn: () => drawn() };
}

describe('rehearsal of the first opening', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('opens the card, closes it once it has been drawn whole, and closes only once', async () => {
    const { rehearsal, log, drawn } = rig();
    const done = rehearsal.run();
    expect(rehearsal.active).toBe(true);
    expect(rehearsal.run()).toBe(done); // a second start joins the running one
    expect(log).toEqual(['open']);
    drawn();
    await done;
    expect(rehearsal.active).toBe(false);
    rehearsal.end();
    vi.advanceTimersByTime(REHEARSAL_LIMIT_MS);
    expect(log).toEqual(['open', 'close']);
  });

  it.each([
    ['the pointer comes', (r: Rehearsal) => r.end()],
    ['its time runs out', () => vi.advanceTimersByTime(REHEARSAL_LIMIT_MS)],
  ])('ends before the card is drawn when %s', async (_, cut) => {
    const { rehearsal, log, drawn } = rig();
    const done = rehearsal.run();
    vi.advanceTimersByTime(REHEARSAL_LIMIT_MS - 1);
    expect(log).toEqual(['open']);
    cut(rehearsal);
    await done;
    drawn(); // drawn late: nothing more happens
    await Promise.resolve();
    expect(log).toEqual(['open', 'close']);
    expect(rehearsal.active).toBe(false);
  });
});
