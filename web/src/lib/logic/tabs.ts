export type TabKey = 'media' | 'pomodoro' | 'shelf' | 'water' | 'todo' | 'prayer' | 'system' | 'settings';

export interface TabInfo {
  key: TabKey;
  label: string;
  title: string;
  icon: string;
}

export const tabs: TabInfo[] = [
  { key: 'media', label: 'Musik', title: 'Pemutar Musik', icon: 'music' },
  { key: 'pomodoro', label: 'Fokus', title: 'Sesi Fokus', icon: 'clock' },
  { key: 'shelf', label: 'Shelf', title: 'Shelf Berkas & Klip', icon: 'folder' },
  { key: 'water', label: 'Hidrasi', title: 'Pengingat Air', icon: 'droplet' },
  { key: 'todo', label: 'Tugas', title: 'Daftar Tugas', icon: 'check-square' },
  { key: 'prayer', label: 'Sholat', title: 'Jadwal Sholat', icon: 'moon' },
  { key: 'system', label: 'Sistem', title: 'Status Sistem', icon: 'bolt' },
  { key: 'settings', label: 'Pengaturan', title: 'Pengaturan Sistem', icon: 'settings' },
];

export const tabOrder: TabKey[] = tabs.map((t) => t.key);
