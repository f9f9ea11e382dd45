// What the pelora looks like now, derived from the stores: the glance's tab,
// the accent theme and the mascot, the panels that make the card tall, the
// strip's resting shape and the glance's words.
import {
  activeGlanceTab as glanceTab,
  chooseGlance,
  glanceSummary,
  resolveAccentTheme,
  resolveMascotMood,
} from '../logic/glance';
import type { PageStores } from '../pageStores';

type LookStores = Pick<PageStores, 'notch' | 'settingsStore' | 'media' | 'focusTimer' | 'prayer' | 'sharing'>;

export class PeloraLook {
  playing = $derived.by(() => this.s.media.current.isPlaying);
  glanceInputs = $derived.by(() => ({
    playing: this.playing,
    focusRunning: this.s.focusTimer.isRunning,
    minutesToNext: this.s.prayer.times.minutesToNext,
  }));
  activeGlanceTab = $derived.by(() => glanceTab(this.s.notch.state, this.s.notch.activeTab, this.glanceInputs));
  themeKey = $derived.by(() => this.s.settingsStore.settings.accentTheme);
  mascotTheme = $derived.by(() => resolveAccentTheme(this.s.settingsStore.settings.accentTheme, this.activeGlanceTab, this.s.focusTimer.mode));
  mascotMood = $derived.by(() =>
    resolveMascotMood({
      ...this.glanceInputs,
      state: this.s.notch.state,
      focusMode: this.s.focusTimer.mode,
      autoCollapseIdle: this.s.settingsStore.settings.autoCollapseIdle,
    }),
  );
  lyricsShown = $derived.by(() => this.s.media.showLyrics && this.s.notch.activeTab === 'media');
  pairingOpen = $derived.by(() => this.s.sharing.isModalOpen && this.s.notch.activeTab === 'shelf');
  collapsedIdle = $derived.by(
    () => this.s.settingsStore.settings.autoCollapseIdle && this.s.notch.state === 'idle' && !this.playing && !this.s.focusTimer.isRunning,
  );
  /** The collapsed strip's glance in words; empty while it is not shown. */
  glanceWords = $derived.by(() => {
    const { notch, media, focusTimer, prayer } = this.s;
    return notch.state === 'idle' || notch.state === 'compact'
      ? glanceSummary({
          kind: chooseGlance(this.glanceInputs),
          title: media.current.title,
          focusMode: focusTimer.mode,
          focusTimeLeft: focusTimer.timeLeft,
          nextPrayer: prayer.times.nextPrayer,
          minutesToNext: prayer.times.minutesToNext,
          currentTime: notch.currentTime,
        })
      : '';
  });

  constructor(private readonly s: LookStores) {}
}
