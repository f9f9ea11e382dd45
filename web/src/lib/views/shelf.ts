// File kinds, sizes, ages and dropped URIs of the shelf tab.
interface Kind {
  kind: string;
  color: string;
  exts: string[];
  label?: string;
}

const KINDS: Kind[] = [
  { kind: 'image', color: '#00b4d8', exts: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'svg', 'bmp', 'ico', 'tiff'] },
  { kind: 'pdf', color: '#ef4444', exts: ['pdf'], label: 'PDF' },
  { kind: 'doc', color: '#3b82f6', exts: ['doc', 'docx', 'odt', 'rtf'] },
  { kind: 'text', color: '#94a3b8', exts: ['txt', 'md', 'markdown', 'log', 'rst'] },
  { kind: 'sheet', color: '#10b981', exts: ['xls', 'xlsx', 'csv', 'tsv', 'ods'] },
  { kind: 'slide', color: '#f97316', exts: ['ppt', 'pptx', 'odp'] },
  {
    kind: 'code',
    color: '#06b6d4',
    exts: ['js', 'ts', 'jsx', 'tsx', 'py', 'rs', 'c', 'cpp', 'h', 'java', 'go', 'php', 'html', 'css', 'scss', 'json', 'yaml', 'yml', 'toml', 'xml', 'sql'],
  },
  { kind: 'shell', color: '#22c55e', exts: ['sh', 'bash', 'zsh', 'fish'], label: 'SH' },
  { kind: 'archive', color: '#f59e0b', exts: ['zip', 'tar', 'gz', '7z', 'rar', 'bz2', 'xz', 'iso', 'tgz'] },
  { kind: 'audio', color: '#a855f7', exts: ['mp3', 'wav', 'flac', 'ogg', 'm4a', 'aac', 'wma', 'opus'] },
  { kind: 'video', color: '#ec4899', exts: ['mp4', 'mkv', 'avi', 'mov', 'webm', 'flv', 'wmv'] },
  { kind: 'app', color: '#e11d48', exts: ['deb', 'rpm', 'appimage', 'apk', 'exe', 'msi', 'bin'] },
];

export function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? '';
}

export function extensionOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase().trim() : '';
}

export function fileKind(path: string): { kind: string; label: string; color: string } {
  const ext = path ? extensionOf(path) : '';
  const k = ext ? KINDS.find((k) => k.exts.includes(ext)) : undefined;
  if (k) return { kind: k.kind, label: k.label ?? ext.toUpperCase(), color: k.color };
  return { kind: 'generic', label: ext ? ext.slice(0, 4).toUpperCase() : 'FILE', color: '#64748b' };
}

export function sizeText(size: unknown): string {
  const n = Number(size);
  if (!n || n <= 0 || !Number.isFinite(n)) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  const e = Math.min(3, Math.max(0, Math.floor(Math.log(n) / Math.log(1024))));
  const v = Math.round((n / 1024 ** e) * 10) / 10;
  return `${String(v).replace(/\.0$/, '')} ${units[e]}`;
}

export function ageText(timeSeconds: unknown, nowMs: number = Date.now()): string {
  const t = Number(timeSeconds);
  if (!t) return 'Baru saja';
  const diff = Math.floor(nowMs / 1000 - t);
  if (diff < 60) return 'Baru saja';
  if (diff < 3600) return `${Math.floor(diff / 60)} mnt lalu`;
  if (diff < 86400) return `${Math.floor(diff / 3600)} jam lalu`;
  return `${Math.floor(diff / 86400)} hr lalu`;
}

/** A key the record type does not name: the spellings older rows used. */
export function rowField(row: Record<string, unknown>, key: string): unknown {
  return row[key];
}

export function clipContent(item: Record<string, unknown>): string {
  for (const key of ['textContent', 'text_content', 'content']) {
    const v = item[key];
    if (typeof v === 'string' && v) return v;
  }
  return '';
}

export function clipTime(item: Record<string, unknown>): number {
  return Number(item.createdAt ?? item.created_at ?? 0) || 0;
}

export function fileDisplayName(item: Record<string, unknown>): string {
  for (const key of ['displayName', 'display_name']) {
    const v = item[key];
    if (typeof v === 'string' && v) return v;
  }
  return baseName(String(item.path ?? ''));
}

export function fileUriToPath(uri: string): string {
  const text = uri.trim();
  if (!text.startsWith('file://')) return uri;
  let rest = text.slice('file://'.length);
  if (rest.toLowerCase().startsWith('localhost/')) rest = rest.slice('localhost'.length);
  let path: string;
  try {
    path = decodeURIComponent(rest);
  } catch {
    path = rest;
  }
  return /^\/[A-Za-z]:\//.test(path) ? path.slice(1) : path;
}

/** file:// lines of a text/uri-list, comments and blanks skipped. */
export function uriListFiles(data: string): string[] {
  return data
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith('#') && l.startsWith('file://'));
}

// A picture the program saved from the clipboard's image data:
// screenshot_20250131_140307_042.png, with "_N" when the name was taken.
const SAVED_SCREENSHOT = /^screenshot_\d{8}_\d{6}_\d{3}(_\d+)?\.png$/i;

/** The toast after a paste, naming what the shelf received. */
export function pastedToast(paths: string[]): string {
  const n = paths.length;
  if (n === 1 && SAVED_SCREENSHOT.test(baseName(paths[0]))) return 'Tangkapan layar disimpan ke Shelf';
  if (n > 0 && paths.every((p) => fileKind(p).kind === 'image')) {
    return n === 1 ? 'Gambar disimpan ke Shelf' : `${n} gambar disimpan ke Shelf`;
  }
  return `${n} berkas disimpan ke Shelf`;
}
