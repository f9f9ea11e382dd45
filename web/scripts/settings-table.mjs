// Writes src/lib/logic/settingsTable.ts from the program's settings table
// (config/settings.json): the page's keys, their types, defaults, ranges,
// sliders and button choices. The npm scripts run it before they build, check or test.
// It refuses a faulty table with the message cmake/Settings.cmake gives for
// it. Given a table and an output file, it checks and writes those instead.
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const tablePath = process.argv[2] ?? fileURLToPath(new URL('../../config/settings.json', import.meta.url));
const outPath = process.argv[3] ?? fileURLToPath(new URL('../src/lib/logic/settingsTable.ts', import.meta.url));

function fail(key, message) {
  console.error(`config/settings.json, ${key}: ${message}`);
  process.exit(1);
}

const rules = ['unlessFalse', 'onlyIfTrue'];
function checkRule(key, rule) {
  if (!rules.includes(rule)) fail(key, `a boolean needs the rule unlessFalse or onlyIfTrue, not '${rule ?? ''}'`);
}
function checkRange(key, s, member) {
  const range = s[member];
  if (!Array.isArray(range) || range.length !== 2 || range.some((n) => typeof n !== 'number')) {
    fail(key, `${member} must be two numbers`);
  }
  if (range[0] > range[1]) fail(key, `${member} runs from high to low`);
}
// Fails unless the number `value` (what) lies in the range of member.
function checkWithin(key, what, value, s, member) {
  const [low, high] = s[member];
  if (value < low || value > high) fail(key, `${what} lies outside ${member}`);
}
// The page's buttons offer only values the range holds, the default among them.
function checkChoices(key, s) {
  if (s.choices === undefined) return;
  if (!Array.isArray(s.choices) || s.choices.some((n) => typeof n !== 'number')) fail(key, 'choices must be numbers');
  for (const choice of s.choices) checkWithin(key, 'a choice', choice, s, 'range');
  if (s.choices.length > 0 && !s.choices.includes(Number(s.default))) {
    fail(key, `the default '${s.default}' is not one of choices`);
  }
}
// A number in billionths, rounded: what cmake/Settings.cmake reckons in, so
// that both sides take the same steps.
const billionths = (n) => Math.sign(n) * Math.round(Math.abs(n) * 1e9);
// The panel's slider runs low to high within the range, in steps above 0,
// and can set the default again, unless the table says it lies between
// its steps on purpose.
function checkSlider(key, s) {
  if (s.slider === undefined) {
    if (s.defaultBetweenSteps === true) fail(key, 'defaultBetweenSteps is set without a slider');
    return;
  }
  const { min, max, step } = s.slider ?? {};
  if (typeof s.slider !== 'object' || typeof min !== 'number' || typeof max !== 'number') {
    fail(key, 'slider needs a number min and max');
  }
  if (typeof step !== 'number' || billionths(step) <= 0) fail(key, 'slider needs a number step above 0');
  if (min > max) fail(key, 'slider runs from high to low');
  const [low, high] = s.range;
  if (min < low || max > high) fail(key, 'slider lies outside range');
  const value = Number(s.default);
  const onStep = value >= min && value <= max && (billionths(value) - billionths(min)) % billionths(step) === 0;
  if (!onStep && s.defaultBetweenSteps !== true) fail(key, `the default '${s.default}' is not one of the slider's steps`);
  if (onStep && s.defaultBetweenSteps === true) {
    fail(key, `the default '${s.default}' is one of the slider's steps, yet defaultBetweenSteps is set`);
  }
}
const numberPatterns = { int: /^-?[0-9]+$/, decimal: /^-?[0-9]+(\.[0-9]+)?$/ };

// The same checks, in the same order, as cmake/Settings.cmake.
function checkEntry(s, index, seen) {
  if (s.key === undefined) fail(`#${index}`, 'key is missing');
  const key = s.key;
  for (const member of ['type', 'default']) if (s[member] === undefined) fail(key, `${member} is missing`);
  if (!/^[a-z][A-Za-z0-9]*$/.test(key)) fail(key, 'a key is lower camelCase');
  if (seen.has(key)) fail(key, 'listed twice');
  seen.add(key);
  if (typeof s.default !== 'string') fail(key, 'the default is written as a string');
  if (s.type === 'bool') {
    if (!/^(true|false)$/.test(s.default)) fail(key, 'a boolean defaults to true or false');
    if (s.rule === undefined) fail(key, 'rule is missing');
    checkRule(key, s.rule);
  } else if (s.type === 'int' || s.type === 'decimal') {
    if (!numberPatterns[s.type].test(s.default)) fail(key, `the default '${s.default}' is no ${s.type}`);
    if (s.range === undefined) fail(key, 'a number needs its range');
    checkRange(key, s, 'range');
    checkWithin(key, `the default '${s.default}'`, Number(s.default), s, 'range');
    if (s.slider !== undefined && s.choices !== undefined) fail(key, 'a number offers a slider or choices, not both');
    checkChoices(key, s);
    checkSlider(key, s);
  } else if (s.type !== 'text') {
    fail(key, `unknown type '${s.type}'`);
  }
  if (s.schedulerRule !== undefined) checkRule(key, s.schedulerRule);
  if (s.schedulerRange !== undefined) {
    checkRange(key, s, 'schedulerRange');
    if (numberPatterns[s.type]) checkWithin(key, `the default '${s.default}'`, Number(s.default), s, 'schedulerRange');
  }
  if (s.secondKey !== undefined) {
    if (!/^[a-z][a-z0-9_]*$/.test(s.secondKey)) fail(key, 'a second key is lower snake_case');
    if (seen.has(s.secondKey)) fail(key, `the second key '${s.secondKey}' is listed twice`);
    seen.add(s.secondKey);
  }
}

const { settings, pageOrder } = JSON.parse(readFileSync(tablePath, 'utf8'));
const seen = new Set();
settings.forEach((s, index) => checkEntry(s, index, seen));
const byKey = new Map(settings.map((s) => [s.key, s]));
const pageKeys = settings.filter((s) => s.page !== false).map((s) => s.key);
if (pageOrder.length !== pageKeys.length || pageOrder.some((k) => !pageKeys.includes(k))) {
  console.error('config/settings.json: pageOrder must list each key the page holds once');
  process.exit(1);
}
const page = pageOrder.map((k) => byKey.get(k));

const tsType = { bool: 'boolean', int: 'number', decimal: 'number', text: 'string' };
function pageDefault(s) {
  if (s.type === 'bool') return s.default === 'true';
  if (s.type === 'text') return s.default;
  return Number(s.default);
}
function rule(s) {
  if (s.type === 'bool') return { kind: 'bool' };
  if (s.type === 'text') return { kind: 'text', trim: s.trim === true };
  return { kind: s.type === 'int' ? 'int' : 'dec', min: s.range[0], max: s.range[1] };
}
const json = (v) => JSON.stringify(v).replaceAll('"', "'");
const ruleText = (r) =>
  `{ ${Object.entries(r)
    .map(([k, v]) => `${k}: ${json(v)}`)
    .join(', ')} }`;

const lines = [
  '// Generated from config/settings.json by scripts/settings-table.mjs: edit the table, not this file.',
  '',
  'export interface AppSettings {',
  ...page.map((s) => `  ${s.key}: ${tsType[s.type]};`),
  '}',
  '',
  'export type SettingKey = keyof AppSettings;',
  '',
  'export type Rule =',
  "  | { kind: 'bool' }",
  "  | { kind: 'int'; min: number; max: number }",
  "  | { kind: 'dec'; min: number; max: number }",
  "  | { kind: 'text'; trim: boolean };",
  '',
  'export const defaultSettings: Readonly<AppSettings> = Object.freeze({',
  ...page.map((s) => `  ${s.key}: ${json(pageDefault(s))},`),
  '});',
  '',
  'export const settingRules: Record<SettingKey, Rule> = {',
  ...page.map((s) => `  ${s.key}: ${ruleText(rule(s))},`),
  '};',
  '',
  '/** The settings panel\'s sliders: range, step and save delay in ms. */',
  'export interface Slider {',
  '  min: number;',
  '  max: number;',
  '  step: number;',
  '  delay: number;',
  '}',
  '',
  'export const settingSliders = {',
  ...page.filter((s) => s.slider).map((s) => `  ${s.key}: { min: ${s.slider.min}, max: ${s.slider.max}, step: ${s.slider.step}, delay: ${s.slider.delay} },`),
  '} as const satisfies Partial<Record<SettingKey, Slider>>;',
  '',
  'export type SliderKey = keyof typeof settingSliders;',
  '',
  "/** The values the settings panel offers as buttons. */",
  'export const settingChoices = {',
  ...page.filter((s) => s.choices).map((s) => `  ${s.key}: [${s.choices.join(', ')}],`),
  '} as const satisfies Partial<Record<SettingKey, readonly number[]>>;',
  '',
];
const text = lines.join('\n');
if (!existsSync(outPath) || readFileSync(outPath, 'utf8') !== text) writeFileSync(outPath, text);
