#!/usr/bin/env python3
"""Writes the two dictation sounds: start.wav (a short bright two-tone chime) and stop.wav (a short low
pop). 16-bit mono PCM at 22050 Hz, under 0.12 s each. Run from this folder; the output is committed."""
import math
import struct
import wave

RATE = 22050


def tone(parts, seconds, decay):
    """Sum of (frequency, amplitude) sines under a fast attack and an exponential decay."""
    frames = int(RATE * seconds)
    out = []
    for n in range(frames):
        t = n / RATE
        envelope = min(1.0, t / 0.004) * math.exp(-t * decay)
        value = sum(a * math.sin(2 * math.pi * f * t) for f, a in parts) * envelope
        out.append(max(-1.0, min(1.0, value)))
    return out


def write(name, samples):
    with wave.open(name, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(round(s * 32767))) for s in samples))


if __name__ == "__main__":
    write("start.wav", tone([(1760.0, 0.45), (2637.0, 0.2)], 0.11, 38.0))
    write("stop.wav", tone([(440.0, 0.55), (660.0, 0.15)], 0.09, 55.0))
