#!/usr/bin/python3
"""NumPy's reference mel of the StyleTTS2 engine (the peer of StyleTTS2MelExtractor), vectorised as one would
write it in NumPy: the recording mirrored by NFFT/2 at both ends, every frame at once, one real FFT call, one
product with the filter bank, then (ln(energy + EPS) - MEAN) / STD.

    styletts2_mel_numpy.py SAMPLES.f32 WINDOW.f32 BANK.f32 NMELS NFFT HOP EPS MEAN STD REPEATS OUT.f32

    SAMPLES  the audio; WINDOW the NFFT-long window (zeros around the Hann window); BANK the filter bank,
    band-major, NMELS x (NFFT/2 + 1); all little-endian float32.
Writes the spectrogram (band-major, float32) to OUT and prints the median processor milliseconds of one call;
reading the files and importing NumPy are not timed.
"""
import sys
import time

import numpy as np


def reference_mel(x, window, bank, nfft, hop, eps, mean, std):
    padded = np.pad(x, nfft // 2, mode="reflect")
    frames = np.lib.stride_tricks.sliding_window_view(padded, nfft)[::hop] * window
    spectrum = np.fft.rfft(frames, axis=1)
    power = (spectrum.real ** 2 + spectrum.imag ** 2).astype(np.float32)
    return (np.log(bank @ power.T + np.float32(eps)) - np.float32(mean)) / np.float32(std)


def main():
    samples, window_file, bank_file = sys.argv[1:4]
    nmels, nfft, hop = (int(v) for v in sys.argv[4:7])
    eps, mean, std = (float(v) for v in sys.argv[7:10])
    repeats, out = int(sys.argv[10]), sys.argv[11]
    x = np.fromfile(samples, dtype="<f4")
    window = np.fromfile(window_file, dtype="<f4")
    bank = np.fromfile(bank_file, dtype="<f4").reshape(nmels, nfft // 2 + 1)
    result = reference_mel(x, window, bank, nfft, hop, eps, mean, std)
    times = []
    for _ in range(repeats):
        start = time.process_time()
        reference_mel(x, window, bank, nfft, hop, eps, mean, std)
        times.append((time.process_time() - start) * 1000.0)
    result.astype("<f4").tofile(out)
    print(sorted(times)[len(times) // 2])


if __name__ == "__main__":
    main()
