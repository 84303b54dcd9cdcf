#!/usr/bin/python3
"""torchaudio's filter-bank features (the peer of our front end) on raw float samples, one thread.

    fbank_torchaudio.py SAMPLES.f32 REPEATS   prints the median CPU milliseconds of one call

Same settings as the recognisers' front end: 80 bins, 25 ms frames every 10 ms, Hamming window, no dither,
samples scaled to the 16-bit range. Importing torch is not timed.
"""
import sys
import time

import numpy as np
import torch
import torchaudio

torch.set_num_threads(1)
samples = torch.from_numpy(np.fromfile(sys.argv[1], dtype=np.float32) * np.float32(32768.0)).unsqueeze(0)
repeats = int(sys.argv[2])


def once():
    return torchaudio.compliance.kaldi.fbank(samples, num_mel_bins=80, frame_length=25.0, frame_shift=10.0, dither=0.0,
                                             energy_floor=0.0, window_type="hamming", sample_frequency=16000)


once()
times = []
for _ in range(repeats):
    start = time.process_time()
    once()
    times.append((time.process_time() - start) * 1000.0)
print(sorted(times)[len(times) // 2])
