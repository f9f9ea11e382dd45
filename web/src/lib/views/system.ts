// Text rules of the system tab.
export function rateText(kbps: unknown): string {
  const v = Number(kbps) || 0;
  return v >= 1024 ? `${(v / 1024).toFixed(1)} MB/s` : `${Math.round(v)} KB/s`;
}

export function uptimeText(seconds: unknown): string {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 24 ? `${Math.floor(h / 24)}h ${h % 24}j` : `${h}j ${m}m`;
}

export function frequencyText(mhz: unknown): string {
  const v = Number(mhz) || 0;
  return v ? `${(v / 1000).toFixed(1)}G` : 'Auto';
}

export function cleanCpuName(name: unknown): string {
  const n = typeof name === 'string' ? name : '';
  if (n === '' || n === 'Processor' || n === 'CPU') return 'Intel / AMD CPU';
  let s = n;
  const at = s.indexOf('@');
  if (at >= 0) s = s.slice(0, at);
  s = s.split('(R)').join('').split('(TM)').join('');
  s = s.replace(/Core\s+/i, '').replace(/CPU\s+/i, '').replace(/Processor\s+/i, '');
  return s.replace(/\s+/g, ' ').trim();
}

export function cleanGpuName(name: unknown): { main: string; sub: string } {
  const n = typeof name === 'string' ? name : '';
  if (n === '' || n === 'GPU' || n === 'Graphics') return { main: 'Intel UHD / Iris', sub: 'Integrated' };
  const s = n
    .replace(/Corporation/gi, '')
    .replace(/\[AMD\/ATI\]/gi, 'AMD')
    .replace(/Advanced Micro Devices,\s*Inc\./gi, 'AMD')
    .replace(/Integrated Graphics/gi, 'Intel Graphics')
    .trim();
  const bracket = /\[([^\]]+)\]/.exec(s);
  if (bracket) {
    const main = bracket[1].replace(/max-q.*$/i, '').trim();
    const sub = (s.slice(0, bracket.index) + s.slice(bracket.index + bracket[0].length)).trim();
    return { main, sub: sub || 'GPU' };
  }
  const lower = s.toLowerCase();
  if (lower.includes('tiger lake')) return { main: 'Intel UHD Graphics', sub: 'Tiger Lake GT2' };
  if (lower.includes('alder lake')) return { main: 'Intel Iris Xe', sub: 'Alder Lake' };
  if (lower.includes('raptor lake')) return { main: 'Intel Iris Xe', sub: 'Raptor Lake' };
  if (s.length > 20) return { main: `${s.slice(0, 18)}...`, sub: 'Akselerasi Aktif' };
  return { main: s, sub: 'Akselerasi Aktif' };
}

export function clampPercent(v: unknown): number {
  return Math.min(100, Math.max(0, Number(v) || 0));
}

export function tempClass(t: unknown): string {
  const v = typeof t === 'number' ? t : NaN;
  if (v >= 80) return 'temp-hot';
  if (v >= 70) return 'temp-warm';
  return '';
}
