import { describe, expect, it, vi } from 'vitest';
import { fail, fakeClient, installStoreTestHooks } from './storeTestClient';
import { ShelfStore } from './shelf.svelte';

installStoreTestHooks();

describe('shelf store', () => {
  const files = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1, path: `/f/${i + 1}.txt`, pinned: false, addedAt: 100 + i }));

  it('pages wrap both ways and a delete clamps the page', async () => {
    const { client } = fakeClient({ get_shelf_items: files(9) });
    const shelf = new ShelfStore(client);
    shelf.prevPage();
    expect(shelf.shelfPageIndex).toBe(0);
    await shelf.loadShelf();
    shelf.prevPage();
    expect(shelf.shelfPageIndex).toBe(2);
    shelf.nextPage();
    expect(shelf.shelfPageIndex).toBe(0);
    shelf.shelfPageIndex = 2;
    await shelf.deleteShelfItem(9);
    expect(shelf.shelfPageIndex).toBe(1);
  });

  it('pins move a file before every unpinned one without a reload', async () => {
    const { client, names } = fakeClient({ get_shelf_items: files(3), toggle_shelf_pin: true });
    const shelf = new ShelfStore(client);
    await shelf.loadShelf();
    expect(shelf.shelfItems.map((i) => i.id)).toEqual([1, 2, 3]);
    expect(await shelf.toggleShelfPin(1)).toBe(true);
    expect(shelf.shelfItems.map((i) => i.id)).toEqual([1, 3, 2]);
    expect(names().filter((n) => n === 'get_shelf_items').length).toBe(1);
  });

  it('a failed delete reloads the stored list instead of hiding the file', async () => {
    const { client } = fakeClient({ get_shelf_items: files(2), remove_shelf_item: fail() });
    const shelf = new ShelfStore(client);
    await shelf.loadShelf();
    expect(await shelf.deleteShelfItem(1)).toBe(false);
    expect(shelf.shelfItems.length).toBe(2);
  });

  it('a shelf reload or delete keeps the preview of a clipboard image', async () => {
    let shelfRows = [{ id: 1, path: '/c/a.png' }];
    const { client } = fakeClient({
      get_shelf_items: () => shelfRows,
      get_clipboard_items: [{ id: 5, kind: 'image', textContent: '/c/a.png' }],
      get_file_thumbnail: 'data:image/png;base64,AA',
    });
    const shelf = new ShelfStore(client);
    await shelf.loadClipboard();
    await shelf.loadShelf();
    await vi.runAllTimersAsync();
    expect(shelf.fileThumbnails['/c/a.png']).toBe('data:image/png;base64,AA');
    await shelf.deleteShelfItem(1);
    shelfRows = [];
    await shelf.loadShelf();
    expect(shelf.fileThumbnails['/c/a.png']).toBe('data:image/png;base64,AA');
  });

  it.each([
    [{}, 'file'],
    [{ copy_file_to_clipboard: fail() }, 'path'],
    [{ copy_file_to_clipboard: fail(), copy_to_clipboard: fail() }, 'failed'],
  ])('copyFile %#', async (handlers, outcome) => {
    const shelf = new ShelfStore(fakeClient(handlers).client);
    expect(await shelf.copyFile('/x')).toBe(outcome);
  });

  it('a shelf clear reloads, so pinned files kept by the native side show again', async () => {
    const pinned = { id: 7, path: '/p.txt', pinned: true, addedAt: 1 };
    let rows: unknown[] = [...files(2), pinned];
    const { client } = fakeClient({
      get_shelf_items: () => rows,
      clear_shelf: () => {
        rows = [pinned];
      },
    });
    const shelf = new ShelfStore(client);
    await shelf.loadShelf();
    expect(await shelf.clearAllShelf()).toBe(true);
    expect(shelf.shelfItems.map((i) => i.id)).toEqual([7]);
  });
});
