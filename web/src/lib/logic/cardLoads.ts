// The loads of what only the expanded card shows (to-dos, shelf, clipboard,
// water, metrics, monitors). Every refresh runs them, the mount's among
// them; the card draws its tabs once they have come in once, so it never
// shows an empty or old list.
export class CardLoads {
  private inFlight: Promise<void> | null = null;
  private loaded = false;

  constructor(private readonly run: () => Promise<void>) {}

  /** The card's share of a refresh. */
  refresh(): Promise<void> {
    return this.start();
  }

  /** The card opens; answers once the card's data is in. */
  open(): Promise<void> {
    if (this.inFlight) return this.inFlight;
    return this.loaded ? Promise.resolve() : this.start();
  }

  private start(): Promise<void> {
    if (this.inFlight) return this.inFlight;
    this.inFlight = this.run()
      .catch(() => {
        // each load logs its own failure
      })
      .finally(() => {
        this.inFlight = null;
        this.loaded = true;
      });
    return this.inFlight;
  }
}
