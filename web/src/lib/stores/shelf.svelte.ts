// Files held on the shelf, the clipboard history, and the mode, selection,
// page and picture previews of the shelf tab.
import { commandClient, type CommandClient } from '../commandClient';
import { convertFileSrc } from '../bridge';
import { errorText, logger } from '../logger';
import type { ClipboardItem, ShelfItem } from '../types';
import { rowField } from '../views/shelf';

const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'svg', 'bmp', 'ico', 'tiff']);

export function isImageName(path: string): boolean {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot >= 0 && IMAGE_EXTENSIONS.has(name.slice(dot + 1).toLowerCase().trim());
}

/** Clipboard rows say "image" in `kind`; older rows used `contentType`. */
export function isImageClip(c: ClipboardItem): boolean {
  return c.kind === 'image' || rowField(c, 'contentType') === 'image';
}

export class ShelfStore {
  // The lists are replaced whole on every change, never deeply watched.
  shelfItems = $state.raw<ShelfItem[]>([]);
  clipboardItems = $state.raw<ClipboardItem[]>([]);
  shelfMode = $state<'files' | 'clipboard'>('files');
  selectedCardId = $state<number | null>(null);
  shelfPageIndex = $state(0);
  fileThumbnails = $state.raw<Record<string, string>>({});
  isDragActive = $state(false);

  constructor(private readonly client: CommandClient = commandClient) {}

  private clipImagePaths(): Set<string> {
    const out = new Set<string>();
    for (const c of this.clipboardItems) {
      const text = c.textContent;
      if (isImageClip(c) && typeof text === 'string' && text) out.add(text);
    }
    return out;
  }

  async loadShelf(): Promise<void> {
    try {
      const items = await this.client.shelf.getAll();
      this.shelfItems = items;
      const keep = this.clipImagePaths();
      for (const i of items) keep.add(i.path);
      this.fileThumbnails = Object.fromEntries(Object.entries(this.fileThumbnails).filter(([p]) => keep.has(p)));
      for (const i of items) if (isImageName(i.path)) void this.loadFileThumbnail(i.path);
    } catch (error) {
      logger.warn('Shelf', 'Failed to load shelf items', { error: errorText(error) });
    }
  }

  async loadClipboard(): Promise<void> {
    try {
      this.clipboardItems = await this.client.clipboard.getAll();
      for (const p of this.clipImagePaths()) void this.loadFileThumbnail(p);
    } catch (error) {
      logger.warn('Clipboard', 'Failed to load clipboard items', { error: errorText(error) });
    }
  }

  private currentCount(): number {
    return this.shelfMode === 'clipboard' ? this.clipboardItems.length : this.shelfItems.length;
  }

  private lastPage(count = this.currentCount()): number {
    return Math.max(0, Math.ceil(count / SHELF_PAGE_SIZE) - 1);
  }

  nextPage(): void {
    this.shelfPageIndex = this.shelfPageIndex < this.lastPage() ? this.shelfPageIndex + 1 : 0;
  }

  prevPage(): void {
    this.shelfPageIndex = this.shelfPageIndex > 0 ? this.shelfPageIndex - 1 : this.lastPage();
  }

  selectCard(id: number | null): void {
    this.selectedCardId = id;
  }

  private clampPage(count: number): void {
    const pages = Math.max(1, Math.ceil(count / SHELF_PAGE_SIZE));
    if (this.shelfPageIndex >= pages) this.shelfPageIndex = pages - 1;
  }

  /** 'file' when the file itself was copied, 'path' when only its path text
   *  could be, 'failed' when neither. */
  async copyFile(path: string): Promise<'file' | 'path' | 'failed'> {
    try {
      await this.client.clipboard.copyFile(path);
      return 'file';
    } catch {
      try {
        await this.client.clipboard.copy(path);
        return 'path';
      } catch (error) {
        logger.warn('Clipboard', 'Failed to copy file path fallback', { error: errorText(error) });
        return 'failed';
      }
    }
  }

  async copyText(text: string): Promise<boolean> {
    try {
      await this.client.clipboard.copy(text);
      return true;
    } catch (error) {
      logger.warn('Clipboard', 'Failed to copy text', { error: errorText(error) });
      return false;
    }
  }

  async copyImage(path: string): Promise<boolean> {
    try {
      await this.client.clipboard.copyImage(path);
      return true;
    } catch (error) {
      logger.warn('Clipboard', 'Failed to copy image file', { error: errorText(error) });
      return false;
    }
  }

  async toggleShelfPin(id: number): Promise<boolean> {
    try {
      const pinned = Boolean(await this.client.shelf.togglePin(id));
      this.shelfItems = sortPinnedNewest(
        this.shelfItems.map((i) => (i.id === id ? { ...i, pinned } : i)),
        (i) => i.addedAt ?? rowField(i, 'added_at'),
      );
      return pinned;
    } catch (error) {
      logger.warn('Shelf', 'Failed to toggle shelf pin', { error: errorText(error) });
      throw error;
    }
  }

  async toggleClipboardPin(id: number): Promise<boolean> {
    try {
      const pinned = Boolean(await this.client.clipboard.togglePin(id));
      this.clipboardItems = sortPinnedNewest(
        this.clipboardItems.map((i) => (i.id === id ? { ...i, pinned } : i)),
        (i) => i.createdAt ?? rowField(i, 'created_at'),
      );
      return pinned;
    } catch (error) {
      logger.warn('Clipboard', 'Failed to toggle clipboard pin', { error: errorText(error) });
      throw error;
    }
  }

  async openFile(path: string): Promise<void> {
    try {
      await this.client.shelf.open(path);
    } catch {
      // nothing to show: the file manager reports its own trouble
    }
  }

  private dropThumbnailIfUnused(path: string): void {
    if (!(path in this.fileThumbnails)) return;
    if (this.shelfItems.some((i) => i.path === path) || this.clipImagePaths().has(path)) return;
    const next = { ...this.fileThumbnails };
    delete next[path];
    this.fileThumbnails = next;
  }

  // Removals are optimistic; a failed command reloads the native truth so the
  // list never shows a removal that did not happen.
  async deleteShelfItem(id: number): Promise<boolean> {
    const item = this.shelfItems.find((i) => i.id === id);
    this.shelfItems = this.shelfItems.filter((i) => i.id !== id);
    if (item) this.dropThumbnailIfUnused(item.path);
    if (this.selectedCardId === id) this.selectedCardId = null;
    this.clampPage(this.shelfItems.length);
    try {
      await this.client.shelf.remove(id);
      return true;
    } catch (error) {
      logger.error('Shelf', 'Failed to delete shelf file', error);
      await this.loadShelf();
      return false;
    }
  }

  async clearAllShelf(): Promise<boolean> {
    this.shelfItems = [];
    this.shelfPageIndex = 0;
    this.selectedCardId = null;
    const keep = this.clipImagePaths();
    this.fileThumbnails = Object.fromEntries(Object.entries(this.fileThumbnails).filter(([p]) => keep.has(p)));
    let ok = true;
    try {
      await this.client.shelf.clear();
    } catch (error) {
      logger.error('Shelf', 'Failed to clear shelf', error);
      ok = false;
    }
    // pinned rows stay on the native side
    await this.loadShelf();
    return ok;
  }

  async deleteClip(id: number): Promise<boolean> {
    this.clipboardItems = this.clipboardItems.filter((c) => c.id !== id);
    if (this.selectedCardId === id) this.selectedCardId = null;
    this.clampPage(this.clipboardItems.length);
    try {
      await this.client.clipboard.delete(id);
      return true;
    } catch (error) {
      logger.error('Clipboard', 'Failed to delete clip', error);
      await this.loadClipboard();
      return false;
    }
  }

  async clearAllClipboard(): Promise<boolean> {
    this.clipboardItems = [];
    this.shelfPageIndex = 0;
    this.selectedCardId = null;
    let ok = true;
    try {
      await this.client.clipboard.clear();
    } catch (error) {
      logger.error('Clipboard', 'Failed to clear clips', error);
      ok = false;
    }
    await this.loadClipboard();
    return ok;
  }

  async addFile(path: string): Promise<void> {
    try {
      await this.client.shelf.add(path);
    } catch (error) {
      logger.error('Shelf', 'Failed to add shelf item', error);
      throw error;
    }
    await this.loadShelf();
  }

  async loadFileThumbnail(path: string): Promise<void> {
    if (!path || this.fileThumbnails[path] || !isImageName(path)) return;
    let url: string;
    try {
      url = (await this.client.shelf.getThumbnail(path)) || convertFileSrc(path);
    } catch {
      url = convertFileSrc(path);
    }
    this.fileThumbnails = { ...this.fileThumbnails, [path]: url };
  }
}

export const SHELF_PAGE_SIZE = 4;

function sortPinnedNewest<T extends { id: number; pinned?: boolean }>(list: T[], time: (item: T) => unknown): T[] {
  const t = (item: T) => (typeof time(item) === 'number' ? (time(item) as number) : 0);
  return [...list].sort((a, b) => Number(Boolean(b.pinned)) - Number(Boolean(a.pinned)) || t(b) - t(a) || b.id - a.id);
}
