import { describe, expect, it } from 'vitest';
import { draggedValue, valueAtOffset, type DragStart } from './sliderDrag';

const offset = { min: -120, max: 120, step: 5 };

describe('slider drag', () => {
  // 96 px track, 12 px thumb: the thumb centre runs from 6 to 90
  it.each([
    [48, 0],
    [6, -120],
    [0, -120],
    [-30, -120],
    [90, 120],
    [140, 120],
    [48 + 7, 20],
    [48 + 8.4, 25],
    [48 - 21, -60],
  ])('a pointer %d px into the offset track means %d', (x, value) => {
    expect(valueAtOffset(offset, x, 96, 12)).toBe(value);
  });

  it.each([
    [{ min: 0, max: 40, step: 2 }, 90, 40],
    [{ min: 0, max: 40, step: 2 }, 48, 20],
    [{ min: 0, max: 10, step: 4 }, 90, 8],
    [{ min: 5, max: 5, step: 1 }, 60, 5],
    [{ min: 0, max: 10, step: 0 }, 48, 5],
  ])('%o at %d px is %d', (scale, x, value) => {
    expect(valueAtOffset(scale, x, 96, 12)).toBe(value);
  });

  // pressed on the thumb at 0 (client x 248, screen x 848, track from 200)
  const start: DragStart = { trackLeft: 200, trackWidth: 96, thumbWidth: 12, clientX: 248, screenX: 848 };
  it.each([
    [848, 0],
    [848 + 14, 40],
    [848 + 50, 120],
    [848 - 14, -40],
  ])('dragged to screen x %d, the value is %d wherever the window has gone since', (screenX, value) => {
    expect(draggedValue(offset, start, screenX)).toBe(value);
  });
});
