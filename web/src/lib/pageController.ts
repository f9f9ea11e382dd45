// The pelora's controller, with what it asks of the rest of the page: the
// track, the refresh, the focused field, the pointer, the lyrics, the pairing
// panel and the shelf's paste.
import { playEffectSound } from './audio/sounds';
import { effectSoundOptions } from './actions/soundOptions';
import type { createShelfImport } from './actions/shelfImport';
import { holdsCardOpen } from './logic/focusRules';
import { NotchController } from './logic/notchController';
import type { PageStores } from './pageStores';

export interface PageControllerDeps {
  stores: Pick<PageStores, 'notch' | 'media' | 'settingsStore' | 'sharing'>;
  refreshAll: (force: boolean) => unknown;
  shelfImport: ReturnType<typeof createShelfImport>;
  pointerOverPelora: () => boolean;
  alertShown: () => Promise<void>;
}

export function createPageController({ stores, refreshAll, shelfImport, pointerOverPelora, alertShown }: PageControllerDeps): NotchController {
  const { notch, media, settingsStore, sharing } = stores;
  return new NotchController(notch, {
    isTrackPlaying: () => media.current.isPlaying,
    refreshAll: (force) => refreshAll(force),
    flushSettings: () => settingsStore.flushPending(),
    fieldHasFocus: () => holdsCardOpen(document.activeElement as HTMLInputElement | null),
    pointerOverPelora,
    closeLyrics: () => (media.showLyrics = false),
    playClick: () => playEffectSound('click', effectSoundOptions(settingsStore.settings)),
    isPairingOpen: () => sharing.isModalOpen,
    closePairing: () => sharing.closeModal(),
    pasteClipboardToShelf: () => void shelfImport.pasteClipboardToShelf(),
    isHandlingPaste: () => shelfImport.isHandlingPaste(),
    now: () => Date.now(),
    alertShown,
  });
}
