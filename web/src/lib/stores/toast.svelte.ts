export class ToastStore {
  message = $state('');
  private timer: ReturnType<typeof setTimeout> | null = null;

  show(message: string, duration = 2200): void {
    this.message = message;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.message === message) this.message = '';
    }, duration);
  }

  clear(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.message = '';
  }
}
