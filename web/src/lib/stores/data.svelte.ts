// The stores that the refresh and the native events fill. The tab views that
// act on them come with their own features; here are the loads and merges.
import { commandClient, type CommandClient } from '../commandClient';
import { convertFileSrc, getBridge } from '../bridge';
import { errorText, logger } from '../logger';
import type {
  AlertPayload,
  DetectedLocation,
  BatteryInfo,
  ClipboardItem,
  LyricLine,
  MediaInfo,
  MonitorInfo,
  PrayerLocation,
  PrayerTimes,
  SharingStatus,
  ShelfItem,
  SystemMetrics,
  TodoItem,
  WifiInfo,
} from '../types';

export class MediaStore {
  current = $state<MediaInfo>({ title: '', artist: '', album: '', coverUrl: '', isPlaying: false, position: 0, duration: 0 });
  lyrics = $state<LyricLine[]>([]);
  showLyrics = $state(false);
  lastFetchedTitle = '';

  constructor(private readonly client: CommandClient = commandClient) {}

  update(partial: Partial<MediaInfo>): void {
    this.current = { ...this.current, ...partial };
  }

  async togglePlayPause(): Promise<void> {
    this.current = { ...this.current, isPlaying: !this.current.isPlaying };
    try {
      await this.client.media.playPause();
    } catch (error) {
      logger.warn('Media', 'Toggle play/pause failed', { error: errorText(error) });
    }
  }

  async next(): Promise<void> {
    try {
      await this.client.media.next();
    } catch (error) {
      logger.warn('Media', 'Next track failed', { error: errorText(error) });
    }
  }

  async prev(): Promise<void> {
    try {
      await this.client.media.prev();
    } catch (error) {
      logger.warn('Media', 'Prev track failed', { error: errorText(error) });
    }
  }

  async seek(seconds: number): Promise<void> {
    this.current = { ...this.current, position: seconds };
    try {
      await this.client.media.seek(seconds);
    } catch {
      // the next media event tells the real position
    }
  }

  toggleLyrics(): void {
    this.showLyrics = !this.showLyrics;
  }

  tickPlaybackPosition(): void {
    const c = this.current;
    if (c.isPlaying && c.duration > 0 && c.position < c.duration) this.current = { ...c, position: c.position + 1 };
  }

  async fetchLyrics(title: string, artist = '', duration = 0): Promise<void> {
    if (!title || title === 'Tidak ada musik' || title === this.lastFetchedTitle) return;
    this.lastFetchedTitle = title;
    try {
      this.lyrics = await this.client.media.getLyrics(title, artist, duration);
    } catch (error) {
      logger.warn('Media', 'Failed to fetch lyrics', { error: errorText(error) });
      this.lyrics = [];
    }
  }
}

export function defaultMetrics(): SystemMetrics {
  return {
    cpuUsage: 0, cpuBrand: 'Processor', cpuCores: 1, cpuFrequencyMhz: 0, cpuTemp: null,
    ramUsedMb: 0, ramTotalMb: 1024, ramPercent: 0, diskName: '/', diskUsedGb: 0, diskTotalGb: 1,
    diskPercent: 0, gpuName: 'GPU', gpuUsage: null, gpuVramUsedMb: null, gpuVramTotalMb: null,
    gpuTemp: null, uptimeSeconds: 0, osName: 'System', hostName: 'localhost', netRxKbps: 0, netTxKbps: 0,
  };
}

export class SystemStore {
  battery = $state<BatteryInfo>({ percentage: 0, isCharging: false, health: 100, cycles: 0 });
  wifi = $state<WifiInfo>({ ssid: 'Tidak Terhubung', strength: 0, isConnected: false });
  alert = $state<AlertPayload>({ icon: '', title: '', message: '' });
  monitors = $state<MonitorInfo[]>([]);
  storageIsFallback = $state(false);
  metrics = $state<SystemMetrics>(defaultMetrics());

  constructor(private readonly client: CommandClient = commandClient) {}

  updateMetrics(partial: Partial<SystemMetrics>): void {
    this.metrics = { ...this.metrics, ...partial };
  }
  updateBattery(partial: Partial<BatteryInfo>): void {
    this.battery = { ...this.battery, ...partial };
  }
  updateWifi(partial: Partial<WifiInfo>): void {
    this.wifi = { ...this.wifi, ...partial };
  }
  setAlert(alert: AlertPayload): void {
    this.alert = alert;
  }

  async loadMetrics(): Promise<void> {
    try {
      const m = await this.client.system.getMetrics();
      if (m !== null && m !== undefined) this.metrics = m;
    } catch (error) {
      logger.warn('System', 'Failed to fetch hardware metrics', { error: errorText(error) });
    }
  }

  async loadMonitors(): Promise<void> {
    try {
      const list = await this.client.system.getMonitors();
      if (Array.isArray(list) && list.length > 0) this.monitors = list;
    } catch (error) {
      logger.warn('System', 'Failed to get monitors', { error: errorText(error) });
    }
  }

  async exitApp(closeWindow: () => Promise<void> | void = defaultCloseWindow): Promise<void> {
    try {
      await this.client.system.exitApp();
    } catch {
      try {
        await closeWindow();
      } catch {
        window.close();
      }
    }
  }
}

function defaultCloseWindow(): Promise<void> {
  const bridge = getBridge();
  if (!bridge) throw new Error('no shell');
  return bridge.closeWindow();
}

export interface PrayerCity {
  name: string;
  lat: number;
  lon: number;
  tz: number;
}

export const prayerCities: readonly PrayerCity[] = [
  { name: 'Pekanbaru', lat: 0.5217, lon: 101.4343, tz: 7 },
  { name: 'Jakarta', lat: -6.2088, lon: 106.8456, tz: 7 },
  { name: 'Surabaya', lat: -7.2575, lon: 112.7521, tz: 7 },
  { name: 'Bandung', lat: -6.9175, lon: 107.6191, tz: 7 },
  { name: 'Medan', lat: 3.5952, lon: 98.6722, tz: 7 },
  { name: 'Semarang', lat: -6.9667, lon: 110.4167, tz: 7 },
  { name: 'Makassar', lat: -5.1477, lon: 119.4327, tz: 8 },
  { name: 'Yogyakarta', lat: -7.7956, lon: 110.3695, tz: 7 },
  { name: 'Palembang', lat: -2.9761, lon: 104.7754, tz: 7 },
  { name: 'Denpasar', lat: -8.6705, lon: 115.2126, tz: 8 },
  { name: 'Balikpapan', lat: -1.2379, lon: 116.8289, tz: 8 },
  { name: 'Banjarmasin', lat: -3.3194, lon: 114.5908, tz: 8 },
  { name: 'Padang', lat: -0.9471, lon: 100.4172, tz: 7 },
  { name: 'Bandar Lampung', lat: -5.45, lon: 105.2667, tz: 7 },
  { name: 'Samarinda', lat: -0.5022, lon: 117.1536, tz: 8 },
  { name: 'Pontianak', lat: -0.0263, lon: 109.3425, tz: 7 },
  { name: 'Manado', lat: 1.4748, lon: 124.8428, tz: 8 },
  { name: 'Mataram', lat: -8.5833, lon: 116.1167, tz: 8 },
  { name: 'Banda Aceh', lat: 5.5483, lon: 95.3238, tz: 7 },
  { name: 'Jayapura', lat: -2.5489, lon: 140.7137, tz: 9 },
];

export class PrayerStore {
  times = $state<PrayerTimes>({
    subuh: '04:32', dzuhur: '11:52', ashar: '15:12', maghrib: '17:48', isya: '19:01', nextPrayer: 'Maghrib', minutesToNext: 68,
  });
  isDetectingLocation = $state(false);

  constructor(private readonly client: CommandClient = commandClient) {}

  async loadTimes(location?: PrayerLocation): Promise<void> {
    try {
      const t = await this.client.prayer.getTimes(location);
      if (t !== null && t !== undefined) this.times = t;
    } catch (error) {
      logger.warn('Prayer', 'Failed to load prayer times', { error: errorText(error) });
    }
  }

  async detectLocation(): Promise<DetectedLocation | null> {
    try {
      const loc = await this.client.prayer.detectLocation();
      return loc && typeof loc.city === 'string' && loc.city !== '' ? loc : null;
    } catch (error) {
      logger.warn('Prayer', 'Location detection error', { error: errorText(error) });
      return null;
    }
  }
}

export class WaterStore {
  todayWater = $state(0);
  waterGoalLiters = $state(2);
  waterReminderEnabled = $state(true);
  waterHourlyBars = $state<number[]>(new Array(15).fill(0));

  constructor(private readonly client: CommandClient = commandClient) {}

  async loadStats(): Promise<void> {
    try {
      const s = await this.client.water.getStats();
      if (s !== null && s !== undefined) {
        this.todayWater = s.today_ml;
        if (Array.isArray(s.hourly_bars) && s.hourly_bars.length > 0) this.waterHourlyBars = s.hourly_bars;
      }
    } catch {
      try {
        const ml = await this.client.water.getToday();
        if (ml !== undefined) this.todayWater = ml;
      } catch (error) {
        logger.warn('Water', 'Failed to load water stats', { error: errorText(error) });
      }
    }
  }

  /** Logs a drink. A failed command is counted locally so the display still
   *  moves; `saved` tells the caller whether the database has it. */
  async add(ml: number, now: Date = new Date()): Promise<{ total: number; saved: boolean; error?: string }> {
    try {
      const stats = await this.client.water.add(ml);
      this.todayWater = stats.today_ml;
      if (stats.hourly_bars.length > 0) this.waterHourlyBars = stats.hourly_bars;
      return { total: this.todayWater, saved: true };
    } catch (error) {
      this.todayWater += ml;
      const bar = Math.min(14, Math.max(0, now.getHours() - 8));
      this.waterHourlyBars = this.waterHourlyBars.map((v, i) => (i === bar ? v + ml : v));
      return { total: this.todayWater, saved: false, error: errorText(error) };
    }
  }

  async reset(): Promise<{ ok: boolean; error?: string }> {
    try {
      await this.client.water.reset();
      this.todayWater = 0;
      this.waterHourlyBars = new Array(15).fill(0);
      return { ok: true };
    } catch (error) {
      logger.error('Water', 'Failed to reset water counter', error);
      return { ok: false, error: errorText(error) };
    }
  }
}

export class TodoStore {
  todos = $state<TodoItem[]>([]);

  constructor(private readonly client: CommandClient = commandClient) {}

  async load(): Promise<void> {
    try {
      const list = await this.client.todos.getAll();
      if (list !== null && list !== undefined) this.todos = list;
    } catch (error) {
      logger.warn('Todo', 'Failed to load todos', { error: errorText(error) });
    }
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
    this.todos = this.todos.map((t) => (t.id === id ? { ...t, totalFocusSeconds: (t.totalFocusSeconds ?? 0) + 1 } : t));
  }

  /** Seconds whose save failed, sent again with the next batch of the to-do. */
  private readonly unsentFocus = new Map<number, number>();

  async addFocusTime(id: number, seconds: number): Promise<void> {
    if (seconds <= 0) return;
    const total = seconds + (this.unsentFocus.get(id) ?? 0);
    this.unsentFocus.delete(id);
    try {
      await this.client.todos.addFocusTime(id, total);
    } catch (error) {
      this.unsentFocus.set(id, (this.unsentFocus.get(id) ?? 0) + total);
      logger.warn('Todo', 'Failed to persist focus time to backend', { id, seconds: total, error: errorText(error) });
    }
  }

}

const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'svg', 'bmp', 'ico', 'tiff']);

export function isImageName(path: string): boolean {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot >= 0 && IMAGE_EXTENSIONS.has(name.slice(dot + 1).toLowerCase().trim());
}

/** Clipboard rows say "image" in `kind`; older rows used `contentType`. */
export function isImageClip(c: ClipboardItem): boolean {
  return c.kind === 'image' || c.contentType === 'image';
}

export class ShelfStore {
  shelfItems = $state<ShelfItem[]>([]);
  clipboardItems = $state<ClipboardItem[]>([]);
  shelfMode = $state<'files' | 'clipboard'>('files');
  selectedCardId = $state<number | null>(null);
  shelfPageIndex = $state(0);
  fileThumbnails = $state<Record<string, string>>({});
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
        (i) => i.addedAt ?? i.added_at,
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
        (i) => i.createdAt ?? i.created_at,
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

type SharingCommands = Pick<CommandClient['sharing'], 'getStatus' | 'startServer' | 'stopServer'> & {
  copyText: (text: string) => Promise<void>;
};

export function defaultSharingStatus(): SharingStatus {
  return { isRunning: false, ipAddress: '127.0.0.1', port: 4242, token: '', url: '', qrSvg: '', connectedDevices: 0 };
}

export class SharingStore {
  status = $state<SharingStatus>(defaultSharingStatus());
  isModalOpen = $state(false);
  isLoading = $state(false);
  copied = $state(false);
  private copyResetTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly commands: SharingCommands = {
      ...commandClient.sharing,
      copyText: (text) => commandClient.clipboard.copy(text),
    },
    private readonly webClipboard: () => { writeText(text: string): Promise<void> } | undefined = () =>
      typeof navigator === 'undefined' ? undefined : navigator.clipboard,
  ) {}

  async loadStatus(): Promise<void> {
    try {
      const s = await this.commands.getStatus();
      if (s !== null && s !== undefined) this.status = s;
    } catch (error) {
      logger.warn('Sharing', 'Failed to load sharing status', { error: errorText(error) });
    }
  }

  async startServer(port?: number): Promise<void> {
    this.isLoading = true;
    try {
      const s = await this.commands.startServer(port);
      if (s !== null && s !== undefined) this.status = s;
    } catch (error) {
      logger.error('Sharing', 'Failed to start sharing server', undefined, { error: errorText(error) });
    } finally {
      this.isLoading = false;
    }
  }

  async stopServer(): Promise<void> {
    this.isLoading = true;
    try {
      const s = await this.commands.stopServer();
      if (s !== null && s !== undefined) this.status = s;
    } catch (error) {
      logger.error('Sharing', 'Failed to stop sharing server', undefined, { error: errorText(error) });
    } finally {
      this.isLoading = false;
    }
  }

  toggleServer(): Promise<void> {
    return this.status.isRunning ? this.stopServer() : this.startServer();
  }

  openModal(): Promise<void> {
    this.isModalOpen = true;
    return this.status.isRunning ? this.loadStatus() : this.startServer();
  }

  closeModal(): void {
    this.isModalOpen = false;
  }

  markCopied(): void {
    this.clearCopyTimer();
    this.copied = true;
    this.copyResetTimer = setTimeout(() => {
      this.copyResetTimer = null;
      this.copied = false;
    }, 2000);
  }

  clearCopyTimer(): void {
    if (this.copyResetTimer !== null) clearTimeout(this.copyResetTimer);
    this.copyResetTimer = null;
  }

  async copyLink(): Promise<boolean> {
    const url = this.status.url;
    if (!url) return false;
    const web = this.webClipboard();
    if (web && typeof web.writeText === 'function') {
      try {
        await web.writeText(url);
        this.markCopied();
        return true;
      } catch {
        // fall back to the native clipboard
      }
    }
    try {
      await this.commands.copyText(url);
      this.markCopied();
      return true;
    } catch {
      this.clearCopyTimer();
      this.copied = false;
      return false;
    }
  }
}
