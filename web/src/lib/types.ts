// Records exchanged with the native side (as it writes them).

export interface TodoItem {
  id: number;
  title: string;
  isDone: boolean;
  totalFocusSeconds?: number;
  [key: string]: unknown;
}

export interface ShelfItem {
  id: number;
  path: string;
  pinned?: boolean;
  [key: string]: unknown;
}

export interface ClipboardItem {
  id: number;
  textContent?: string;
  pinned?: boolean;
  [key: string]: unknown;
}

export interface WaterStats {
  today_ml: number;
  hourly_bars: number[];
  [key: string]: unknown;
}

export interface PrayerTimes {
  subuh: string;
  dzuhur: string;
  ashar: string;
  maghrib: string;
  isya: string;
  nextPrayer: string;
  minutesToNext: number;
  [key: string]: unknown;
}

export interface PrayerLocation {
  city?: string;
  lat?: number;
  lon?: number;
  tz?: number;
}

export interface DetectedLocation {
  city: string;
  lat: number;
  lon: number;
  tz: number;
}

export interface PlaySoundResult {
  played: boolean;
  backend: string;
  [key: string]: unknown;
}

export interface SharingStatus {
  isRunning: boolean;
  ipAddress: string;
  port: number;
  token: string;
  url: string;
  qrSvg: string;
  connectedDevices: number;
}

export interface MediaInfo {
  title: string;
  artist: string;
  album: string;
  coverUrl: string;
  isPlaying: boolean;
  position: number;
  duration: number;
  [key: string]: unknown;
}

export interface BatteryInfo {
  percentage: number;
  isCharging: boolean;
  health: number;
  cycles: number;
  /** False when the machine has no battery (UPower's display device says so). */
  isPresent?: boolean;
  [key: string]: unknown;
}

export interface WifiInfo {
  ssid: string;
  strength: number;
  isConnected: boolean;
  [key: string]: unknown;
}

export interface AlertPayload {
  icon: string;
  title: string;
  message: string;
  sound?: string | null;
  soundHandled?: boolean;
}

export interface LyricLine {
  time: number;
  text: string;
  [key: string]: unknown;
}

export interface MonitorInfo {
  [key: string]: unknown;
}

export type SystemMetrics = Record<string, unknown>;

export interface PeloraSize {
  width: number;
  height: number;
  offsetX: number;
  offsetY: number;
  targetMonitor: string;
}
