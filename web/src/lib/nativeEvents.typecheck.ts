// Read by `npm run check` only, never run: each line after a @ts-expect-error
// reads a payload field its event or kind does not carry, or leaves a kind
// without its handler. svelte-check must refuse every one of them; if the
// payload types loosened, the unused directive would fail the check instead.
import type { EventHandler, PeloraEventHandlers } from './nativeEvents';

export const handlers: PeloraEventHandlers = {
  media: (track) => track.isPlaying,
  battery: (battery) => battery.percentage,
  // @ts-expect-error a Wi-Fi reading has no percentage
  wifi: (wifi) => wifi.percentage,
  // @ts-expect-error an alert has no ssid
  alert: (alert) => alert.ssid,
  notification: (entry) => entry.summary,
};

// @ts-expect-error a kind of pelora-event without its handler
export const missingKind: PeloraEventHandlers = { media: () => {}, battery: () => {}, wifi: () => {}, alert: () => {} };

// @ts-expect-error a shelf row has no textContent
export const shelfRow: EventHandler<'pelora-shelf-new'> = (row) => row.textContent;

// @ts-expect-error a metrics sample has no cpuLoad
export const metrics: EventHandler<'hardware-metrics'> = (sample) => sample.cpuLoad;

export const prayer: EventHandler<'pelora-prayer-update'> = (times) => times.nextPrayer;
