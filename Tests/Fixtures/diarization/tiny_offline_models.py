#!/usr/bin/python3
"""Small offline-diarization models with the real inputs and outputs, and a synthetic recording they
can diarize, with its reference.

The recording: espeak-ng speakers, each low-passed to 800 Hz and shifted by single-sideband modulation
into a band of its own (speaker k at 2500·k Hz above the base band), taking turns, with faint white
noise everywhere (so no stretch is digital silence) and 9 s of noise at the end.

The models, with fixed weights, make the bands the speakers' identities:
  Segmentation  "audio" [B, 1, 160000] -> "segments" [B, 100, 7]: per 0.1 s frame the log power of
                each speaker band (a windowed DFT as one MatMul), z_k = 4 (log p_k - THRESHOLD), and the
                powerset class scores sum_k (+z_k if k is active in the class else -z_k).
  FBank         "audio" [1, 1, 160000] -> "fbank_features" [1, 1, 24, 998]: 25 ms frames every 10 ms,
                the power of 8 bins per speaker band, to the power 0.3.
  Embedding     "fbank_features" [1, 1, 24, 998] + "weights" [1, 100] -> "embedding" [1, 256]: the
                weights stretched to the 998 feature frames, the weighted mean of the features, times a
                fixed Gaussian matrix.
  PldaRho       "embedding" [N, 256] -> "rho" [N, 128]: (x - MU) A, with plda-parameters.json holding psi.

  tiny_offline_models.py make FOLDER              writes the four .onnx files and plda-parameters.json
  tiny_offline_models.py recording N OUT          N (2 or 3) speakers, raw float32 samples at 16 kHz
  tiny_offline_models.py reference N OUT          that recording's reference turns as JSON
  tiny_offline_models.py plda IN OUT              rho of IN (float32 rows of 256) by NumPy, as float64
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 16000
WINDOW = 160000
FRAMES = 100
FRAME = WINDOW // FRAMES
THRESHOLD = -22.0
SHIFT = 2500.0
BAND = (100.0, 800.0)
FBANK_FRAMES = (WINDOW - 400) // 160 + 1
VOICES = ["en-us", "en-gb+f3", "en-gb-scotland"]
SENTENCES = [
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Seven silver spoons were laid out on the long wooden table.",
    "A gentle breeze carried the smell of fresh bread down the street.",
    "Nobody expected the old clock tower to ring again after all these years.",
    "Bright lanterns floated slowly across the quiet harbour at night.",
    "She counted the boats in the bay and wrote the number on a card.",
]


def band_bins(k, count, resolution):
    low, high = BAND[0] + SHIFT * k, BAND[1] + SHIFT * k
    return np.linspace(low, high, count)


def dft_basis(length, freqs):
    t = np.arange(length) / RATE
    window = np.hanning(length)
    cos = np.cos(2 * np.pi * np.outer(t, freqs)) * window[:, None]
    sin = np.sin(2 * np.pi * np.outer(t, freqs)) * window[:, None]
    return cos.astype(np.float32), sin.astype(np.float32)


def segmentation_weights():
    freqs = np.concatenate([band_bins(k, 36, 20) for k in range(3)])
    cos, sin = dft_basis(FRAME, freqs)
    basis = np.concatenate([cos, sin], axis=1) / FRAME  # [1600, 216]
    bands = np.zeros((len(freqs), 3), np.float32)
    for k in range(3):
        bands[36 * k:36 * (k + 1), k] = 1.0 / 36
    classes = [(), (0,), (1,), (2,), (0, 1), (0, 2), (1, 2)]
    signs = np.array([[1.0 if k in c else -1.0 for c in classes] for k in range(3)], np.float32)  # [3, 7]
    return basis.astype(np.float32), bands, signs


def fbank_weights():
    freqs = np.concatenate([band_bins(k, 8, 100) for k in range(3)])
    cos, sin = dft_basis(400, freqs)
    kernel = np.concatenate([cos, sin], axis=1).T[:, None, :] / 400  # [48, 1, 400]
    return kernel.astype(np.float32)


def embedding_weights():
    rng = np.random.default_rng(37)
    stretch = np.zeros((FRAMES, FBANK_FRAMES), np.float32)
    for t in range(FBANK_FRAMES):
        stretch[min((t * 160 + 200) // FRAME, FRAMES - 1), t] = 1.0
    projection = rng.standard_normal((24, 256)).astype(np.float32)
    return stretch, projection


def plda_weights():
    rng = np.random.default_rng(38)
    mu = (rng.standard_normal(256) * 0.05).astype(np.float32)
    a = (rng.standard_normal((256, 128)) * 3.5).astype(np.float32)
    psi = rng.uniform(0.5, 4.0, 128).astype(np.float32)
    return mu, a, psi


def save(model, path):
    import onnx
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def make(folder):
    from onnx import TensorProto, helper, numpy_helper
    f = TensorProto.FLOAT
    node = helper.make_node
    const = lambda name, value: numpy_helper.from_array(np.asarray(value), name)
    opset = [helper.make_opsetid("", 17)]

    basis, bands, signs = segmentation_weights()
    half = basis.shape[1] // 2
    seg = helper.make_graph(
        [node("Reshape", ["audio", "frames_shape"], ["frames"]),
         node("MatMul", ["frames", "basis"], ["spectrum"]),
         node("Mul", ["spectrum", "spectrum"], ["squared"]),
         node("Split", ["squared", "halves"], ["re2", "im2"], axis=2),
         node("Add", ["re2", "im2"], ["power"]),
         node("MatMul", ["power", "bands"], ["band_power"]),
         node("Add", ["band_power", "eps"], ["floored"]),
         node("Log", ["floored"], ["log_power"]),
         node("Sub", ["log_power", "threshold"], ["centred"]),
         node("Mul", ["centred", "slope"], ["z"]),
         node("MatMul", ["z", "signs"], ["segments"])],
        "tiny_segmentation",
        [helper.make_tensor_value_info("audio", f, ["B", 1, WINDOW])],
        [helper.make_tensor_value_info("segments", f, ["B", FRAMES, 7])],
        [const("frames_shape", np.array([-1, FRAMES, FRAME], np.int64)), const("basis", basis),
         const("halves", np.array([half, half], np.int64)), const("bands", bands),
         const("eps", np.array([1e-12], np.float32)), const("threshold", np.array([THRESHOLD], np.float32)),
         const("slope", np.array([4.0], np.float32)), const("signs", signs)])
    save(helper.make_model(seg, opset_imports=opset), os.path.join(folder, "Segmentation.onnx"))

    kernel = fbank_weights()
    fb = helper.make_graph(
        [node("Reshape", ["audio", "flat_shape"], ["flat"]),
         node("Conv", ["flat", "kernel"], ["spectrum"], strides=[160]),
         node("Mul", ["spectrum", "spectrum"], ["squared"]),
         node("Split", ["squared", "halves"], ["re2", "im2"], axis=1),
         node("Add", ["re2", "im2"], ["power"]),
         node("Add", ["power", "eps"], ["floored"]),
         node("Pow", ["floored", "exponent"], ["compressed"]),
         node("Unsqueeze", ["compressed", "axis0"], ["fbank_features"])],
        "tiny_fbank",
        [helper.make_tensor_value_info("audio", f, [1, 1, WINDOW])],
        [helper.make_tensor_value_info("fbank_features", f, [1, 1, 24, FBANK_FRAMES])],
        [const("flat_shape", np.array([1, 1, WINDOW], np.int64)), const("kernel", kernel),
         const("halves", np.array([24, 24], np.int64)), const("eps", np.array([1e-12], np.float32)),
         const("exponent", np.array([0.3], np.float32)), const("axis0", np.array([0], np.int64))])
    save(helper.make_model(fb, opset_imports=opset), os.path.join(folder, "FBank.onnx"))

    stretch, projection = embedding_weights()
    emb = helper.make_graph(
        [node("MatMul", ["weights", "stretch"], ["frame_weights"]),
         node("Reshape", ["fbank_features", "features_shape"], ["features"]),
         node("Transpose", ["frame_weights"], ["column"], perm=[1, 0]),
         node("MatMul", ["features", "column"], ["weighted"]),
         node("ReduceSum", ["frame_weights", "axis1"], ["total"], keepdims=1),
         node("Add", ["total", "eps"], ["floored"]),
         node("Transpose", ["weighted"], ["row"], perm=[1, 0]),
         node("Div", ["row", "floored"], ["mean"]),
         node("MatMul", ["mean", "projection"], ["embedding"])],
        "tiny_embedding",
        [helper.make_tensor_value_info("fbank_features", f, [1, 1, 24, FBANK_FRAMES]),
         helper.make_tensor_value_info("weights", f, [1, FRAMES])],
        [helper.make_tensor_value_info("embedding", f, [1, 256])],
        [const("stretch", stretch), const("features_shape", np.array([24, FBANK_FRAMES], np.int64)),
         const("axis1", np.array([1], np.int64)), const("eps", np.array([1e-6], np.float32)),
         const("projection", projection)])
    save(helper.make_model(emb, opset_imports=opset), os.path.join(folder, "Embedding.onnx"))

    mu, a, psi = plda_weights()
    plda = helper.make_graph(
        [node("Sub", ["embedding", "mu"], ["centred"]), node("MatMul", ["centred", "a"], ["rho"])],
        "tiny_plda",
        [helper.make_tensor_value_info("embedding", f, ["N", 256])],
        [helper.make_tensor_value_info("rho", f, ["N", 128])],
        [const("mu", mu), const("a", a)])
    save(helper.make_model(plda, opset_imports=opset), os.path.join(folder, "PldaRho.onnx"))

    parameters = {"tensors": {"psi": {"dtype": "float32", "shape": [128],
                                      "data_base64": base64.b64encode(psi.astype("<f4").tobytes()).decode()}}}
    with open(os.path.join(folder, "plda-parameters.json"), "w") as out:
        json.dump(parameters, out)


def speak(voice, text):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "s.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", path, text], check=True)
        with wave.open(path) as w:
            rate = w.getframerate()
            data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    from scipy.signal import resample_poly
    return resample_poly(data, RATE, rate)


def into_band(x, k):
    from scipy.signal import butter, hilbert, sosfiltfilt
    sos = butter(8, BAND[1], "lowpass", fs=RATE, output="sos")
    low = sosfiltfilt(sos, x)
    if k == 0:
        return low
    t = np.arange(len(low)) / RATE
    return np.real(hilbert(low) * np.exp(2j * np.pi * SHIFT * k * t))


def turns(n):
    order = [0, 1, 0, 1, 1, 0] if n == 2 else [0, 1, 2, 0, 2, 1]
    return order


def build(n):
    pieces, reference = [np.zeros(RATE)], []
    position = RATE
    for index, speaker in enumerate(turns(n)):
        speech = into_band(speak(VOICES[speaker], SENTENCES[index]), speaker)
        speech *= 0.3 / (np.max(np.abs(speech)) + 1e-9)
        loud = np.nonzero(np.abs(speech) > 0.01)[0]
        reference.append({"speaker": "spk%d" % speaker, "start": (position + loud[0]) / RATE,
                          "end": (position + loud[-1] + 1) / RATE})
        pieces.append(speech)
        position += len(speech)
        gap = int(0.7 * RATE)
        pieces.append(np.zeros(gap))
        position += gap
    pieces.append(np.zeros(9 * RATE))
    audio = np.concatenate(pieces)
    audio += np.random.default_rng(5).standard_normal(len(audio)) * 1e-4
    return audio.astype(np.float32), reference


def main():
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
    elif command == "recording":
        audio, _ = build(int(sys.argv[2]))
        audio.astype("<f4").tofile(sys.argv[3])
    elif command == "reference":
        _, reference = build(int(sys.argv[2]))
        with open(sys.argv[3], "w") as out:
            json.dump(reference, out)
    elif command == "plda":
        x = np.fromfile(sys.argv[2], dtype="<f4").reshape(-1, 256)
        mu, a, _ = plda_weights()
        ((x - mu).astype(np.float32) @ a).astype("<f8").tofile(sys.argv[3])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
