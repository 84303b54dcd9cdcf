#!/usr/bin/python3
"""NumPy's log-mel features (the peer of the recognisers' mel front end) on raw float samples, vectorised as
one would write it in NumPy: every frame at once, one real FFT call, one product with the filter bank.

    mel_numpy.py SAMPLES.f32 WINDOW.f32 BANK.f32 NMELS NFFT HOP PREEMPH FLOOR REPEATS OUT.f32

    SAMPLES  the audio; WINDOW the analysis window (its length is the window length); BANK the filter bank,
    band-major, NMELS x (NFFT/2 + 1); all little-endian float32.
Frames as the front end makes them: pre-emphasis from a last sample of 0, NFFT/2 zeros on each side, the window
centred in an NFFT-long frame every HOP samples, the power spectrum, the bank and log(energy + FLOOR). Writes the
frames (frame-major, float32) to OUT and prints the median processor milliseconds of one call; reading the files
and importing NumPy are not timed.
"""
import sys
import time

import numpy as np


def log_mel(x, window, bank, nfft, hop, preemph, floor):
    win = len(window)
    y = np.empty_like(x)
    y[0] = x[0]
    y[1:] = x[1:] - np.float32(preemph) * x[:-1]
    half = nfft // 2
    # Zeros past the end as well, so the last frames (cut where the signal ends) read zeros.
    signal = np.concatenate([np.zeros(half, np.float32), y, np.zeros(half + nfft, np.float32)])
    count = (len(x) + 2 * half - win) // hop + 1
    offset = (nfft - win) // 2
    frames = np.lib.stride_tricks.sliding_window_view(signal[offset:], win)[::hop][:count] * window
    # The window's place inside the NFFT-long frame shifts the phase only: the power is that of the frame
    # zero-padded at its end.
    spectrum = np.fft.rfft(frames, n=nfft)
    power = (spectrum.real ** 2 + spectrum.imag ** 2).astype(np.float32)
    return np.log(power @ bank.T + np.float32(floor))


def main():
    samples, window_file, bank_file = sys.argv[1:4]
    nmels, nfft, hop = (int(v) for v in sys.argv[4:7])
    preemph, floor = float(sys.argv[7]), float(sys.argv[8])
    repeats, out = int(sys.argv[9]), sys.argv[10]
    x = np.fromfile(samples, dtype="<f4")
    window = np.fromfile(window_file, dtype="<f4")
    bank = np.fromfile(bank_file, dtype="<f4").reshape(nmels, nfft // 2 + 1)
    result = log_mel(x, window, bank, nfft, hop, preemph, floor)
    times = []
    for _ in range(repeats):
        start = time.process_time()
        log_mel(x, window, bank, nfft, hop, preemph, floor)
        times.append((time.process_time() - start) * 1000.0)
    result.astype("<f4").tofile(out)
    print(sorted(times)[len(times) // 2])


if __name__ == "__main__":
    main()
