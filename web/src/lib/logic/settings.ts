// The page's typed copy of the native settings: keys, parsing, clamps and the
// text form in which values are saved.

export interface AppSettings {
  autostart: boolean;
  accentTheme: string;
  glassOpacity: number;
  ambientGlow: boolean;
  soundEffectsEnabled: boolean;
  azanSoundEnabled: boolean;
  audioVolume: number;
  audioMuted: boolean;
  notchCompactWidth: number;
  notchOffsetX: number;
  notchOffsetY: number;
  autoCollapseIdle: boolean;
  targetMonitor: string;
  waterGoalLiters: number;
  waterReminderEnabled: boolean;
  waterIntervalMinutes: number;
  pomodoroFocusMins: number;
  pomodoroShortBreakMins: number;
  pomodoroLongBreakMins: number;
  prayerAutoLocation: boolean;
  prayerCity: string;
  prayerLatitude: number;
  prayerLongitude: number;
  prayerTimezone: number;
  prayerReminderMins: number;
  todoAutoClearDaily: boolean;
  shelfClearOnStartup: boolean;
  clipboardAutoSaveImages: boolean;
}

export type SettingKey = keyof AppSettings;

export const settingsStorageKey = 'peloryx.settings.v1';

export const defaultSettings: Readonly<AppSettings> = Object.freeze({
  autostart: false,
  accentTheme: 'adaptive',
  glassOpacity: 92,
  ambientGlow: true,
  soundEffectsEnabled: true,
  azanSoundEnabled: true,
  audioVolume: 80,
  audioMuted: false,
  notchCompactWidth: 190,
  notchOffsetX: 0,
  notchOffsetY: 0,
  autoCollapseIdle: false,
  targetMonitor: 'auto',
  waterGoalLiters: 2,
  waterReminderEnabled: true,
  waterIntervalMinutes: 60,
  pomodoroFocusMins: 25,
  pomodoroShortBreakMins: 5,
  pomodoroLongBreakMins: 15,
  prayerAutoLocation: true,
  prayerCity: 'Pekanbaru',
  prayerLatitude: 0.5217,
  prayerLongitude: 101.4343,
  prayerTimezone: 7,
  prayerReminderMins: 10,
  todoAutoClearDaily: true,
  shelfClearOnStartup: true,
  clipboardAutoSaveImages: false,
});

type Rule =
  | { kind: 'bool' }
  | { kind: 'int'; min: number; max: number }
  | { kind: 'dec'; min: number; max: number }
  | { kind: 'text'; trim: boolean };

const bool: Rule = { kind: 'bool' };
const int = (min: number, max: number): Rule => ({ kind: 'int', min, max });
const dec = (min: number, max: number): Rule => ({ kind: 'dec', min, max });

export const settingRules: Record<SettingKey, Rule> = {
  autostart: bool,
  accentTheme: { kind: 'text', trim: true },
  glassOpacity: int(50, 100),
  ambientGlow: bool,
  soundEffectsEnabled: bool,
  azanSoundEnabled: bool,
  audioVolume: int(0, 100),
  audioMuted: bool,
  notchCompactWidth: int(150, 280),
  notchOffsetX: int(-120, 120),
  notchOffsetY: int(0, 40),
  autoCollapseIdle: bool,
  targetMonitor: { kind: 'text', trim: false },
  waterGoalLiters: dec(0.5, 5),
  waterReminderEnabled: bool,
  waterIntervalMinutes: int(1, 720),
  pomodoroFocusMins: int(5, 120),
  pomodoroShortBreakMins: int(1, 30),
  pomodoroLongBreakMins: int(5, 60),
  prayerAutoLocation: bool,
  prayerCity: { kind: 'text', trim: false },
  prayerLatitude: dec(-90, 90),
  prayerLongitude: dec(-180, 180),
  prayerTimezone: dec(-12, 14),
  prayerReminderMins: int(0, 60),
  todoAutoClearDaily: bool,
  shelfClearOnStartup: bool,
  clipboardAutoSaveImages: bool,
};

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
