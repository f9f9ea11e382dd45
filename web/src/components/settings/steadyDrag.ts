// Drives a range input from the pointer itself: the value comes from the
// pointer's screen position over the slider as it stood at the press, so a
// slider whose window moves with its value (the offset preview) does not run
// away under the pointer. Keys still move it natively.
import { draggedValue, type DragStart } from '../../lib/logic/sliderDrag';

export function steadyDrag(input: HTMLInputElement): () => void {
  let start: DragStart | null = null;
  let pointer = -1;

  function follow(screenX: number) {
    if (!start) return;
    const scale = { min: Number(input.min), max: Number(input.max), step: Number(input.step) || 1 };
    const value = String(draggedValue(scale, start, screenX));
    if (value === input.value) return;
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }

  function down(e: PointerEvent) {
    if (e.button !== 0 || input.disabled) return;
    e.preventDefault();
    const track = input.getBoundingClientRect();
    const thumb = parseFloat(getComputedStyle(input).getPropertyValue('--thumb-size')) || 0;
    start = { trackLeft: track.left, trackWidth: track.width, thumbWidth: thumb, clientX: e.clientX, screenX: e.screenX };
    pointer = e.pointerId;
    input.setPointerCapture(pointer);
    input.focus({ preventScroll: true });
    follow(e.screenX);
  }

  function move(e: PointerEvent) {
    if (e.pointerId === pointer) follow(e.screenX);
  }

  function end(e: PointerEvent) {
    if (!start || e.pointerId !== pointer) return;
    start = null;
    pointer = -1;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }

  input.addEventListener('pointerdown', down);
  input.addEventListener('pointermove', move);
  input.addEventListener('pointerup', end);
  input.addEventListener('pointercancel', end);
  return () => {
    input.removeEventListener('pointerdown', down);
    input.removeEventListener('pointermove', move);
    input.removeEventListener('pointerup', end);
    input.removeEventListener('pointercancel', end);
  };
}

/** How far along its range a slider stands, 0 to 1, for the track's fill. */
export function fillOf(value: number, min: number, max: number): string {
  return max > min ? String(Math.min(1, Math.max(0, (value - min) / (max - min)))) : '0';
}
