// A loopback server for the built page that answers the way the native shell
// does: the same file fallbacks, media types, content policy, inline-script
// hashes and a fresh style nonce per HTML response.
import { createServer } from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, existsSync, statSync } from 'node:fs';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
export const distDir = join(here, '..', '..', 'dist');
const appConfig = JSON.parse(readFileSync(join(here, '..', '..', '..', 'config', 'app.json'), 'utf8'));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.wav': 'audio/wav',
  '.svg': 'image/svg+xml',
};

/** 'sha256-…' of the exact text of every inline script (no src attribute). */
export function inlineScriptHashes(html) {
  const out = [];
  const re = /<script(\s[^>]*)?>([\s\S]*?)<\/script>/gi;
  for (let m; (m = re.exec(html)); ) {
    if (/\ssrc\s*=/i.test(m[1] ?? '')) continue;
    out.push(`'sha256-${createHash('sha256').update(m[2], 'utf8').digest('base64')}'`);
  }
  return out;
}

export function policyFor(html, nonce) {
  const hashes = inlineScriptHashes(html);
  return appConfig.securityPolicy
    .map(([name, ...sources]) => {
      const extra = name === 'script-src' ? hashes : name === 'style-src' ? [`'nonce-${nonce}'`] : [];
      return [name, ...sources, ...extra].join(' ');
    })
    .join('; ');
}

function resolve(urlPath) {
  let p = decodeURIComponent(urlPath.split('?')[0]);
  if (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  p = p === '' || p === '/' ? 'index.html' : p.replace(/^\//, '');
  const candidates = [p, `${p}.html`, `${p}/index.html`, 'index.html'];
  for (const c of candidates) {
    const full = normalize(join(distDir, c));
    if (!full.startsWith(distDir + sep)) continue;
    if (existsSync(full) && statSync(full).isFile()) return full;
  }
  return null;
}

export function startServer() {
  const server = createServer((req, res) => {
    const file = resolve(req.url ?? '/');
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    let body = readFileSync(file);
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (extname(file) === '.html') {
      const nonce = randomBytes(18).toString('base64');
      const text = body.toString('utf8').split(appConfig.styleNoncePlaceholder).join(nonce);
      headers['Content-Security-Policy'] = policyFor(text, nonce);
      body = Buffer.from(text, 'utf8');
    }
    res.writeHead(200, headers).end(body);
  });
  return new Promise((ok) => {
    server.listen(0, '127.0.0.1', () => ok({ server, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}
