// Writes src/lib/generated/loops.css: the keyframes of the page's endless
// decorative loops, drawn at 20 frames a second, and each loop whole as a
// custom property. A smooth loop makes the compositor redraw the whole window
// at every display frame, tens of percent of a core with a software
// rasteriser; held frames redraw it only when a frame changes. Every period
// and delay is a whole number of 50 ms frames, so the loops started together
// change on the same display frames.
//
// Each held frame shows the eased curve at the middle of its 50 ms, so the
// held motion is the smooth one sampled evenly: same period, easing and
// reach. A loop that runs forth and back ('alternate') is drawn forth; its
// way back shows the same frames in reverse. Turns at a constant speed need
// no keyframes per frame: `steps(n)` over one turn drawn from half a frame on.
//
// A loop's period is written here only. A rule takes the loop whole, by the
// name of its keyframes, and adds at most a delay:
// `animation: var(--loop-eq-swing-500); animation-delay: 0.15s`. Before it
// writes anything the script checks the page's styles (checkLoopUses): a rule
// that names keyframes nobody defines, runs a loop at another period or
// pace, or delays it by part of a frame stops the build.
// Run by the npm scripts before anything compiles the page.
import { mkdirSync, readFileSync, readdirSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

export const FRAME_MS = 50;

// The easing curves the loops use, as CSS defines them.
const EASINGS = {
  ease: [0.25, 0.1, 0.25, 1],
  'ease-in-out': [0.42, 0, 0.58, 1],
};

export function cubicBezier([x1, y1, x2, y2]) {
  const at = (a, b, t) => 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t;
  return (x) => {
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 60; i++) {
      const t = (lo + hi) / 2;
      if (at(x1, x2, t) < x) lo = t;
      else hi = t;
    }
    return at(y1, y2, (lo + hi) / 2);
  };
}

const mix = (a, b, p) => a + (b - a) * p;
const num = (v) => String(Math.round(v * 10000) / 10000);

// A loop: its keyframes' name, the periods the page runs it at, its easing,
// and what it draws at eased progress p between its two ends (`swing`: from
// `at(0)` to `at(1)` and back, each way one period; `pulse`: out to `at(1)`
// halfway and back within one period, each half eased).
const LOOPS = [
  { name: 'eq-swing', periods: [700, 500, 650, 550], easing: 'ease-in-out', shape: 'swing', at: (p) => `transform: scaleY(${num(mix(0.2727, 1, p))})` },
  { name: 'eq-bounce', periods: [700, 500, 600], easing: 'ease', shape: 'swing', at: (p) => `transform: scaleY(${num(mix(0.25, 1, p))})` },
  // The sway moves two registered properties that the sprite's transform
  // reads, not the transform: a transform animation gives the picture a
  // compositing layer of its own, and a turned layer inside the card's
  // rounded clip cost the compositor more than a core at 20 frames a second.
  // Redrawn in place, the picture costs a small repaint per frame.
  { name: 'mascot-sway', periods: [900], easing: 'ease-in-out', shape: 'swing', at: (p) => `--mascot-rise: ${num(mix(0.6, -1.4, p))}px; --mascot-turn: ${num(mix(-2, 2, p))}deg` },
  { name: 'pulse-ring', periods: [3000, 2000], easing: 'ease-in-out', shape: 'pulse', at: (p) => `opacity: ${num(mix(0.6, 1, p))}; transform: scale(${num(mix(0.95, 1.08, p))})` },
  { name: 'pill-pulse', periods: [1600], easing: 'ease-in-out', shape: 'pulse', at: (p) => `opacity: ${num(mix(1, 0.55, p))}; transform: scale(${num(mix(1, 0.9, p))})` },
  { name: 'bob', periods: [1500], easing: 'ease-in-out', shape: 'pulse', at: (p) => `transform: translateY(${num(mix(0, -4, p))}px)` },
  { name: 'quit-pulse', periods: [1200], easing: 'ease-in-out', shape: 'pulse', at: (p) => `opacity: ${num(mix(1, 0.85, p))}; transform: scale(${num(mix(1, 0.98, p))})` },
];

// Turns: one turn per period, linear; the rule gives steps(period / 50 ms).
const TURNS = [
  { name: 'glance-spin', period: 9000 },
  { name: 'spin', period: 1000 },
];

function frames(period) {
  const n = period / FRAME_MS;
  if (!Number.isInteger(n)) throw new Error(`a period of ${period} ms is no whole number of ${FRAME_MS} ms frames`);
  return n;
}

const pct = (i, n) => `${num((100 * i) / n)}%`;

function keyframes({ name, easing, shape, at }, period) {
  const ease = cubicBezier(EASINGS[easing]);
  const n = frames(period);
  // The curve at the middle of frame i.
  const value = (i) => {
    const t = (i + 0.5) / n;
    if (shape === 'swing') return ease(t);
    return t < 0.5 ? ease(2 * t) : 1 - ease(2 * t - 1);
  };
  const lines = [];
  for (let i = 0; i < n; i++) lines.push(`  ${pct(i, n)} { ${at(value(i))}; }`);
  // Shown only at the very end of a frame that is already held.
  lines.push(`  100% { ${at(value(n - 1))}; }`);
  return `@keyframes ${name}-${period} {\n${lines.join('\n')}\n}`;
}

function turn({ name, period }) {
  const half = 180 / frames(period);
  return `@keyframes ${name} {\n  from { transform: rotate(${num(half)}deg); }\n  to { transform: rotate(${num(360 + half)}deg); }\n}`;
}

// Each loop whole, as a rule runs it, by the name of its keyframes: a swing
// runs forth and back, a pulse and a turn start over.
export function loopAnimations() {
  const runs = new Map();
  const seconds = (period) => `${period / 1000}s`;
  for (const loop of LOOPS) {
    for (const period of loop.periods) {
      frames(period);
      const name = `${loop.name}-${period}`;
      runs.set(name, `${name} ${seconds(period)} step-end infinite${loop.shape === 'swing' ? ' alternate' : ''}`);
    }
  }
  for (const t of TURNS) runs.set(t.name, `${t.name} ${seconds(t.period)} steps(${frames(t.period)}) infinite`);
  return runs;
}

export function loopsCss() {
  const runs = [...loopAnimations()].map(([name, run]) => `  --loop-${name}: ${run};`);
  const blocks = [
    '/* Written by scripts/loops.mjs; do not edit. */',
    "@property --mascot-rise { syntax: '<length>'; inherits: false; initial-value: 0px; }",
    "@property --mascot-turn { syntax: '<angle>'; inherits: false; initial-value: 0deg; }",
    `:root {\n${runs.join('\n')}\n}`,
  ];
  for (const loop of LOOPS) for (const period of loop.periods) blocks.push(keyframes(loop, period));
  for (const t of TURNS) blocks.push(turn(t));
  return blocks.join('\n') + '\n';
}

// The style text of a file, everything else blanked so that places keep
// their line: a style sheet whole, elsewhere (a component, the floor's page
// inside its C++ source) its <style> blocks. Comments are blanked too.
function styleText(file, text) {
  const blank = (t) => t.replace(/[^\n]/g, ' ');
  let css = text;
  if (!file.endsWith('.css')) {
    css = '';
    let at = 0;
    for (const m of text.matchAll(/(<style[^>]*>)([\s\S]*?)<\/style>/g)) {
      const open = m.index + m[1].length;
      css += blank(text.slice(at, open)) + m[2];
      at = open + m[2].length;
    }
    css += blank(text.slice(at));
  }
  return css.replace(/\/\*[\s\S]*?\*\//g, blank);
}

// Splits a value at the commas or spaces that stand outside parentheses.
function splitOutside(value, separator) {
  const parts = [];
  let depth = 0;
  let part = '';
  for (const c of value) {
    if (c === '(') depth++;
    if (c === ')') depth--;
    if (depth === 0 && (separator === ',' ? c === ',' : /\s/.test(c))) {
      parts.push(part.trim());
      part = '';
    } else part += c;
  }
  parts.push(part.trim());
  return parts.filter((p) => p !== '');
}

const KEYWORDS = new Set([
  'none', 'infinite', 'normal', 'reverse', 'alternate', 'alternate-reverse', 'forwards', 'backwards', 'both', 'running',
  'paused', 'linear', 'ease', 'ease-in', 'ease-out', 'ease-in-out', 'step-start', 'step-end', 'initial', 'inherit', 'unset',
]);
const TIME = /^(-?[0-9.]+)(m?s)$/;
const ms = (token) => {
  const [, n, unit] = token.match(TIME);
  return Math.round(Number(n) * (unit === 's' ? 1000 : 1) * 1000) / 1000;
};
const isName = (token) => /^-?[A-Za-z_][\w-]*$/.test(token) && !KEYWORDS.has(token);
// A layer's tokens, its times in ms, in any order: what two spellings of one
// run have in common.
const runOf = (tokens) => tokens.map((t) => (TIME.test(t) ? `${ms(t)}ms` : t)).sort().join(' ');

// Checks the rules of the page's styles (or the floor's) that run an
// animation: `sheets` is a list of { file, text }. Every name must be
// keyframes that the sheet sees: a component's own and those of every style
// sheet, and the generated loops' unless `generated` is false (the floor
// writes its copy of them itself). A loop runs whole, as loopAnimations()
// gives it, at most delayed by whole frames. Answers the faults, each as
// "file:line: what".
export function checkLoopUses(sheets, { generated = true } = {}) {
  const runs = loopAnimations();
  const defined = (css) => [...css.matchAll(/@keyframes\s+([\w-]+)/g)].map((m) => m[1]);
  const read = sheets.map(({ file, text }) => ({ file, css: styleText(file, text), own: file.endsWith('.svelte') }));
  const shared = new Set(generated ? runs.keys() : []);
  for (const sheet of read) {
    for (const name of defined(sheet.css)) {
      if (!sheet.own) shared.add(name);
      else if (name.startsWith('-global-')) shared.add(name.slice('-global-'.length));
    }
  }
  const faults = [];
  for (const { file, css, own } of read) {
    const known = new Set([...shared, ...(own ? defined(css) : [])]);
    const loopKeyframes = new Set([...runs.keys()].filter((name) => !own || !defined(css).includes(name)));
    // Each innermost block: a rule's declarations, or a keyframe's.
    for (const block of css.matchAll(/\{([^{}]*)\}/g)) {
      const declarations = [];
      let offset = block.index + 1;
      for (const text of block[1].split(';')) {
        const m = text.match(/^\s*([\w-]+)\s*:\s*([\s\S]*?)\s*$/);
        if (m) declarations.push({ property: m[1], value: m[2].replace(/\s*!important$/, ''), at: offset + text.search(/\S/) });
        offset += text.length + 1;
      }
      const fault = (d, what) => faults.push(`${file}:${css.slice(0, d.at).split('\n').length}: ${what}`);
      let loop = null;
      for (const d of declarations) {
        if (d.property === 'animation') {
          for (const layer of splitOutside(d.value, ',')) {
            const tokens = splitOutside(layer, ' ');
            const use = layer.match(/^var\(--loop-([\w-]+)\)$/);
            if (use) {
              if (!runs.has(use[1])) fault(d, `var(--loop-${use[1]}) names no loop of scripts/loops.mjs`);
              loop = d;
              continue;
            }
            if (layer.includes('--loop-')) {
              fault(d, `'${layer}': a loop runs whole, as var(--loop-…) alone; a delay goes in animation-delay`);
              continue;
            }
            const names = tokens.filter(isName);
            for (const name of names) if (!known.has(name)) fault(d, `'${name}' names no keyframes the page defines`);
            const name = names.find((n) => loopKeyframes.has(n));
            if (name === undefined) continue;
            loop = d;
            const times = tokens.filter((t) => TIME.test(t));
            const delay = times.length > 1 ? times[1] : null;
            const run = tokens.filter((t) => t !== delay);
            if (runOf(run) !== runOf(splitOutside(runs.get(name), ' '))) {
              fault(d, `'${layer}' runs ${name} otherwise than its loop: ${runs.get(name)}`);
            }
            if (delay !== null && ms(delay) % FRAME_MS !== 0) fault(d, `the delay ${delay} is no whole number of ${FRAME_MS} ms frames`);
          }
        } else if (d.property === 'animation-name') {
          for (const name of splitOutside(d.value, ',')) {
            if (isName(name) && !known.has(name)) fault(d, `'${name}' names no keyframes the page defines`);
            if (loopKeyframes.has(name)) fault(d, `${name} is a loop: run it whole, animation: var(--loop-${name})`);
          }
        }
      }
      if (loop === null) continue;
      for (const d of declarations) {
        if (d.property === 'animation-delay') {
          for (const delay of splitOutside(d.value, ',')) {
            if (!TIME.test(delay) || ms(delay) % FRAME_MS !== 0) fault(d, `the delay ${delay} is no whole number of ${FRAME_MS} ms frames`);
          }
        } else if (/^animation-(duration|timing-function|iteration-count|direction)$/.test(d.property)) {
          fault(d, `${d.property} beside a loop: its period and pace are those of scripts/loops.mjs`);
        }
      }
    }
  }
  return faults;
}

// The page's style sheets and components under `root` (its src folder), the
// generated files left out.
export function pageSheets(root) {
  const sheets = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== 'generated') walk(path);
      } else if (/\.(css|svelte)$/.test(entry.name)) {
        sheets.push({ file: relative(join(root, '..'), path), text: readFileSync(path, 'utf8') });
      }
    }
  };
  walk(root);
  return sheets.sort((a, b) => a.file.localeCompare(b.file));
}

// Given a folder, checks and writes the page in that folder instead.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const web = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..');
  const faults = checkLoopUses(pageSheets(join(web, 'src')));
  if (faults.length > 0) {
    for (const f of faults) console.error(f);
    process.exit(1);
  }
  const target = join(web, 'src', 'lib', 'generated', 'loops.css');
  const text = loopsCss();
  mkdirSync(dirname(target), { recursive: true });
  if (!existsSync(target) || readFileSync(target, 'utf8') !== text) writeFileSync(target, text);
}
