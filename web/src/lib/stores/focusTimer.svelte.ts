// The focus timer's state as the pelora reads it. The countdown engine and
// its tab come with the focus feature; the configured lengths and the flush
// hooks are wired already so that refreshes and unloads reach it.
export type FocusMode = 'focus' | 'break';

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

  syncConfiguredDurations(config: { focusMins?: number; shortBreakMins?: number; longBreakMins?: number }): void {
    const pos = (v: unknown): v is number => typeof v === 'number' && v > 0;
    const reset = (minutes: number) => {
      this.timeLeft = minutes * 60;
      this.duration = this.timeLeft;
    };
    if (pos(config.focusMins)) {
      this.focusMinutes = config.focusMins;
      if (!this.isRunning && this.mode === 'focus') reset(config.focusMins);
    }
    if (pos(config.shortBreakMins)) {
      this.shortBreakMinutes = config.shortBreakMins;
      if (!this.isRunning && this.mode === 'break' && !this.isLongBreakPosition()) reset(config.shortBreakMins);
    }
    if (pos(config.longBreakMins)) {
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

  clearTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

}
