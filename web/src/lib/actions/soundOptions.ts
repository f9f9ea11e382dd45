// Sound options read from the settings at the moment of playing.
import type { AppSettings } from '../logic/settings';

/** Clicks, drinks and ticks obey the sound-effects switch. */
export function effectSoundOptions(settings: AppSettings) {
  return {
    enabled: settings.soundEffectsEnabled,
    volume: settings.audioVolume,
    muted: settings.audioMuted,
  };
}

/** Alerts and the end of a focus session play even with effects off. */
export function alertSoundOptions(settings: AppSettings) {
  return {
    enabled: true,
    volume: settings.audioVolume,
    muted: settings.audioMuted,
  };
}
