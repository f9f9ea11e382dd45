// The window's size for the pelora's shape, sent to the shell at every
// change, and the opening of a larger shape.
import { tick, untrack } from 'svelte';
import { getBridge } from '../bridge';
import { commandClient } from '../commandClient';
import { OPENING_EASING, OPENING_MS, ResizeSender, openingClip, paintedAt, shellOpening, windowSize, type SizeInputs } from '../logic/windowSize';
import type { PeloraSize } from '../types';

export type ShapeInputs = SizeInputs & Pick<PeloraSize, 'offsetX' | 'offsetY' | 'targetMonitor'>;

type Shape = { width: number; height: number };

/** How long the page waits for its first refresh before it shows its first
 * state anyway: the shell shows nothing until then. */
export const FIRST_STATE_MS = 2000;
// How many times the first state's frames are painted again for a look that
// changed while they were painted, at most.
const FIRST_STATE_ROUNDS = 4;

export class WindowShape {
  size = $derived.by(() => windowSize(this.read()));
  // Settles once the latest change of size is over: the shell has answered
  // that the window has its new size, and an opening's clip has reached the
  // card's full size.
  grown: Promise<void> = Promise.resolve();
  private readonly resizer = new ResizeSender((size) => commandClient.system.resizePelora(size));
  private shownSize: Shape | undefined;
  private opening: Animation | undefined;
  private growths = 0;
  // The shell waits for the page's word before a window grows, and then
  // plays the opening's clip itself.
  private shellOpens = false;
  /** Whether the shell has been told the first state is drawn. Until then
   * nothing is on screen to open from: a card asked for meanwhile shows
   * whole, without a clip (the clip's first frame, the card's middle in the
   * strip's shape, would otherwise be the first picture); and nothing eases
   * from one look to another: the first picture shows the first state in its
   * final look, not a fade from the clock's colours. */
  firstStateShown = $state(false);
  /** The pelora is drawn from here on. Before the first state is in it is
   * not: WebKit may hand the shell a picture a frame or two behind the
   * page's word, and an empty one is never taken for the first state. */
  firstStateIn = $state(false);

  /** Made while the page is set up: its watches last as long as the page.
   * `element` is the pelora once it is drawn; `drawable` settles once the
   * page can draw what its state shows (an open card needs its tab views):
   * the shell is told nothing is painted before that. */
  constructor(
    private readonly read: () => ShapeInputs,
    private readonly element: () => HTMLElement | undefined,
    private readonly drawable: () => Promise<unknown> = () => Promise.resolve(),
  ) {
    // Window size: before the mount body and on every change of its inputs.
    $effect.pre(() => {
      const { offsetX, offsetY, targetMonitor } = this.read();
      this.resizer.update({ width: this.size.width, height: this.size.height, offsetX, offsetY, targetMonitor });
    });
    $effect(() => this.follow({ width: this.size.width, height: this.size.height }));
  }

  /** Tells the shell the page's first state is drawn, once `firstState` (the
   * first refresh: the prayer glance; the track the shell sends again) has
   * settled and been painted, or after FIRST_STATE_MS with what the page
   * has. `look` words what the page shows: a change of it while the frames
   * are painted (an event that came meanwhile) is painted before the word.
   * From then on the shell waits for our word before the window changes size. */
  reportFirstState(firstState: Promise<unknown>, look: () => string = () => ''): Promise<void> {
    // What the page reports drawn before that is not on screen yet.
    this.grown = (async () => {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const limit = new Promise<void>((done) => (timer = setTimeout(done, FIRST_STATE_MS)));
      await Promise.race([firstState.catch(() => undefined), limit]);
      clearTimeout(timer);
      for (let round = 1; ; round++) {
        const painting = untrack(look);
        await this.drawable();
        this.firstStateIn = true;
        await tick();
        await paintedAt({ width: 0, height: 0 });
        if (round >= FIRST_STATE_ROUNDS || untrack(look) === painting) break;
      }
      const said = getBridge()?.painted?.(window.innerWidth, window.innerHeight);
      this.firstStateShown = true;
      this.shellOpens = Boolean(await said);
    })();
    return this.grown;
  }

  // Once what the state shows is in the page and painted at the size `to`.
  private async drawn(to: Shape, from: Shape): Promise<void> {
    // Called from the size's watch, which must not follow what this reads.
    await untrack(() => this.drawable());
    await tick();
    await paintedAt(to, undefined, from);
  }

  // A larger shape opens with a clip over the box's final size; a running
  // opening ends at any other change of size. The clip lies on the view
  // around the pelora, which paints nothing itself: each of its frames then
  // only masks the pelora's finished picture, where a clip on the pelora made
  // the whole card repaint at every frame. The view has the window's size,
  // the pelora's own while it grows, so the clip's insets are the same. The
  // shell keeps the old window until the page has painted the new size in it
  // (the view already has that size, the old window shows its middle), so
  // the clip holds its first frame, the old shape, until then and starts as
  // the window grows. Where the shell waits for that word (GTK), it plays the
  // same clip over the page's finished picture itself, and the page draws no
  // clip: in software compositing each masked frame of the page cost as much
  // as a whole picture of the card. A smaller shape needs no clip; the shell keeps the old
  // window's last picture the same way until the page has painted the new
  // size, so no frame in between shows nothing.
  private follow(to: Shape): void {
    const el = this.element();
    const from = this.shownSize;
    if (!el || (from && from.width === to.width && from.height === to.height)) return;
    this.shownSize = to;
    this.opening?.cancel();
    this.opening = undefined;
    if (!from) return;
    const growth = ++this.growths;
    if (to.width <= from.width && to.height <= from.height) {
      this.grown = this.drawn(to, from).then(async () => {
        if (growth === this.growths) await getBridge()?.painted?.(to.width, to.height);
      });
      return;
    }
    const clip = openingClip(from, to);
    const motion = clip && this.firstStateShown && !window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    // Where the shell plays the clip, the page paints the card once, whole.
    const shellClip = motion && this.shellOpens ? (shellOpening(from, to) ?? undefined) : undefined;
    const clipped = el.parentElement ?? el;
    const clipping =
      motion && !shellClip && typeof el.animate === 'function' ? clipped.animate({ clipPath: clip }, { duration: OPENING_MS, easing: OPENING_EASING }) : undefined;
    clipping?.pause();
    this.opening = clipping;
    this.grown = this.drawn(to, from).then(async () => {
      if (growth !== this.growths) return;
      clipping?.play();
      // Answered once the window has grown, and the shell's clip is over.
      await getBridge()?.painted?.(to.width, to.height, shellClip);
      await clipping?.finished.catch(() => undefined);
    });
  }
}
