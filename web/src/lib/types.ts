// Records exchanged with the native side (as it writes them). The records
// the event list in config/ describes are generated from it.
export type {
  AlertPayload,
  BatteryInfo,
  ClipboardItem,
  MediaInfo,
  MonitorInfo,
  NotificationEntry,
  PrayerTimes,
  ShelfItem,
  SystemMetrics,
  TodoItem,
  WifiInfo,
} from './generated/contract';

export interface WaterStats {
  today_ml: number;
  hourly_bars: number[];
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

export interface LyricLine {
  time: number;
  text: string;
  [key: string]: unknown;
}

export interface PeloraSize {
  width: number;
  height: number;
  offsetX: number;
  offsetY: number;
  targetMonitor: string;
}
