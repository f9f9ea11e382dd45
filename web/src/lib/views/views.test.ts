import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { clockText, currentLyricIndex, focusTimeText, isActiveTrack, progressPercent, ringOffset, totalFocusText, waterPercent } from './format';
import { ageText, fileKind, fileUriToPath, pastedToast, sizeText, uriListFiles } from './shelf';
import { dayMonthText, daySummary, dueLabel, filterTodos, monthGrid, parseDayMonth } from './calendar';
import { countdownText, nextPrayerTime, placeMinutes, prayerProgress, sunParameter } from './prayer';
import { cleanCpuName, cleanGpuName, rateText, tempClass, uptimeText } from './system';
import type { MediaInfo, TodoItem } from '../types';

const track = (p: Partial<MediaInfo>): MediaInfo => ({ title: 'x', artist: '', album: '', coverUrl: '', isPlaying: true, position: 0, duration: 0, ...p });

describe('media and focus texts', () => {
  it.each([
    [187, '03:07'],
    [4500, '75:00'],
    [-3, '00:00'],
    [59.9, '00:59'],
  ])('clock %s', (s, text) => expect(clockText(s)).toBe(text));

  it.each([
    ['   ', false],
    ['Tidak ada musik', false],
    ['Song', true],
  ])('active track %j', (title, active) => expect(isActiveTrack({ title })).toBe(active));

  it('progress is 0 without a duration and clamped otherwise', () => {
    expect(progressPercent(track({ position: 5, duration: 0 }))).toBe(0);
    expect(progressPercent(track({ position: 15, duration: 10 }))).toBe(100);
    expect(progressPercent(track({ position: 5, duration: 10 }))).toBe(50);
  });

  it.each([
    [1, 0],
    [10, 1],
    [99, 2],
  ])('lyric index at %i', (pos, index) => {
    expect(currentLyricIndex([{ time: 5, text: 'a' }, { time: 10, text: 'b' }, { time: 20, text: 'c' }], pos)).toBe(index);
  });

  it.each([
    [0, '0d'],
    [59, '59d'],
    [125, '2m 5d'],
    [120, '2m'],
    [3725, '1j 2m'],
    [7200, '2j'],
  ])('focus time %i', (s, text) => expect(focusTimeText(s)).toBe(text));

  it.each([
    [3599, '59m fokus hari ini'],
    [3600, '1.0j fokus hari ini'],
    [5400, '1.5j fokus hari ini'],
  ])('total focus %i', (s, text) => expect(totalFocusText(s)).toBe(text));

  it('ring offset is 0 at the start and half the length halfway', () => {
    expect(ringOffset(1500, 1500)).toBe(0);
    expect(ringOffset(750, 1500)).toBeCloseTo(78.54, 2);
    expect(ringOffset(10, 0)).toBe(0);
  });

  it.each([
    [0, 2, 0],
    [2300, 2, 100],
    [500, 0, 25],
  ])('water percent %i of %d L', (ml, goal, pct) => expect(waterPercent(ml, goal)).toBe(pct));
});

describe('shelf texts', () => {
  it.each([
    ['/a/report.PDF', 'PDF', '#ef4444'],
    ['/a/archive.tar.gz', 'GZ', '#f59e0b'],
    ['/dir.d/Makefile', 'FILE', '#64748b'],
    ['x.unknownext', 'UNKN', '#64748b'],
    ['run.sh', 'SH', '#22c55e'],
    ['', 'FILE', '#64748b'],
  ])('kind of %j', (path, label, color) => expect(fileKind(path)).toMatchObject({ label, color }));

  it.each([
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [2199023255552, '2048 GB'],
    [0, '0 B'],
    [undefined, '0 B'],
  ])('size %s', (n, text) => expect(sizeText(n)).toBe(text));

  it.each([
    [0, 'Baru saja'],
    [1000 - 90, '1 mnt lalu'],
    [1000 - 25 * 3600, '1 hr lalu'],
    [1000 - 3 * 3600, '3 jam lalu'],
  ])('age of %i', (t, text) => expect(ageText(t, 1000 * 1000)).toBe(text));

  it.each([
    ['file:///C:/Users/a%20b/x.png', 'C:/Users/a b/x.png'],
    ['file://localhost/home/u/x.txt', '/home/u/x.txt'],
    ['file://LOCALHOST/home/u/x.txt', '/home/u/x.txt'],
    ['/plain/path', '/plain/path'],
  ])('uri %s', (uri, path) => expect(fileUriToPath(uri)).toBe(path));

  it.each([
    [['/h/Pictures/Peloryx/screenshot_20261213_140307_042.png'], 'Tangkapan layar disimpan ke Shelf'],
    [['/h/Pictures/Peloryx/screenshot_20261213_140307_042_2.png'], 'Tangkapan layar disimpan ke Shelf'],
    [['/h/catatan.txt'], '1 berkas disimpan ke Shelf'],
    [['/h/a.txt', '/h/b.pdf'], '2 berkas disimpan ke Shelf'],
    [['/h/foto.JPG'], 'Gambar disimpan ke Shelf'],
    [['/h/foto.jpg', '/h/screenshot_20261213_140307_042.png'], '2 gambar disimpan ke Shelf'],
    [['/h/foto.jpg', '/h/a.txt'], '2 berkas disimpan ke Shelf'],
    [['/h/screenshot.png'], 'Gambar disimpan ke Shelf'],
  ])('paste of %j', (paths, text) => expect(pastedToast(paths)).toBe(text));

  it('takes only file lines of a uri list', () => {
    expect(uriListFiles('# c\r\nfile:///a\r\n\r\nhttp://x\nfile:///b')).toEqual(['file:///a', 'file:///b']);
  });
});

describe('calendar', () => {
  it.each([
    ['2026-12-13', '13/12/2026'],
    ['2027-03-05', '05/03/2027'],
    [null, ''],
    ['2026-13', ''],
  ])('date %j is shown day first', (date, text) => expect(dayMonthText(date)).toBe(text));

  it.each([
    ['13/12/2026', '2026-12-13'],
    [' 5-3-27 ', '2027-03-05'],
    ['5.3', '2026-03-05'],
    ['29/02/2028', '2028-02-29'],
    ['', null],
    ['29/02/2026', undefined],
    ['12/31/2026', undefined],
    ['besok', undefined],
  ])('typed %j', (text, date) => expect(parseDayMonth(text, new Date(2026, 2, 10))).toBe(date));

  const now = new Date(2026, 2, 10, 12);
  const todo = (id: number, dueDate: string | null, isDone = false): TodoItem => ({
    id, title: `t${id}`, note: null, priority: 0, isDone, createdAt: 0, dueDate, totalFocusSeconds: 0,
  });

  it.each([
    [2026, 1, 28],
    [2026, 7, 42],
  ])('grid of %i-%i has %i cells', (y, m, cells) => expect(monthGrid(y, m, now).length).toBe(cells));

  it('December 2026 ends on trailing January 2027 cells', () => {
    const last = monthGrid(2026, 11, now).at(-1)!;
    expect([last.inMonth, last.year, last.month, last.date]).toEqual([false, 2027, 0, '2027-01-02']);
  });

  it.each([
    [null, 'Tanpa tenggat'],
    ['  ', 'Tanpa tenggat'],
    ['2026-03-10', 'Hari ini'],
    ['2026-03-11', 'Besok'],
    ['2026-03-09', 'Kemarin'],
    ['2026-03-05', '5 Mar'],
    ['2027-03-05', '5 Mar 2027'],
    ['2026-13-01', '2026-13-01'],
  ])('due label %j', (d, label) => expect(dueLabel(d, now)).toBe(label));

  it('summary marks an overdue pending day and a done-only day', () => {
    const s = daySummary([todo(1, '2026-03-01'), todo(2, '2026-03-01', true), todo(3, '2026-03-12', true)], now);
    expect(s.get('2026-03-01')).toEqual({ total: 2, done: 1, pending: 1, overdue: true });
    expect(s.get('2026-03-12')).toEqual({ total: 1, done: 1, pending: 0, overdue: false });
  });

  it('upcoming lists today and later, done included', () => {
    const list = [todo(1, '2026-03-10'), todo(2, '2026-03-09'), todo(3, '2026-04-01', true), todo(4, null)];
    expect(filterTodos(list, 'upcoming', null, now).map((t) => t.id)).toEqual([1, 3]);
    expect(filterTodos(list, 'no-date', null, now).map((t) => t.id)).toEqual([4]);
    expect(filterTodos(list, 'date', '2026-03-09', now).map((t) => t.id)).toEqual([2]);
    expect(filterTodos(list, 'date', null, now).length).toBe(4);
  });
});

describe('prayer', () => {
  it.each([
    [undefined, '1 jam 8 mnt lagi'],
    [0, 'Waktu Sholat!'],
    [45, '45 mnt lagi'],
    [120, '2 jam 0 mnt lagi'],
  ])('countdown %s', (m, text) => expect(countdownText(m)).toBe(text));

  it.each([
    [23, 0, 0],
    [3, 2, 50],
    [4, 32, 100],
  ])('progress toward Subuh at %i:%i', (h, m, pct) => expect(prayerProgress('04:32', new Date(Date.UTC(2026, 0, 1, h, m)), 0)).toBe(pct));

  it('next time follows the name and the sun clamps', () => {
    const t = { subuh: '04:30', dzuhur: '12:00', ashar: '15:00', maghrib: '18:00', isya: '19:30', nextPrayer: 'Isya', minutesToNext: 5 };
    expect(nextPrayerTime(t)).toBe('19:30');
    expect(nextPrayerTime(null)).toBe('17:48');
    expect(sunParameter(t, new Date(Date.UTC(2026, 0, 1, 4, 30)), 0)).toBe(0.04);
    expect(sunParameter(t, new Date(Date.UTC(2026, 0, 1, 19, 30)), 0)).toBe(0.96);
    expect(sunParameter(t, new Date(Date.UTC(2026, 0, 1, 23, 0)), 0)).toBe(0.74);
  });

  // The times are the place's; the machine's own zone plays no part.
  describe.each(['UTC', 'America/New_York', 'Asia/Jayapura'])('with the machine on %s', (zone) => {
    const saved = process.env.TZ;
    beforeAll(() => void (process.env.TZ = zone));
    afterAll(() => void (process.env.TZ = saved));
    const t = { subuh: '04:30', dzuhur: '12:00', ashar: '15:00', maghrib: '18:00', isya: '19:30', nextPrayer: 'Maghrib', minutesToNext: 41 };
    const at = (h: number, m: number) => new Date(Date.UTC(2026, 11, 13, h, m));
    it.each([
      // 10:19 UTC is 17:19 at UTC+7: between Ashar and Maghrib, 41 minutes before it
      ['10:19 UTC', at(10, 19), 7, 17 * 60 + 19, (1039 - 270) / 900, 77],
      ['10:19 UTC', at(10, 19), 0, 10 * 60 + 19, (619 - 270) / 900, 0],
      ['10:19 UTC', at(10, 19), 5.5, 15 * 60 + 49, (949 - 270) / 900, 27],
      // 02:00 UTC at UTC-5 is 21:00 of the day before: night
      ['02:00 UTC', at(2, 0), -5, 21 * 60, 0.74, 0],
      // 20:30 UTC at UTC+9 is 05:30 of the next day
      ['20:30 UTC', at(20, 30), 9, 5 * 60 + 30, 60 / 900, 0],
    ])('%s at a place on UTC%s', (_label, now, tz, minutes, a, progress) => {
      expect(placeMinutes(now, tz)).toBe(minutes);
      expect(sunParameter(t, now, tz)).toBeCloseTo(a, 6);
      expect(prayerProgress('18:00', now, tz)).toBe(progress);
    });
  });
});

describe('system', () => {
  it.each([
    [1023.6, '1024 KB/s'],
    [1024, '1.0 MB/s'],
    [undefined, '0 KB/s'],
  ])('rate %s', (v, text) => expect(rateText(v)).toBe(text));

  it.each([
    [90061, '1h 1j'],
    [86400, '24j 0m'],
  ])('uptime %i', (s, text) => expect(uptimeText(s)).toBe(text));

  it.each([
    ['Intel(R) Core(TM) i7-10750H CPU @ 2.60GHz', 'Intel i7-10750H'],
    ['AMD Ryzen 7 5800H with Radeon Graphics', 'AMD Ryzen 7 5800H with Radeon Graphics'],
    ['AMD Ryzen 5 3600 6-Core Processor', 'AMD Ryzen 5 3600 6-Processor'],
    ['', 'Intel / AMD CPU'],
  ])('cpu %j', (n, text) => expect(cleanCpuName(n)).toBe(text));

  it.each([
    ['NVIDIA Corporation GA107M [GeForce RTX 3050 Mobile]', 'GeForce RTX 3050 Mobile', 'NVIDIA  GA107M'],
    ['Integrated Graphics', 'Intel Graphics', 'Akselerasi Aktif'],
    ['NVIDIA GeForce RTX 3050 Laptop GPU', 'NVIDIA GeForce RTX...', 'Akselerasi Aktif'],
    ['GPU', 'Intel UHD / Iris', 'Integrated'],
  ])('gpu %j', (n, main, sub) => expect(cleanGpuName(n)).toEqual({ main, sub }));

  it.each([
    [79.6, 'temp-warm'],
    [80, 'temp-hot'],
    [null, ''],
  ])('temperature %s', (t, cls) => expect(tempClass(t)).toBe(cls));
});
