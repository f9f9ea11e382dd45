// State of the pelora: which shape it has, which tab the card shows, the pin.
import { clockText, type NotchState } from '../logic/glance';
import { tabOrder, type TabKey } from '../logic/tabs';

export type SlideDirection = '' | 'slide-left' | 'slide-right';

export class NotchStore {
  state = $state<NotchState>('idle');
  activeTab = $state<TabKey>('media');
  previousTab = $state<TabKey>('media');
  slideDirection = $state<SlideDirection>('');
  isHovered = $state(false);
  isPinned = $state(false);
  currentTime = $state('');
  alertTimer: ReturnType<typeof setTimeout> | null = null;
  // Counts alerts begun and ended: a late word that one is on screen is for it alone.
  private alerts = 0;

  switchTab(tab: TabKey): void {
    if (tab === this.activeTab) return;
    this.slideDirection = tabOrder.indexOf(tab) > tabOrder.indexOf(this.activeTab) ? 'slide-left' : 'slide-right';
    this.activeTab = tab;
  }

  nextTab(): void {
    this.slideDirection = 'slide-left';
    this.activeTab = tabOrder[(tabOrder.indexOf(this.activeTab) + 1) % tabOrder.length];
  }

  prevTab(): void {
    this.slideDirection = 'slide-right';
    this.activeTab = tabOrder[(tabOrder.indexOf(this.activeTab) - 1 + tabOrder.length) % tabOrder.length];
  }

  togglePin(): void {
    this.isPinned = !this.isPinned;
  }

  toggleSettings(): void {
    if (this.activeTab === 'settings') {
      this.activeTab = this.previousTab || 'media';
    } else {
      this.previousTab = this.activeTab;
      this.activeTab = 'settings';
    }
  }

  openSettingsCategory(_category?: string): void {
    this.previousTab = this.activeTab;
    this.activeTab = 'settings';
  }

  /** Shows the alert, and ends it `duration` ms after the promise `shown`
   * gives settles (counted at once without it; the wait for it is at most
   * `duration` too). */
  triggerAlert(onEnd: () => void, duration = 4000, shown?: () => Promise<void>): void {
    this.clearAlertTimer();
    this.state = 'alert';
    const alert = ++this.alerts;
    const start = () => {
      if (alert !== this.alerts || this.alertTimer !== null) return;
      this.alertTimer = setTimeout(() => {
        this.alertTimer = null;
        if (this.state === 'alert') onEnd();
      }, duration);
    };
    if (!shown) return start();
    const latest = setTimeout(start, duration);
    void shown().then(
      () => {
        clearTimeout(latest);
        start();
      },
      () => undefined,
    );
  }

  clearAlertTimer(): void {
    if (this.alertTimer !== null) clearTimeout(this.alertTimer);
    this.alertTimer = null;
    ++this.alerts;
  }

  updateClock(now: Date = new Date()): void {
    const text = clockText(now);
    if (text !== this.currentTime) this.currentTime = text;
  }
}
