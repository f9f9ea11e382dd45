import { describe, expect, it } from 'vitest';
import { CardLoads } from './cardLoads';

function rig() {
  const runs: (() => void)[] = [];
  const loads = new CardLoads(() => new Promise<void>((done) => runs.push(done)));
  return { loads, runs };
}

const settledNow = async (p: Promise<void>) => {
  let done = false;
  void p.then(() => (done = true));
  await new Promise((tick) => setTimeout(tick, 0));
  return done;
};

describe('card loads', () => {
  it('are kept back by a refresh before the card has opened, and run once at its first opening', async () => {
    const { loads, runs } = rig();
    expect(await settledNow(loads.refresh())).toBe(true);
    expect(runs.length).toBe(0);
    const opened = loads.open();
    const again = loads.open(); // the card closes and opens while they load
    expect(runs.length).toBe(1);
    expect(await settledNow(opened)).toBe(false); // the card waits for its data
    runs[0]();
    expect(await settledNow(opened)).toBe(true);
    expect(await settledNow(again)).toBe(true);
    // later openings load nothing by themselves; refreshes load at once
    expect(await settledNow(loads.open())).toBe(true);
    void loads.refresh();
    expect(runs.length).toBe(2);
  });

  it('load at a first opening that comes before any refresh, and a refresh meanwhile shares that load', async () => {
    const { loads, runs } = rig();
    const opened = loads.open();
    void loads.refresh();
    expect(runs.length).toBe(1);
    runs[0]();
    expect(await settledNow(opened)).toBe(true);
  });

  it('let the card draw even when a load failed', async () => {
    const loads = new CardLoads(() => Promise.reject(new Error('database is locked')));
    await expect(loads.open()).resolves.toBeUndefined();
  });
});
