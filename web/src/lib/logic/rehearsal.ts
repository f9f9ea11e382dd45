// The first opening of a session pays for what no later one does: the
// software rasteriser compiles the compositor's shaders for the card, the
// card is laid out and its fonts are read for the first time. Drawn on
// screen, that opening stalled for most of a second, showed the card's
// middle in the strip's shape meanwhile and skipped its clip. Soon after
// start the card therefore opens once where nobody sees it: the page tells
// the shell that this growth is unseen, and the shell keeps showing the
// strip and never grows the window to it, by no time limit. A pointer, an
// alert or a player starting ends it at once; the shell tells the page of a
// pointer over the window again once it has ended, so the hover opens the
// card for real.

/** How long after the strip's first picture the rehearsal starts. */
export const REHEARSAL_DELAY_MS = 100;
/** Its longest run: the strip on screen is a still picture meanwhile. */
export const REHEARSAL_LIMIT_MS = 2000;

export interface RehearsalHooks {
  /** Opens the card (the page's own expanded state). */
  open: () => void;
  /** Resolves once the card has been drawn whole: its views, its data, its clip. */
  drawn: () => Promise<void>;
  /** Closes the card again, unless something else has changed the state meanwhile. */
  close: () => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (t: unknown) => void;
}

export class Rehearsal {
  private running = false;
  private timer: unknown = null;
  private done: Promise<void> = Promise.resolve();

  constructor(private readonly hooks: RehearsalHooks) {}

  /** True while the card is open only for the rehearsal. */
  get active(): boolean {
    return this.running;
  }

  /** Opens the card unseen; settles once it has closed again. */
  run(): Promise<void> {
    if (this.running) return this.done;
    const setTimer = this.hooks.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.running = true;
    this.done = new Promise<void>((settle) => {
      this.finish = () => {
        if (!this.running) return;
        this.running = false;
        (this.hooks.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>)))(this.timer);
        this.timer = null;
        this.hooks.close();
        settle();
      };
      this.timer = setTimer(() => this.end(), REHEARSAL_LIMIT_MS);
      this.hooks.open();
      this.hooks.drawn().then(
        () => this.end(),
        () => this.end(),
      );
    });
    return this.done;
  }

  /** Ends a running rehearsal at once (the pointer came, an alert, its time ran out). */
  end(): void {
    this.finish();
  }

  private finish: () => void = () => {};
}
