// Callbacks of the shelf tab with their toasts, and dragging shelf files out
// of the window.
import { commandClient } from '../commandClient';
import { logger } from '../logger';
import type { SharingStore } from '../stores/sharing.svelte';
import { isImageClip, type ShelfStore } from '../stores/shelf.svelte';
import type { ClipboardItem, ShelfItem } from '../types';
import { clipContent } from '../views/shelf';
import type { createShelfImport } from './shelfImport';

export interface ShelfActionDeps {
  shelf: ShelfStore;
  sharing: SharingStore;
  importer: ReturnType<typeof createShelfImport>;
  showToast: (text: string) => void;
}

export function createShelfActions({ shelf, sharing, importer, showToast }: ShelfActionDeps) {
  let dragJustStarted = false;
  let dragFlagTimer: ReturnType<typeof setTimeout> | undefined;
  let pointerRecord: { item: ShelfItem; x: number; y: number } | null = null;

  async function onSelectCard(clip: ClipboardItem) {
    shelf.selectCard(clip.id);
    const content = clipContent(clip);
    if (!content) return;
    if (isImageClip(clip)) {
      showToast((await shelf.copyImage(content)) ? 'Gambar disalin ke papan klip' : 'Gagal menyalin gambar ke papan klip');
    } else {
      showToast((await shelf.copyText(content)) ? 'Teks disalin ke papan klip' : 'Gagal menyalin teks ke papan klip');
    }
  }

  async function onSelectFileCard(item: ShelfItem) {
    if (dragJustStarted) {
      dragJustStarted = false;
      return;
    }
    shelf.selectCard(item.id);
    const outcome = await shelf.copyFile(item.path);
    showToast(outcome === 'file' ? 'Berkas disalin ke clipboard' : outcome === 'path' ? 'Path berkas disalin ke clipboard' : 'Gagal menyalin berkas ke clipboard');
  }

  async function pinToast(run: () => Promise<boolean>, on: string, off: string, failed: string) {
    try {
      showToast((await run()) ? on : off);
    } catch {
      showToast(failed);
    }
  }

  async function onClearShelf() {
    const ok = await shelf.clearAllShelf();
    showToast(ok ? 'Shelf dikosongkan' : 'Gagal mengosongkan Shelf');
  }

  function onShelfPointerMove(e: PointerEvent) {
    if (!pointerRecord) return;
    if (Math.hypot(e.clientX - pointerRecord.x, e.clientY - pointerRecord.y) <= 6) return;
    const { item } = pointerRecord;
    pointerRecord = null;
    dragJustStarted = true;
    clearTimeout(dragFlagTimer);
    dragFlagTimer = setTimeout(() => (dragJustStarted = false), 400);
    commandClient.shelf.startDrag(item.path).catch((error: unknown) => {
      logger.error('Shelf', 'start_drag_file error', error);
      showToast('Gagal memulai drag berkas keluar');
    });
  }
  const dropPointerRecord = () => (pointerRecord = null);

  const shelfCallbacks = {
    onSelectCard: (clip: ClipboardItem) => void onSelectCard(clip),
    onSelectFileCard: (item: ShelfItem) => void onSelectFileCard(item),
    onOpenFile: (path: string) => void shelf.openFile(path),
    onDeleteFile: async (id: number) => showToast((await shelf.deleteShelfItem(id)) ? 'Berkas dihapus dari Shelf' : 'Gagal menghapus berkas dari Shelf'),
    onDeleteClip: async (id: number) => showToast((await shelf.deleteClip(id)) ? 'Klip dihapus dari riwayat' : 'Gagal menghapus klip'),
    onToggleFilePin: (id: number) =>
      void pinToast(() => shelf.toggleShelfPin(id), 'Berkas disematkan di Shelf', 'Semat berkas dilepas', 'Gagal mengubah status semat berkas'),
    onToggleClipPin: (id: number) =>
      void pinToast(() => shelf.toggleClipboardPin(id), 'Item clipboard disematkan', 'Semat clipboard dilepas', 'Gagal mengubah status semat clipboard'),
    onSaveClipImageToShelf: async (path: string) => {
      if (!path) return;
      try {
        await shelf.addFile(path);
        shelf.shelfMode = 'files';
        showToast('Gambar clipboard disimpan ke Shelf');
      } catch {
        showToast('Gagal menyimpan gambar ke Shelf');
      }
    },
    onClearAll: async () => {
      if (shelf.shelfMode === 'clipboard') showToast((await shelf.clearAllClipboard()) ? 'Riwayat klip dibersihkan' : 'Gagal membersihkan riwayat klip');
      else await onClearShelf();
    },
    onNextPage: () => shelf.nextPage(),
    onPrevPage: () => shelf.prevPage(),
    onOpenBrowse: () => void importer.browseFilesToShelf(),
    onDropFiles: (e: DragEvent) => void importer.handleShelfDrop(e),
    onDragOver: (e: DragEvent) => {
      e.preventDefault();
      shelf.isDragActive = true;
    },
    onDragLeave: () => (shelf.isDragActive = false),
    onStartFilePointer: (e: PointerEvent, item: ShelfItem) => {
      if (e.button !== 0 || (e.target as Element | null)?.closest?.('button')) return;
      dragJustStarted = false;
      pointerRecord = { item, x: e.clientX, y: e.clientY };
      // A quick flick leaves the window before the page sees a move; with
      // the pointer captured, moves outside still reach it and start the drag.
      try {
        (e.currentTarget as Element | null)?.setPointerCapture?.(e.pointerId);
      } catch {
        // capture is an aid, not a need
      }
    },
    onPasteClipboard: () => void importer.pasteClipboardToShelf(),
    onOpenPairing: () => void sharing.openModal(),
  };

  return {
    shelfCallbacks,
    onClearShelf,
    onShelfPointerMove,
    dropPointerRecord,
    dispose: () => clearTimeout(dragFlagTimer),
  };
}
