import { describe, expect, it } from 'vitest';
import { fail, fakeClient, installStoreTestHooks } from './storeTestClient';
import { MediaStore } from './media.svelte';

installStoreTestHooks();

describe('media store', () => {
  it('asks lyrics once per title and never for the placeholder', async () => {
    const { client, names } = fakeClient({ get_lyrics: [{ time: 0, text: 'a' }] });
    const media = new MediaStore(client);
    await media.fetchLyrics('Song', 'X', 200.7);
    await media.fetchLyrics('Song', 'X', 200.7);
    await media.fetchLyrics('Tidak ada musik');
    expect(names()).toEqual(['get_lyrics']);
    expect(media.lyrics).toEqual([{ time: 0, text: 'a' }]);
  });

  it('tells a running lookup from one that found nothing, and keeps only the latest title\'s answer', async () => {
    const answers: Record<string, (v: unknown) => void> = {};
    const client = {
      media: { getLyrics: (title: string) => new Promise((ok) => (answers[title] = ok)) },
    } as never;
    const media = new MediaStore(client);
    const first = media.fetchLyrics('Lagu A');
    expect(media.lyricsSearching).toBe(true);
    const second = media.fetchLyrics('Lagu B');
    answers['Lagu B']([]);
    await second;
    expect([media.lyricsSearching, media.lyrics]).toEqual([false, []]);
    answers['Lagu A']([{ time: 0, text: 'bukan lagu ini' }]);
    await first;
    expect([media.lyricsSearching, media.lyrics]).toEqual([false, []]);

    const failing = new MediaStore(fakeClient({ get_lyrics: fail() }).client);
    await failing.fetchLyrics('Lagu C');
    expect([failing.lyricsSearching, failing.lyrics]).toEqual([false, []]);
  });

  it('ticks up to the duration only while playing', () => {
    const media = new MediaStore(fakeClient({}).client);
    media.update({ title: 't', isPlaying: true, position: 10, duration: 12 });
    for (let i = 0; i < 4; i++) media.tickPlaybackPosition();
    expect(media.current.position).toBe(12);
    media.update({ isPlaying: false, position: 3 });
    media.tickPlaybackPosition();
    expect(media.current.position).toBe(3);
  });

  it('flips play state at once and keeps it when the command fails; seeks optimistically', async () => {
    const { client, calls } = fakeClient({ media_play_pause: fail(), media_seek: fail() });
    const media = new MediaStore(client);
    await media.togglePlayPause();
    expect(media.current.isPlaying).toBe(true);
    await media.seek(42);
    expect(media.current.position).toBe(42);
    expect(calls.at(-1)).toEqual(['media_seek', { position: 42 }]);
  });
});
