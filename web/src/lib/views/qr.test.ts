import { describe, expect, it } from 'vitest';
import { safeQrSvg } from './qr';

describe('QR markup', () => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="4" height="4"/><path d="M0 0h2v2H0z"/></svg>';
  it.each([
    [svg, svg],
    [`<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<!-- qrencode -->\n${svg}`, svg],
    ['<svg onload="alert(1)"></svg>', ''],
    ['<svg><script>alert(1)</script></svg>', ''],
    ['<svg><a href="javascript:x()"/></svg>', ''],
    ['<div>no svg</div>', ''],
    [null, ''],
  ])('%#', (input, output) => expect(safeQrSvg(input)).toBe(output));
});
