// Reads a screenshot's pixels in the page itself (its canvas decodes PNG):
// with points, each point's [r, g, b, a]; without, how many pixels are
// brighter than the notch's near-black glass, or with `count` 'drawn', how
// many are drawn at all (not fully transparent).
export function readScreenshot(page, png, points = null, count = 'bright') {
  return page.evaluate(
    async ([b64, pts, what]) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      if (pts) return pts.map(([x, y]) => [...g.getImageData(x, y, 1, 1).data]);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (what === 'drawn' ? d[i + 3] > 0 : d[i] + d[i + 1] + d[i + 2] > 150) n++;
      }
      return n;
    },
    [png.toString('base64'), points, count],
  );
}
