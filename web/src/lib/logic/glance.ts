// What the collapsed pelora stands for: the glance, the theme, the mood.
import type { TabKey } from './tabs';

export type NotchState = 'idle' | 'compact' | 'alert' | 'expanded';
export type FocusMode = 'focus' | 'break';
export type MascotTheme = 'adaptive' | 'fiery' | 'cyan' | 'zen';
export type MascotMood = 'alert' | 'music' | 'focus' | 'prayer' | 'sleeping' | 'idle';
export type GlanceKind = 'music' | 'focus' | 'prayer' | 'idle';

/** The next prayer counts as near when it is 1 to 45 minutes away. */
export function prayerIsNear(minutesToNext: number | null | undefined): boolean {
  return typeof minutesToNext === 'number' && minutesToNext !== 0 && minutesToNext >= 1 && minutesToNext <= 45;
}

export interface GlanceInputs {
  playing: boolean;
  focusRunning: boolean;
  minutesToNext: number | null | undefined;
}

export function chooseGlance(i: GlanceInputs): GlanceKind {
  if (i.playing) return 'music';
  if (i.focusRunning) return 'focus';
  if (prayerIsNear(i.minutesToNext)) return 'prayer';
  return 'idle';
}

export function activeGlanceTab(state: NotchState, activeTab: TabKey, i: GlanceInputs): TabKey {
  if (state === 'expanded') return activeTab;
  const kind = chooseGlance(i);
  if (kind === 'music') return 'media';
  if (kind === 'focus') return 'pomodoro';
  if (kind === 'prayer') return 'prayer';
  return activeTab;
}

export function resolveAccentTheme(setting: string, tab: TabKey, mode: FocusMode): MascotTheme {
  if (setting === 'fiery' || setting === 'cyan' || setting === 'zen') return setting;
  if (tab === 'pomodoro') return mode === 'focus' ? 'fiery' : 'zen';
  if (tab === 'water' || tab === 'shelf' || tab === 'todo') return 'cyan';
  return 'adaptive';
}

export interface MoodInputs extends GlanceInputs {
  state: NotchState;
  focusMode: FocusMode;
  autoCollapseIdle: boolean;
}

export function resolveMascotMood(i: MoodInputs): MascotMood {
  if (i.state === 'alert') return 'alert';
  if (i.playing) return 'music';
  if (i.focusRunning && i.focusMode === 'focus') return 'focus';
  if (prayerIsNear(i.minutesToNext)) return 'prayer';
  if (i.autoCollapseIdle && i.state === 'idle') return 'sleeping';
  return 'idle';
}

/** Minutes and seconds with at least two digits each; minutes do not wrap. */
export function formatCountdown(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

export function clockText(now: Date): string {
  return `${String(now.getHours()).padStart(2, '0')}:${String(now.getMinutes()).padStart(2, '0')}`;
}

export interface GlanceWords {
  kind: GlanceKind;
  title: string;
  focusMode: FocusMode;
  focusTimeLeft: number;
  nextPrayer: string;
  minutesToNext: number;
  currentTime: string;
}

/** The words the glance's pill shows, in their order, for the drawn report. */
export function glanceSummary(g: GlanceWords): string {
  if (g.kind === 'music') return g.title || 'Memutar Media';
  if (g.kind === 'focus') return `${formatCountdown(g.focusTimeLeft)} ${g.focusMode === 'focus' ? 'Fokus' : 'Rehat'}`;
  if (g.kind === 'prayer') return `${g.nextPrayer} ${g.minutesToNext}m lagi`;
  return `Peloryx ${g.currentTime || '12:00'}`;
}
