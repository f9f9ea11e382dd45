// The stores that the refresh and the native events fill. The tab views that
// act on them come with their own features; here are the loads and merges.
import { commandClient, type CommandClient } from '../commandClient';
import { convertFileSrc } from '../bridge';
import { errorText, logger } from '../logger';
import type {
  AlertPayload,
  BatteryInfo,
  ClipboardItem,
  LyricLine,
  MediaInfo,
  MonitorInfo,
  PrayerLocation,
  PrayerTimes,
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
}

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

  incrementLocalFocusSecond(id: number): void {
    this.todos = this.todos.map((t) => (t.id === id ? { ...t, totalFocusSeconds: (t.totalFocusSeconds ?? 0) + 1 } : t));
  }

  async addFocusTime(id: number, seconds: number): Promise<void> {
    if (seconds <= 0) return;
    try {
      await this.client.todos.addFocusTime(id, seconds);
    } catch (error) {
      logger.warn('Todo', 'Failed to persist focus time to backend', { id, seconds, error: errorText(error) });
    }
  }
}

const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'svg', 'bmp', 'ico', 'tiff']);

export function isImageName(path: string): boolean {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot >= 0 && IMAGE_EXTENSIONS.has(name.slice(dot + 1).toLowerCase().trim());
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
      if (c.contentType === 'image' && typeof text === 'string' && text) out.add(text);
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
      await Promise.all(items.filter((i) => isImageName(i.path)).map((i) => this.loadFileThumbnail(i.path)));
    } catch (error) {
      logger.warn('Shelf', 'Failed to load shelf items', { error: errorText(error) });
    }
  }

  async loadClipboard(): Promise<void> {
    try {
      this.clipboardItems = await this.client.clipboard.getAll();
      await Promise.all([...this.clipImagePaths()].map((p) => this.loadFileThumbnail(p)));
    } catch (error) {
      logger.warn('Clipboard', 'Failed to load clipboard items', { error: errorText(error) });
    }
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

export class SharingStore {
  isModalOpen = $state(false);

  closeModal(): void {
    this.isModalOpen = false;
  }
}
