// Bringing files onto the shelf: drop, paste, the file dialog and the
// native clipboard.
import { commandClient } from '../commandClient';
import { getBridge } from '../bridge';
import { errorText, logger } from '../logger';
import type { ShelfStore } from '../stores/shelf.svelte';
import { fileUriToPath, pastedToast, uriListFiles } from '../views/shelf';

export interface ShelfImportDeps {
  shelf: ShelfStore;
  showToast: (text: string) => void;
  /** Opens the expanded card on the shelf tab. */
  expandToShelf: () => void;
}

function readFileAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('Gagal membaca berkas gambar')));
    reader.onerror = () => reject(reader.error ?? new Error('Gagal membaca berkas gambar'));
    reader.readAsDataURL(file);
  });
}

const localPathOf = (file: File) => {
  const f = file as File & { path?: string };
  return f.path || f.webkitRelativePath || '';
};
const stem = (name: string) => (name.lastIndexOf('.') > 0 ? name.slice(0, name.lastIndexOf('.')) : name);

export function createShelfImport({ shelf, showToast, expandToShelf }: ShelfImportDeps) {
  let handlingPaste = false;
  let pasteFlagTimer: ReturnType<typeof setTimeout> | undefined;

  async function pasteClipboardToShelf() {
    try {
      const items = await commandClient.shelf.pasteToShelf();
      if (items.length === 0) {
        showToast('Papan klip tidak berisi gambar atau berkas');
        return;
      }
      expandToShelf();
      shelf.shelfMode = 'files';
      await shelf.loadShelf();
      showToast(pastedToast(items.map((i) => i.path)));
    } catch (error) {
      showToast(errorText(error) || 'Tidak ada gambar di papan klip');
    }
  }

  async function browseFilesToShelf() {
    let chosen: string[] | string | null;
    try {
      const bridge = getBridge();
      if (!bridge) throw new Error('no shell');
      chosen = await bridge.openDialog({ multiple: true, directory: false, title: 'Pilih Berkas untuk Shelf Peloryx' });
    } catch (error) {
      logger.error('Shelf', 'Native file dialog error', error);
      return;
    }
    if (chosen === null || chosen === undefined) return;
    const paths = Array.isArray(chosen) ? chosen : [chosen];
    let added = 0;
    for (const p of paths) {
      if (!p) continue;
      try {
        await shelf.addFile(p);
        added++;
      } catch (error) {
        logger.error('Shelf', 'Add shelf file error', error);
      }
    }
    if (added > 0) showToast(`${added} berkas ditambahkan ke Shelf`);
  }

  async function handleShelfDrop(e: DragEvent) {
    e.preventDefault();
    shelf.isDragActive = false;
    const data = e.dataTransfer;
    if (!data) return;
    let added = 0;
    for (const file of Array.from(data.files ?? [])) {
      const path = localPathOf(file);
      if (path) {
        try {
          await shelf.addFile(path);
          added++;
        } catch (error) {
          logger.warn('Shelf', 'Failed to add dropped file', { path, error: errorText(error) });
        }
      } else if (file.type.startsWith('image/') && file.size <= 26_214_400) {
        try {
          await commandClient.shelf.savePastedImage(await readFileAsDataUrl(file), file.name ? stem(file.name) : undefined);
          added++;
        } catch (error) {
          logger.warn('Shelf', 'Failed to save dropped image blob', { error: errorText(error) });
        }
      }
    }
    if (added === 0) {
      for (const uri of uriListFiles(data.getData('text/uri-list') || '')) {
        try {
          await shelf.addFile(fileUriToPath(uri));
          added++;
        } catch (error) {
          logger.warn('Shelf', 'Failed to add dropped URI', { uri, error: errorText(error) });
        }
      }
    }
    if (added > 0) {
      shelf.shelfMode = 'files';
      await shelf.loadShelf();
      showToast(`${added} berkas ditambahkan ke Shelf`);
    }
  }

  async function handlePaste(e: ClipboardEvent) {
    const tag = document.activeElement?.tagName;
    if (tag === 'INPUT' || tag === 'TEXTAREA' || handlingPaste) return;
    handlingPaste = true;
    clearTimeout(pasteFlagTimer);
    const showShelf = async (text: string) => {
      expandToShelf();
      shelf.shelfMode = 'files';
      await shelf.loadShelf();
      showToast(text);
    };
    try {
      let handled = false;
      const items = Array.from(e.clipboardData?.items ?? []);
      for (const item of items) {
        if (!item.type.startsWith('image/')) continue;
        e.preventDefault();
        const file = item.getAsFile();
        if (!file) continue;
        try {
          const saved = await commandClient.shelf.savePastedImage(await readFileAsDataUrl(file), 'screenshot');
          if (saved) {
            handled = true;
            await showShelf(pastedToast([saved.path ?? '']));
            break;
          }
        } catch (error) {
          logger.error('Shelf', 'Gagal menyimpan gambar paste', error);
        }
      }
      const files = Array.from(e.clipboardData?.files ?? []);
      if (!handled && files.length > 0) {
        e.preventDefault();
        const added: string[] = [];
        for (const file of files) {
          const path = localPathOf(file);
          if (path) {
            try {
              await shelf.addFile(path);
              added.push(path);
            } catch (error) {
              logger.error('Shelf', 'Gagal menambahkan file paste', error);
            }
          } else if (file.type.startsWith('image/')) {
            try {
              const saved = await commandClient.shelf.savePastedImage(await readFileAsDataUrl(file), file.name ? stem(file.name) : 'image');
              added.push(saved?.path || file.name || 'image.png');
            } catch (error) {
              logger.error('Shelf', 'Gagal menyimpan gambar paste', error);
            }
          }
        }
        if (added.length > 0) {
          handled = true;
          await showShelf(pastedToast(added));
        }
      }
      if (!handled) {
        try {
          const saved = await commandClient.shelf.pasteToShelf();
          if (saved.length > 0) await showShelf(pastedToast(saved.map((i) => i.path)));
        } catch {
          // nothing on the clipboard for the shelf
        }
      }
    } finally {
      clearTimeout(pasteFlagTimer);
      pasteFlagTimer = setTimeout(() => (handlingPaste = false), 300);
    }
  }

  return {
    pasteClipboardToShelf,
    browseFilesToShelf,
    handleShelfDrop,
    handlePaste,
    isHandlingPaste: () => handlingPaste,
    dispose: () => clearTimeout(pasteFlagTimer),
  };
}
