#!/usr/bin/python3
"""A NumPy reference of the recognisers' filter-bank front end, written from its formulas, and torchaudio's
filter-bank features as an independent peer.

    fbank_reference.py fbank SAMPLES.f32 OUT.f32        log mel energies [T, 80] of the samples (×32768)
    fbank_reference.py features SAMPLES.f32 MVN OUT.f32  stacked (7 every 6) and CMVN-normalised [T', 560]
    fbank_reference.py torchaudio SAMPLES.f32 OUT.f32    torchaudio.compliance.kaldi.fbank of the same
    fbank_reference.py cmvn OUT.mvn                      fixed random CMVN statistics in the "am.mvn" form

Front end: frames of 400 samples every 160 (only whole frames); per frame the mean is subtracted, then
pre-emphasis x[i] -= 0.97 x[i-1] (x[0] -= 0.97 x[0]), a Hamming window 0.54 - 0.46 cos(2 pi i / 399),
zero padding to 512, the power spectrum of bins 0..255, 80 triangular filters with edges equally spaced
on the mel scale 1127 ln(1 + f / 700) from 20 Hz to 8000 Hz (a bin's weight read at the mel value of its
frequency), and the natural logarithm floored at the single-precision epsilon. Stacking repeats frame 0
three times in front, takes 7 frames every 6 (ceil(T / 6) outputs) and repeats the last frame past the
end; CMVN maps each value x to (x + shift) * scale.
"""
import sys

import numpy as np

SAMPLE_RATE, FRAME, SHIFT, FFT, MELS = 16000, 400, 160, 512, 80
LOW, HIGH, PREEMPH = 20.0, 8000.0, 0.97
LFR_M, LFR_N = 7, 6
EPS = np.finfo(np.float32).eps


def mel(f):
    return 1127.0 * np.log(1.0 + f / 700.0)


def filters():
    bins = FFT // 2
    low, high = mel(LOW), mel(HIGH)
    delta = (high - low) / (MELS + 1)
    freq_mel = mel(np.arange(bins) * SAMPLE_RATE / FFT)
    bank = np.zeros((MELS, bins))
    for b in range(MELS):
        left, centre, right = low + b * delta, low + (b + 1) * delta, low + (b + 2) * delta
        rising = (freq_mel > left) & (freq_mel <= centre)
        falling = (freq_mel > centre) & (freq_mel < right)
        bank[b, rising] = (freq_mel[rising] - left) / (centre - left)
        bank[b, falling] = (right - freq_mel[falling]) / (right - centre)
    return bank


def fbank(samples):
    """Log mel energies of samples already in the 16-bit range."""
    x = np.asarray(samples, dtype=np.float64)
    if len(x) < FRAME:
        return np.zeros((0, MELS))
    count = 1 + (len(x) - FRAME) // SHIFT
    frames = np.stack([x[t * SHIFT:t * SHIFT + FRAME] for t in range(count)])
    frames = frames - frames.mean(axis=1, keepdims=True)
    emphasised = frames.copy()
    emphasised[:, 1:] -= PREEMPH * frames[:, :-1]
    emphasised[:, 0] -= PREEMPH * frames[:, 0]
    window = 0.54 - 0.46 * np.cos(2.0 * np.pi * np.arange(FRAME) / (FRAME - 1))
    padded = np.zeros((count, FFT))
    padded[:, :FRAME] = emphasised * window
    power = np.abs(np.fft.rfft(padded, axis=1)[:, :FFT // 2]) ** 2
    return np.log(np.maximum(power @ filters().T, EPS))


def stack(feats):
    count = len(feats)
    outputs = (count + LFR_N - 1) // LFR_N
    if outputs == 0:
        return np.zeros((0, MELS * LFR_M))
    left = (LFR_M - 1) // 2
    padded = np.concatenate([np.repeat(feats[:1], left, axis=0), feats])
    rows = []
    for i in range(outputs):
        chunk = padded[i * LFR_N:i * LFR_N + LFR_M]
        if len(chunk) < LFR_M:
            chunk = np.concatenate([chunk, np.repeat(padded[-1:], LFR_M - len(chunk), axis=0)])
        rows.append(chunk.reshape(-1))
    return np.stack(rows)


def cmvn_statistics():
    rng = np.random.default_rng(20261201)
    shift = -(rng.normal(12.0, 2.0, MELS * LFR_M))
    scale = rng.uniform(0.15, 0.3, MELS * LFR_M)
    return shift.astype(np.float32), scale.astype(np.float32)


def write_mvn(path, shift, scale):
    def line(values):
        return " ".join(repr(float(v)) for v in values)
    width = len(shift)
    with open(path, "w") as out:
        out.write("<Nnet>\n<Splice> %d %d\n[ 0 ]\n" % (width, width))
        out.write("<AddShift> %d %d\n<LearnRateCoef> 0 [ %s ]\n" % (width, width, line(shift)))
        out.write("<Rescale> %d %d\n<LearnRateCoef> 0 [ %s ]\n</Nnet>\n" % (width, width, line(scale)))


def read_mvn(path):
    text = open(path).read()
    def values(tag):
        start = text.index("[", text.index(tag)) + 1
        return np.array([float(v) for v in text[start:text.index("]", start)].split()], dtype=np.float64)
    return values("<AddShift>"), values("<Rescale>")


def features(samples, shift, scale):
    """The whole front end of 16 kHz samples in the nominal range -1 to 1."""
    scaled = np.asarray(samples, dtype=np.float32) * np.float32(32768.0)
    return (stack(fbank(scaled)) + shift) * scale


def torchaudio_fbank(samples):
    import torch
    import torchaudio
    wave = torch.from_numpy(np.asarray(samples, dtype=np.float32) * np.float32(32768.0)).unsqueeze(0)
    return torchaudio.compliance.kaldi.fbank(wave, num_mel_bins=MELS, frame_length=25.0, frame_shift=10.0, dither=0.0,
                                             energy_floor=0.0, window_type="hamming", sample_frequency=SAMPLE_RATE,
                                             snip_edges=True).numpy()


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "fbank":
        samples = np.fromfile(args[1], dtype=np.float32)
        fbank(samples * np.float32(32768.0)).astype(np.float32).tofile(args[2])
    elif len(args) == 4 and args[0] == "features":
        shift, scale = read_mvn(args[2])
        features(np.fromfile(args[1], dtype=np.float32), shift, scale).astype(np.float32).tofile(args[3])
    elif len(args) == 3 and args[0] == "torchaudio":
        torchaudio_fbank(np.fromfile(args[1], dtype=np.float32)).astype(np.float32).tofile(args[2])
    elif len(args) == 2 and args[0] == "cmvn":
        write_mvn(args[1], *cmvn_statistics())
    else:
        raise SystemExit(__doc__)
