// Sounds played in the page: effect sounds through Web Audio at once, alert
// and preview sounds through the native player first, then Web Audio, then
// an audio element. Synthesized tones stand in until a recording is loaded.
import { commandClient } from '../commandClient';
import { isInsideShell } from '../bridge';
import { errorText, logger } from '../logger';

export type SoundKind = 'click' | 'water' | 'success' | 'water_reminder' | 'timer' | 'azan_reminder' | 'azan';

export interface SoundOptions {
  enabled: boolean;
  volume: number;
  muted: boolean;
  preview: boolean;
}

export interface SoundResult {
  played: boolean;
  backend: 'muted' | 'native' | 'webaudio' | 'htmlaudio' | 'unavailable';
}

export function normalizeSoundOptions(options?: boolean | Partial<Record<keyof SoundOptions, unknown>>): SoundOptions {
  if (typeof options === 'boolean') return { enabled: options, volume: 80, muted: false, preview: false };
  const o = options ?? {};
  let volume = 80;
  if (o.volume !== undefined) {
    const n = Math.round(Number(o.volume));
    volume = Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 80;
  }
  return { enabled: o.enabled === undefined ? true : Boolean(o.enabled), volume, muted: Boolean(o.muted), preview: Boolean(o.preview) };
}

export function volumeToGain(volume: number): number {
  const v = Math.min(100, Math.max(0, volume));
  return v === 0 ? 0 : Math.pow(v / 100, 1.35);
}

type Wave = 'sine' | 'triangle';
// from Hz, to Hz, length s, peak, delay s, wave
type Tone = [number, number, number, number, number, Wave];

export const synthSequences: Record<SoundKind, Tone[]> = {
  click: [[740, 390, 0.045, 0.06, 0, 'triangle']],
  water: [
    [480, 920, 0.14, 0.08, 0, 'sine'],
    [760, 1240, 0.18, 0.07, 0.07, 'sine'],
  ],
  success: [
    [523.25, 523.25, 0.12, 0.08, 0, 'sine'],
    [783.99, 783.99, 0.18, 0.09, 0.08, 'sine'],
  ],
  water_reminder: [
    [520, 1020, 0.14, 0.1, 0, 'sine'],
    [760, 1340, 0.16, 0.09, 0.1, 'sine'],
    [987.77, 987.77, 0.38, 0.11, 0.24, 'sine'],
  ],
  timer: [
    [587.33, 587.33, 0.18, 0.1, 0, 'sine'],
    [880, 880, 0.2, 0.11, 0.14, 'sine'],
    [1174.66, 1174.66, 0.34, 0.12, 0.28, 'triangle'],
  ],
  azan_reminder: [
    [293.66, 293.66, 0.36, 0.09, 0, 'sine'],
    [440, 440, 0.38, 0.1, 0.22, 'sine'],
    [587.33, 587.33, 0.45, 0.11, 0.46, 'sine'],
  ],
  azan: [293.66, 311.13, 369.99, 440, 392, 369.99, 293.66].map((f, n): Tone => [f, f, 0.55, 0.12, n * 0.44, 'sine']),
};

let context: AudioContext | null = null;
const buffers = new Map<string, AudioBuffer>();
const loading = new Map<string, Promise<AudioBuffer | null>>();
let currentSource: AudioBufferSourceNode | null = null;
let currentElement: HTMLAudioElement | null = null;
let currentBlobUrl: string | null = null;
let unlockInstalled = false;
// The context runs only while a sound plays: its audio thread costs a
// steady share of a core for as long as it runs. `busyUntil` is the
// context time at which the last scheduled sound ends.
const SUSPEND_AFTER_MS = 250;
let busyUntil = 0;
let suspendTimer: ReturnType<typeof setTimeout> | null = null;

function noteBusy(ctx: AudioContext, end: number): void {
  busyUntil = Math.max(busyUntil, end);
  scheduleSuspend(ctx);
}

function scheduleSuspend(ctx: AudioContext): void {
  if (suspendTimer !== null) clearTimeout(suspendTimer);
  const left = busyUntil - (ctx.currentTime || 0);
  const wait = (Number.isFinite(left) ? Math.max(0, left) : 0) * 1000 + SUSPEND_AFTER_MS;
  suspendTimer = setTimeout(() => {
    suspendTimer = null;
    if (ctx !== context || ctx.state !== 'running') return;
    if (currentSource || ctx.currentTime < busyUntil) {
      scheduleSuspend(ctx);
      return;
    }
    if (typeof ctx.suspend === 'function') ctx.suspend().catch(() => undefined);
  }, wait);
}

export function soundUrl(kind: string): string {
  const path = `sounds/${kind}.wav`;
  try {
    const origin = globalThis.location?.origin;
    if (!origin || origin === 'null') return '/' + path;
    return new URL(path, origin + '/').toString();
  } catch {
    return '/' + path;
  }
}

export function getAudioContext(): AudioContext | null {
  if (context && context.state !== 'closed') return context;
  try {
    const Ctor =
      (globalThis as { AudioContext?: typeof AudioContext }).AudioContext ??
      (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    context = Ctor ? new Ctor() : null;
    const created = context;
    // Whatever resumed it (a sound, the unlock hook), it goes back to sleep
    // once the last sound has ended.
    if (created && typeof created.addEventListener === 'function') {
      created.addEventListener('statechange', () => {
        if (created.state === 'running') scheduleSuspend(created);
      });
    }
  } catch {
    context = null;
  }
  return context;
}

export async function unlockAudio(): Promise<boolean> {
  const ctx = getAudioContext();
  if (!ctx) return false;
  if (ctx.state === 'suspended') {
    await Promise.race([ctx.resume().catch(() => undefined), new Promise((r) => setTimeout(r, 80))]);
  }
  if (ctx.state === 'running') {
    try {
      const src = ctx.createBufferSource();
      src.buffer = ctx.createBuffer(1, 1, 22050);
      src.connect(ctx.destination);
      src.start(0);
    } catch {
      // silent unlock buffer is best effort
    }
  }
  return ctx.state === 'running';
}

export function loadSoundBuffer(kind: string, ctx: AudioContext): Promise<AudioBuffer | null> {
  const cached = buffers.get(kind);
  if (cached) return Promise.resolve(cached);
  const inFlight = loading.get(kind);
  if (inFlight) return inFlight;
  if (typeof fetch !== 'function' || typeof ctx.decodeAudioData !== 'function') return Promise.resolve(null);
  const job = (async () => {
    try {
      const reply = await fetch(soundUrl(kind));
      if (!reply.ok) return null;
      const decoded = await ctx.decodeAudioData(await reply.arrayBuffer());
      buffers.set(kind, decoded);
      return decoded;
    } catch {
      return null;
    } finally {
      loading.delete(kind);
    }
  })();
  loading.set(kind, job);
  return job;
}

export function playTone(ctx: AudioContext, from: number, to: number, length: number, peak: number, delay: number, wave: Wave): void {
  const t = ctx.currentTime + delay;
  const osc = ctx.createOscillator();
  osc.type = wave;
  osc.frequency.setValueAtTime(from, t);
  if (to !== from) osc.frequency.exponentialRampToValueAtTime(Math.max(40, to), t + length);
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(0.0001, t);
  gain.gain.exponentialRampToValueAtTime(Math.max(0.0002, peak), t + 0.008);
  gain.gain.exponentialRampToValueAtTime(0.0001, t + length);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(t);
  osc.stop(t + length + 0.01);
  noteBusy(ctx, t + length + 0.01);
}

export function playSynthSound(ctx: AudioContext, kind: string, gain: number): boolean {
  if (gain <= 0) return false;
  const tones = synthSequences[kind as SoundKind];
  if (!tones) return false;
  for (const [from, to, length, peak, delay, wave] of tones) playTone(ctx, from, to, length, peak * gain, delay, wave);
  return true;
}

export function playBuffer(ctx: AudioContext, buffer: AudioBuffer, gain: number): boolean {
  if (gain <= 0 || typeof ctx.createBufferSource !== 'function' || typeof ctx.createGain !== 'function') return false;
  try {
    currentSource?.stop();
  } catch {
    // already ended
  }
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  const node = ctx.createGain();
  node.gain.value = gain;
  source.connect(node);
  node.connect(ctx.destination);
  source.onended = () => {
    if (currentSource === source) currentSource = null;
  };
  currentSource = source;
  source.start(0);
  noteBusy(ctx, ctx.currentTime + (buffer.duration || 0));
  return true;
}

function releaseElement(): void {
  if (currentElement) {
    try {
      currentElement.pause();
      currentElement.currentTime = 0;
    } catch {
      // ignore
    }
  }
  currentElement = null;
  if (currentBlobUrl) URL.revokeObjectURL(currentBlobUrl);
  currentBlobUrl = null;
}

// WebKitGTK does not play an audio element whose source is a custom-scheme
// URL, so the element gets the fetched bytes through a blob: URL instead.
export async function playHtmlAudio(kind: string, volume: number): Promise<boolean> {
  if (typeof Audio === 'undefined') return false;
  try {
    releaseElement();
    const reply = await fetch(soundUrl(kind));
    if (!reply.ok) return false;
    const blob = new Blob([await reply.arrayBuffer()], { type: 'audio/wav' });
    const url = URL.createObjectURL(blob);
    const element = new Audio(url);
    element.volume = Math.min(1, Math.max(0, volume / 100));
    currentElement = element;
    currentBlobUrl = url;
    element.addEventListener('ended', () => {
      if (currentElement === element) releaseElement();
    });
    await element.play();
    return true;
  } catch {
    return false;
  }
}

export function playEffectSound(kind: SoundKind, options?: boolean | Partial<SoundOptions>): boolean {
  try {
    const o = normalizeSoundOptions(options);
    if (!o.enabled || o.muted || o.volume === 0) return false;
    const ctx = getAudioContext();
    if (!ctx) return false;
    if (ctx.state === 'suspended') ctx.resume().catch(() => undefined);
    const gain = volumeToGain(o.volume);
    const buffer = buffers.get(kind);
    if (buffer) return playBuffer(ctx, buffer, gain);
    void loadSoundBuffer(kind, ctx);
    return playSynthSound(ctx, kind, gain);
  } catch {
    return false;
  }
}

export async function playSoundWithFallback(kind: SoundKind, options?: boolean | Partial<SoundOptions>): Promise<SoundResult> {
  const o = normalizeSoundOptions(options);
  if (!o.enabled || o.muted || o.volume === 0) return { played: false, backend: 'muted' };
  if (isInsideShell()) {
    try {
      const answer = await commandClient.audio.play(kind, { volume: o.volume, muted: o.muted, preview: o.preview });
      if (answer?.backend === 'muted') return { played: false, backend: 'muted' };
      if (answer?.played === true) return { played: true, backend: 'native' };
    } catch (error) {
      logger.warn('Audio', 'Native audio playback unavailable, using Web Audio fallback', { kind, error: errorText(error) });
    }
  }
  try {
    const ctx = getAudioContext();
    if (ctx && (await unlockAudio())) {
      const gain = volumeToGain(o.volume);
      const buffer = await loadSoundBuffer(kind, ctx);
      if ((buffer && playBuffer(ctx, buffer, gain)) || playSynthSound(ctx, kind, gain)) {
        return { played: true, backend: 'webaudio' };
      }
    }
  } catch {
    // fall through to the audio element
  }
  if (await playHtmlAudio(kind, o.volume)) return { played: true, backend: 'htmlaudio' };
  return { played: false, backend: 'unavailable' };
}

export async function stopAllSounds(): Promise<void> {
  try {
    currentSource?.stop();
  } catch {
    // ignore
  }
  currentSource = null;
  releaseElement();
  if (isInsideShell()) {
    try {
      await commandClient.audio.stop();
    } catch {
      // ignore
    }
  }
}

export function installAudioUnlock(): () => void {
  if (unlockInstalled || typeof window === 'undefined') return () => {};
  unlockInstalled = true;
  const onPress = () => {
    void unlockAudio().then((running) => {
      const ctx = getAudioContext();
      if (running && ctx) for (const kind of ['click', 'water', 'timer']) void loadSoundBuffer(kind, ctx);
    });
  };
  const opts = { capture: true, passive: true } as const;
  window.addEventListener('pointerdown', onPress, opts);
  window.addEventListener('keydown', onPress, opts);
  return () => {
    window.removeEventListener('pointerdown', onPress, opts);
    window.removeEventListener('keydown', onPress, opts);
    unlockInstalled = false;
  };
}

/** Test hook: forget the page-wide audio state. */
export function resetAudioStateForTests(): void {
  context = null;
  buffers.clear();
  loading.clear();
  currentSource = null;
  currentElement = null;
  currentBlobUrl = null;
  unlockInstalled = false;
  busyUntil = 0;
  if (suspendTimer !== null) clearTimeout(suspendTimer);
  suspendTimer = null;
}
