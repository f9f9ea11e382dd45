import { describe, expect, it } from 'vitest';
import { holdsCardOpen, keyTargetTag } from './focusRules';

const slider = { tagName: 'INPUT', type: 'range' };
const text = { tagName: 'INPUT', type: 'text' };

describe('focus rules', () => {
  it.each([
    [text, true],
    [{ tagName: 'TEXTAREA' }, true],
    [{ tagName: 'SELECT' }, true],
    [slider, false],
    [{ tagName: 'BUTTON' }, false],
    [null, false],
  ])('a focused %o holds the card open: %s', (el, held) => {
    expect(holdsCardOpen(el)).toBe(held);
  });

  it.each([
    [slider, 'ArrowLeft', 'INPUT'],
    [slider, 'Home', 'INPUT'],
    [slider, '3', 'SLIDER'],
    [slider, 'Escape', 'SLIDER'],
    [text, '3', 'INPUT'],
    [{ tagName: 'BUTTON' }, 'Escape', 'BUTTON'],
  ])('a key on %o reaches the card as %s', (el, key, tag) => {
    expect(keyTargetTag(el, key)).toBe(tag);
  });
});
