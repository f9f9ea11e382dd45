// The window's input that goes to the pelora's controller and to the shelf:
// keys, the wheel over the pelora, pastes, and the pointer that drags shelf
// files out of the window.
import type { createShelfActions } from './actions/shelfActions';
import type { createShelfImport } from './actions/shelfImport';
import { keyTargetTag } from './logic/focusRules';
import type { NotchController } from './logic/notchController';
import type { SharingStore } from './stores/sharing.svelte';

/** Lists that scroll themselves keep the wheel; elsewhere it steps the tabs. */
const SCROLL_LISTS = '.tasks-scroll-list, .shelf-cards-container, .sys-scroll-viewport, .settings-content-body, .glass-select-list';

/** The pelora's wheel handler. */
export function wheelInput(controller: NotchController): (e: WheelEvent) => void {
  return (e) => {
    const target = e.target as Element | null;
    controller.handleWheel({ deltaX: e.deltaX, deltaY: e.deltaY, insideScrollList: !!target?.closest?.(SCROLL_LISTS) });
  };
}

export interface PageInputDeps {
  controller: NotchController;
  shelfImport: ReturnType<typeof createShelfImport>;
  shelfActions: ReturnType<typeof createShelfActions>;
  sharing: SharingStore;
}

/** Listens to the window's keys, pastes and shelf drags until the returned function is called. */
export function listenToPageInput({ controller, shelfImport, shelfActions, sharing }: PageInputDeps): () => void {
  const { onShelfPointerMove, dropPointerRecord, dispose: disposeShelfDrag } = shelfActions;
  const onKeyDown = (e: KeyboardEvent) => {
    const target = e.target as HTMLInputElement | null;
    controller.handleKeyDown({ key: e.key, ctrlKey: e.ctrlKey, metaKey: e.metaKey, targetTag: keyTargetTag(target, e.key) });
  };
  const onPaste = (e: ClipboardEvent) => void shelfImport.handlePaste(e);
  const listeners = [
    ['keydown', onKeyDown],
    ['paste', onPaste],
    ['pointermove', onShelfPointerMove],
    ['pointerup', dropPointerRecord],
    ['pointercancel', dropPointerRecord],
    ['blur', dropPointerRecord],
  ] as [string, EventListener][];
  for (const [name, listener] of listeners) window.addEventListener(name, listener);
  return () => {
    for (const [name, listener] of listeners) window.removeEventListener(name, listener);
    disposeShelfDrag();
    shelfImport.dispose();
    sharing.clearCopyTimer();
  };
}
