// The loops' table is the one place a loop's period is written: the rules
// that run a loop are checked against it before the page builds.
import { describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkLoopUses, loopAnimations, loopsCss, pageSheets } from '../../scripts/loops.mjs';

const web = fileURLToPath(new URL('../..', import.meta.url));
const script = join(web, 'scripts', 'loops.mjs');

describe('the rules that run a loop', () => {
  it('in the page itself all agree with the table', () => {
    const sheets = pageSheets(join(web, 'src'));
    expect(sheets.map((s) => s.file)).toEqual(expect.arrayContaining(['src/components/Glance.svelte', 'src/styles/tabs.css']));
    expect(checkLoopUses(sheets)).toEqual([]);
  });

  // [what, file, text, the fault it gives]
  const refused: [string, string, string, string][] = [
    ['a period other than the keyframes\'', 'a.css', '.x { animation: eq-swing-700 0.75s step-end infinite alternate; }', "a.css:1: 'eq-swing-700 0.75s step-end infinite alternate' runs eq-swing-700 otherwise than its loop: eq-swing-700 0.7s step-end infinite alternate"],
    ['keyframes of a period the table lacks', 'a.css', '.x { animation: eq-swing-750 0.75s step-end infinite alternate; }', "a.css:1: 'eq-swing-750' names no keyframes the page defines"],
    ['a loop the table lacks', 'a.css', '.x {\n  animation: var(--loop-eq-swing-750);\n}', 'a.css:2: var(--loop-eq-swing-750) names no loop of scripts/loops.mjs'],
    ['a turn in other steps', 'a.css', '.x { animation: spin 1s steps(18) infinite; }', "a.css:1: 'spin 1s steps(18) infinite' runs spin otherwise than its loop: spin 1s steps(20) infinite"],
    ['a swing that does not swing back', 'a.css', '.x { animation: bob-1500 1.5s step-end infinite alternate; }', "a.css:1: 'bob-1500 1.5s step-end infinite alternate' runs bob-1500 otherwise than its loop: bob-1500 1.5s step-end infinite"],
    ['a delay of part of a frame', 'a.css', '.x { animation: var(--loop-eq-swing-500); animation-delay: 0.12s; }', 'a.css:1: the delay 0.12s is no whole number of 50 ms frames'],
    ['a delay of part of a frame, in the shorthand', 'a.css', '.x { animation: eq-swing-500 0.5s step-end 0.12s infinite alternate; }', 'a.css:1: the delay 0.12s is no whole number of 50 ms frames'],
    ['a period of its own beside the loop', 'a.css', '.x { animation: var(--loop-eq-swing-500); animation-duration: 0.6s; }', 'a.css:1: animation-duration beside a loop: its period and pace are those of scripts/loops.mjs'],
    ['a loop named without its run', 'a.css', '.x { animation-name: pulse-ring-2000; animation-duration: 2s; }', 'a.css:1: pulse-ring-2000 is a loop: run it whole, animation: var(--loop-pulse-ring-2000)'],
    ['a loop with more than itself', 'a.css', '.x { animation: var(--loop-spin) 0.1s; }', "a.css:1: 'var(--loop-spin) 0.1s': a loop runs whole, as var(--loop-…) alone; a delay goes in animation-delay"],
    ["another component's keyframes", 'b.svelte', '<div></div>\n<style>\n  .x { animation: wiggle 1s; }\n</style>', "b.svelte:3: 'wiggle' names no keyframes the page defines"],
  ];
  it.each(refused)('refuses %s', (_, file, text, fault) => {
    const other = { file: 'a.svelte', text: '<style>@keyframes wiggle { to { opacity: 0; } }</style>' };
    expect(checkLoopUses([other, { file, text }])).toEqual([fault]);
  });

  // [what, sheets]
  const taken: [string, { file: string; text: string }[]][] = [
    ['a loop whole, delayed by whole frames', [{ file: 'a.css', text: '.x { animation: var(--loop-eq-swing-500); animation-delay: 0.15s; }' }]],
    ['a loop spelt out as its table runs it', [{ file: 'a.css', text: '.x { animation: eq-swing-500 500ms step-end infinite alternate 150ms; }' }]],
    ['a motion of its own, at any time', [{ file: 'a.css', text: '.x { animation: rise-in 0.18s cubic-bezier(0.16, 1, 0.3, 1) 0.01s backwards; }\n@keyframes rise-in { from { opacity: 0; } }' }]],
    ['keyframes of another style sheet', [{ file: 'a.css', text: '@keyframes rise-in { from { opacity: 0; } }' }, { file: 'b.svelte', text: '<style>.x { animation: rise-in 0.2s; }</style>' }]],
    ["a component's own keyframes", [{ file: 'b.svelte', text: '<style>.x { animation: slide 0.2s; } @keyframes slide { from { opacity: 0; } }</style>' }]],
    ['a loop stopped', [{ file: 'a.css', text: '@media (prefers-reduced-motion: reduce) { .x { animation: none; } }' }]],
    ['a loop mentioned in a comment or a script', [{ file: 'b.svelte', text: '<script>const a = "animation: eq-swing-750 1s";</script>\n<style>/* animation: eq-swing-750 1s; */</style>' }]],
  ];
  it.each(taken)('takes %s', (_, sheets) => {
    expect(checkLoopUses(sheets)).toEqual([]);
  });

  it('are the floor\'s, which writes its copy of the keyframes, checked alike', () => {
    const floor = '<style>.eq { animation: eq-swing-700 0.7s step-end infinite alternate; }</style>';
    expect(checkLoopUses([{ file: 'floor.cpp', text: floor }], { generated: false })).toEqual(["floor.cpp:1: 'eq-swing-700' names no keyframes the page defines"]);
    const copied = floor.replace('</style>', '@keyframes eq-swing-700 { to { opacity: 0; } }</style>');
    expect(checkLoopUses([{ file: 'floor.cpp', text: copied }], { generated: false })).toEqual([]);
  });
});

describe('the generated loops', () => {
  it('give each loop whole beside its keyframes', () => {
    const css = loopsCss();
    for (const [name, run] of loopAnimations()) {
      expect(css, name).toContain(`  --loop-${name}: ${run};\n`);
      expect(css, name).toContain(`@keyframes ${name} {`);
    }
  });

  it('are written only while every rule runs its loop as the table does', () => {
    const root = mkdtempSync(join(tmpdir(), 'loops-'));
    const generated = join(root, 'src', 'lib', 'generated', 'loops.css');
    try {
      cpSync(join(web, 'src'), join(root, 'src'), { recursive: true, filter: (p) => !p.endsWith('generated') });
      const good = spawnSync(process.execPath, [script, root], { encoding: 'utf8' });
      expect(good.stderr).toBe('');
      expect(good.status).toBe(0);
      expect(readFileSync(generated, 'utf8')).toBe(loopsCss());

      rmSync(generated);
      const late = '<i class="x"></i>\n<style>\n  .x { animation: eq-swing-700 0.65s step-end infinite alternate; }\n  .y { animation: eq-swing-720 0.72s step-end infinite alternate; }\n</style>\n';
      writeFileSync(join(root, 'src', 'components', 'Late.svelte'), late);
      const bad = spawnSync(process.execPath, [script, root], { encoding: 'utf8' });
      expect(bad.status).toBe(1);
      expect(bad.stderr.trim().split('\n')).toEqual([
        "src/components/Late.svelte:3: 'eq-swing-700 0.65s step-end infinite alternate' runs eq-swing-700 otherwise than its loop: eq-swing-700 0.7s step-end infinite alternate",
        "src/components/Late.svelte:4: 'eq-swing-720' names no keyframes the page defines",
      ]);
      expect(existsSync(generated)).toBe(false);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});
