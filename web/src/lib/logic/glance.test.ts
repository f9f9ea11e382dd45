import { describe, expect, it } from 'vitest';
import {
  activeGlanceTab,
  chooseGlance,
  formatCountdown,
  glanceSummary,
  resolveAccentTheme,
  resolveMascotMood,
  type MoodInputs,
} from './glance';
import { alertSoundKind, alertUsesBolt } from './alerts';

describe('glance precedence', () => {
  it.each([
    [{ playing: true, focusRunning: true, minutesToNext: 30 }, 'music', 'media'],
    [{ playing: false, focusRunning: true, minutesToNext: 30 }, 'focus', 'pomodoro'],
    [{ playing: false, focusRunning: false, minutesToNext: 30 }, 'prayer', 'prayer'],
    [{ playing: false, focusRunning: false, minutesToNext: 45 }, 'prayer', 'prayer'],
    [{ playing: false, focusRunning: false, minutesToNext: 46 }, 'idle', 'water'],
    [{ playing: false, focusRunning: false, minutesToNext: 0 }, 'idle', 'water'],
    [{ playing: false, focusRunning: false, minutesToNext: null }, 'idle', 'water'],
  ])('%j shows the %s pill and stands for %s', (inputs, kind, tab) => {
    expect(chooseGlance(inputs)).toBe(kind);
    expect(activeGlanceTab('idle', 'water', inputs)).toBe(tab);
    expect(activeGlanceTab('expanded', 'water', inputs)).toBe('water');
  });

  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [1500, '25:00'],
    [4500, '75:00'],
  ])('countdown %i reads %s', (s, text) => expect(formatCountdown(s)).toBe(text));
});

describe('glance words', () => {
  it.each([
    ['music', { title: 'Lagu' }, 'Lagu'],
    ['music', { title: '' }, 'Memutar Media'],
    ['focus', { focusTimeLeft: 1499, focusMode: 'focus' }, '24:59 Fokus'],
    ['focus', { focusTimeLeft: 300, focusMode: 'break' }, '05:00 Rehat'],
    ['prayer', { nextPrayer: 'Ashar', minutesToNext: 12 }, 'Ashar 12m lagi'],
    ['idle', { currentTime: '07:05' }, 'Peloryx 07:05'],
  ] as const)('the %s glance reads %j as %s', (kind, words, text) => {
    const base = { title: '', focusMode: 'focus', focusTimeLeft: 0, nextPrayer: '', minutesToNext: 0, currentTime: '' } as const;
    expect(glanceSummary({ ...base, ...words, kind })).toBe(text);
  });
});

describe('theme and mood', () => {
  it.each([
    ['fiery', 'water', 'focus', 'fiery'],
    ['zen', 'media', 'focus', 'zen'],
    ['adaptive', 'pomodoro', 'focus', 'fiery'],
    ['adaptive', 'pomodoro', 'break', 'zen'],
    ['adaptive', 'shelf', 'focus', 'cyan'],
    ['adaptive', 'todo', 'focus', 'cyan'],
    ['adaptive', 'prayer', 'focus', 'adaptive'],
    ['', 'water', 'focus', 'cyan'],
  ] as const)('setting %s on tab %s in %s mode gives %s', (setting, tab, mode, theme) => {
    expect(resolveAccentTheme(setting, tab, mode)).toBe(theme);
  });

  const idle: MoodInputs = { state: 'idle', playing: false, focusRunning: false, focusMode: 'focus', minutesToNext: 68, autoCollapseIdle: false };
  it.each<[Partial<MoodInputs>, string]>([
    [{ state: 'alert', playing: true }, 'alert'],
    [{ playing: true, focusRunning: true }, 'music'],
    [{ focusRunning: true }, 'focus'],
    [{ focusRunning: true, focusMode: 'break' }, 'idle'],
    [{ minutesToNext: 30, autoCollapseIdle: true }, 'prayer'],
    [{ autoCollapseIdle: true }, 'sleeping'],
    [{ autoCollapseIdle: true, state: 'compact' }, 'idle'],
    [{}, 'idle'],
  ])('%j is %s', (over, mood) => expect(resolveMascotMood({ ...idle, ...over })).toBe(mood));
});

describe('alert sound decision', () => {
  it.each([
    [{ icon: '💧', soundHandled: true }, {}, null],
    [{ icon: '💧', soundHandled: false, sound: null }, {}, 'water_reminder'],
    [{ icon: '💧' }, { waterReminderEnabled: false }, null],
    [{ icon: '🕌', sound: 'azan_reminder' }, { azanSoundEnabled: false }, null],
    [{ icon: '🕌', sound: 'azan_reminder' }, {}, 'azan_reminder'],
    [{ icon: '🕌', sound: '' }, {}, 'azan'],
    [{ icon: '🕌' }, { azanSoundEnabled: false }, null],
    [{ icon: '⚡', title: 'Mengisi daya' }, {}, null],
    [{ icon: '📶' }, {}, null],
    [{ icon: '⚡', sound: 'timer' }, { azanSoundEnabled: false, waterReminderEnabled: false }, 'timer'],
  ])('%j with %j plays %s', (alert, settings, kind) => {
    expect(alertSoundKind(alert, settings)).toBe(kind);
  });

  it('shows the bolt only for the charging icons', () => {
    expect([alertUsesBolt('⚡'), alertUsesBolt('bolt'), alertUsesBolt('📶'), alertUsesBolt(undefined)]).toEqual([true, true, false, false]);
  });
});
