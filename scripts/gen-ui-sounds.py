#!/usr/bin/env python3
"""Writes the four interface sounds into web/static/sounds/ (16-bit PCM WAV, one fmt and one
data chunk). They are synthesised here so their lengths and peak levels are exact."""
import math
import struct
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "web" / "static" / "sounds"


def write(name, rate, channels, frames):
    peak = max(abs(s) for f in frames for s in f) or 1.0
    data = b"".join(struct.pack("<" + "h" * channels, *(round(s * 32767) for s in f)) for f in frames)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    (OUT / name).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)
    return peak


def blip(seconds, level, tones, rate=48000):
    n = round(seconds * rate)
    out = []
    for i in range(n):
        t = i / rate
        env = min(1.0, t / 0.004) * math.exp(-6 * t / seconds)
        s = sum(math.sin(2 * math.pi * f * t + p) * a for f, a, p in tones)
        out.append(s * env)
    peak = max(abs(s) for s in out)
    return [(s / peak * level,) for s in out]


def launch(rate=44100, seconds=3.2, level=0.11):
    n = round(seconds * rate)
    frames = []
    for i in range(n):
        t = i / rate
        swell = math.exp(-((t - 2.2) ** 2) / 0.35)  # arrives with the splash reveal
        pad = 0.25 + 0.75 * swell
        fade = min(1.0, (seconds - t) / 0.6)
        base = sum(math.sin(2 * math.pi * f * t) / k for k, f in enumerate((220.0, 277.18, 329.63, 440.0), 1))
        shimmer = 0.3 * math.sin(2 * math.pi * 880.0 * t) * swell
        left = (base + shimmer * math.sin(2 * math.pi * 0.5 * t)) * pad * fade
        right = (base + shimmer * math.cos(2 * math.pi * 0.5 * t)) * pad * fade
        frames.append((left, right))
    peak = max(abs(s) for f in frames for s in f)
    return [(l / peak * level, r / peak * level) for l, r in frames]


if __name__ == "__main__":
    OUT.mkdir(parents=True, exist_ok=True)
    write("ui-nav.wav", 48000, 1, blip(0.060, 0.16, [(1320, 1, 0)]))
    write("ui-select.wav", 48000, 1, blip(0.140, 0.18, [(880, 1, 0), (1320, 0.4, 0)]))
    write("ui-confirm.wav", 48000, 1, blip(0.260, 0.18, [(660, 1, 0), (990, 0.6, 0), (1320, 0.3, 0)]))
    write("ui-launch.wav", 44100, 2, launch())
