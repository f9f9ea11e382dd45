// The loads that only the expanded card shows (to-dos, shelf, clipboard,
// water, metrics, monitors). A refresh before the card has ever been open
// keeps them back; the first opening loads them, and the card draws its tabs
// once they are in, so it never shows an empty or old list. From then on
// every refresh loads them at once.
export class CardLoads {
  private opened = false;
  private inFlight: Promise<void> | null = null;

  constructor(private readonly run: () => Promise<void>) {}

  /** The card's share of a refresh. */
  refresh(): Promise<void> {
    return this.opened ? this.start() : Promise.resolve();
  }

  /** The card opens; answers once the card's data is in. */
  open(): Promise<void> {
    if (!this.opened) {
      this.opened = true;
      return this.start();
    }
    return this.inFlight ?? Promise.resolve();
  }

  private start(): Promise<void> {
    if (this.inFlight) return this.inFlight;
    this.inFlight = this.run()
      .catch(() => {
        // each load logs its own failure
      })
      .finally(() => {
        this.inFlight = null;
      });
    return this.inFlight;
  }
}
