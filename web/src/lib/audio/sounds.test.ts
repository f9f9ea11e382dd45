import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeSoundOptions, playSoundWithFallback, resetAudioStateForTests, soundUrl, volumeToGain } from './sounds';

class FakeAudio {
  static made: FakeAudio[] = [];
  volume = 1;
  paused = true;
  currentTime = 0;
  constructor(public src: string) {
    FakeAudio.made.push(this);
  }
  play() {
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  addEventListener() {}
}

const invoked: { cmd: string; args: unknown }[] = [];
let nativeAnswer: unknown;

beforeEach(() => {
  resetAudioStateForTests();
  FakeAudio.made = [];
  invoked.length = 0;
  nativeAnswer = { played: false, backend: 'cancelled' };
  vi.stubGlobal('location', { origin: 'peloryx://localhost' });
  vi.stubGlobal('Audio', FakeAudio);
  vi.stubGlobal('fetch', vi.fn(async () => new Response(new Uint8Array([82, 73, 70, 70]), { status: 200 })));
  vi.stubGlobal('window', {
    __PELORYX__: {
      invoke: async (cmd: string, args: unknown) => {
        invoked.push({ cmd, args });
        if (nativeAnswer instanceof Error) throw nativeAnswer;
        return nativeAnswer;
      },
    },
  });
});
afterEach(() => vi.unstubAllGlobals());

describe('sound options and gain', () => {
  it.each([
    [true, { enabled: true, volume: 80, muted: false, preview: false }],
    [false, { enabled: false, volume: 80, muted: false, preview: false }],
    [{}, { enabled: true, volume: 80, muted: false, preview: false }],
    [{ volume: 42.6, muted: 1, preview: 'y' }, { enabled: true, volume: 43, muted: true, preview: true }],
    [{ volume: 150 }, { enabled: true, volume: 100, muted: false, preview: false }],
    [{ volume: 'laut' }, { enabled: true, volume: 80, muted: false, preview: false }],
  ])('%j normalizes to %j', (input, expected) => {
    expect(normalizeSoundOptions(input as never)).toEqual(expected);
  });

  it.each([
    [0, 0],
    [50, 0.392],
    [80, 0.74],
    [100, 1],
    [130, 1],
  ])('volume %i gives gain %f', (v, g) => expect(volumeToGain(v)).toBeCloseTo(g, 2));

  it('resolves sound files against the page origin', () => {
    expect(soundUrl('azan')).toBe('peloryx://localhost/sounds/azan.wav');
    vi.stubGlobal('location', { origin: 'null' });
    expect(soundUrl('azan')).toBe('/sounds/azan.wav');
  });
});

describe('playSoundWithFallback', () => {
  it('muted or volume 0 answers muted without asking the native player', async () => {
    expect(await playSoundWithFallback('timer', { muted: true })).toEqual({ played: false, backend: 'muted' });
    expect(await playSoundWithFallback('timer', { volume: 0 })).toEqual({ played: false, backend: 'muted' });
    expect(invoked).toEqual([]);
  });

  it('answers native when the native player played it', async () => {
    nativeAnswer = { played: true, backend: 'paplay' };
    expect(await playSoundWithFallback('azan', { volume: 70, preview: true })).toEqual({ played: true, backend: 'native' });
    expect(invoked).toEqual([{ cmd: 'play_sound', args: { kind: 'azan', volume: 70, muted: false, preview: true } }]);
    expect(FakeAudio.made).toEqual([]);
  });

  it('without Web Audio it plays the fetched bytes from a blob: URL, never the scheme URL', async () => {
    const created: Blob[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      created.push(b as Blob);
      return 'blob:peloryx://localhost/1';
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    expect(await playSoundWithFallback('water_reminder', { volume: 50 })).toEqual({ played: true, backend: 'htmlaudio' });
    expect(fetch).toHaveBeenCalledWith('peloryx://localhost/sounds/water_reminder.wav');
    expect(FakeAudio.made.map((a) => [a.src, a.volume])).toEqual([['blob:peloryx://localhost/1', 0.5]]);
    expect(created[0].type).toBe('audio/wav');
  });

  it('a failed native playback falls through; a missing file ends unavailable', async () => {
    nativeAnswer = new Error('no player');
    vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
    expect(await playSoundWithFallback('timer')).toEqual({ played: false, backend: 'unavailable' });
  });
});
