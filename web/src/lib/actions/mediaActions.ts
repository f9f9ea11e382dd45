// Callbacks of the media tab.
import type { MediaStore } from '../stores/media.svelte';

export function createMediaActions(media: MediaStore) {
  return {
    onPlayPause: () => void media.togglePlayPause(),
    onNext: () => void media.next(),
    onPrev: () => void media.prev(),
    onSeek: (seconds: number) => void media.seek(seconds),
    onToggleLyrics: () => media.toggleLyrics(),
  };
}
