// What the page follows while it lives: the lyrics of the playing track, the
// playback position while a track plays, and the hardware metrics while the
// system tab shows.
import { getBridge } from './bridge';
import type { PageStores } from './pageStores';

/** Called while the page is set up: the watches last as long as the page. */
export function followLiveFeeds({ notch, media, system }: Pick<PageStores, 'notch' | 'media' | 'system'>): void {
  // Lyrics follow the track title.
  $effect.pre(() => {
    const c = media.current;
    if (c.title) void media.fetchLyrics(c.title, c.artist, c.duration);
  });

  // The playback tick has nothing to advance while no track plays.
  const playing = $derived(media.current.isPlaying);
  $effect(() => {
    if (!playing) return;
    const timer = setInterval(() => media.tickPlaybackPosition(), 1000);
    return () => clearInterval(timer);
  });

  // Hardware metrics reach the rendered store only while the system tab
  // shows; meanwhile the shell keeps the latest sample instead of waking us.
  const metricsShown = $derived(notch.state === 'expanded' && notch.activeTab === 'system');
  $effect(() => {
    system.setMetricsShown(metricsShown);
    void getBridge()?.holdEvent?.('hardware-metrics', !metricsShown);
  });
}
