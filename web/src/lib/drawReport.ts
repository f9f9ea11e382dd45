// Tells whoever reads the web view's console (the real-window tests) what
// the page has drawn: one line per change of state, tab, window size or
// shelf contents, written once the frame that shows it has been painted.
export interface DrawnView {
  state: string;
  tab: string;
  width: number;
  height: number;
  /** Cards on the shelf. */
  shelfItems: number;
}

export const DRAWN_PREFIX = 'PELORYX_DRAWN ';

let last = '';

export function reportDrawn(view: DrawnView, out: (text: string) => void = (t) => console.info(t)): void {
  const key = JSON.stringify(view);
  if (key === last || typeof requestAnimationFrame !== 'function') return;
  last = key;
  // The second frame callback runs after the first frame with the change.
  requestAnimationFrame(() =>
    requestAnimationFrame(() => out(DRAWN_PREFIX + JSON.stringify({ ...view, at: Date.now() }))),
  );
}
