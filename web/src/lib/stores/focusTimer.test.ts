import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FocusTimer } from './focusTimer.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup() {
  const timer = new FocusTimer();
  const seconds: number[] = [];
  const flushes: [number, number][] = [];
  timer.setCallbacks(
    (id) => seconds.push(id),
    (id, s) => flushes.push([id, s]),
  );
  const done: string[] = [];
  const onComplete = (m: string) => done.push(m);
  return { timer, seconds, flushes, done, onComplete };
}

describe('focus timer', () => {
  it('flushes at 30 counted seconds and on pause; the shown total grows by each second', () => {
    const { timer, seconds, flushes, onComplete } = setup();
    timer.setActiveTask(7);
    timer.togglePlay(onComplete);
    vi.advanceTimersByTime(45_000);
    timer.togglePlay(onComplete);
    expect(flushes).toEqual([
      [7, 30],
      [7, 15],
    ]);
    expect(seconds.length).toBe(45);
    expect(timer.timeLeft).toBe(1500 - 45);
    expect(timer.totalFocusSeconds).toBe(45);
    vi.advanceTimersByTime(5000);
    expect(timer.timeLeft).toBe(1455);
  });

  it('books seconds to the old to-do when another is chosen', () => {
    const { timer, flushes, onComplete } = setup();
    timer.setActiveTask(1);
    timer.togglePlay(onComplete);
    vi.advanceTimersByTime(10_000);
    timer.setActiveTask(2);
    vi.advanceTimersByTime(5000);
    timer.reset();
    expect(flushes).toEqual([
      [1, 10],
      [2, 5],
    ]);
    expect(timer.timeLeft).toBe(1500);
    expect(timer.isRunning).toBe(false);
  });

  it('counts focus seconds without a to-do and nothing in a break', () => {
    const { timer, flushes, seconds, onComplete } = setup();
    timer.togglePlay(onComplete);
    vi.advanceTimersByTime(3000);
    timer.setMode('break');
    timer.setActiveTask(4);
    timer.togglePlay(onComplete);
    vi.advanceTimersByTime(3000);
    timer.togglePlay(onComplete);
    expect(timer.totalFocusSeconds).toBe(3);
    expect(flushes).toEqual([]);
    expect(seconds).toEqual([]);
  });

  it('walks the cycle set: long break after the 4th focus, short and 0 after the 5th', () => {
    const { timer, done, onComplete } = setup();
    const breaks: [number, number][] = [];
    for (let i = 0; i < 5; i++) {
      timer.togglePlay(onComplete);
      vi.advanceTimersByTime(1500_000);
      expect(timer.mode).toBe('break');
      expect(timer.isRunning).toBe(false);
      breaks.push([timer.completedCycles, timer.timeLeft]);
      timer.setMode('focus');
    }
    expect(breaks).toEqual([
      [1, 300],
      [2, 300],
      [3, 300],
      [4, 900],
      [0, 300],
    ]);
    expect(done.filter((m) => m === 'Sesi Fokus Selesai! Saatnya istirahat').length).toBe(5);
    timer.setMode('break');
    timer.togglePlay(onComplete);
    vi.advanceTimersByTime(300_000);
    expect(done.at(-1)).toBe('Istirahat Selesai! Siap fokus lagi?');
    expect([timer.mode, timer.timeLeft, timer.isRunning]).toEqual(['focus', 1500, false]);
  });

  it.each([
    ['stopped short break takes the new length', false, 480],
    ['running short break keeps its countdown', true, 299],
  ])('%s', (_name, running, expected) => {
    const { timer, onComplete } = setup();
    timer.setMode('break');
    if (running) {
      timer.togglePlay(onComplete);
      vi.advanceTimersByTime(1000);
    }
    timer.syncConfiguredDurations({ shortBreakMins: 8 });
    expect(timer.timeLeft).toBe(expected);
    expect(timer.shortBreakMinutes).toBe(8);
  });

  it('a refresh keeps a paused phase unless its length changed; setDurationMinutes only while stopped', () => {
    const { timer, onComplete } = setup();
    timer.togglePlay(onComplete);
    vi.advanceTimersByTime(750_000);
    timer.setDurationMinutes(45);
    expect(timer.duration).toBe(1500);
    timer.togglePlay(onComplete);
    // The card's refresh hands over the same stored lengths: the pause stays.
    timer.syncConfiguredDurations({ focusMins: 25, shortBreakMins: 5, longBreakMins: 15 });
    expect([timer.timeLeft, timer.duration]).toEqual([750, 1500]);
    timer.syncConfiguredDurations({ focusMins: 30 });
    expect([timer.timeLeft, timer.duration]).toEqual([1800, 1800]);
    timer.setDurationMinutes(45);
    expect([timer.duration, timer.timeLeft, timer.focusMinutes]).toEqual([2700, 2700, 30]);
  });

  it('keeps one interval however often it is started', () => {
    const { timer, onComplete } = setup();
    timer.togglePlay(onComplete);
    timer.isRunning = false;
    timer.togglePlay(onComplete);
    vi.advanceTimersByTime(2000);
    expect(timer.timeLeft).toBe(1498);
    timer.clearTimer();
  });
});
