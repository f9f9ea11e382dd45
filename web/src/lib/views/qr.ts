// The pairing QR code arrives as SVG markup from the native side and is put
// into the page as markup; anything that could run script is refused.
export function safeQrSvg(svg: unknown): string {
  if (typeof svg !== 'string') return '';
  const start = svg.search(/<svg[\s>]/i);
  if (start < 0) return '';
  const body = svg.slice(start);
  if (/<script|<foreignObject|javascript:|[\s"'/]on[a-z]+\s*=/i.test(body)) return '';
  return body;
}
