#!/usr/bin/python3
"""NumPy references for the LuxTTS engine's arithmetic, written from the formulas (not from our code).

  luxtts_reference.py mel REQUEST.json OUT.json    prompt log-mels of {"clips": [[...], ...]}
  luxtts_reference.py steps REQUEST.json OUT.json  shifted time steps of {"n": N, "shift": S}
"""
import json
import sys

import numpy as np


def mel(samples):
    x = np.asarray(samples, dtype=np.float32)
    n = len(x)
    frames = (n + 128) // 256
    if n < 128:
        return np.zeros((0, 100), dtype=np.float32)
    # Mirror by 512 without repeating the edge; indices that leave a short clip clamp to its ends.
    left = [x[min(n - 1, 512 - j)] for j in range(512)]
    right = [x[max(0, n - 2 - j)] for j in range(512)]
    padded = np.concatenate([np.asarray(left, np.float32), x, np.asarray(right, np.float32)])
    i = np.arange(1024, dtype=np.float32)
    window = (np.float32(0.5) * (np.float32(1) - np.cos(i * np.float32(6.283185) / np.float32(1024)))).astype(np.float32)
    mel_max = 2595.0 * np.log10(1.0 + 12000.0 / 700.0)
    hz = 700.0 * (10.0 ** ((mel_max * np.arange(102) / 101.0) / 2595.0) - 1.0)
    f = 12000.0 * np.arange(513) / 512.0
    bank = np.zeros((100, 513))
    for m in range(100):
        rising = (f - hz[m]) / (hz[m + 1] - hz[m])
        falling = (hz[m + 2] - f) / (hz[m + 2] - hz[m + 1])
        bank[m] = np.maximum(0.0, np.minimum(rising, falling))
    out = np.zeros((frames, 100), dtype=np.float64)
    for t in range(frames):
        spectrum = np.fft.rfft(padded[256 * t: 256 * t + 1024].astype(np.float64) * window.astype(np.float64))
        out[t] = np.log(np.maximum(bank @ np.abs(spectrum), 1e-7))
    return out


def steps(n, shift):
    tau = np.arange(n + 1) / n
    return list(shift * tau / ((shift - 1) * tau + 1))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "mel":
        request = json.load(open(sys.argv[2]))
        json.dump({"mels": [mel(clip).tolist() for clip in request["clips"]]}, open(sys.argv[3], "w"))
    elif command == "steps":
        request = json.load(open(sys.argv[2]))
        json.dump({"steps": steps(request["n"], request["shift"])}, open(sys.argv[3], "w"))
    else:
        sys.exit("unknown command " + command)
