// Which sound an incoming alert plays in the page, and which icon it shows.
import type { AlertPayload } from '../types';
import type { SoundKind } from '../audio/sounds';

export interface AlertSoundSettings {
  azanSoundEnabled?: boolean;
  waterReminderEnabled?: boolean;
}

/** The sound to play in the page, or null when the native side played it or none applies. */
export function alertSoundKind(alert: Partial<AlertPayload>, settings: AlertSoundSettings): SoundKind | null {
  if (alert.soundHandled === true) return null;
  let kind: string | null = null;
  if (typeof alert.sound === 'string' && alert.sound !== '') kind = alert.sound;
  else if (alert.icon === '💧') kind = 'water_reminder';
  else if (alert.icon === '🕌') kind = 'azan';
  if (kind === null) return null;
  if ((kind === 'azan' || kind === 'azan_reminder') && settings.azanSoundEnabled === false) return null;
  if (kind === 'water_reminder' && settings.waterReminderEnabled === false) return null;
  return kind as SoundKind;
}

export function alertUsesBolt(icon: string | undefined): boolean {
  return icon === '⚡' || icon === 'bolt';
}
