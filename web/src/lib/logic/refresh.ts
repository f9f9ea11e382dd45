// The one routine that reloads the page's state from the native side:
// forced at mount, unforced on expansion, at most one start per 3000 ms, and
// callers during a running refresh share it.
export const REFRESH_GAP_MS = 3000;

export class Refresher {
  private lastStart = 0;
  private inFlight: Promise<void> | null = null;

  constructor(
    private readonly run: () => Promise<void>,
    private readonly now: () => number = () => Date.now(),
  ) {}

  refreshAll(force: boolean): Promise<void> | undefined {
    if (!force && this.lastStart !== 0 && this.now() - this.lastStart < REFRESH_GAP_MS) return undefined;
    if (this.inFlight) return this.inFlight;
    this.lastStart = this.now();
    this.inFlight = this.run()
      .catch(() => {
        // each load logs its own failure; the refresh as a whole cannot fail
      })
      .finally(() => {
        this.inFlight = null;
      });
    return this.inFlight;
  }
}
