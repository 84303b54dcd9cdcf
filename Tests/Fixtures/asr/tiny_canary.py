#!/usr/bin/python3
"""A tiny Canary model set with fixed random weights, and a NumPy reference of one window's greedy
decoding written from the recogniser's rules.

    tiny_canary.py make OUT              Preprocessor.onnx, Encoder.onnx, Decoder.onnx (sequence length
                                         24), Projection.onnx and vocab.json in OUT
    tiny_canary.py reference OUT SAMPLES.f32 PROMPT L
                                         PROMPT as "16053,7,..."; prints JSON with the tokens, the text and
                                         the smallest arg-max margin of the window

Preprocessor: "audio_signal" [1, 240000] -> "processed" [1, 16, 1500] = log((frames W)^2 + 1e-3) over
160-sample frames, "processed_length" = audio_length / 160.
Encoder: "features" -> "encoder" [1, 1024, 188] = tanh(groups of 8 frames We + be) (4 zero frames pad
1500 to 1504), "encoder_length" = (features_length + 7) / 8.
Decoder: "input_ids" [1, L], "decoder_mask" [1, L], "encoder_embeddings" [1, 188, 1024], "encoder_mask"
[1, 188] -> "decoder" [1, L, 1024]: token and position embeddings, causal self-attention over the masked
positions, cross-attention over the masked encoder frames, tanh(h Wo). No cache: every position again.
Projection: "hidden" [1, 1024] -> "logits" [1, 32] = hidden Wp + bp.
"""
import json
import os
import sys

import numpy as np

SAMPLES, HOP, MEL, FRAMES, ENC_FRAMES, HIDDEN, D, L, V, EMB = 240000, 160, 16, 1500, 188, 1024, 16, 24, 32, 16384
PIECES = ["<unk>", "<|nospeech|>", "<pad>", "<|endoftext|>", "<|startoftranscript|>", "\u2581hello", "\u2581world",
          "<|en|>", "\u2581the", "s", "\u2581a", "ing", "\u2581to", "ed", "\u2581of", "\u2581and", "er", "\u2581in",
          "ly", "\u2581is", "\u2581it", "\u2581we", "<|de|>", "\u2581on", "al", "\u2581be", "\u2581at", "es",
          "\u2581you", "\u2581he", "\u2581for", "\u2581so"]


def weights():
    rng = np.random.default_rng(20261212)
    w = {
        "Wpre": rng.normal(0, 1.0, (HOP, MEL)),
        "We": rng.normal(0, 1.0 / np.sqrt(8 * MEL), (8 * MEL, HIDDEN)),
        "be": rng.normal(0, 0.1, HIDDEN),
        "E": rng.normal(0, 1.0, (EMB, D)),
        "P": rng.normal(0, 0.5, (L, D)),
        "Wq": rng.normal(0, 1.0 / np.sqrt(D), (D, D)),
        "Wk": rng.normal(0, 1.0 / np.sqrt(D), (D, D)),
        "Wv": rng.normal(0, 1.0 / np.sqrt(D), (D, D)),
        "Wq2": rng.normal(0, 1.0 / np.sqrt(D), (D, D)),
        "Wck": rng.normal(0, 1.0 / np.sqrt(HIDDEN), (HIDDEN, D)) * 3.0,
        "Wcv": rng.normal(0, 1.0 / np.sqrt(HIDDEN), (HIDDEN, D)) * 3.0,
        "Wo": rng.normal(0, 1.0 / np.sqrt(D), (D, HIDDEN)),
        "Wp": rng.normal(0, 1.0 / np.sqrt(HIDDEN), (HIDDEN, V)) * 4.0,
        "bp": np.zeros(V),
    }
    w["bp"][3] = -1.0  # the end token comes now and then
    w["bp"][[0, 1, 2, 4]] = -20.0  # never the specials that cannot be text
    return {k: v.astype(np.float32) for k, v in w.items()}


def make(out):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    w = weights()
    f32, i32 = TensorProto.FLOAT, TensorProto.INT32

    def const(name, array):
        return numpy_helper.from_array(np.asarray(array), name)

    def save(name, nodes, inputs, outputs, initialisers):
        graph = helper.make_graph(nodes, name, inputs, outputs, initialisers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
        model.ir_version = 7
        onnx.checker.check_model(model)
        onnx.save(model, os.path.join(out, name + ".onnx"))

    save("Preprocessor", [
        helper.make_node("Reshape", ["audio_signal", "frame_shape"], ["frames"]),
        helper.make_node("MatMul", ["frames", "Wpre"], ["projected"]),
        helper.make_node("Mul", ["projected", "projected"], ["power"]),
        helper.make_node("Add", ["power", "floor"], ["floored"]),
        helper.make_node("Log", ["floored"], ["logs"]),
        helper.make_node("Transpose", ["logs"], ["bands"], perm=[1, 0]),
        helper.make_node("Unsqueeze", ["bands", "axis0"], ["processed"]),
        helper.make_node("Div", ["audio_length", "hop"], ["processed_length"]),
    ], [helper.make_tensor_value_info("audio_signal", f32, [1, SAMPLES]),
        helper.make_tensor_value_info("audio_length", i32, [1])],
        [helper.make_tensor_value_info("processed", f32, [1, MEL, FRAMES]),
         helper.make_tensor_value_info("processed_length", i32, [1])],
        [const("frame_shape", np.array([FRAMES, HOP], np.int64)), const("Wpre", w["Wpre"]),
         const("floor", np.float32(1e-3)), const("axis0", np.array([0], np.int64)), const("hop", np.array([HOP], np.int32))])

    save("Encoder", [
        helper.make_node("Transpose", ["features"], ["frame_major"], perm=[0, 2, 1]),
        helper.make_node("Pad", ["frame_major", "pads"], ["padded"]),
        helper.make_node("Reshape", ["padded", "group_shape"], ["groups"]),
        helper.make_node("MatMul", ["groups", "We"], ["mixed"]),
        helper.make_node("Add", ["mixed", "be"], ["biased"]),
        helper.make_node("Tanh", ["biased"], ["states"]),
        helper.make_node("Transpose", ["states"], ["encoder"], perm=[0, 2, 1]),
        helper.make_node("Add", ["features_length", "seven"], ["rounded"]),
        helper.make_node("Div", ["rounded", "eight"], ["encoder_length"]),
    ], [helper.make_tensor_value_info("features", f32, [1, MEL, FRAMES]),
        helper.make_tensor_value_info("features_length", i32, [1])],
        [helper.make_tensor_value_info("encoder", f32, [1, HIDDEN, ENC_FRAMES]),
         helper.make_tensor_value_info("encoder_length", i32, [1])],
        [const("pads", np.array([0, 0, 0, 0, 4, 0], np.int64)), const("group_shape", np.array([1, ENC_FRAMES, 8 * MEL], np.int64)),
         const("We", w["We"]), const("be", w["be"]), const("seven", np.array([7], np.int32)),
         const("eight", np.array([8], np.int32))])

    causal = np.triu(np.full((L, L), -1e4, np.float32), 1)
    save("Decoder", [
        helper.make_node("Gather", ["E", "input_ids"], ["tokens"], axis=0),  # [1, L, D]
        helper.make_node("Add", ["tokens", "P"], ["x"]),
        helper.make_node("MatMul", ["x", "Wq"], ["q"]),
        helper.make_node("MatMul", ["x", "Wk"], ["k"]),
        helper.make_node("MatMul", ["x", "Wv"], ["v"]),
        helper.make_node("Transpose", ["k"], ["kt"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["q", "kt"], ["raw"]),
        helper.make_node("Mul", ["raw", "scale"], ["scaled"]),
        helper.make_node("Add", ["scaled", "causal"], ["causal_scores"]),
        helper.make_node("Sub", ["one", "decoder_mask"], ["key_off"]),
        helper.make_node("Mul", ["key_off", "minus"], ["key_bias"]),
        helper.make_node("Unsqueeze", ["key_bias", "axis1"], ["key_bias3"]),
        helper.make_node("Add", ["causal_scores", "key_bias3"], ["self_scores"]),
        helper.make_node("Softmax", ["self_scores"], ["self_weights"], axis=-1),
        helper.make_node("MatMul", ["self_weights", "v"], ["self_out"]),
        helper.make_node("Add", ["x", "self_out"], ["h1"]),
        helper.make_node("MatMul", ["h1", "Wq2"], ["q2"]),
        helper.make_node("MatMul", ["encoder_embeddings", "Wck"], ["ck"]),
        helper.make_node("MatMul", ["encoder_embeddings", "Wcv"], ["cv"]),
        helper.make_node("Transpose", ["ck"], ["ckt"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["q2", "ckt"], ["craw"]),
        helper.make_node("Mul", ["craw", "scale"], ["cscaled"]),
        helper.make_node("Sub", ["one", "encoder_mask"], ["frame_off"]),
        helper.make_node("Mul", ["frame_off", "minus"], ["frame_bias"]),
        helper.make_node("Unsqueeze", ["frame_bias", "axis1"], ["frame_bias3"]),
        helper.make_node("Add", ["cscaled", "frame_bias3"], ["cross_scores"]),
        helper.make_node("Softmax", ["cross_scores"], ["cross_weights"], axis=-1),
        helper.make_node("MatMul", ["cross_weights", "cv"], ["cross_out"]),
        helper.make_node("Add", ["h1", "cross_out"], ["h2"]),
        helper.make_node("MatMul", ["h2", "Wo"], ["wide"]),
        helper.make_node("Tanh", ["wide"], ["decoder"]),
    ], [helper.make_tensor_value_info("input_ids", i32, [1, L]),
        helper.make_tensor_value_info("decoder_mask", f32, [1, L]),
        helper.make_tensor_value_info("encoder_embeddings", f32, [1, ENC_FRAMES, HIDDEN]),
        helper.make_tensor_value_info("encoder_mask", f32, [1, ENC_FRAMES])],
        [helper.make_tensor_value_info("decoder", f32, [1, L, HIDDEN])],
        [const("E", w["E"]), const("P", w["P"]), const("Wq", w["Wq"]), const("Wk", w["Wk"]), const("Wv", w["Wv"]),
         const("Wq2", w["Wq2"]), const("Wck", w["Wck"]), const("Wcv", w["Wcv"]), const("Wo", w["Wo"]),
         const("scale", np.float32(1.0 / np.sqrt(D))), const("causal", causal), const("one", np.float32(1.0)),
         const("minus", np.float32(-1e4)), const("axis1", np.array([1], np.int64))])

    save("Projection", [
        helper.make_node("MatMul", ["hidden", "Wp"], ["scores"]),
        helper.make_node("Add", ["scores", "bp"], ["logits"]),
    ], [helper.make_tensor_value_info("hidden", f32, [1, HIDDEN])],
        [helper.make_tensor_value_info("logits", f32, [1, V])],
        [const("Wp", w["Wp"]), const("bp", w["bp"])])

    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as stream:
        json.dump({str(i): p for i, p in enumerate(PIECES)}, stream, ensure_ascii=False)


def softmax(x):
    e = np.exp(x - x.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


def reference(out, samples_path, prompt, length):
    w = {k: v.astype(np.float64) for k, v in weights().items()}
    audio = np.fromfile(samples_path, dtype=np.float32)[:SAMPLES].astype(np.float64)
    n = len(audio)
    signal = np.zeros(SAMPLES)
    signal[:n] = audio
    logs = np.log((signal.reshape(FRAMES, HOP) @ w["Wpre"]) ** 2 + 1e-3)  # [1500, 16] frame-major
    valid_mel = n // HOP
    padded = np.concatenate([logs, np.zeros((4, MEL))])
    encoder = np.tanh(padded.reshape(ENC_FRAMES, 8 * MEL) @ w["We"] + w["be"])  # [188, 1024] frame-major
    valid = max(1, min((valid_mel + 7) // 8, ENC_FRAMES))
    frame_bias = np.where(np.arange(ENC_FRAMES) < valid, 0.0, -1e4)
    ck, cv = encoder @ w["Wck"], encoder @ w["Wcv"]

    ids = list(prompt[:length])
    tokens, margins = [], []
    while len(ids) < length:
        x = w["E"][ids] + w["P"][:len(ids)]
        q, k, v = x @ w["Wq"], x @ w["Wk"], x @ w["Wv"]
        scores = q @ k.T / np.sqrt(D) + np.triu(np.full((len(ids), len(ids)), -1e4), 1)
        h1 = x + softmax(scores) @ v
        cross = (h1 @ w["Wq2"]) @ ck.T / np.sqrt(D) + frame_bias
        h2 = h1 + softmax(cross) @ cv
        hidden = np.tanh(h2[-1] @ w["Wo"])
        logits = hidden @ w["Wp"] + w["bp"]
        ordered = np.sort(logits)
        margins.append(float(ordered[-1] - ordered[-2]))
        token = int(np.argmax(logits))
        if token == 3:
            break
        tokens.append(token)
        ids.append(token)
    text = "".join(PIECES[t] for t in tokens).replace("\u2581", " ").strip(" \t")
    while "<|" in text and "|>" in text[text.index("<|"):]:
        start = text.index("<|")
        text = text[:start] + text[text.index("|>", start) + 2:]
    print(json.dumps({"tokens": tokens, "text": text.strip(" \t"), "margin": min(margins) if margins else None},
                     ensure_ascii=False))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 6 and sys.argv[1] == "reference":
        reference(sys.argv[2], sys.argv[3], [int(t) for t in sys.argv[4].split(",")], int(sys.argv[5]))
    else:
        raise SystemExit(__doc__)
