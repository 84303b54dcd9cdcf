#!/usr/bin/python3
"""The harmonic source of the bucketed Kokoro decoder in vectorised NumPy, as its formula states: the
waveform from an F0 curve (nine harmonics, float32 steps, a float64 running phase) and its 22-row
spectrum (edge padding, 20-sample frames at a hop of 5, one float32 product with the 22 x 20 basis,
magnitude and phase). The peer of KokoroAneV3PipelineBenchmark.

  kokoro_v3_source_numpy.py PARAMS F0 REPEATS OUT
      PARAMS: "native-source.json"; F0: little-endian float32 values; prints the median processor time of
      REPEATS runs in milliseconds and writes the spectrum (float32, row-major) to OUT.
"""
import json
import sys
import time

import numpy as np

f32 = np.float32


def source(f0, p):
    C = len(f0)
    N = 300 * C
    w = np.asarray(p["linear_weights"], np.float32)
    M = np.full(N, f32(p["linear_bias"]), np.float32)
    v = (f0 > f32(10)).astype(np.float32)
    noise = np.repeat((v * f32(0.003) + (f32(1) - v) * f32(0.033333335)) * f32(0.01), 300)
    voiced = np.repeat(v, 300)
    pos = (np.arange(N, dtype=np.float32) + f32(0.5)) * f32(0.0033333334) - f32(0.5)
    pos = np.maximum(np.minimum(pos, f32(C - 1)), f32(0))
    i0 = pos.astype(np.int64)
    i1 = np.minimum(C - 1, i0 + 1)
    fr = pos - i0.astype(np.float32)
    for h in range(1, 10):
        x = f0 * f32(h) / f32(24000)
        mean = np.cumsum(np.broadcast_to(x[:, None], (C, 300)), axis=1, dtype=np.float32)[:, -1] / f32(300)
        P = np.cumsum(mean.astype(np.float64)).astype(np.float32) * f32(6.283185) * f32(300)
        S = np.sin((f32(1) - fr) * P[i0] + fr * P[i1])
        M += w[h - 1] * (noise + voiced * (S * f32(0.1)))
    y = np.tanh(M)
    padded = np.pad(y, 10, mode="edge")
    F = N // 5 + 1
    X = np.lib.stride_tricks.sliding_window_view(padded, 20)[::5][:F].T
    B = np.concatenate([np.asarray(p["real_basis"], np.float32).reshape(11, 20),
                        np.asarray(p["imag_basis"], np.float32).reshape(11, 20)])
    Y = B @ np.ascontiguousarray(X)
    re, im = Y[:11], Y[11:].copy()
    im[0] = 0
    im[10] = 0
    return np.concatenate([np.sqrt(re * re + im * im + f32(1e-14)), np.arctan2(im, re)])


def main():
    with open(sys.argv[1]) as f:
        p = json.load(f)
    f0 = np.fromfile(sys.argv[2], dtype="<f4")
    times = []
    for _ in range(int(sys.argv[3])):
        start = time.process_time()
        out = source(f0, p)
        times.append(time.process_time() - start)
    out.astype("<f4").tofile(sys.argv[4])
    print(sorted(times)[len(times) // 2] * 1000)


if __name__ == "__main__":
    main()
