// The focus timer: alternating focus and break phases counted down one
// second at a time, crediting focused seconds to one chosen to-do.
export type FocusMode = 'focus' | 'break';

/** Seconds of the active to-do handed to the flush callback in one batch. */
const FLUSH_EVERY = 30;

export class FocusTimer {
  mode = $state<FocusMode>('focus');
  timeLeft = $state(1500);
  duration = $state(1500);
  isRunning = $state(false);
  completedCycles = $state(0);
  readonly targetCycles = 4;
  focusMinutes = $state(25);
  shortBreakMinutes = $state(5);
  longBreakMinutes = $state(15);
  activeTaskId = $state<number | null>(null);
  totalFocusSeconds = $state(0);
  unsavedTaskSeconds = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private onSecond: ((id: number) => void) | null = null;
  private onFlush: ((id: number, seconds: number) => void) | null = null;

  private isLongBreakPosition(): boolean {
    return this.completedCycles > 0 && this.completedCycles % this.targetCycles === 0;
  }

  setCallbacks(onSecond?: (id: number) => void, onFlush?: (id: number, seconds: number) => void): void {
    this.onSecond = onSecond ?? null;
    this.onFlush = onFlush ?? null;
  }

  flushActiveTaskTime(): void {
    if (this.unsavedTaskSeconds > 0 && this.activeTaskId !== null) {
      const seconds = this.unsavedTaskSeconds;
      this.unsavedTaskSeconds = 0;
      this.onFlush?.(this.activeTaskId, seconds);
    }
  }

  togglePlay(onComplete?: (message: string) => void): void {
    this.isRunning = !this.isRunning;
    if (this.isRunning) {
      if (this.timer === null) this.timer = setInterval(() => this.tick(onComplete), 1000);
    } else {
      this.clearTimer();
      this.flushActiveTaskTime();
    }
  }

  tick(onComplete?: (message: string) => void): void {
    if (!this.isRunning || this.timeLeft <= 0) return;
    this.timeLeft -= 1;
    if (this.mode === 'focus') {
      this.totalFocusSeconds += 1;
      if (this.activeTaskId !== null) {
        this.unsavedTaskSeconds += 1;
        this.onSecond?.(this.activeTaskId);
        if (this.unsavedTaskSeconds >= FLUSH_EVERY) this.flushActiveTaskTime();
      }
    }
    if (this.timeLeft > 0) return;
    this.isRunning = false;
    this.clearTimer();
    this.flushActiveTaskTime();
    if (this.mode === 'focus') {
      this.completedCycles = (this.completedCycles + 1) % (this.targetCycles + 1);
      onComplete?.('Sesi Fokus Selesai! Saatnya istirahat');
      this.setMode('break');
    } else {
      onComplete?.('Istirahat Selesai! Siap fokus lagi?');
      this.setMode('focus');
    }
  }

  reset(): void {
    this.isRunning = false;
    this.clearTimer();
    this.flushActiveTaskTime();
    this.timeLeft = this.duration;
  }

  setMode(mode: FocusMode): void {
    if (this.mode === 'focus') this.flushActiveTaskTime();
    this.mode = mode;
    this.isRunning = false;
    this.clearTimer();
    if (mode === 'focus') this.timeLeft = this.focusMinutes * 60;
    else this.timeLeft = (this.isLongBreakPosition() ? this.longBreakMinutes : this.shortBreakMinutes) * 60;
    this.duration = this.timeLeft;
  }

  syncConfiguredDurations(config: { focusMins?: number; shortBreakMins?: number; longBreakMins?: number }): void {
    // Every refresh hands the stored lengths over again; only a length that
    // differs from the one in use resets a stopped phase, so a paused
    // session keeps its time across openings of the card.
    const changed = (v: unknown, current: number): v is number => typeof v === 'number' && v > 0 && v !== current;
    const reset = (minutes: number) => {
      this.timeLeft = minutes * 60;
      this.duration = this.timeLeft;
    };
    if (changed(config.focusMins, this.focusMinutes)) {
      this.focusMinutes = config.focusMins;
      if (!this.isRunning && this.mode === 'focus') reset(config.focusMins);
    }
    if (changed(config.shortBreakMins, this.shortBreakMinutes)) {
      this.shortBreakMinutes = config.shortBreakMins;
      if (!this.isRunning && this.mode === 'break' && !this.isLongBreakPosition()) reset(config.shortBreakMins);
    }
    if (changed(config.longBreakMins, this.longBreakMinutes)) {
      this.longBreakMinutes = config.longBreakMins;
      if (!this.isRunning && this.mode === 'break' && this.isLongBreakPosition()) reset(config.longBreakMins);
    }
  }

  setFocusMinutes(minutes: number): void {
    if (!(minutes > 0)) return;
    this.focusMinutes = minutes;
    if (!this.isRunning && this.mode === 'focus') {
      this.timeLeft = minutes * 60;
      this.duration = this.timeLeft;
    }
  }

  setDurationMinutes(minutes: number): void {
    if (this.isRunning || !(minutes > 0)) return;
    this.duration = minutes * 60;
    this.timeLeft = this.duration;
  }

  setActiveTask(id: number | null): void {
    if (id === this.activeTaskId) return;
    this.flushActiveTaskTime();
    this.activeTaskId = id;
  }

  clearTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}
