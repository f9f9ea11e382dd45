import { describe, expect, it, vi } from 'vitest';
import { FocusTimer } from './focusTimer.svelte';
import { fail, fakeClient, installStoreTestHooks } from './storeTestClient';
import { TodoStore } from './todo.svelte';

installStoreTestHooks();

describe('todo store', () => {
  it('toggles at once, then reloads the stored list, also after a failure', async () => {
    const stored = [{ id: 1, title: 'a', isDone: false }];
    const { client, names } = fakeClient({ get_todos: () => stored, toggle_todo: fail() });
    const todo = new TodoStore(client);
    await todo.load();
    const pending = todo.toggle(1);
    expect(todo.todos[0].isDone).toBe(true);
    await pending;
    expect(todo.todos[0].isDone).toBe(false);
    expect(names()).toEqual(['get_todos', 'toggle_todo', 'get_todos']);
  });

  it('passes a refused add on and leaves the list', async () => {
    const { client, calls } = fakeClient({ get_todos: [], add_todo: fail('Judul tugas tidak boleh kosong') });
    const todo = new TodoStore(client);
    await expect(todo.add('  ', null, 0, '2026-01-01')).rejects.toThrow('Judul tugas tidak boleh kosong');
    expect(calls).toEqual([['add_todo', { title: '  ', note: null, priority: 0, dueDate: '2026-01-01' }]]);
  });

  it('sends focus seconds without touching the shown total', async () => {
    const { client, calls } = fakeClient({ get_todos: [{ id: 3, title: 'x', isDone: false, totalFocusSeconds: 5 }] });
    const todo = new TodoStore(client);
    await todo.load();
    todo.incrementLocalFocusSecond(3);
    await todo.addFocusTime(3, 1);
    await todo.addFocusTime(3, 0);
    expect(todo.todos[0].totalFocusSeconds).toBe(6);
    expect(calls.at(-1)).toEqual(['add_todo_focus_time', { id: 3, seconds: 1 }]);
  });

  it('shows the stored total plus the seconds not saved yet across reloads', async () => {
    let stored = 100;
    let answerSave: () => void = () => {};
    const { client } = fakeClient({
      get_todos: () => [{ id: 3, title: 'x', isDone: false, totalFocusSeconds: stored }],
      add_todo_focus_time: (a: Record<string, unknown>) =>
        new Promise<number>((resolve) => {
          answerSave = () => resolve((stored += Number(a.seconds)));
        }),
    });
    const todo = new TodoStore(client);
    await todo.load();
    const tick = (n: number) => Array.from({ length: n }, () => todo.incrementLocalFocusSecond(3));
    tick(12);
    await todo.load();
    expect(todo.todos[0].totalFocusSeconds).toBe(112);

    // A reload while a save is on its way waits for it and counts it once.
    const save = todo.addFocusTime(3, 12);
    tick(2);
    const reload = todo.load();
    answerSave();
    await Promise.all([save, reload]);
    expect(stored).toBe(112);
    expect(todo.todos[0].totalFocusSeconds).toBe(114);

    const last = todo.addFocusTime(3, 2);
    answerSave();
    await todo.settleFocusWrites();
    await last;
    await todo.load();
    expect(todo.todos[0].totalFocusSeconds).toBe(114);
  });

  it('keeps focus seconds whose save failed and sends them with the next batch', async () => {
    let fail = true;
    const { client, calls } = fakeClient({
      add_todo_focus_time: () => {
        if (fail) throw new Error('locked');
        return 0;
      },
    });
    const todo = new TodoStore(client);
    await todo.addFocusTime(3, 30);
    fail = false;
    await todo.addFocusTime(3, 12);
    await todo.addFocusTime(3, 5);
    expect(calls.map((c) => c[1])).toEqual([
      { id: 3, seconds: 30 },
      { id: 3, seconds: 42 },
      { id: 3, seconds: 5 },
    ]);
  });

  it('takes a focus save answered 0 as done when the timed to-do was deleted meanwhile', async () => {
    const stored = new Map([
      [3, 100],
      [4, 7],
    ]);
    const { client, calls } = fakeClient({
      get_todos: () => [...stored].map(([id, total]) => ({ id, title: `t${id}`, isDone: false, totalFocusSeconds: total })),
      delete_todo: (a: Record<string, unknown>) => void stored.delete(Number(a.id)),
      // The backend adds to a to-do that is there and answers its total; a
      // to-do that is gone answers 0.
      add_todo_focus_time: (a: Record<string, unknown>) => {
        const total = stored.get(Number(a.id));
        if (total === undefined) return 0;
        stored.set(Number(a.id), total + Number(a.seconds));
        return total + Number(a.seconds);
      },
    });
    const todo = new TodoStore(client);
    await todo.load();
    const timer = new FocusTimer();
    timer.setCallbacks(
      (id) => todo.incrementLocalFocusSecond(id),
      (id, seconds) => void todo.addFocusTime(id, seconds),
    );
    timer.setActiveTask(3);
    timer.togglePlay();
    vi.advanceTimersByTime(10_000);
    await todo.delete(3);
    vi.advanceTimersByTime(25_000);
    timer.setActiveTask(4);
    vi.advanceTimersByTime(2_000);
    timer.togglePlay();
    await todo.settleFocusWrites();
    await todo.load();

    expect(calls.filter((c) => c[0] === 'add_todo_focus_time').map((c) => c[1])).toEqual([
      { id: 3, seconds: 30 },
      { id: 3, seconds: 5 },
      { id: 4, seconds: 2 },
    ]);
    expect(todo.todos.map((t) => [t.id, t.totalFocusSeconds])).toEqual([[4, 9]]);
    expect(console.warn).not.toHaveBeenCalled();
  });
});
