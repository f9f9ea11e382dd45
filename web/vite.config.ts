import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import type { Plugin } from 'vite';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

// The generated modules (the contract types in src/lib/generated, the
// settings table, the loops) must exist before anything here compiles the
// page, a bare `npx vite build` or `npx vitest run` included; the loops'
// script also refuses a rule that runs a loop otherwise than its table.
for (const script of ['./scripts/contract.mjs', './scripts/settings-table.mjs', './scripts/loops.mjs']) {
  execFileSync(process.execPath, [fileURLToPath(new URL(script, import.meta.url))]);
}

// The page shell's own style block must come after the stylesheet links so
// that its font list and transparent background win over the global sheet.
function styleBlockLast(): Plugin {
  return {
    name: 'peloryx-style-block-last',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const block = html.match(/\s*<style nonce="__PELORYX_STYLE_NONCE__">[\s\S]*?<\/style>/);
        if (!block) return html;
        const rest = html.replace(block[0], '');
        return rest.replace('</head>', `${block[0].trimEnd()}\n  </head>`);
      },
    },
  };
}

// The entry only starts the first data request and then imports the page's
// own chunk; the page shell lists that chunk for preloading, so it is fetched
// and compiled while the small entry already runs.
function preloadPageChunk(): Plugin {
  return {
    name: 'peloryx-preload-page-chunk',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const chunk = Object.values(ctx.bundle ?? {}).find(
          (c) => c.type === 'chunk' && c.isDynamicEntry && c.moduleIds.some((id) => id.endsWith('/src/app.ts')),
        );
        if (!chunk) return html;
        // After the stylesheet: the shell serves requests in turn, and the
        // entry waits for the stylesheet, not for the larger page chunk.
        const after = html.match(/<link rel="stylesheet"[^>]*>/) ?? html.match(/<script type="module"[^>]*><\/script>/);
        if (!after) return html;
        return html.replace(after[0], `${after[0]}\n    <link rel="modulepreload" crossorigin href="./${chunk.fileName}">`);
      },
    },
  };
}

// The page is served from a custom scheme under a strict content policy:
// relative asset paths, no inline script from Vite (module preload polyfill
// off) and no data: inlining of assets.
export default defineConfig({
  base: './',
  // Tests run the stores as the page does, on Svelte's client build: its
  // server build runs no effect, so what redraws could not be tested.
  ...(process.env.VITEST ? { ssr: { resolve: { conditions: ['browser'] } } } : {}),
  plugins: [svelte(process.env.VITEST ? { dynamicCompileOptions: () => ({ generate: 'client' }) } : {}), styleBlockLast(), preloadPageChunk()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    sourcemap: false,
  },
  test: {
    include: ['src/**/*.test.ts', 'tests/unit/**/*.test.ts'],
    environment: 'node',
    // Only an upper bound: a few cases run real programs (the sound
    // generator, webpmux), which a busy machine slows far past the default 5 s.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
