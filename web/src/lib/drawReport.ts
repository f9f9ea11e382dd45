// Tells whoever reads the web view's console (the real-window tests) what
// the page has drawn: one line per change of state, tab, window size,
// shelf contents or the glance's words, written once the frame that shows it has been painted and
// the card has finished growing or shrinking to it (until then a press can
// land beside the card): the caller's `until` settles once the shell has said
// that the window has grown. Lines keep the order of the changes.
export interface DrawnView {
  state: string;
  tab: string;
  width: number;
  height: number;
  /** Cards on the shelf. */
  shelfItems: number;
  /** The words of the collapsed strip's glance; empty while it is not shown. */
  glance: string;
}

export const DRAWN_PREFIX = 'PELORYX_DRAWN ';

let last = '';
let queue: Promise<void> = Promise.resolve();

const frame = () => new Promise<void>((done) => requestAnimationFrame(() => done()));

/** Resolves once the element's running transitions (not endless animations) are over. */
export async function settled(el: Element | null | undefined): Promise<void> {
  if (!el || typeof el.getAnimations !== 'function') return;
  const finite = el.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
  await Promise.allSettled(finite.map((a) => a.finished));
}

declare global {
  interface Window {
    /** Set by the shell when someone reads the web view's console. */
    __PELORYX_DRAWN_REPORTS__?: boolean;
  }
}

/** Inside the shell only a reader of the console wants the reports; each one waits a few frames. */
function reportsWanted(): boolean {
  if (typeof window === 'undefined' || !window.__PELORYX__) return true;
  return window.__PELORYX_DRAWN_REPORTS__ === true;
}

export function reportDrawn(
  view: DrawnView,
  out: (text: string) => void = (t) => console.info(t),
  until: () => Promise<void> = () => Promise.resolve(),
): void {
  const key = JSON.stringify(view);
  if (key === last || typeof requestAnimationFrame !== 'function' || !reportsWanted()) return;
  last = key;
  // The first frame starts the change's transitions; the second frame after
  // they end has painted their last step.
  queue = queue
    .then(frame)
    .then(until)
    .then(frame)
    .then(frame)
    .then(() => out(DRAWN_PREFIX + JSON.stringify({ ...view, at: Date.now() })))
    .catch(() => undefined);
}
