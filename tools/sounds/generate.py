#!/usr/bin/python3
"""Writes the seven built-in sounds as mono 16-bit 22,050 Hz PCM WAV files.

The output is deterministic (no randomness, fixed float maths), so running it
again reproduces the committed files byte for byte. Usage:
    generate.py [OUTPUT_DIR]   (default: web/public/sounds)
"""
import math
import os
import struct
import sys

RATE = 22050

# kind -> exact frame count of the shipped file
FRAMES = {
    "click": 992,
    "water": 7938,
    "success": 8379,
    "water_reminder": 22931,
    "timer": 29547,
    "azan_reminder": 31972,
    "azan": 83790,
}


def tone(buf, start, length, f0, f1, peak, tail=0.0, wave="sine", attack=0.006):
    """Adds one soft-edged tone: quick attack, exponential fade to silence.

    The frequency glides exponentially from f0 to f1 over the tone. `tail`
    extends the fade beyond `length` (used for the last, ringing note).
    """
    total = length + tail
    first = int(round(start * RATE))
    count = int(round(total * RATE))
    phase = 0.0
    for i in range(count):
        n = first + i
        if n >= len(buf):
            break
        t = i / RATE
        frac = min(t / length, 1.0) if length > 0 else 1.0
        freq = f0 * (f1 / f0) ** frac
        phase += 2.0 * math.pi * freq / RATE
        if wave == "triangle":
            x = 2.0 / math.pi * math.asin(math.sin(phase))
        else:
            x = math.sin(phase) + 0.18 * math.sin(2.0 * phase) * 0.5
        env = min(t / attack, 1.0) if attack > 0 else 1.0
        # fade: exponential decay reaching about -60 dB at the end of the tone
        env *= math.exp(-6.9 * t / total)
        # last 4 ms ramp to zero so no click at the edge
        edge = (count - i) / (0.004 * RATE)
        env *= min(edge, 1.0)
        buf[n] += peak * env * x


def render(kind):
    frames = FRAMES[kind]
    buf = [0.0] * frames
    if kind == "click":
        tone(buf, 0.0, 0.045, 1400, 520, 0.6, wave="triangle", attack=0.001)
    elif kind == "water":
        tone(buf, 0.0, 0.10, 480, 640, 0.55)
        tone(buf, 0.08, 0.28, 760, 1220, 0.5)
    elif kind == "success":
        tone(buf, 0.0, 0.12, 523.25, 523.25, 0.5, tail=0.06)
        tone(buf, 0.05, 0.33, 783.99, 783.99, 0.55)
    elif kind == "water_reminder":
        for k in range(4):  # bubbly rising sweep in the first quarter second
            f = 420 + 160 * k
            tone(buf, 0.06 * k, 0.07, f, f * 1.6, 0.35)
        tone(buf, 0.30, 0.18, 659.25, 659.25, 0.5, tail=0.05)
        tone(buf, 0.35, 0.69, 987.77, 987.77, 0.55)
    elif kind == "timer":
        tone(buf, 0.0, 0.22, 587.33, 587.33, 0.5, tail=0.05)
        tone(buf, 0.15, 0.25, 880.0, 880.0, 0.5, tail=0.05)
        tone(buf, 0.35, 0.99, 1174.66, 1174.66, 0.55, wave="triangle")
    elif kind == "azan_reminder":
        tone(buf, 0.0, 0.32, 293.66, 293.66, 0.55, tail=0.08)
        tone(buf, 0.25, 0.36, 440.0, 440.0, 0.55, tail=0.08)
        tone(buf, 0.55, 0.90, 587.33, 587.33, 0.6)
    elif kind == "azan":
        notes = [293.66, 311.13, 369.99, 440.0, 392.0, 369.99, 293.66]
        for n, f in enumerate(notes):
            last = n == len(notes) - 1
            start = n * 0.52
            length = (3.80 - start) if last else 0.60
            tone(buf, start, length, f, f, 0.6, attack=0.02)
    return buf


def encode(samples):
    peak = max(1e-9, max(abs(s) for s in samples))
    # loudest sample at about 85 % of full scale
    scale = 0.85 * 32767 / peak
    pcm = bytearray()
    for s in samples:
        v = int(round(s * scale))
        pcm += struct.pack("<h", max(-32768, min(32767, v)))
    header = b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(pcm))
    return header + bytes(pcm)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "web", "public", "sounds")
    os.makedirs(out, exist_ok=True)
    for kind in FRAMES:
        data = encode(render(kind))
        with open(os.path.join(out, kind + ".wav"), "wb") as f:
            f.write(data)
        print("%s.wav %d bytes" % (kind, len(data)))


if __name__ == "__main__":
    main()
