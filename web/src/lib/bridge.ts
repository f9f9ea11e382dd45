// The native shell's object, injected before any page script runs.
import type { EventName, EventPayloads } from './generated/contract';

export interface DialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

/** A growth's clip: from the old shape, centred at the top, to the whole
 * window (1 px beyond its sides and bottom), over `ms` with a cubic-bezier easing. */
export interface OpeningClip {
  fromWidth: number;
  fromHeight: number;
  fromRadius: number;
  toRadius: number;
  ms: number;
  easing: [number, number, number, number];
}

export interface PeloryxBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** A handler may answer a promise; the shell can wait for it (at exit). */
  listen(event: string, handler: (payload: unknown) => unknown): () => void;
  /** Settles once the shell has sent again the events a late page still needs. */
  listenersReady(): Promise<void> | void;
  /** While held, the shell keeps only the event's latest payload and sends it when the hold ends. */
  holdEvent?(event: string, held: boolean): Promise<void>;
  /** The page has painted a frame of this size; a window waiting to grow to it grows now,
   * and opens through `opening`'s clip when given. True where the window waits for this
   * word before it changes size (and then plays the opening's clip itself). */
  painted?(width: number, height: number, opening?: OpeningClip): Promise<boolean>;
  closeWindow(): Promise<void>;
  openDialog(options: DialogOptions): Promise<string[] | string | null>;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __PELORYX__?: PeloryxBridge;
  }
}

export function getBridge(): PeloryxBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__PELORYX__;
}

/** True when the page runs inside the application shell. */
export function isInsideShell(): boolean {
  return getBridge() !== undefined;
}

/** Arguments go out without the keys whose value is undefined; null stays. */
export function cleanArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

export async function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const bridge = getBridge();
  if (!bridge) throw new Error('Peloryx shell tidak tersedia');
  return bridge.invoke(cmd, cleanArgs(args));
}

/** Subscribes to a native event; answers the unsubscribe function. */
export async function listen<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => unknown,
): Promise<() => void> {
  const bridge = getBridge();
  if (!bridge) throw new Error('Peloryx shell tidak tersedia');
  // The one place a payload gets its type: the native side sends each event's
  // payload as config/events.json describes it (the tests hold both to it).
  return bridge.listen(event, handler as (payload: unknown) => unknown);
}

/** Local file path to a URL the web view may load through the asset scheme. */
export function convertFileSrc(path: string): string {
  const bridge = getBridge();
  if (bridge) return bridge.convertFileSrc(path);
  return 'asset://localhost/' + encodeURIComponent(path);
}
