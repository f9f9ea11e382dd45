import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NotchStore } from '../stores/notch.svelte';
import { NotchController, type NotchHooks } from './notchController';
import type { NotchState } from './glance';
import type { TabKey } from './tabs';

function rig(opts: { playing?: boolean; field?: boolean; pairing?: boolean; overPelora?: boolean; extra?: Partial<NotchHooks> } = {}) {
  const notch = new NotchStore();
  const calls: string[] = [];
  const hooks: NotchHooks = {
    isTrackPlaying: () => opts.playing ?? false,
    refreshAll: (force) => calls.push(`refresh:${force}`),
    flushSettings: () => calls.push('flush'),
    fieldHasFocus: () => opts.field ?? false,
    pointerOverPelora: () => opts.overPelora ?? false,
    closeLyrics: () => calls.push('closeLyrics'),
    playClick: () => calls.push('click'),
    isPairingOpen: () => opts.pairing ?? false,
    closePairing: () => calls.push('closePairing'),
    pasteClipboardToShelf: () => calls.push('paste'),
    isHandlingPaste: () => false,
    now: () => Date.now(),
    ...opts.extra,
  };
  return { notch, calls, ctl: new NotchController(notch, hooks) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

type Trigger = 'enter' | 'leave' | 'click' | 'alert' | 'media-playing' | 'media-stopped' | 'escape' | 'key-8' | 'drag';
const fire = (ctl: NotchController, t: Trigger) => {
  if (t === 'enter') ctl.handlePointerEnter();
  else if (t === 'leave') ctl.handlePointerLeave();
  else if (t === 'click') ctl.handleNotchClick();
  else if (t === 'alert') ctl.showAlert();
  else if (t === 'media-playing') ctl.handleMediaUpdate(true);
  else if (t === 'media-stopped') ctl.handleMediaUpdate(false);
  else if (t === 'escape') ctl.handleKeyDown({ key: 'Escape' });
  else if (t === 'key-8') ctl.handleKeyDown({ key: '8' });
  else ctl.expandToShelf();
};

// state, trigger, pinned, hovered, field focused, track playing,
// state at once, state after the timers, side effects
const table: [NotchState, Trigger, boolean, boolean, boolean, boolean, NotchState, NotchState, string[]][] = [
  ['idle', 'enter', false, false, false, false, 'idle', 'expanded', ['refresh:false']],
  ['compact', 'enter', false, false, false, true, 'compact', 'expanded', ['refresh:false']],
  ['alert', 'enter', false, false, false, false, 'alert', 'alert', []],
  ['expanded', 'enter', false, false, false, false, 'expanded', 'expanded', []],
  ['expanded', 'leave', false, true, false, false, 'expanded', 'idle', ['flush', 'closeLyrics']],
  ['expanded', 'leave', false, true, false, true, 'expanded', 'compact', ['flush', 'closeLyrics']],
  ['expanded', 'leave', false, true, true, false, 'expanded', 'expanded', []],
  ['expanded', 'leave', true, true, false, false, 'expanded', 'expanded', []],
  ['alert', 'leave', false, true, false, false, 'alert', 'alert', []],
  ['idle', 'leave', false, true, false, false, 'idle', 'idle', ['flush']],
  ['idle', 'click', false, true, false, false, 'expanded', 'expanded', ['refresh:false']],
  ['expanded', 'click', false, true, false, false, 'expanded', 'expanded', []],
  ['expanded', 'alert', false, false, false, false, 'alert', 'idle', []],
  ['expanded', 'alert', false, true, false, false, 'alert', 'expanded', []],
  ['idle', 'alert', false, false, false, true, 'alert', 'compact', []],
  ['idle', 'media-playing', false, false, false, true, 'compact', 'compact', []],
  ['alert', 'media-playing', false, false, false, true, 'alert', 'alert', []],
  ['compact', 'media-stopped', false, false, false, false, 'idle', 'idle', []],
  ['alert', 'media-stopped', false, false, false, false, 'idle', 'idle', []],
  ['compact', 'media-stopped', false, true, false, false, 'compact', 'compact', []],
  ['expanded', 'media-stopped', false, false, false, false, 'expanded', 'expanded', []],
  ['expanded', 'escape', true, true, false, true, 'compact', 'compact', ['closeLyrics']],
  ['idle', 'key-8', false, false, false, false, 'expanded', 'expanded', ['click']],
  ['alert', 'drag', false, false, false, false, 'expanded', 'expanded', []],
];

describe('notch state machine', () => {
  it.each(table)('%s + %s (pinned %s, hovered %s, field %s, playing %s) -> %s, then %s', (state, trigger, pinned, hovered, field, playing, atOnce, after, effects) => {
    const { notch, calls, ctl } = rig({ field, playing });
    notch.state = state;
    notch.isPinned = pinned;
    notch.isHovered = hovered;
    fire(ctl, trigger);
    expect(notch.state).toBe(atOnce);
    vi.advanceTimersByTime(4000);
    expect(notch.state).toBe(after);
    expect(calls).toEqual(effects);
    if (trigger === 'escape') expect(notch.isPinned).toBe(false);
  });

  it('expands 50 ms after the pointer enters, and a quick leave cancels it', () => {
    const { notch, ctl } = rig();
    ctl.handlePointerEnter();
    vi.advanceTimersByTime(49);
    expect(notch.state).toBe('idle');
    ctl.handlePointerLeave();
    vi.advanceTimersByTime(1000);
    expect(notch.state).toBe('idle');
  });

  it('collapses 480 ms after the pointer leaves, not when it comes back in time', () => {
    const { notch, ctl } = rig();
    notch.state = 'expanded';
    ctl.handlePointerLeave();
    vi.advanceTimersByTime(479);
    expect(notch.state).toBe('expanded');
    vi.advanceTimersByTime(1);
    expect(notch.state).toBe('idle');

    notch.state = 'expanded';
    ctl.handlePointerLeave();
    vi.advanceTimersByTime(200);
    ctl.handlePointerEnter();
    vi.advanceTimersByTime(1000);
    expect(notch.state).toBe('expanded');
  });

  it('a card a key opens stays open when the pointer left the one before just then', () => {
    const { notch, ctl } = rig();
    notch.state = 'expanded';
    ctl.handleKeyDown({ key: 'Escape' });
    ctl.handlePointerLeave();
    vi.advanceTimersByTime(100);
    ctl.handleKeyDown({ key: '8' });
    vi.advanceTimersByTime(4000);
    expect(notch.state).toBe('expanded');
  });

  it('stays open while the pointer stands over a card that grew under it, until the window says it has gone', () => {
    const opts = { overPelora: false };
    const { notch, ctl } = rig(opts);
    notch.state = 'expanded';
    // It left the box while the box was still growing; the box then came
    // under it without a move.
    ctl.handlePointerLeave();
    opts.overPelora = true;
    vi.advanceTimersByTime(1000);
    expect(notch.state).toBe('expanded');
    // Gone from the window: its last place there no longer counts.
    ctl.handleWindowLeave();
    vi.advanceTimersByTime(480);
    expect(notch.state).toBe('idle');
    // Back over the card, then off it within the window.
    notch.state = 'expanded';
    ctl.handlePointerEnter();
    opts.overPelora = false;
    ctl.handlePointerLeave();
    vi.advanceTimersByTime(480);
    expect(notch.state).toBe('idle');
  });

  it('an expansion by hover replaces an alert that began within the 50 ms', () => {
    const { notch, ctl } = rig();
    ctl.handlePointerEnter();
    vi.advanceTimersByTime(20);
    ctl.showAlert();
    vi.advanceTimersByTime(30);
    expect(notch.state).toBe('expanded');
    vi.advanceTimersByTime(4000);
    expect(notch.state).toBe('expanded');
  });

  it('a second alert 2 s later is shown its full 4000 ms', () => {
    const { notch, ctl } = rig();
    ctl.showAlert();
    vi.advanceTimersByTime(2000);
    ctl.showAlert();
    vi.advanceTimersByTime(3999);
    expect(notch.state).toBe('alert');
    vi.advanceTimersByTime(1);
    expect(notch.state).toBe('idle');
  });
});

describe('the window vouches for the pointer', () => {
  // WebKit works a leave out against the page's layout, which changes under
  // a still pointer as the strip grows to the card; the window follows the
  // pointer against its own bounds.
  it.each<[string, NotchState, number]>([
    ['during the hover', 'idle', 0],
    ['once the card is open', 'idle', 50],
    ['on an open card', 'expanded', 0],
  ])("a leave WebKit reports while the window has the pointer does nothing (%s)", (_name, state, after) => {
    const { notch, ctl } = rig();
    notch.state = state;
    ctl.handleWindowEnter();
    ctl.handlePointerEnter(); // WebKit's own, after the window's
    vi.advanceTimersByTime(after);
    ctl.handlePointerLeave();
    vi.advanceTimersByTime(5000);
    expect(notch.state).toBe('expanded');
    expect(notch.isHovered).toBe(true);
  });

  it('a real leave closes the card after the leave timer, whoever tells first', () => {
    for (const webkitFirst of [true, false]) {
      const { notch, ctl } = rig();
      ctl.handlePointerEnter();
      ctl.handleWindowEnter();
      vi.advanceTimersByTime(50);
      expect(notch.state).toBe('expanded');
      if (webkitFirst) ctl.handlePointerLeave();
      ctl.handleWindowLeave();
      if (!webkitFirst) ctl.handlePointerLeave();
      vi.advanceTimersByTime(479);
      expect(notch.state).toBe('expanded');
      vi.advanceTimersByTime(1);
      expect(notch.state).toBe('idle');
    }
  });

  it("the window's enter opens the strip once, where WebKit told nothing or told first", () => {
    const { notch, ctl, calls } = rig();
    ctl.handleWindowEnter();
    vi.advanceTimersByTime(30);
    ctl.handlePointerEnter();
    ctl.handleWindowEnter(); // told again: the hover is not restarted
    vi.advanceTimersByTime(49);
    expect(notch.state).toBe('idle');
    vi.advanceTimersByTime(1);
    expect(notch.state).toBe('expanded');
    expect(calls.filter((c) => c.startsWith('refresh'))).toEqual(['refresh:false']);
  });

  it('without the window, WebKit\'s leave counts as before', () => {
    const { notch, ctl } = rig();
    ctl.handlePointerEnter();
    vi.advanceTimersByTime(50);
    ctl.handlePointerLeave();
    vi.advanceTimersByTime(480);
    expect(notch.state).toBe('idle');
  });
});

describe('an alert on a busy machine', () => {
  it('is on screen its 4000 ms counted from when it is drawn', async () => {
    let drawn: () => void = () => {};
    const { notch, ctl } = rig({ extra: { alertShown: () => new Promise<void>((done) => (drawn = done)) } });
    ctl.showAlert();
    vi.advanceTimersByTime(900); // the window grows to it meanwhile
    drawn();
    await Promise.resolve();
    vi.advanceTimersByTime(3999);
    expect(notch.state).toBe('alert');
    vi.advanceTimersByTime(1);
    expect(notch.state).toBe('idle');
  });

  it('ends at the latest 4000 ms after its word that it is drawn was due', () => {
    const { notch, ctl } = rig({ extra: { alertShown: () => new Promise<void>(() => {}) } });
    ctl.showAlert();
    vi.advanceTimersByTime(8000);
    expect(notch.state).toBe('idle');
  });

  it('a late word for an alert that was replaced does not cut the new one short', async () => {
    const words: (() => void)[] = [];
    const { notch, ctl } = rig({ extra: { alertShown: () => new Promise<void>((done) => words.push(done)) } });
    ctl.showAlert();
    vi.advanceTimersByTime(2000);
    ctl.showAlert();
    words[0]();
    await Promise.resolve();
    vi.advanceTimersByTime(3000);
    words[1]();
    await Promise.resolve();
    vi.advanceTimersByTime(3999);
    expect(notch.state).toBe('alert');
    vi.advanceTimersByTime(1);
    expect(notch.state).toBe('idle');
  });
});

describe('tabs, keys and wheel', () => {
  it.each<[string, TabKey, TabKey, string]>([
    ['next from settings wraps', 'settings', 'media', 'slide-left'],
    ['prev from media wraps', 'media', 'settings', 'slide-right'],
  ])('%s', (_name, from, to, slide) => {
    const { notch, ctl } = rig();
    notch.activeTab = from;
    ctl.stepTab(from === 'settings' ? 1 : -1);
    expect(notch.activeTab).toBe(to);
    expect(notch.slideDirection).toBe(slide);
  });

  it('switchTab from settings to media slides right; toggleSettings returns to the previous tab', () => {
    const { notch } = rig();
    notch.activeTab = 'settings';
    notch.switchTab('media');
    expect(notch.slideDirection).toBe('slide-right');
    notch.activeTab = 'water';
    notch.toggleSettings();
    expect([notch.activeTab, notch.previousTab]).toEqual(['settings', 'water']);
    notch.toggleSettings();
    expect(notch.activeTab).toBe('water');
  });

  it('goToTab flushes settings when leaving the settings tab and clicks only on a change', () => {
    const { notch, calls, ctl } = rig();
    notch.activeTab = 'settings';
    ctl.goToTab('settings');
    ctl.goToTab('water');
    expect(calls).toEqual(['flush', 'click']);
  });

  it.each([
    ['9', 'idle', 'media'],
    ['8', 'expanded', 'settings'],
    ['3', 'expanded', 'shelf'],
  ])('key %s gives state %s on tab %s', (key, state, tab) => {
    const { notch, ctl } = rig();
    ctl.handleKeyDown({ key });
    expect(notch.state).toBe(state);
    expect(notch.activeTab).toBe(tab);
  });

  it('ignores keys typed into inputs and text areas, not selects', () => {
    const { notch, ctl } = rig();
    expect(ctl.handleKeyDown({ key: '5', targetTag: 'INPUT' })).toBe(false);
    expect(ctl.handleKeyDown({ key: 'ArrowRight', targetTag: 'TEXTAREA' })).toBe(false);
    expect(notch.activeTab).toBe('media');
    ctl.handleKeyDown({ key: 'ArrowRight', targetTag: 'SELECT' });
    expect(notch.activeTab).toBe('pomodoro');
    expect(notch.state).toBe('idle');
  });

  it('Escape on the shelf with the pairing panel open closes only the panel', () => {
    const { notch, calls, ctl } = rig({ pairing: true });
    notch.state = 'expanded';
    notch.activeTab = 'shelf';
    notch.isPinned = true;
    ctl.handleKeyDown({ key: 'Escape' });
    expect(notch.state).toBe('expanded');
    expect(notch.isPinned).toBe(true);
    expect(calls).toEqual(['closePairing']);
  });

  it('Ctrl+V pastes to the shelf after 120 ms when expanded', () => {
    const { notch, calls, ctl } = rig();
    ctl.handleKeyDown({ key: 'V', ctrlKey: true });
    vi.advanceTimersByTime(200);
    expect(calls).toEqual([]);
    notch.state = 'expanded';
    ctl.handleKeyDown({ key: 'v', metaKey: true });
    vi.advanceTimersByTime(119);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual(['paste']);
  });

  it('wheel: above 25 steps, 25 does nothing, two notches 100 ms apart step once, lists scroll themselves', () => {
    const { notch, ctl } = rig();
    notch.state = 'expanded';
    ctl.handleWheel({ deltaX: 0, deltaY: 25, insideScrollList: false });
    expect(notch.activeTab).toBe('media');
    ctl.handleWheel({ deltaX: 0, deltaY: 100, insideScrollList: false });
    vi.advanceTimersByTime(100);
    ctl.handleWheel({ deltaX: 0, deltaY: 100, insideScrollList: false });
    expect(notch.activeTab).toBe('pomodoro');
    vi.advanceTimersByTime(240);
    ctl.handleWheel({ deltaX: 0, deltaY: -60, insideScrollList: false });
    expect(notch.activeTab).toBe('media');
    vi.advanceTimersByTime(240);
    ctl.handleWheel({ deltaX: 0, deltaY: 100, insideScrollList: true });
    expect(notch.activeTab).toBe('media');
    notch.state = 'compact';
    ctl.handleWheel({ deltaX: 0, deltaY: 100, insideScrollList: false });
    expect(notch.activeTab).toBe('media');
  });
});
