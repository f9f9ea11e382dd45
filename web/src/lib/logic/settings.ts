// The page's settings: parsing, clamps and the text form in which values are
// saved. Keys, types, defaults and ranges come from the program's settings
// table (config/settings.json), generated into settingsTable.ts.

import { defaultSettings, settingRules, type AppSettings, type SettingKey } from './settingsTable';

export { defaultSettings, settingChoices, settingRules, settingSliders } from './settingsTable';
export type { AppSettings, Rule, SettingKey, Slider, SliderKey } from './settingsTable';

export const settingsStorageKey = 'peloryx.settings.v1';

export const settingKeys = Object.keys(defaultSettings) as SettingKey[];

const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));

function parseNumber(value: unknown, fallback: number, integer: boolean): number {
  if (value === undefined || value === null || value === '') return fallback;
  let n: number;
  if (typeof value === 'number') n = integer ? Math.round(value) : value;
  else n = integer ? parseInt(String(value), 10) : parseFloat(String(value));
  return Number.isFinite(n) ? n : fallback;
}

/** Parses one value by its key's rule; the fallback is the value held now. */
export function parseSetting<K extends SettingKey>(key: K, value: unknown, fallback: AppSettings[K]): AppSettings[K] {
  const rule = settingRules[key];
  switch (rule.kind) {
    case 'bool':
      if (typeof value === 'boolean') return value as AppSettings[K];
      if (value === 'true') return true as AppSettings[K];
      if (value === 'false') return false as AppSettings[K];
      return fallback;
    case 'int':
    case 'dec': {
      const n = parseNumber(value, fallback as number, rule.kind === 'int');
      return clamp(n, rule.min, rule.max) as AppSettings[K];
    }
    case 'text': {
      if (typeof value !== 'string' || value === '') return fallback;
      if (rule.trim) return (value.trim() === '' ? fallback : value.trim()) as AppSettings[K];
      return value as AppSettings[K];
    }
  }
}

/** A copy of `base` with every known key of `source` (not in `skip`) parsed over it. */
export function mergeSettings(source: unknown, base: AppSettings, skip: ReadonlySet<string> = new Set()): AppSettings {
  const out: AppSettings = { ...base };
  if (!source || typeof source !== 'object') return out;
  const src = source as Record<string, unknown>;
  for (const key of settingKeys) {
    if (skip.has(key) || src[key] === undefined) continue;
    (out as unknown as Record<string, unknown>)[key] = parseSetting(key, src[key], base[key]);
  }
  return out;
}

/**
 * Decimal text of a number without exponent and without a trailing ".0":
 * 2 -> "2", 0.5 -> "0.5", 1e-7 -> "0.0000001", 1e21 -> "1000000000000000000000".
 */
export function formatNumber(n: number): string {
  if (!Number.isFinite(n)) return '0';
  if (Object.is(n, -0)) return '0';
  const s = String(n);
  const m = /^(-?)(\d+)(?:\.(\d+))?e([+-]\d+)$/.exec(s);
  if (!m) return s;
  const [, sign, intPart, fracPart = '', expText] = m;
  const exp = Number(expText);
  const digits = intPart + fracPart;
  const point = intPart.length + exp; // position of the decimal point in digits
  let out: string;
  if (point <= 0) out = '0.' + '0'.repeat(-point) + digits;
  else if (point >= digits.length) out = digits + '0'.repeat(point - digits.length);
  else out = digits.slice(0, point) + '.' + digits.slice(point);
  out = out.replace(/^0+(?=\d)/, '');
  if (out.includes('.')) out = out.replace(/0+$/, '').replace(/\.$/, '');
  return sign + out;
}

/** The text the native side stores for a value. */
export function toSavedText(value: unknown): string {
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'number') return formatNumber(value);
  return value === undefined || value === null ? '' : String(value);
}
