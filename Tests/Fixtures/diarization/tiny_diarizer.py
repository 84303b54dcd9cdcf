#!/usr/bin/python3
"""Tiny ONNX graphs with the tensors of the online diarizer's two models and of the CAM++ embedder,
random fixed weights, and a NumPy reference of each computation.

Segmentation ("audio" [1, 1, 160000] -> "segments" [1, 589, 7]): frames of 991 samples every 270
(a strided convolution with 8 filters), tanh, a linear map to the 7 powerset classes, log-softmax.
Embedding ("waveform" [3, 160000], "mask" [3, 589] -> "embedding" [3, 256]): the same framing with 16
filters, tanh, the frames averaged with the mask as weights, a linear map to 256 values.
CAM++ preprocessor ("waveform" [1, N] -> "features" [1, T, 80]): frames of 400 samples every 160, 80
filters, log(1 + |x|). CAM++ network ("feats" [1, T, 80] -> "embedding" [1, 192]): tanh of a linear map
to 64 values, averaged over the frames, a linear map to 192 values.

  tiny_diarizer.py make FOLDER                 writes segmentation.onnx, embedding.onnx,
                                               campplus_preprocessor.onnx, campplus_network.onnx
  tiny_diarizer.py segmentation IN OUT         IN: 160000 float32 samples; OUT: the scores [589, 7]
  tiny_diarizer.py embedding WAVE MASK OUT     WAVE: [3, 160000], MASK: [3, F]; OUT: [3, 256]
  tiny_diarizer.py campplus IN OUT             IN: N float32 samples (already scaled); OUT: [192]
  tiny_diarizer.py pipeline IN OUT             IN: 16 kHz float32 samples; per 10 s chunk (zero-padded)
                                               the three speakers' 0/1 flags [589, 3] and their
                                               embeddings [3, 256] (zeros below 10 active mask frames):
                                               OUT holds, chunk after chunk, 589 * 3 + 3 * 256 floats
"""
import sys

import numpy as np

WINDOW, HOP, FRAMES = 991, 270, 589


def weights():
    rng = np.random.default_rng(36)
    f = np.float32
    return {
        "seg_conv": (rng.standard_normal((8, 1, WINDOW)) * 0.2).astype(f),
        "seg_conv_b": (rng.standard_normal(8) * 0.1).astype(f),
        "seg_out": rng.standard_normal((8, 7)).astype(f),
        "seg_out_b": (rng.standard_normal(7) * 0.5).astype(f),
        "emb_conv": (rng.standard_normal((16, 1, WINDOW)) * 0.2).astype(f),
        "emb_conv_b": (rng.standard_normal(16) * 0.1).astype(f),
        "emb_out": rng.standard_normal((16, 256)).astype(f),
        "fb": (rng.standard_normal((80, 1, 400)) * 0.05).astype(f),
        "cp_in": (rng.standard_normal((80, 64)) * 0.2).astype(f),
        "cp_out": rng.standard_normal((64, 192)).astype(f),
    }


def frames(x, window, hop):
    # x: [B, N] -> [B, T, window]
    count = (x.shape[1] - window) // hop + 1
    index = np.arange(window)[None, :] + hop * np.arange(count)[:, None]
    return x[:, index]


def segmentation(audio, w):
    h = np.tanh(frames(audio[None, :], WINDOW, HOP) @ w["seg_conv"][:, 0, :].T + w["seg_conv_b"])  # [1, T, 8]
    z = h @ w["seg_out"] + w["seg_out_b"]
    z = z - z.max(axis=-1, keepdims=True)
    return (z - np.log(np.exp(z).sum(axis=-1, keepdims=True)))[0].astype(np.float32)


def embedding(wave, mask, w):
    h = np.tanh(frames(wave, WINDOW, HOP) @ w["emb_conv"][:, 0, :].T + w["emb_conv_b"])  # [3, T, 16]
    pooled = (h * mask[:, :, None]).sum(axis=1) / (mask.sum(axis=1, keepdims=True) + np.float32(1e-6))
    return (pooled @ w["emb_out"]).astype(np.float32)


def campplus(samples, w):
    feats = np.log1p(np.abs(frames(samples[None, :], 400, 160) @ w["fb"][:, 0, :].T))[0]  # [T, 80]
    feats = feats - feats.astype(np.float64).mean(axis=0).astype(np.float32)
    return (np.tanh(feats @ w["cp_in"]).mean(axis=0) @ w["cp_out"]).astype(np.float32)


POWERSET = [[], [0], [1], [2], [0, 1], [0, 2], [1, 2]]


def pipeline(samples, w):
    out = []
    for start in range(0, len(samples), 160000):
        chunk = np.zeros(160000, np.float32)
        piece = samples[start:start + 160000]
        chunk[:len(piece)] = piece
        flags = np.zeros((FRAMES, 3), np.float32)
        for f, c in enumerate(segmentation(chunk, w).argmax(axis=1)):
            flags[f, POWERSET[c]] = 1
        masks = np.where(flags.sum(axis=1, keepdims=True) < 2, flags, 0).T  # [3, F], overlaps left out
        embeddings = np.zeros((3, 256), np.float32)
        wave = np.zeros((3, 160000), np.float32)
        wave[0] = chunk
        for s in range(3):
            if masks[s].sum() >= 10:
                m = np.zeros((3, FRAMES), np.float32)
                m[0] = masks[s]
                embeddings[s] = embedding(wave, m, w)[0]
        out += [flags.ravel(), embeddings.ravel()]
    return np.concatenate(out) if out else np.zeros(0, np.float32)


def make(folder):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    w = weights()
    F = TensorProto.FLOAT
    node = helper.make_node
    arr = lambda name, value: numpy_helper.from_array(value, name)
    ints = lambda name, values: numpy_helper.from_array(np.array(values, dtype=np.int64), name)

    def save(nodes, inputs, outputs, init, name):
        graph = helper.make_graph(nodes, name, inputs, outputs, init)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, f"{folder}/{name}.onnx")

    save([node("Conv", ["audio", "W", "B"], ["c"], strides=[HOP]),
          node("Tanh", ["c"], ["h"]),
          node("Transpose", ["h"], ["ht"], perm=[0, 2, 1]),
          node("MatMul", ["ht", "O"], ["z0"]),
          node("Add", ["z0", "OB"], ["z"]),
          node("LogSoftmax", ["z"], ["segments"], axis=-1)],
         [helper.make_tensor_value_info("audio", F, [1, 1, 160000])],
         [helper.make_tensor_value_info("segments", F, [1, FRAMES, 7])],
         [arr("W", w["seg_conv"]), arr("B", w["seg_conv_b"]), arr("O", w["seg_out"]), arr("OB", w["seg_out_b"])],
         "segmentation")

    save([node("Unsqueeze", ["waveform", "one"], ["x"]),
          node("Conv", ["x", "W", "B"], ["c"], strides=[HOP]),
          node("Tanh", ["c"], ["h"]),
          node("Unsqueeze", ["mask", "one"], ["m"]),
          node("Mul", ["h", "m"], ["hm"]),
          node("ReduceSum", ["hm", "two"], ["s"], keepdims=0),
          node("ReduceSum", ["mask", "one"], ["ms"], keepdims=1),
          node("Add", ["ms", "eps"], ["den"]),
          node("Div", ["s", "den"], ["pooled"]),
          node("MatMul", ["pooled", "O"], ["embedding"])],
         [helper.make_tensor_value_info("waveform", F, [3, 160000]),
          helper.make_tensor_value_info("mask", F, [3, FRAMES])],
         [helper.make_tensor_value_info("embedding", F, [3, 256])],
         [arr("W", w["emb_conv"]), arr("B", w["emb_conv_b"]), arr("O", w["emb_out"]), ints("one", [1]),
          ints("two", [2]), arr("eps", np.array([1e-6], np.float32))],
         "embedding")

    save([node("Unsqueeze", ["waveform", "one"], ["x"]),
          node("Conv", ["x", "FB"], ["c"], strides=[160]),
          node("Abs", ["c"], ["a"]),
          node("Add", ["a", "unit"], ["a1"]),
          node("Log", ["a1"], ["l"]),
          node("Transpose", ["l"], ["features"], perm=[0, 2, 1])],
         [helper.make_tensor_value_info("waveform", F, [1, "N"])],
         [helper.make_tensor_value_info("features", F, [1, "T", 80])],
         [arr("FB", w["fb"]), ints("one", [1]), arr("unit", np.array([1.0], np.float32))],
         "campplus_preprocessor")

    save([node("MatMul", ["feats", "I"], ["p"]),
          node("Tanh", ["p"], ["t"]),
          node("ReduceMean", ["t"], ["m"], axes=[1], keepdims=0),
          node("MatMul", ["m", "O"], ["embedding"])],
         [helper.make_tensor_value_info("feats", F, [1, "T", 80])],
         [helper.make_tensor_value_info("embedding", F, [1, 192])],
         [arr("I", w["cp_in"]), arr("O", w["cp_out"])],
         "campplus_network")


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "make":
        make(sys.argv[2])
    elif what == "segmentation":
        segmentation(np.fromfile(sys.argv[2], dtype=np.float32), weights()).tofile(sys.argv[3])
    elif what == "embedding":
        wave = np.fromfile(sys.argv[2], dtype=np.float32).reshape(3, 160000)
        mask = np.fromfile(sys.argv[3], dtype=np.float32).reshape(3, -1)
        embedding(wave, mask, weights()).tofile(sys.argv[4])
    elif what == "campplus":
        campplus(np.fromfile(sys.argv[2], dtype=np.float32), weights()).tofile(sys.argv[3])
    elif what == "pipeline":
        pipeline(np.fromfile(sys.argv[2], dtype=np.float32), weights()).tofile(sys.argv[3])
    else:
        sys.exit(__doc__)
