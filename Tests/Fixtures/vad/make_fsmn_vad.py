#!/usr/bin/python3
"""Small FSMN voice activity models with random fixed weights, and a NumPy reference of what they compute.

    /usr/bin/python3 make_fsmn_vad.py preprocessor OUT.onnx
    /usr/bin/python3 make_fsmn_vad.py scorer OUT.onnx
    /usr/bin/python3 make_fsmn_vad.py reference SAMPLES.f32 OUT.f32

The preprocessor takes "waveform" [1, N] (samples scaled to 16-bit range) and returns "features"
[1, T, 400]: frames of 400 samples (25 ms) every 160 samples (10 ms), T = (N - 400) // 160 + 1, each
projected onto 400 fixed random filters, log(1 + |x|), then normalised by fixed CMVN mean and inverse
standard deviation vectors. The scorer takes "feats" [1, B, 400] and returns "scores" [1, B, 2]: a
400 -> 32 ReLU layer, a memory block (a depthwise convolution over time, 11 taps centred on the frame,
added to its input), a 32 -> 2 layer and a softmax; column 0 is the silence probability.

The reference reads 16 kHz float samples and writes one silence probability per 10 ms frame as the
detector joins them: chunks of 488320 samples, each later chunk starting two frames before the frames
gathered so far end with its first two values dropped, every chunk's features padded with zero rows to
the first of 512, 1024, 2048 and 3072 frames that holds them.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FRAME = 400
SHIFT = 160
WIDTH = 400
HIDDEN = 32
TAPS = 11
CLASSES = 2
BUCKETS = [512, 1024, 2048, 3072]
CHUNK = (BUCKETS[-1] - 20) * SHIFT


def weights():
    rng = np.random.default_rng(20240531)
    w = {}
    w["filters"] = (rng.standard_normal((WIDTH, 1, FRAME)) / np.sqrt(FRAME)).astype(np.float32)
    w["cmvn_mean"] = (rng.standard_normal(WIDTH) * 0.5 + 3.0).astype(np.float32)
    w["cmvn_istd"] = (rng.uniform(0.5, 1.5, WIDTH)).astype(np.float32)
    w["w1"] = (rng.standard_normal((WIDTH, HIDDEN)) / np.sqrt(WIDTH)).astype(np.float32)
    w["b1"] = (rng.standard_normal(HIDDEN) * 0.1).astype(np.float32)
    w["memory"] = (rng.standard_normal((HIDDEN, 1, TAPS)) * 0.2).astype(np.float32)
    w["w2"] = (rng.standard_normal((HIDDEN, CLASSES)) * 0.8).astype(np.float32)
    w["b2"] = np.array([0.3, -0.3], dtype=np.float32)
    return w


def save(nodes, inputs, outputs, initializers, path):
    graph = helper.make_graph(nodes, "fsmn_vad", inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="quillo-tests")
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def preprocessor(path):
    w = weights()
    init = [numpy_helper.from_array(w["filters"], "filters"),
            numpy_helper.from_array(w["cmvn_mean"], "cmvn_mean"),
            numpy_helper.from_array(w["cmvn_istd"], "cmvn_istd"),
            numpy_helper.from_array(np.array([1], dtype=np.int64), "channel_axis"),
            numpy_helper.from_array(np.array(1.0, dtype=np.float32), "one")]
    nodes = [
        helper.make_node("Unsqueeze", ["waveform", "channel_axis"], ["signal"]),
        helper.make_node("Conv", ["signal", "filters"], ["projected"], kernel_shape=[FRAME], strides=[SHIFT]),
        helper.make_node("Abs", ["projected"], ["magnitude"]),
        helper.make_node("Add", ["magnitude", "one"], ["shifted"]),
        helper.make_node("Log", ["shifted"], ["logged"]),
        helper.make_node("Transpose", ["logged"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("Sub", ["frames", "cmvn_mean"], ["centred"]),
        helper.make_node("Mul", ["centred", "cmvn_istd"], ["features"]),
    ]
    save(nodes, [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, [1, "N"])],
         [helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, "T", WIDTH])], init, path)


def scorer(path):
    w = weights()
    init = [numpy_helper.from_array(w[name], name) for name in ("w1", "b1", "memory", "w2", "b2")]
    nodes = [
        helper.make_node("MatMul", ["feats", "w1"], ["linear1"]),
        helper.make_node("Add", ["linear1", "b1"], ["biased1"]),
        helper.make_node("Relu", ["biased1"], ["hidden"]),
        helper.make_node("Transpose", ["hidden"], ["channels"], perm=[0, 2, 1]),
        helper.make_node("Conv", ["channels", "memory"], ["remembered"], kernel_shape=[TAPS], group=HIDDEN,
                         pads=[TAPS // 2, TAPS // 2]),
        helper.make_node("Transpose", ["remembered"], ["memory_out"], perm=[0, 2, 1]),
        helper.make_node("Add", ["hidden", "memory_out"], ["block"]),
        helper.make_node("MatMul", ["block", "w2"], ["linear2"]),
        helper.make_node("Add", ["linear2", "b2"], ["logits"]),
        helper.make_node("Softmax", ["logits"], ["scores"], axis=-1),
    ]
    save(nodes, [helper.make_tensor_value_info("feats", TensorProto.FLOAT, [1, "B", WIDTH])],
         [helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, "B", CLASSES])], init, path)


def reference_chunk(samples, w):
    wave = samples.astype(np.float64) * 32768.0
    if len(wave) < FRAME:
        return np.zeros(0)
    count = (len(wave) - FRAME) // SHIFT + 1
    frames = np.stack([wave[i * SHIFT:i * SHIFT + FRAME] for i in range(count)])
    projected = frames @ w["filters"][:, 0, :].astype(np.float64).T
    features = (np.log(1.0 + np.abs(projected)) - w["cmvn_mean"]) * w["cmvn_istd"]
    bucket = next((b for b in BUCKETS if b >= count), BUCKETS[-1])
    feats = np.zeros((bucket, WIDTH))
    feats[:count] = features
    hidden = np.maximum(feats @ w["w1"] + w["b1"], 0.0)
    padded = np.pad(hidden, ((TAPS // 2, TAPS // 2), (0, 0)))
    memory = np.zeros_like(hidden)
    for tap in range(TAPS):
        memory += padded[tap:tap + bucket] * w["memory"][:, 0, tap]
    logits = (hidden + memory) @ w["w2"] + w["b2"]
    logits -= logits.max(axis=1, keepdims=True)
    probabilities = np.exp(logits) / np.exp(logits).sum(axis=1, keepdims=True)
    return probabilities[:count, 0]


def reference(samples_path, out_path):
    w = weights()
    samples = np.fromfile(samples_path, dtype=np.float32)
    result = []
    start = 0
    while len(samples) > 0:
        end = start + CHUNK
        values = reference_chunk(samples[start:min(end, len(samples))], w)
        drop = 0 if start == 0 else 2
        if len(values) <= drop:
            break
        result.extend(values[drop:])
        if end >= len(samples):
            break
        start = (len(result) - 2) * SHIFT
        if start >= len(samples):
            break
    np.array(result, dtype=np.float32).tofile(out_path)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "preprocessor":
        preprocessor(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "scorer":
        scorer(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "reference":
        reference(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)
