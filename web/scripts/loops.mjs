// Writes src/lib/generated/loops.css: the keyframes of the page's endless
// decorative loops, drawn at 20 frames a second. A smooth loop makes the
// compositor redraw the whole window at every display frame, tens of percent
// of a core with a software rasteriser; held frames redraw it only when a
// frame changes. Every period and delay below is a whole number of 50 ms
// frames, so the loops started together change on the same display frames.
//
// Each held frame shows the eased curve at the middle of its 50 ms, so the
// held motion is the smooth one sampled evenly: same period, easing and
// reach. A loop that runs forth and back ('alternate') is drawn forth; its
// way back shows the same frames in reverse. The rules that use a loop name
// it with its period: `animation: eq-swing-700 0.7s step-end infinite
// alternate`. Turns at a constant speed need no keyframes per frame:
// `steps(n)` over one turn drawn from half a frame on.
// Run by the npm scripts before anything compiles the page.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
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

export function loopsCss() {
  const blocks = [
    '/* Written by scripts/loops.mjs; do not edit. */',
    "@property --mascot-rise { syntax: '<length>'; inherits: false; initial-value: 0px; }",
    "@property --mascot-turn { syntax: '<angle>'; inherits: false; initial-value: 0deg; }",
  ];
  for (const loop of LOOPS) for (const period of loop.periods) blocks.push(keyframes(loop, period));
  for (const t of TURNS) blocks.push(turn(t));
  return blocks.join('\n') + '\n';
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const target = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'lib', 'generated', 'loops.css');
  const text = loopsCss();
  mkdirSync(dirname(target), { recursive: true });
  if (!existsSync(target) || readFileSync(target, 'utf8') !== text) writeFileSync(target, text);
}
