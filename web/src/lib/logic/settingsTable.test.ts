// The page's settings module is the program's settings table: every key the
// page holds, in the table's page order, with the table's type, default,
// range and slider. Read from config/settings.json itself, so a table edited
// without the module being made again fails here.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { defaultSettings, mergeSettings, settingChoices, settingRules, settingSliders, toSavedText, type SettingKey } from './settings';

interface Entry {
  key: string;
  type: 'bool' | 'int' | 'decimal' | 'text';
  default: string;
  range?: [number, number];
  trim?: boolean;
  page?: boolean;
  slider?: { min: number; max: number; step: number; delay: number };
  choices?: number[];
}
const table = JSON.parse(readFileSync(new URL('../../../../config/settings.json', import.meta.url), 'utf8')) as {
  settings: Entry[];
  pageOrder: string[];
};
const pageEntries = table.pageOrder.map((key) => table.settings.find((e) => e.key === key)!);
const numeric = pageEntries.filter((e) => e.range);

describe('the page settings from the table', () => {
  it('holds every key the page keeps, in the page order, and no other', () => {
    expect(Object.keys(defaultSettings)).toEqual(table.pageOrder);
    expect(table.settings.filter((e) => e.page !== false).map((e) => e.key).sort()).toEqual([...table.pageOrder].sort());
  });

  it('saves each default as the text the native side seeds, numbers in their shortest form', () => {
    for (const e of pageEntries) {
      const value = defaultSettings[e.key as SettingKey];
      expect(typeof value, e.key).toBe({ bool: 'boolean', int: 'number', decimal: 'number', text: 'string' }[e.type]);
      const saved = toSavedText(value);
      if (e.type === 'int' || e.type === 'decimal') expect(Number(saved), e.key).toBe(Number(e.default));
      else expect(saved, e.key).toBe(e.default);
    }
  });

  it.each(numeric.map((e) => [e.key, e] as const))('clamps %s to the table range from any source', (key, e) => {
    const [min, max] = e.range!;
    const k = key as SettingKey;
    const merged = mergeSettings({ [k]: String(max + 1000) }, { ...defaultSettings });
    expect(merged[k]).toBe(max);
    expect(mergeSettings({ [k]: min - 1000 }, { ...defaultSettings })[k]).toBe(min);
    expect(mergeSettings({ [k]: 'keras' }, { ...defaultSettings, [k]: min })[k]).toBe(min);
    expect(settingRules[k]).toEqual({ kind: e.type === 'int' ? 'int' : 'dec', min, max });
  });

  it('offers the table\'s button choices, each inside its stored range', () => {
    const choices = Object.fromEntries(pageEntries.filter((e) => e.choices).map((e) => [e.key, e.choices]));
    expect(settingChoices).toEqual(choices);
    for (const [key, values] of Object.entries(settingChoices)) {
      const [min, max] = table.settings.find((e) => e.key === key)!.range!;
      for (const v of values) expect(v >= min && v <= max, `${key} choice ${v}`).toBe(true);
    }
  });

  it('lists the sliders of the table with their range, step and delay', () => {
    const sliders = Object.fromEntries(pageEntries.filter((e) => e.slider).map((e) => [e.key, e.slider]));
    expect(settingSliders).toEqual(sliders);
    for (const [key, s] of Object.entries(settingSliders)) {
      const [min, max] = table.settings.find((e) => e.key === key)!.range!;
      expect(s.min >= min && s.max <= max, `${key} slider inside its stored range`).toBe(true);
    }
  });
});
