#!/usr/bin/env python3
"""Synthesises the demo's sounds and encodes them as Ogg Vorbis beside this script.

    demo/make-sounds.py        writes step.ogg, gem.ogg, door.ogg, thud.ogg,
                               hit.ogg, click.ogg and music.ogg into demo/

Each sound is computed sample by sample (sines with envelopes, and noise from
a fixed generator, so every run computes the same samples), written as a
16-bit WAVE file and encoded by oggenc (Debian's vorbis-tools) at a fixed
quality. The music is a short tune in two parts: a two-second opening played
once and an eight-bar loop that the game loops from its start (the loop point
is at 2.0 s).
"""
import math
import os
import struct
import subprocess
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 22050


def noise_gen(seed):
    state = seed & 0xFFFFFFFF
    while True:
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        yield (state >> 8) / float(1 << 23) - 1.0


def env(t, attack, length):
    if t < attack:
        return t / attack
    return max(0.0, 1.0 - (t - attack) / max(1e-6, length - attack)) ** 2


def tone(freq, length, gain=0.5, attack=0.005, harmonics=(1.0,)):
    out = []
    for i in range(int(length * RATE)):
        t = i / RATE
        s = sum(h * math.sin(2 * math.pi * freq * (k + 1) * t) for k, h in enumerate(harmonics))
        out.append(gain * env(t, attack, length) * s)
    return out


def mix(into, samples, at):
    start = int(at * RATE)
    while len(into) < start + len(samples):
        into.append(0.0)
    for i, s in enumerate(samples):
        into[start + i] += s
    return into


def step():
    n = noise_gen(7)
    out = []
    for i in range(int(0.06 * RATE)):
        t = i / RATE
        out.append(0.35 * env(t, 0.002, 0.06) * next(n))
    # a low-passed scuff: average neighbours
    return [sum(out[max(0, i - 3):i + 1]) / 4 for i in range(len(out))]


def gem():
    out = []
    mix(out, tone(1318.5, 0.18, 0.3, harmonics=(1.0, 0.3)), 0.0)
    mix(out, tone(1975.5, 0.30, 0.3, harmonics=(1.0, 0.3)), 0.07)
    return out


def door():
    out = []
    length = 0.5
    phase = 0.0
    for i in range(int(length * RATE)):
        t = i / RATE
        f = 220 - 120 * t / length
        phase += 2 * math.pi * f / RATE
        out.append(0.45 * env(t, 0.02, length) * (math.sin(phase) + 0.3 * math.sin(3 * phase)))
    return out


def thud():
    n = noise_gen(11)
    out = []
    for i in range(int(0.15 * RATE)):
        t = i / RATE
        out.append(env(t, 0.002, 0.15) * (0.5 * math.sin(2 * math.pi * 90 * t) + 0.15 * next(n)))
    return out


def hit():
    n = noise_gen(3)
    out = []
    for i in range(int(0.25 * RATE)):
        t = i / RATE
        out.append(env(t, 0.003, 0.25) * (0.4 * next(n) + 0.3 * math.sin(2 * math.pi * 150 * t)))
    return out


def click():
    return tone(880, 0.05, 0.3, attack=0.001)


def music():
    # The opening (0 .. 2 s): a rising arpeggio; the loop (2 .. 10 s): eight
    # bars of a plucked tune over a bass, a bar a second.
    out = []
    beat = 0.25
    for k, f in enumerate((261.6, 329.6, 392.0, 523.3, 392.0, 523.3, 659.3, 784.0)):
        mix(out, tone(f, 0.4, 0.18, harmonics=(1.0, 0.4, 0.2)), k * beat)
    tune = [523.3, 587.3, 659.3, 523.3, 659.3, 698.5, 784.0, 0, 784.0, 880.0, 784.0, 698.5, 659.3, 523.3, 587.3,
            392.0, 523.3, 587.3, 659.3, 523.3, 659.3, 698.5, 784.0, 0, 784.0, 659.3, 587.3, 523.3, 587.3, 392.0,
            523.3, 0]
    bass = [130.8, 174.6, 196.0, 130.8, 164.8, 174.6, 196.0, 130.8]
    for k, f in enumerate(tune):
        if f:
            mix(out, tone(f, 0.3, 0.16, harmonics=(1.0, 0.5, 0.25)), 2.0 + k * beat)
    for k, f in enumerate(bass):
        mix(out, tone(f, 0.95, 0.2, attack=0.01, harmonics=(1.0, 0.3)), 2.0 + k * 1.0)
    total = int(10.0 * RATE)
    out = out[:total] + [0.0] * max(0, total - len(out))
    return out


def write_ogg(name, samples):
    peak = max(1e-9, max(abs(s) for s in samples))
    scale = min(1.0, 0.9 / peak)
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, name + ".wav")
        with wave.open(wav, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s * scale)) * 32767)) for s in samples))
        subprocess.run(["oggenc", "-Q", "-q", "3", "--serial", "1", "-o", os.path.join(HERE, name + ".ogg"), wav],
                       check=True)


if __name__ == "__main__":
    for name, fn in (("step", step), ("gem", gem), ("door", door), ("thud", thud), ("hit", hit), ("click", click),
                     ("music", music)):
        write_ogg(name, fn())
