import { describe, expect, it } from 'vitest';
import { defaultSettings, formatNumber, mergeSettings, parseSetting, toSavedText, type SettingKey } from './settings';
import { readFileSync } from 'node:fs';

const table = JSON.parse(readFileSync(new URL('../../../../config/settings.json', import.meta.url), 'utf8')) as {
  settings: { key: string; default: string }[];
  pageOrder: string[];
};

describe('parsing a setting by its rule', () => {
  it.each<[SettingKey, unknown, unknown, unknown]>([
    // key, value, fallback (held now), result
    ['notchCompactWidth', '212.7', 190, 212], // a native text gives its leading integer
    ['notchCompactWidth', 212.7, 190, 213], // a number from the mirror is rounded
    ['notchCompactWidth', 212.5, 190, 213], // halves upwards
    ['notchCompactWidth', 300, 190, 280],
    ['notchCompactWidth', '12px', 190, 150], // leading integer, then the clamp
    ['audioVolume', 'keras', 65, 65],
    ['audioVolume', '', 65, 65],
    ['audioVolume', null, 65, 65],
    ['audioVolume', 'Infinity', 65, 65],
    ['notchOffsetX', '-130', 0, -120],
    ['notchOffsetX', -2.5, 0, -2],
    ['glassOpacity', 130, 92, 100],
    ['waterGoalLiters', '2.0', 3, 2],
    ['waterGoalLiters', '2.55', 3, 2.55],
    ['waterGoalLiters', 9, 3, 5],
    ['prayerLatitude', '-6.2088', 0.5, -6.2088],
    ['prayerTimezone', '5.5 jam', 7, 5.5],
    ['ambientGlow', 'false', true, false],
    ['ambientGlow', true, false, true],
    ['ambientGlow', '1', true, true],
    ['ambientGlow', 'TRUE', false, false],
    ['accentTheme', '  zen ', 'adaptive', 'zen'],
    ['accentTheme', '   ', 'cyan', 'cyan'],
    ['prayerCity', '', 'Pekanbaru', 'Pekanbaru'],
    ['prayerCity', ' Medan', 'Pekanbaru', ' Medan'],
    ['targetMonitor', 42, 'auto', 'auto'],
  ])('%s from %j with %j held gives %j', (key, value, fallback, expected) => {
    expect(parseSetting(key, value, fallback as never)).toEqual(expected);
  });

  it('takes only the keys the table gives the page, skips the listed ones and keeps the base for absent ones', () => {
    const base = { ...defaultSettings, audioVolume: 40 };
    const merged = mergeSettings(
      { audioVolume: '70', glassOpacity: '60', prayerCalculationMethod: 'MWL', todoLastClearedDate: '2024-01-01' },
      base,
      new Set(['glassOpacity']),
    );
    expect(merged).toEqual({ ...base, audioVolume: 70 });
    expect(Object.keys(merged)).toEqual(table.pageOrder);
    expect(mergeSettings('not an object', base)).toEqual(base);
  });

  it('starts from a mirror with an out-of-range opacity and an empty city as 100 and Pekanbaru', () => {
    const merged = mergeSettings({ glassOpacity: 130, prayerCity: '' }, { ...defaultSettings });
    expect(merged.glassOpacity).toBe(100);
    expect(merged.prayerCity).toBe(table.settings.find((e) => e.key === 'prayerCity')!.default);
  });
});

describe('saved form', () => {
  it.each<[unknown, string]>([
    [true, 'true'],
    [false, 'false'],
    [2, '2'],
    [2.0, '2'],
    [2.5, '2.5'],
    [0.5, '0.5'],
    [8, '8'],
    [101.4343, '101.4343'],
    [-6.2088, '-6.2088'],
    [1e-7, '0.0000001'],
    [-1.5e-7, '-0.00000015'],
    [1.234e-10, '0.0000000001234'],
    [1e21, '1000000000000000000000'],
    [1.5e22, '15000000000000000000000'],
    [-0, '0'],
    ['Makassar', 'Makassar'],
    ['', ''],
  ])('%j is saved as %j', (value, text) => {
    expect(toSavedText(value)).toBe(text);
  });

  it('never writes an exponent for any decimal that parses back to itself', () => {
    for (const n of [1e-5, 3.3e-9, 7.77e-300, 9.99e20, 1.7976931348623157e308, 5e-324]) {
      const text = formatNumber(n);
      expect(text).not.toMatch(/e/i);
      expect(Number(text)).toBe(n);
    }
  });
});
