// Callbacks of the focus-timer tab and of the focus-length setting.
import { playSoundWithFallback } from '../audio/sounds';
import type { FocusMode, FocusTimer } from '../stores/focusTimer.svelte';
import type { NotchStore } from '../stores/notch.svelte';
import type { SettingsStore } from '../stores/settings.svelte';
import type { TodoStore } from '../stores/todo.svelte';
import { alertSoundOptions } from './soundOptions';

export interface FocusActionDeps {
  focusTimer: FocusTimer;
  todo: TodoStore;
  notch: NotchStore;
  settingsStore: SettingsStore;
  showToast: (text: string) => void;
}

export function createFocusActions({ focusTimer, todo, notch, settingsStore, showToast }: FocusActionDeps) {
  const focusCallbacks = {
    onTogglePlay: () => {
      // The tab shows the first open to-do when none is chosen; a start books
      // its seconds to the to-do the user sees.
      if (!focusTimer.isRunning) {
        const open = todo.todos.filter((t) => !t.isDone);
        const shown = open.find((t) => t.id === focusTimer.activeTaskId) ?? open[0];
        if (shown && shown.id !== focusTimer.activeTaskId) focusTimer.setActiveTask(shown.id);
      }
      focusTimer.togglePlay((message) => {
        void playSoundWithFallback('timer', alertSoundOptions(settingsStore.settings));
        showToast(message);
      });
    },
    onReset: () => focusTimer.reset(),
    onSetMode: (mode: FocusMode) => focusTimer.setMode(mode),
    onSelectDuration: (minutes: number) => focusTimer.setDurationMinutes(minutes),
    onSelectTask: (id: number) => focusTimer.setActiveTask(id),
    onCompleteTask: async (id: number) => {
      await todo.toggle(id);
      showToast('Tugas fokus selesai! 🎉');
    },
    onSwitchToTodo: () => notch.switchTab('todo'),
  };

  function onSetPomodoroFocus(minutes: number, delay = 0) {
    focusTimer.setFocusMinutes(minutes);
    if (delay > 0) settingsStore.updateDebounced('pomodoroFocusMins', minutes, delay);
    else void settingsStore.update('pomodoroFocusMins', minutes);
  }

  return { focusCallbacks, onSetPomodoroFocus };
}
