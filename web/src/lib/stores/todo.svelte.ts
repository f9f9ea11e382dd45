// The to-do list and the focus seconds booked to its entries.
import { commandClient, type CommandClient } from '../commandClient';
import { errorText, logger } from '../logger';
import type { TodoItem } from '../types';

export class TodoStore {
  // Replaced whole on every change: not deeply watched, so a long list costs
  // no proxy per row.
  todos = $state.raw<TodoItem[]>([]);

  constructor(private readonly client: CommandClient = commandClient) {}

  async load(): Promise<void> {
    try {
      // A list read while focus seconds are on their way could hold them or
      // not; wait for them so that the stored totals include them.
      await this.settleFocusWrites();
      const list = await this.client.todos.getAll();
      if (list !== null && list !== undefined) this.todos = list.map((t) => this.withUnsaved(t));
    } catch (error) {
      logger.warn('Todo', 'Failed to load todos', { error: errorText(error) });
    }
  }

  /** Stored total plus the seconds counted here and not stored yet. */
  private withUnsaved(t: TodoItem): TodoItem {
    const unsaved = this.unsavedFocus.get(t.id) ?? 0;
    return unsaved > 0 ? { ...t, totalFocusSeconds: (t.totalFocusSeconds ?? 0) + unsaved } : t;
  }

  async toggle(id: number): Promise<void> {
    this.todos = this.todos.map((t) => (t.id === id ? { ...t, isDone: !t.isDone } : t));
    try {
      await this.client.todos.toggle(id);
    } catch {
      // the reload below shows the stored state
    }
    await this.load();
  }

  private async act(message: string, run: () => Promise<unknown>): Promise<void> {
    try {
      await run();
    } catch (error) {
      logger.error('Todo', message, error);
      throw error;
    }
    await this.load();
  }

  add(title: string, note: string | null = null, priority = 0, dueDate: string | null = null): Promise<void> {
    return this.act('Failed to add todo', () => this.client.todos.add(title, note, priority, dueDate));
  }

  updateDueDate(id: number, dueDate: string | null): Promise<void> {
    return this.act('Failed to update todo due date', () => this.client.todos.updateDate(id, dueDate));
  }

  delete(id: number): Promise<void> {
    return this.act('Failed to delete todo', () => this.client.todos.delete(id));
  }

  clearDone(): Promise<void> {
    return this.act('Failed to clear done todos', () => this.client.todos.clearDone());
  }

  incrementLocalFocusSecond(id: number): void {
    this.unsavedFocus.set(id, (this.unsavedFocus.get(id) ?? 0) + 1);
    this.todos = this.todos.map((t) => (t.id === id ? { ...t, totalFocusSeconds: (t.totalFocusSeconds ?? 0) + 1 } : t));
  }

  /** Seconds whose save failed, sent again with the next batch of the to-do. */
  private readonly unsentFocus = new Map<number, number>();
  /** Seconds counted on the shown totals that the database does not hold yet. */
  private readonly unsavedFocus = new Map<number, number>();
  private readonly focusWrites = new Set<Promise<void>>();

  addFocusTime(id: number, seconds: number): Promise<void> {
    if (seconds <= 0) return Promise.resolve();
    const write = this.sendFocusTime(id, seconds);
    this.focusWrites.add(write);
    void write.finally(() => this.focusWrites.delete(write));
    return write;
  }

  /** Resolves once every focus save sent so far has been answered. */
  async settleFocusWrites(): Promise<void> {
    while (this.focusWrites.size > 0) await Promise.allSettled([...this.focusWrites]);
  }

  private async sendFocusTime(id: number, seconds: number): Promise<void> {
    const total = seconds + (this.unsentFocus.get(id) ?? 0);
    this.unsentFocus.delete(id);
    try {
      await this.client.todos.addFocusTime(id, total);
      const left = (this.unsavedFocus.get(id) ?? 0) - total;
      if (left > 0) this.unsavedFocus.set(id, left);
      else this.unsavedFocus.delete(id);
    } catch (error) {
      this.unsentFocus.set(id, (this.unsentFocus.get(id) ?? 0) + total);
      logger.warn('Todo', 'Failed to persist focus time to backend', { id, seconds: total, error: errorText(error) });
    }
  }

}
