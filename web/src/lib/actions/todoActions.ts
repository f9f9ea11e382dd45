// Callbacks of the to-do tab, with their toasts.
import { playEffectSound } from '../audio/sounds';
import { errorText } from '../logger';
import type { SettingsStore } from '../stores/settings.svelte';
import type { TodoStore } from '../stores/todo.svelte';
import { effectSoundOptions } from './soundOptions';

export interface TodoActionDeps {
  todo: TodoStore;
  settingsStore: SettingsStore;
  showToast: (text: string) => void;
}

export function createTodoActions({ todo, settingsStore, showToast }: TodoActionDeps) {
  async function onToggleTodo(id: number) {
    const wasDone = todo.todos.find((t) => t.id === id)?.isDone ?? false;
    await todo.toggle(id);
    if (!wasDone) playEffectSound('success', effectSoundOptions(settingsStore.settings));
  }

  async function todoAction(run: () => Promise<void>, success: string) {
    try {
      await run();
      showToast(success);
    } catch (error) {
      showToast(errorText(error) || 'Gagal memproses tugas');
    }
  }

  return {
    onToggleTodo: (id: number) => void onToggleTodo(id),
    onAddTodo: (title: string, dueDate: string | null) => void todoAction(() => todo.add(title, null, 0, dueDate), 'Tugas baru ditambahkan'),
    onUpdateTodoDate: (id: number, date: string | null) => void todoAction(() => todo.updateDueDate(id, date), 'Jadwal tugas diperbarui'),
    onDeleteTodo: (id: number) => void todoAction(() => todo.delete(id), 'Tugas berhasil dihapus'),
    onClearDone: () => void todoAction(() => todo.clearDone(), 'Tugas selesai dibersihkan'),
  };
}
