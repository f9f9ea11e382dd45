// Previews of the sounds from the audio settings.
import { playSoundWithFallback, stopAllSounds, type SoundKind } from '../audio/sounds';
import type { SettingsStore } from '../stores/settings.svelte';
import { alertSoundOptions } from './soundOptions';

const previewNames: Record<string, string> = {
  azan: 'Suara Azan',
  azan_reminder: 'Pengingat Sholat',
  water_reminder: 'Pengingat Hidrasi',
  timer: 'Timer Fokus',
  water: 'Efek Air',
  success: 'Efek Sukses',
  click: 'Klik UI',
};

export function createAudioPreview(settingsStore: SettingsStore, showToast: (text: string) => void) {
  async function onPreviewAudio(kind: string) {
    const result = await playSoundWithFallback(kind as SoundKind, { ...alertSoundOptions(settingsStore.settings), preview: true });
    if (result.played) showToast(`Memutar preview: ${previewNames[kind] ?? kind}`);
    else if (result.backend === 'muted') showToast('Audio sedang dibisukan (Mute)');
    else showToast('Gagal memutar audio — periksa perangkat output sistem');
  }

  async function onStopAudioPreview() {
    await stopAllSounds();
    showToast('Pemutaran preview dihentikan');
  }

  return { onPreviewAudio, onStopAudioPreview };
}
