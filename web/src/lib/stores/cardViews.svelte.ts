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
  // The tab views come in their own chunk, fetched while the page mounts
  // (its first refresh waits on the native side meanwhile), so that the
  // strip's first picture does not wait for them.
  TabViews = $state<TabViewsComponent | null>(null);
  private request: Promise<void> | undefined;

  /** Made while the page is set up: its watches last as long as the page. */
  constructor(notch: NotchStore) {
    $effect(() => {
      if (notch.state === 'expanded') this.made = true;
    });
    void this.loaded();
  }

  /** Settles once the tab views are in, or their chunk failed to load (a
   * failed fetch is tried again at the next call). A card is drawn only
   * with them: without them it is an empty frame. */
  loaded(): Promise<void> {
    if (this.TabViews) return Promise.resolve();
    this.request ??= import('../../components/TabViews.svelte').then(
      (m) => {
        this.TabViews = m.default;
      },
      (error: unknown) => {
        this.request = undefined;
        logger.warn('Peloryx', 'Tab views failed to load', { error: errorText(error) });
      },
    );
    return this.request;
  }
}
