// Pointer-to-value maths for a range slider whose window moves while it is
// dragged (the offset sliders preview by moving the window). The pointer is
// read in screen pixels and laid over the slider as it stood when the press
// began, so the window's own movement never feeds back into the value.

export interface SliderScale {
  min: number;
  max: number;
  step: number;
}

/** Where a drag began: the slider's track and the pointer, at the press. */
export interface DragStart {
  /** Track's left edge and width in client pixels. */
  trackLeft: number;
  trackWidth: number;
  /** Width of the thumb; its centre travels from thumb/2 to width - thumb/2. */
  thumbWidth: number;
  clientX: number;
  screenX: number;
}

/** The value whose thumb centre lies nearest to `x` px from the track's left edge. */
export function valueAtOffset(scale: SliderScale, x: number, trackWidth: number, thumbWidth: number): number {
  const { min, max } = scale;
  if (!(max > min)) return min;
  const step = scale.step > 0 ? scale.step : 1;
  const travel = trackWidth - thumbWidth;
  const fraction = travel > 0 ? Math.min(1, Math.max(0, (x - thumbWidth / 2) / travel)) : 0;
  const top = min + Math.floor((max - min) / step + 1e-9) * step;
  const snapped = min + Math.round((fraction * (max - min)) / step) * step;
  return Math.min(top, Math.max(min, snapped));
}

/** The value a pointer now at `screenX` has dragged to. */
export function draggedValue(scale: SliderScale, start: DragStart, screenX: number): number {
  const x = start.clientX - start.trackLeft + (screenX - start.screenX);
  return valueAtOffset(scale, x, start.trackWidth, start.thumbWidth);
}
