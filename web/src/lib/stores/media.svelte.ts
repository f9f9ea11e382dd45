// What the media tab shows: the playing track, its lyrics and the lyrics toggle.
import { commandClient, type CommandClient } from '../commandClient';
import { errorText, logger } from '../logger';
import type { LyricLine, MediaInfo } from '../types';

export class MediaStore {
  current = $state<MediaInfo>({ title: '', artist: '', album: '', coverUrl: '', isPlaying: false, position: 0, duration: 0 });
  lyrics = $state<LyricLine[]>([]);
  showLyrics = $state(false);
  // True while the lookup for the current title runs; once it is over, an
  // empty list means that no lyrics were found.
  lyricsSearching = $state(false);
  lastFetchedTitle = '';
  private lyricsRequest = 0;

  constructor(private readonly client: CommandClient = commandClient) {}

  update(partial: Partial<MediaInfo>): void {
    this.current = { ...this.current, ...partial };
  }

  async togglePlayPause(): Promise<void> {
    this.current = { ...this.current, isPlaying: !this.current.isPlaying };
    try {
      await this.client.media.playPause();
    } catch (error) {
      logger.warn('Media', 'Toggle play/pause failed', { error: errorText(error) });
    }
  }

  async next(): Promise<void> {
    try {
      await this.client.media.next();
    } catch (error) {
      logger.warn('Media', 'Next track failed', { error: errorText(error) });
    }
  }

  async prev(): Promise<void> {
    try {
      await this.client.media.prev();
    } catch (error) {
      logger.warn('Media', 'Prev track failed', { error: errorText(error) });
    }
  }

  async seek(seconds: number): Promise<void> {
    this.current = { ...this.current, position: seconds };
    try {
      await this.client.media.seek(seconds);
    } catch {
      // the next media event tells the real position
    }
  }

  toggleLyrics(): void {
    this.showLyrics = !this.showLyrics;
  }

  tickPlaybackPosition(): void {
    const c = this.current;
    if (c.isPlaying && c.duration > 0 && c.position < c.duration) this.current = { ...c, position: c.position + 1 };
  }

  async fetchLyrics(title: string, artist = '', duration = 0): Promise<void> {
    if (!title || title === 'Tidak ada musik' || title === this.lastFetchedTitle) return;
    this.lastFetchedTitle = title;
    const request = ++this.lyricsRequest;
    this.lyricsSearching = true;
    let lines: LyricLine[] = [];
    try {
      lines = await this.client.media.getLyrics(title, artist, duration);
    } catch (error) {
      logger.warn('Media', 'Failed to fetch lyrics', { error: errorText(error) });
    }
    // An answer for a title that has been replaced meanwhile is not this track's.
    if (request !== this.lyricsRequest) return;
    this.lyrics = Array.isArray(lines) ? lines : [];
    this.lyricsSearching = false;
  }
}
