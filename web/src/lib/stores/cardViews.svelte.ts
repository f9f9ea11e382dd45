// What the expanded card needs from its first opening on: its frame, its tab
// views and its data.
import { untrack } from 'svelte';
import { errorText, logger } from '../logger';
import type { CardLoads } from '../logic/cardLoads';
import type { NotchStore } from './notch.svelte';

type TabViewsComponent = typeof import('../../components/TabViews.svelte').default;

export class CardViews {
  // Once opened, the card's frame stays mounted and is hidden while the
  // strip shows: building it anew at every opening left memory behind in
  // the web process. Its tab views still come and go with the opening.
  made = $state(false);
  // The tab views come in their own chunk, fetched at the first expansion.
  TabViews = $state<TabViewsComponent | null>(null);
  // The tabs draw once the card's data is in: never an empty list at the
  // first opening.
  dataReady = $state(false);
  private tabViewsRequested = false;

  /** Made while the page is set up: its watches last as long as the page. */
  constructor(notch: NotchStore, cardLoads: CardLoads) {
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
    $effect(() => {
      if (notch.state !== 'expanded' || this.dataReady) return;
      untrack(() => cardLoads.open()).then(() => (this.dataReady = true));
    });
  }
}
