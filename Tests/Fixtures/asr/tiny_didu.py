#!/usr/bin/python3
"""A tiny Rirarivave Didu model set with fixed random weights (encoder, CTC head, vocabulary, analysis
window and mel filter bank tables), and a NumPy reference of the recogniser written from its rules: the
table-driven log-mel front end, per-band normalisation, the encoder and CTC-head windows with context,
and greedy CTC decoding into timed words.

    tiny_didu.py make OUT                    Encoder.onnx, CtcHead.onnx, vocab.json, mel_window.bin and
                                             mel_filterbank.bin in OUT
    tiny_didu.py reference OUT SAMPLES.f32   prints the token ids, the words [start, text] and the
                                             smallest arg-max margin

Encoder: "mel" [1, 128, 4800] -> "states" [1, 1280, 600] = tanh((g_t + g_{t-1} / 2) We): g_t the 8 mel
frames of encoder frame t side by side ("enc_len" is not read). CTC head: "states" [1, 1280, 600] ->
"token_ids" [1, 1200] (Int32): two steps per frame, the arg-max of 32 classes with class 31 the blank
23862.
"""
import json
import os
import sys

import numpy as np

MEL, WIN, NFFT, BINS, HOP, CH, EFRAMES, MFRAMES, CLASSES, BLANK = 128, 400, 512, 257, 160, 1280, 600, 4800, 32, 23862
PIECES = ["<unk>", "\u2581he", "llo", "\u2581world", "\u2581", "<|x|>", "\u2581the", "s", "\u2581a", "ing", "\u2581to",
          "ed", "\u2581of", "\u2581and", "er", "\u2581in", "ly", "\u2581is", "\u2581it", "\u2581we", "\u2581on", "al",
          "\u2581be", "\u2581at", "es", "\u2581you", "\u2581he", "\u2581for", "\u2581so", "<pad>", "o", "\u2581\u2581x"]


def weights():
    rng = np.random.default_rng(20261214)
    w = {"We": rng.normal(0, 1.0 / np.sqrt(8 * MEL), (8 * MEL, CH)) * 1.5,
         "Wc": rng.normal(0, 1.0 / np.sqrt(CH), (CH, 2 * CLASSES)) * 12.0,
         "bc": np.zeros(2 * CLASSES)}
    w["bc"][[CLASSES - 1, 2 * CLASSES - 1]] = 8.0  # blanks are the common case
    window = 0.54 - 0.46 * np.cos(2 * np.pi * np.arange(WIN) / (WIN - 1))  # a Hamming window: not the Hann one
    bank = np.zeros((MEL, BINS))
    edges = np.linspace(1, BINS - 1, MEL + 2)
    for m in range(MEL):
        left, centre, right = edges[m], edges[m + 1], edges[m + 2]
        k = np.arange(BINS)
        bank[m] = np.clip(np.minimum((k - left) / (centre - left), (right - k) / (right - centre)), 0, None)
    return {k: v.astype(np.float32) for k, v in w.items()}, window.astype(np.float32), bank.astype(np.float32)


def make(out):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    w, window, bank = weights()
    f32, i32 = TensorProto.FLOAT, TensorProto.INT32

    def const(name, array):
        return numpy_helper.from_array(np.asarray(array), name)

    def save(name, nodes, inputs, outputs, initialisers):
        graph = helper.make_graph(nodes, name, inputs, outputs, initialisers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
        model.ir_version = 7
        onnx.checker.check_model(model)
        onnx.save(model, os.path.join(out, name + ".onnx"))

    save("Encoder", [
        helper.make_node("Reshape", ["mel", "group_shape"], ["groups"]),          # [1, 128, 600, 8]
        helper.make_node("Transpose", ["groups"], ["frames"], perm=[0, 2, 1, 3]),  # [1, 600, 128, 8]
        helper.make_node("Reshape", ["frames", "flat_shape"], ["g"]),              # [1, 600, 1024]
        helper.make_node("Pad", ["g", "pads"], ["g_padded"]),                      # a zero frame in front
        helper.make_node("Slice", ["g_padded", "zero", "last", "one"], ["g_previous"]),
        helper.make_node("Mul", ["g_previous", "half"], ["g_half"]),
        helper.make_node("Add", ["g", "g_half"], ["mixed"]),
        helper.make_node("MatMul", ["mixed", "We"], ["projected"]),
        helper.make_node("Tanh", ["projected"], ["activated"]),
        helper.make_node("Transpose", ["activated"], ["states"], perm=[0, 2, 1]),
    ], [helper.make_tensor_value_info("mel", f32, [1, MEL, MFRAMES]), helper.make_tensor_value_info("enc_len", i32, [1])],
        [helper.make_tensor_value_info("states", f32, [1, CH, EFRAMES])],
        [const("group_shape", np.array([1, MEL, EFRAMES, 8], np.int64)), const("flat_shape", np.array([1, EFRAMES, 8 * MEL], np.int64)),
         const("pads", np.array([0, 1, 0, 0, 0, 0], np.int64)), const("zero", np.array([0], np.int64)),
         const("last", np.array([EFRAMES], np.int64)), const("one", np.array([1], np.int64)), const("half", np.float32(0.5)),
         const("We", w["We"])])

    save("CtcHead", [
        helper.make_node("Transpose", ["states"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["frames", "Wc"], ["scores"]),
        helper.make_node("Add", ["scores", "bc"], ["biased"]),
        helper.make_node("Reshape", ["biased", "step_shape"], ["steps"]),          # [1, 600, 2, 32]
        helper.make_node("ArgMax", ["steps"], ["classes"], axis=3, keepdims=0),     # [1, 600, 2] int64
        helper.make_node("Reshape", ["classes", "ids_shape"], ["ids"]),
        helper.make_node("Equal", ["ids", "blank_class"], ["is_blank"]),
        helper.make_node("Where", ["is_blank", "blank_id", "ids"], ["tokens"]),
        helper.make_node("Cast", ["tokens"], ["token_ids"], to=i32),
    ], [helper.make_tensor_value_info("states", f32, [1, CH, EFRAMES]), helper.make_tensor_value_info("enc_len", i32, [1])],
        [helper.make_tensor_value_info("token_ids", i32, [1, 2 * EFRAMES])],
        [const("Wc", w["Wc"]), const("bc", w["bc"]), const("step_shape", np.array([1, EFRAMES, 2, CLASSES], np.int64)),
         const("ids_shape", np.array([1, 2 * EFRAMES], np.int64)), const("blank_class", np.array(CLASSES - 1, np.int64)),
         const("blank_id", np.array(BLANK, np.int64))])

    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as stream:
        json.dump(PIECES + ["<unused%d>" % i for i in range(len(PIECES), BLANK)], stream, ensure_ascii=False)
    window.astype("<f4").tofile(os.path.join(out, "mel_window.bin"))
    bank.astype("<f4").tofile(os.path.join(out, "mel_filterbank.bin"))


def reference(out, samples_path):
    w, window, bank = weights()
    w = {k: v.astype(np.float64) for k, v in w.items()}
    x = np.fromfile(samples_path, dtype=np.float32).astype(np.float64)
    F = len(x) // HOP
    y = np.concatenate([x[:1], x[1:] - 0.97 * x[:-1]])
    padded = np.concatenate([np.zeros(256), y, np.zeros(256)])
    logmel = np.zeros((F + 1, MEL))
    for i in range(F + 1):
        frame = np.zeros(NFFT)
        segment = padded[56 + HOP * i:56 + HOP * i + WIN]
        frame[56:56 + len(segment)] = segment * window[:len(segment)]
        spectrum = np.fft.rfft(frame)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        logmel[i] = np.log(bank.astype(np.float64) @ power + 2.0 ** -24)
    valid = logmel[:F]
    norm = np.zeros((MEL, F + 1))
    norm[:, :F] = ((valid - valid.mean(axis=0)) / (np.sqrt(((valid - valid.mean(axis=0)) ** 2).sum(axis=0) / (F - 1)) + 1e-5)).T
    T = (F + 7) // 8
    states = np.zeros((CH, T))

    def windows(frames, core, context):
        return [(s, min(frames, s + core), max(0, s - context), min(frames, min(frames, s + core) + context))
                for s in range(0, frames, core)]

    margins = []
    for start, end, cs, ce in windows(F, 4000, 400):
        mel = np.zeros((MEL, MFRAMES))
        mel[:, :ce - cs] = norm[:, cs:ce]
        g = mel.reshape(MEL, EFRAMES, 8).transpose(1, 0, 2).reshape(EFRAMES, 8 * MEL)
        previous = np.concatenate([np.zeros((1, 8 * MEL)), g[:-1]])
        out_states = np.tanh((g + 0.5 * previous) @ w["We"]).T  # [1280, 600]
        frm, count, offset = (start - cs) // 8, (end + 7) // 8 - (start + 7) // 8, (start + 7) // 8
        states[:, offset:offset + count] = out_states[:, frm:frm + count]
    ids = [BLANK] * (2 * T)
    for start, end, cs, ce in windows(T, 500, 50):
        inp = np.zeros((CH, EFRAMES))
        inp[:, :ce - cs] = states[:, cs:ce]
        scores = (inp.T @ w["Wc"] + w["bc"]).reshape(EFRAMES * 2, CLASSES)
        ordered = np.sort(scores, axis=1)
        first = 2 * (start - cs)
        margins.append(float((ordered[first:first + 2 * (end - start), -1] - ordered[first:first + 2 * (end - start), -2]).min()))
        classes = scores.argmax(axis=1)
        for j in range(2 * (end - start)):
            c = int(classes[first + j])
            ids[2 * start + j] = BLANK if c == CLASSES - 1 else c
    vocabulary = PIECES + ["<unused%d>" % i for i in range(len(PIECES), BLANK)]
    words, previous = [], -1
    for i, t in enumerate(ids):
        if t != previous and t != BLANK and 0 <= t < len(vocabulary):
            piece = vocabulary[t]
            if not piece.startswith("<"):
                if piece.startswith("\u2581"):
                    words.append([i * 0.04, piece.lstrip("\u2581")])
                elif words:
                    words[-1][1] += piece
                else:
                    words.append([i * 0.04, piece])
        previous = t
    print(json.dumps({"ids": ids, "words": [w for w in words if w[1]], "margin": min(margins)}, ensure_ascii=False))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "reference":
        reference(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)
