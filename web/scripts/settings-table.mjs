// Writes src/lib/logic/settingsTable.ts from the program's settings table
// (config/settings.json): the page's keys, their types, defaults, ranges,
// sliders and button choices. The npm scripts run it before they build, check or test.
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const tablePath = fileURLToPath(new URL('../../config/settings.json', import.meta.url));
const outPath = fileURLToPath(new URL('../src/lib/logic/settingsTable.ts', import.meta.url));

const { settings, pageOrder } = JSON.parse(readFileSync(tablePath, 'utf8'));
const byKey = new Map(settings.map((s) => [s.key, s]));
const pageKeys = settings.filter((s) => s.page !== false).map((s) => s.key);
if (pageOrder.length !== pageKeys.length || pageOrder.some((k) => !pageKeys.includes(k))) {
  throw new Error('config/settings.json: pageOrder must list each key the page holds once');
}
const page = pageOrder.map((k) => byKey.get(k));

const tsType = { bool: 'boolean', int: 'number', decimal: 'number', text: 'string' };
function pageDefault(s) {
  if (s.type === 'bool') return s.default === 'true';
  if (s.type === 'text') return s.default;
  const n = Number(s.default);
  if (!Number.isFinite(n)) throw new Error(`config/settings.json, ${s.key}: the default is no number`);
  return n;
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
