// What the expanded card needs from its first opening on: its frame and its
// tab views.
import { errorText, logger } from '../logger';
import type { NotchStore } from './notch.svelte';

type TabViewsComponent = typeof import('../../components/TabViews.svelte').default;

export class CardViews {
  // Once opened, the card's frame stays mounted and is hidden while the
  // strip shows: building it anew at every opening left memory behind in
  // the web process. Its tab views still come and go with the opening.
  made = $state(false);
  // The tab views come in their own chunk, fetched at the first expansion.
  TabViews = $state<TabViewsComponent | null>(null);
  private tabViewsRequested = false;

  /** Made while the page is set up: its watches last as long as the page. */
  constructor(notch: NotchStore) {
    $effect(() => {
      if (notch.state === 'expanded') this.made = true;
    });
    $effect(() => {
      if (notch.state !== 'expanded' || this.tabViewsRequested) return;
      this.tabViewsRequested = true;
      import('../../components/TabViews.svelte').then(
        (m) => (this.TabViews = m.default),
        (error: unknown) => {
          this.tabViewsRequested = false;
          logger.warn('Peloryx', 'Tab views failed to load', { error: errorText(error) });
        },
      );
    });
  }
}
