// Drives the pelora's transitions from the pointer, keys, wheel, events and
// timers. Everything it needs from the rest of the page comes in as hooks.
import type { NotchStore } from '../stores/notch.svelte';
import { tabOrder, type TabKey } from './tabs';

export const HOVER_EXPAND_MS = 50;
export const LEAVE_COLLAPSE_MS = 480;
export const ALERT_MS = 4000;
export const WHEEL_GAP_MS = 240;
export const CTRL_V_MS = 120;

export interface NotchHooks {
  isTrackPlaying(): boolean;
  refreshAll(force: boolean): unknown;
  flushSettings(): void;
  /** The focused element is an input, text area or select. */
  fieldHasFocus(): boolean;
  /** The pointer's last place in the window lies over the pelora as it is
   * drawn now. */
  pointerOverPelora(): boolean;
  closeLyrics(): void;
  playClick(): void;
  isPairingOpen(): boolean;
  closePairing(): void;
  pasteClipboardToShelf(): void;
  isHandlingPaste(): boolean;
  now(): number;
  /** Settles once an alert that has just begun is on screen. */
  alertShown?(): Promise<void>;
}

export interface KeyInput {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  /** Tag name of the event target, upper case. */
  targetTag?: string;
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  /** The target lies inside a list that scrolls itself. */
  insideScrollList: boolean;
}

export class NotchController {
  private hoverTimer: ReturnType<typeof setTimeout> | null = null;
  private leaveTimer: ReturnType<typeof setTimeout> | null = null;
  private ctrlVTimer: ReturnType<typeof setTimeout> | null = null;
  private lastWheelStep = 0;
  // The window said the pointer has gone: its last place there means nothing.
  private pointerGone = false;
  // The window said the pointer is over it, and has not said it left. The
  // window follows the pointer against its own bounds; WebKit works out a
  // leave against the page's layout, which can change under a still
  // pointer (the strip grown to the card), and then reports one that is none.
  private windowHasPointer = false;

  constructor(
    private readonly notch: NotchStore,
    private readonly hooks: NotchHooks,
  ) {}

  /** Where a closing card goes: the compact strip while a track plays. */
  collapsedState(): 'compact' | 'idle' {
    return this.hooks.isTrackPlaying() ? 'compact' : 'idle';
  }

  private clearHover(): void {
    if (this.hoverTimer !== null) clearTimeout(this.hoverTimer);
    this.hoverTimer = null;
  }

  private clearLeave(): void {
    if (this.leaveTimer !== null) clearTimeout(this.leaveTimer);
    this.leaveTimer = null;
  }

  handlePointerEnter(): void {
    this.notch.isHovered = true;
    this.pointerGone = false;
    const s = this.notch.state;
    if (s !== 'idle' && s !== 'compact') return;
    this.clearLeave();
    this.clearHover();
    this.hoverTimer = setTimeout(() => {
      this.hoverTimer = null;
      // An alert that began meanwhile is replaced by the expansion.
      this.notch.state = 'expanded';
      this.hooks.refreshAll(false);
    }, HOVER_EXPAND_MS);
  }

  handlePointerLeave(): void {
    // The window says the pointer is over it: the leave is none. The
    // window's own leave follows a real one.
    if (this.windowHasPointer) return;
    this.notch.isHovered = false;
    this.clearHover();
    if (this.notch.isPinned || this.notch.state === 'alert') return;
    this.clearLeave();
    this.leaveTimer = setTimeout(() => {
      this.leaveTimer = null;
      if (this.hooks.fieldHasFocus()) return;
      // A card that grew under a pointer standing still is never told the
      // pointer is over it again; it stays open while the pointer is there.
      if (!this.pointerGone && this.hooks.pointerOverPelora()) return;
      this.hooks.flushSettings();
      if (!this.notch.isHovered && this.notch.state === 'expanded') {
        this.notch.state = this.collapsedState();
        this.hooks.closeLyrics();
      }
    }, LEAVE_COLLAPSE_MS);
  }

  /** The pointer came over the window (the native side tells, also where
   * WebKit did not: it rested there before the page listened, or the
   * window grew under it). */
  handleWindowEnter(): void {
    this.windowHasPointer = true;
    // WebKit may have told first; entering again would restart the hover.
    if (!this.notch.isHovered) this.handlePointerEnter();
  }

  /** The pointer left the window itself (the native side tells). */
  handleWindowLeave(): void {
    this.windowHasPointer = false;
    this.pointerGone = true;
    this.handlePointerLeave();
  }

  handleNotchClick(): void {
    const s = this.notch.state;
    if (s !== 'idle' && s !== 'compact') return;
    this.clearHover();
    this.notch.state = 'expanded';
    this.hooks.refreshAll(false);
  }

  /** An alert from the native side: on screen for 4 s, then back to what fits.
   * The 4 s count from when it is drawn: on a busy machine the window's
   * growth to it took a visible share of them. */
  showAlert(duration = ALERT_MS): void {
    this.notch.triggerAlert(
      () => {
        this.notch.state = this.notch.isHovered ? 'expanded' : this.collapsedState();
      },
      duration,
      this.hooks.alertShown,
    );
  }

  /** A media update has been merged into the track. */
  handleMediaUpdate(playing: boolean): void {
    const s = this.notch.state;
    if (playing) {
      if (s === 'idle') this.notch.state = 'compact';
    } else if (!this.notch.isHovered && s !== 'expanded') {
      this.notch.state = 'idle';
    }
  }

  /** Expands straight onto the shelf (window drags, pastes); no refresh. */
  expandToShelf(): void {
    if (this.notch.state !== 'expanded') this.notch.state = 'expanded';
    this.notch.activeTab = 'shelf';
  }

  goToTab(tab: TabKey): void {
    if (this.notch.activeTab === 'settings' && tab !== 'settings') this.hooks.flushSettings();
    if (tab !== this.notch.activeTab) this.hooks.playClick();
    this.notch.switchTab(tab);
  }

  stepTab(direction: 1 | -1): void {
    this.hooks.playClick();
    if (direction > 0) this.notch.nextTab();
    else this.notch.prevTab();
  }

  collapseByEscape(): void {
    this.notch.isPinned = false;
    this.notch.state = this.collapsedState();
    this.hooks.closeLyrics();
  }

  /** Answers true when the key was handled (the caller may prevent its default). */
  handleKeyDown(e: KeyInput): boolean {
    if (e.targetTag === 'INPUT' || e.targetTag === 'TEXTAREA') return false;
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'v') {
      if (this.ctrlVTimer !== null) clearTimeout(this.ctrlVTimer);
      this.ctrlVTimer = setTimeout(() => {
        this.ctrlVTimer = null;
        if (this.hooks.isHandlingPaste()) return;
        if (this.notch.activeTab === 'shelf' || this.notch.state === 'expanded') this.hooks.pasteClipboardToShelf();
      }, CTRL_V_MS);
      return false;
    }
    if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
      this.stepTab(e.key === 'ArrowRight' ? 1 : -1);
      return true;
    }
    if (e.key === 'Escape') {
      if (this.notch.activeTab === 'shelf' && this.hooks.isPairingOpen()) this.hooks.closePairing();
      else this.collapseByEscape();
      return true;
    }
    if (e.key.length === 1 && e.key >= '1' && e.key <= '8') {
      this.goToTab(tabOrder[Number(e.key) - 1]);
      if (this.notch.state !== 'expanded') {
        // A leave from before (the card closed under the pointer) does not
        // close the card the key opens.
        this.clearLeave();
        this.notch.state = 'expanded';
      }
      return true;
    }
    return false;
  }

  handleWheel(e: WheelInput): void {
    if (this.notch.state !== 'expanded' || e.insideScrollList) return;
    const now = this.hooks.now();
    if (now - this.lastWheelStep < WHEEL_GAP_MS) return;
    if (e.deltaX > 25 || e.deltaY > 25) {
      this.lastWheelStep = now;
      this.stepTab(1);
    } else if (e.deltaX < -25 || e.deltaY < -25) {
      this.lastWheelStep = now;
      this.stepTab(-1);
    }
  }

  dispose(): void {
    this.clearHover();
    this.clearLeave();
    if (this.ctrlVTimer !== null) clearTimeout(this.ctrlVTimer);
    this.ctrlVTimer = null;
    this.notch.clearAlertTimer();
  }
}
