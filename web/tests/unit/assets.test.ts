// Checks on the generated sounds and pictures that the page and the native
// side both ship.
import { describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const pub = (p: string) => fileURLToPath(new URL(`../../public/${p}`, import.meta.url));

const sounds: [string, number][] = [
  ['click', 992],
  ['water', 7938],
  ['success', 8379],
  ['water_reminder', 22931],
  ['timer', 29547],
  ['azan_reminder', 31972],
  ['azan', 83790],
];

describe('built-in sounds', () => {
  it.each(sounds)('%s.wav is mono 16-bit 22050 Hz PCM with %i frames and only fmt and data', (kind, frames) => {
    const b = readFileSync(pub(`sounds/${kind}.wav`));
    expect(b.length).toBe(44 + 2 * frames);
    expect(b.toString('latin1', 0, 4)).toBe('RIFF');
    expect(b.readUInt32LE(4)).toBe(b.length - 8);
    expect(b.toString('latin1', 8, 16)).toBe('WAVEfmt ');
    expect(b.readUInt32LE(16)).toBe(16);
    expect(b.readUInt16LE(20)).toBe(1); // PCM
    expect(b.readUInt16LE(22)).toBe(1); // mono
    expect(b.readUInt32LE(24)).toBe(22050);
    expect(b.readUInt32LE(28)).toBe(44100); // byte rate
    expect(b.readUInt16LE(32)).toBe(2); // block align
    expect(b.readUInt16LE(34)).toBe(16);
    expect(b.toString('latin1', 36, 40)).toBe('data');
    expect(b.readUInt32LE(40)).toBe(2 * frames);
    let peak = 0;
    for (let i = 44; i < b.length; i += 2) peak = Math.max(peak, Math.abs(b.readInt16LE(i)));
    expect(peak / 32768).toBeGreaterThan(0.5);
    expect(peak / 32768).toBeLessThan(0.88);
  });

  it('the generator reproduces the committed files byte for byte', () => {
    const out = mkdtempSync(join(tmpdir(), 'peloryx-sounds-'));
    execFileSync('/usr/bin/python3', [fileURLToPath(new URL('../../../tools/sounds/generate.py', import.meta.url)), out]);
    for (const [kind] of sounds) {
      expect(readFileSync(`${out}/${kind}.wav`).equals(readFileSync(pub(`sounds/${kind}.wav`))), kind).toBe(true);
    }
    rmSync(out, { recursive: true, force: true });
    // the generator takes seconds of a core, many more on a busy machine
  }, 120_000);
});

function webpInfo(file: string): string {
  return execFileSync('webpmux', ['-info', pub(file)], { encoding: 'utf8' });
}

describe('mascot pictures', () => {
  it.each([
    ['adaptive', 42, 65],
    ['fiery', 36, 65],
    ['cyan', 18, 70],
    ['zen', 12, 80],
  ])('%s.webp: 192 x 192, %i frames of %i ms, endless, lossy with alpha, first frame full', (theme, frames, ms) => {
    const info = webpInfo(`mascots/${theme}.webp`);
    expect(info).toContain('Canvas size: 192 x 192');
    expect(info).toMatch(/Features present: animation transparency/);
    expect(info).toMatch(/Loop Count : 0/);
    expect(info).toMatch(/Background color : 0x00000000/);
    expect(info).toContain(`Number of frames: ${frames}`);
    const rows = info.split('\n').filter((l) => /^\s*\d+:/.test(l)).map((l) => l.trim().split(/\s+/));
    expect(rows).toHaveLength(frames);
    for (const r of rows) {
      expect(r[6]).toBe(String(ms)); // duration
      expect(r[3]).toBe('yes'); // alpha
      expect(r[r.length - 1]).toBe('lossy');
    }
    expect(rows[0].slice(1, 6)).toEqual(['192', '192', 'yes', '0', '0']);
  });

  it.each(['adaptive', 'fiery', 'cyan', 'zen'])('%s-still.webp: one 256 x 256 lossy picture with alpha', (theme) => {
    const info = webpInfo(`mascots/${theme}-still.webp`);
    expect(info).toContain('Canvas size: 256 x 256');
    expect(info).toMatch(/Features present: transparency/);
    expect(info).not.toMatch(/animation/);
    const b = readFileSync(pub(`mascots/${theme}-still.webp`));
    expect(b.includes(Buffer.from('VP8 '))).toBe(true); // lossy bitstream
    expect(b.includes(Buffer.from('ALPH'))).toBe(true);
  });

  it('favicon is a 128 x 128 8-bit RGBA PNG and the program icon 32 x 32 RGBA bytes', () => {
    const b = readFileSync(pub('favicon.png'));
    expect(b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))).toBe(true);
    expect(b.toString('latin1', 12, 16)).toBe('IHDR');
    expect([b.readUInt32BE(16), b.readUInt32BE(20), b[24], b[25]]).toEqual([128, 128, 8, 6]);
    const icon = readFileSync(fileURLToPath(new URL('../../../tools/art/icon-32x32.rgba', import.meta.url)));
    expect(icon.length).toBe(4096);
    let opaque = 0;
    for (let i = 3; i < icon.length; i += 4) if (icon[i] > 200) opaque++;
    expect(opaque).toBeGreaterThan(100); // the figure is there, not a blank square
  });
});
