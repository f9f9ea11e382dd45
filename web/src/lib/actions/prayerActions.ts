// Choosing the prayer location: detected, or one of the listed cities.
import type { PrayerCity, PrayerStore } from '../stores/prayer.svelte';
import type { SettingsStore } from '../stores/settings.svelte';
import type { DetectedLocation } from '../types';

export interface PrayerActionDeps {
  prayer: PrayerStore;
  settingsStore: SettingsStore;
  showToast: (text: string) => void;
}

export function createPrayerActions({ prayer, settingsStore, showToast }: PrayerActionDeps) {
  async function applyDetectedLocation(loc: DetectedLocation, silent: boolean) {
    await settingsStore.update('prayerCity', loc.city);
    await settingsStore.update('prayerLatitude', loc.lat);
    await settingsStore.update('prayerLongitude', loc.lon);
    await settingsStore.update('prayerTimezone', loc.tz);
    await prayer.loadTimes({ lat: loc.lat, lon: loc.lon, tz: loc.tz });
    if (!silent) showToast(`Domisili otomatis: ${loc.city}. Jadwal sholat disesuaikan`);
  }

  async function detectLocationSilently() {
    const loc = await prayer.detectLocation();
    if (loc) await applyDetectedLocation(loc, true);
  }

  async function onAutoDetectLocation() {
    prayer.isDetectingLocation = true;
    try {
      await settingsStore.update('prayerAutoLocation', true);
      const loc = await prayer.detectLocation();
      if (loc) await applyDetectedLocation(loc, false);
      else showToast('Gagal mendeteksi lokasi perangkat');
    } finally {
      prayer.isDetectingLocation = false;
    }
  }

  async function onTogglePrayerAutoLocation(enabled: boolean) {
    await settingsStore.update('prayerAutoLocation', enabled);
    if (enabled) {
      showToast('Mode Lokasi Otomatis diaktifkan');
      await onAutoDetectLocation();
    } else {
      showToast(`Mode Lokasi Manual aktif: ${settingsStore.settings.prayerCity}`);
    }
  }

  async function onSetPrayerCity(city: PrayerCity) {
    await settingsStore.update('prayerAutoLocation', false);
    await applyDetectedLocation({ city: city.name, lat: city.lat, lon: city.lon, tz: city.tz }, true);
    showToast(`Domisili manual dialihkan ke ${city.name}`);
  }

  return { detectLocationSilently, onAutoDetectLocation, onTogglePrayerAutoLocation, onSetPrayerCity };
}
