// Which focused elements keep the card's keys and its leave-collapse away.
// Text being typed does; a slider that was let go does not, except for the
// keys that move it.

const SLIDER_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

export interface FocusedElement {
  tagName?: string;
  type?: string;
}

function isSlider(el: FocusedElement | null | undefined): boolean {
  return el?.tagName === 'INPUT' && el.type === 'range';
}

/** The focused element holds the card open when the pointer leaves. */
export function holdsCardOpen(el: FocusedElement | null | undefined): boolean {
  if (!el || isSlider(el)) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT';
}

/**
 * The tag the card's key handler sees for a key on `target`: a slider passes
 * its own keys on as an input (so the card leaves them to the slider) and
 * every other key as a plain element.
 */
export function keyTargetTag(target: FocusedElement | null | undefined, key: string): string | undefined {
  if (isSlider(target)) return SLIDER_KEYS.has(key) ? 'INPUT' : 'SLIDER';
  return target?.tagName;
}
