#!/usr/bin/python3
"""A tiny Cohere encoder and cache-external decoder with fixed random weights, and NumPy references of
the log-mel front end (from its formula), of greedy decoding with the repetition penalty and n-gram
blocking, and of every decoder step recomputed over the whole prefix without a cache.

    tiny_cohere.py make OUT          Encoder.onnx, DecoderV3.onnx (static mask, 108 slots), DecoderV1.onnx
                                     (growing mask), DecoderFull.onnx (no cache: "input_ids" [1, n] ->
                                     "logits" [1, n, 64], the whole prefix each call) and vocab.json in OUT
    tiny_cohere.py mel SAMPLES.f32 MEL.f32 WIN POWER GUARD EPS PREEMPH
                                     writes the band-major log-mel matrix, prints {"frames", "valid"}
    tiny_cohere.py reference OUT SAMPLES.f32 LANGUAGE_TOKEN CACHE LIMIT PENALTY NGRAM
                                     prints the generated tokens, whether the cap was hit, and the margin
    tiny_cohere.py steps OUT SAMPLES.f32 FED LOGITS.f32
                                     FED as "13764,7,..."; writes the logits of every step, each step
                                     recomputed from the whole prefix

Encoder: "input_features" [1, 128, 3500] -> "hidden_states" [1, 438, 32] = tanh(mean of 8 frames W).
Decoder: "input_id", "position_id" [1, 1]; "encoder_hidden_states"; "cross_attention_mask" [1, 1, 1, S];
"attention_mask" [1, 1, 1, 108] or [1, 1, 1, step + 1]; "k_cache_i"/"v_cache_i" [1, 8, 108, 128] ->
"logits" [1, 1, 64] and the caches with this step's keys and values written at slot position_id. Each
of the 8 layers: self-attention with 8 heads of 128 over the cache, cross-attention, a tanh layer.
"""
import functools
import json
import os
import sys

import numpy as np

EOS_BIAS = 3.0
D, HEADS, HD, LAYERS, C, H, V, EMB, S, MEL, FRAMES = 32, 8, 128, 8, 108, 32, 64, 16384, 438, 128, 3500
PIECES = ["<unk>", "<|nospeech|>", "<pad>", "<|endoftext|>", "<|startoftranscript|>", "<|pnc|>", "\u2581hello",
          "\u2581world", "<0xE2>", "<0x96>", "<0x81>", "<0xC3>", "<0xA9>", "\u2581caf", "<|en|>", "\u2581the", "s",
          "\u2581a", "ing", "\u2581to", "ed", "\u2581of", "\u2581and", "er", "\u2581in", "ly", "\u2581is", "\u2581it",
          "\u2581we", "\u2581on", "al", "\u2581be"] + ["\u2581t%d" % i for i in range(32, V)]


def weights():
    rng = np.random.default_rng(20261213)
    w = {"We": rng.normal(0, 1.0 / np.sqrt(MEL), (MEL, H)) * 2.0,
         "E": rng.normal(0, 1.0, (EMB, D)), "P": rng.normal(0, 0.5, (C, D)),
         "Wout": rng.normal(0, 1.0 / np.sqrt(D), (D, V)) * 0.4, "bout": np.zeros(V)}
    for l in range(LAYERS):
        w["Wq%d" % l] = rng.normal(0, 1.0 / np.sqrt(D), (D, HEADS * HD))
        w["Wk%d" % l] = rng.normal(0, 1.0 / np.sqrt(D), (D, HEADS * HD))
        w["Wv%d" % l] = rng.normal(0, 1.0 / np.sqrt(D), (D, HEADS * HD))
        w["Wo%d" % l] = rng.normal(0, 1.0 / np.sqrt(HEADS * HD), (HEADS * HD, D)) * 0.5
        w["Wcq%d" % l] = rng.normal(0, 1.0 / np.sqrt(D), (D, 16))
        w["Wck%d" % l] = rng.normal(0, 1.0 / np.sqrt(H), (H, 16)) * 2.0
        w["Wcv%d" % l] = rng.normal(0, 1.0 / np.sqrt(H), (H, 16))
        w["Wco%d" % l] = rng.normal(0, 1.0 / 4.0, (16, D))
        w["Wf%d" % l] = rng.normal(0, 1.0 / np.sqrt(D), (D, D))
    w["Wout"][:, 3] = 0.0  # the end token scores its bias alone: it wins only when nothing else is clear
    w["bout"][3] = EOS_BIAS
    w["bout"][[0, 1, 2, 4]] = -30.0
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

    save("Encoder", [
        helper.make_node("Pad", ["input_features", "pads"], ["padded"]),
        helper.make_node("Reshape", ["padded", "group_shape"], ["groups"]),
        helper.make_node("ReduceMean", ["groups"], ["pooled"], axes=[3], keepdims=0),
        helper.make_node("Transpose", ["pooled"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["frames", "We"], ["mixed"]),
        helper.make_node("Tanh", ["mixed"], ["hidden_states"]),
    ], [helper.make_tensor_value_info("input_features", f32, [1, MEL, FRAMES]),
        helper.make_tensor_value_info("feature_length", i32, [1])],
        [helper.make_tensor_value_info("hidden_states", f32, [1, S, H])],
        [const("pads", np.array([0, 0, 0, 0, 0, 4], np.int64)), const("group_shape", np.array([1, MEL, S, 8], np.int64)),
         const("We", w["We"])])

    def decoder(name, static):
        nodes = [
            helper.make_node("Gather", ["E", "input_id"], ["token"], axis=0),        # [1, 1, D]
            helper.make_node("Gather", ["P", "position_id"], ["place"], axis=0),
            helper.make_node("Add", ["token", "place"], ["x0"]),
            helper.make_node("Cast", ["position_id"], ["position64"], to=TensorProto.INT64),
            helper.make_node("Reshape", ["position64", "index_shape"], ["position4"]),
            helper.make_node("Expand", ["position4", "update_shape"], ["slot_index"]),  # [1, 8, 1, 128]
            helper.make_node("Reshape", ["cross_attention_mask", "cross_shape"], ["cross_bias"]),
        ]
        if not static:
            nodes += [helper.make_node("Shape", ["attention_mask"], ["mask_shape"]),
                      helper.make_node("Slice", ["mask_shape", "three", "four"], ["visible"])]
        inputs = [helper.make_tensor_value_info("input_id", i32, [1, 1]),
                  helper.make_tensor_value_info("position_id", i32, [1, 1]),
                  helper.make_tensor_value_info("encoder_hidden_states", f32, [1, S, H]),
                  helper.make_tensor_value_info("cross_attention_mask", f32, [1, 1, 1, S]),
                  helper.make_tensor_value_info("attention_mask", f32, [1, 1, 1, C if static else "steps"])]
        outputs = [helper.make_tensor_value_info("logits", f32, [1, 1, V])]
        x = "x0"
        for l in range(LAYERS):
            p = "l%d_" % l
            for kind in ("q", "k", "v"):
                nodes += [helper.make_node("MatMul", [x, "W%s%d" % (kind, l)], [p + kind + "_flat"]),
                          helper.make_node("Reshape", [p + kind + "_flat", "head_shape"], [p + kind + "_heads"]),
                          helper.make_node("Transpose", [p + kind + "_heads"], [p + kind], perm=[0, 2, 1, 3])]
            for kind in ("k", "v"):
                cache = "%s_cache_%d" % (kind, l)
                # This step's keys and values go into slot position_id; the other slots are kept.
                nodes += [helper.make_node("ScatterElements", [cache, "slot_index", p + kind], [cache + "_out"], axis=2)]
                if not static:
                    nodes.append(helper.make_node("Slice", [cache + "_out", "zero", "visible", "two"], [p + kind + "_seen"]))
                inputs.append(helper.make_tensor_value_info(cache, f32, [1, HEADS, C, HD]))
                outputs.append(helper.make_tensor_value_info(cache + "_out", f32, [1, HEADS, C, HD]))
            keys = (p + "k_seen") if not static else ("k_cache_%d_out" % l)
            vals = (p + "v_seen") if not static else ("v_cache_%d_out" % l)
            nodes += [
                helper.make_node("Transpose", [keys], [p + "kt"], perm=[0, 1, 3, 2]),
                helper.make_node("MatMul", [p + "q", p + "kt"], [p + "raw"]),
                helper.make_node("Mul", [p + "raw", "scale"], [p + "scaled"]),
                helper.make_node("Add", [p + "scaled", "attention_mask"], [p + "scores"]),
                helper.make_node("Softmax", [p + "scores"], [p + "weights"], axis=-1),
                helper.make_node("MatMul", [p + "weights", vals], [p + "attended"]),
                helper.make_node("Transpose", [p + "attended"], [p + "attended_t"], perm=[0, 2, 1, 3]),
                helper.make_node("Reshape", [p + "attended_t", "flat_shape"], [p + "attended_flat"]),
                helper.make_node("MatMul", [p + "attended_flat", "Wo%d" % l], [p + "self_out"]),
                helper.make_node("Add", [x, p + "self_out"], [p + "h1"]),
                helper.make_node("MatMul", [p + "h1", "Wcq%d" % l], [p + "cq"]),
                helper.make_node("MatMul", ["encoder_hidden_states", "Wck%d" % l], [p + "ck"]),
                helper.make_node("MatMul", ["encoder_hidden_states", "Wcv%d" % l], [p + "cv"]),
                helper.make_node("Transpose", [p + "ck"], [p + "ckt"], perm=[0, 2, 1]),
                helper.make_node("MatMul", [p + "cq", p + "ckt"], [p + "craw"]),
                helper.make_node("Mul", [p + "craw", "cscale"], [p + "cscaled"]),
                helper.make_node("Add", [p + "cscaled", "cross_bias"], [p + "cscores"]),
                helper.make_node("Softmax", [p + "cscores"], [p + "cweights"], axis=-1),
                helper.make_node("MatMul", [p + "cweights", p + "cv"], [p + "cattended"]),
                helper.make_node("MatMul", [p + "cattended", "Wco%d" % l], [p + "cross_out"]),
                helper.make_node("Add", [p + "h1", p + "cross_out"], [p + "h2"]),
                helper.make_node("MatMul", [p + "h2", "Wf%d" % l], [p + "ff"]),
                helper.make_node("Tanh", [p + "ff"], [p + "ff_t"]),
                helper.make_node("Add", [p + "h2", p + "ff_t"], [p + "out"]),
            ]
            x = p + "out"
        nodes += [helper.make_node("MatMul", [x, "Wout"], ["scores"]), helper.make_node("Add", ["scores", "bout"], ["logits"])]
        initialisers = [const(k, v) for k, v in w.items() if k != "We"] + [
            const("index_shape", np.array([1, 1, 1, 1], np.int64)), const("update_shape", np.array([1, HEADS, 1, HD], np.int64)),
            const("cross_shape", np.array([1, 1, S], np.int64)), const("head_shape", np.array([1, 1, HEADS, HD], np.int64)),
            const("flat_shape", np.array([1, 1, HEADS * HD], np.int64)), const("scale", np.float32(1.0 / np.sqrt(HD))),
            const("cscale", np.float32(0.25)), const("three", np.array([3], np.int64)), const("four", np.array([4], np.int64)),
            const("zero", np.array([0], np.int64)), const("two", np.array([2], np.int64))]
        save(name, nodes, inputs, outputs, initialisers)

    decoder("DecoderV3", True)
    decoder("DecoderV1", False)

    # The same decoder without a cache: every call recomputes the whole prefix (for the benchmark).
    nodes = [
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Slice", ["ids_shape", "one_index", "two_index"], ["count"]),
        helper.make_node("Squeeze", ["count", "zero_axis"], ["n"]),
        helper.make_node("Range", ["zero_scalar", "n", "one_scalar"], ["places"]),
        helper.make_node("Unsqueeze", ["places", "one_axis"], ["rows"]),
        helper.make_node("Unsqueeze", ["places", "zero_axis"], ["columns"]),
        helper.make_node("Greater", ["columns", "rows"], ["future"]),
        helper.make_node("Where", ["future", "minus", "nothing"], ["causal"]),
        helper.make_node("Gather", ["E", "input_ids"], ["tokens"], axis=0),
        helper.make_node("Gather", ["P", "places"], ["positions"], axis=0),
        helper.make_node("Add", ["tokens", "positions"], ["x0"]),
        helper.make_node("Reshape", ["cross_attention_mask", "cross_shape"], ["cross_bias"]),
    ]
    x = "x0"
    for l in range(LAYERS):
        p = "l%d_" % l
        for kind in ("q", "k", "v"):
            nodes += [helper.make_node("MatMul", [x, "W%s%d" % (kind, l)], [p + kind + "_flat"]),
                      helper.make_node("Reshape", [p + kind + "_flat", "heads_shape"], [p + kind + "_heads"]),
                      helper.make_node("Transpose", [p + kind + "_heads"], [p + kind], perm=[0, 2, 1, 3])]
        nodes += [
            helper.make_node("Transpose", [p + "k"], [p + "kt"], perm=[0, 1, 3, 2]),
            helper.make_node("MatMul", [p + "q", p + "kt"], [p + "raw"]),
            helper.make_node("Mul", [p + "raw", "scale"], [p + "scaled"]),
            helper.make_node("Add", [p + "scaled", "causal"], [p + "scores"]),
            helper.make_node("Softmax", [p + "scores"], [p + "weights"], axis=-1),
            helper.make_node("MatMul", [p + "weights", p + "v"], [p + "attended"]),
            helper.make_node("Transpose", [p + "attended"], [p + "attended_t"], perm=[0, 2, 1, 3]),
            helper.make_node("Reshape", [p + "attended_t", "wide_shape"], [p + "attended_flat"]),
            helper.make_node("MatMul", [p + "attended_flat", "Wo%d" % l], [p + "self_out"]),
            helper.make_node("Add", [x, p + "self_out"], [p + "h1"]),
            helper.make_node("MatMul", [p + "h1", "Wcq%d" % l], [p + "cq"]),
            helper.make_node("MatMul", ["encoder_hidden_states", "Wck%d" % l], [p + "ck"]),
            helper.make_node("MatMul", ["encoder_hidden_states", "Wcv%d" % l], [p + "cv"]),
            helper.make_node("Transpose", [p + "ck"], [p + "ckt"], perm=[0, 2, 1]),
            helper.make_node("MatMul", [p + "cq", p + "ckt"], [p + "craw"]),
            helper.make_node("Mul", [p + "craw", "cscale"], [p + "cscaled"]),
            helper.make_node("Add", [p + "cscaled", "cross_bias"], [p + "cscores"]),
            helper.make_node("Softmax", [p + "cscores"], [p + "cweights"], axis=-1),
            helper.make_node("MatMul", [p + "cweights", p + "cv"], [p + "cattended"]),
            helper.make_node("MatMul", [p + "cattended", "Wco%d" % l], [p + "cross_out"]),
            helper.make_node("Add", [p + "h1", p + "cross_out"], [p + "h2"]),
            helper.make_node("MatMul", [p + "h2", "Wf%d" % l], [p + "ff"]),
            helper.make_node("Tanh", [p + "ff"], [p + "ff_t"]),
            helper.make_node("Add", [p + "h2", p + "ff_t"], [p + "out"]),
        ]
        x = p + "out"
    nodes += [helper.make_node("MatMul", [x, "Wout"], ["scores"]), helper.make_node("Add", ["scores", "bout"], ["logits"])]
    save("DecoderFull", nodes,
         [helper.make_tensor_value_info("input_ids", i32, [1, "n"]),
          helper.make_tensor_value_info("encoder_hidden_states", f32, [1, S, H]),
          helper.make_tensor_value_info("cross_attention_mask", f32, [1, 1, 1, S])],
         [helper.make_tensor_value_info("logits", f32, [1, "n", V])],
         [const(k, v) for k, v in w.items() if k != "We"] + [
             const("one_index", np.array([1], np.int64)), const("two_index", np.array([2], np.int64)),
             const("zero_axis", np.array([0], np.int64)), const("one_axis", np.array([1], np.int64)),
             const("zero_scalar", np.array(0, np.int64)), const("one_scalar", np.array(1, np.int64)),
             const("minus", np.float32(-10000.0)), const("nothing", np.float32(0.0)),
             const("cross_shape", np.array([1, 1, S], np.int64)), const("heads_shape", np.array([1, -1, HEADS, HD], np.int64)),
             const("wide_shape", np.array([1, -1, HEADS * HD], np.int64)), const("scale", np.float32(1.0 / np.sqrt(HD))),
             const("cscale", np.float32(0.25))])
    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as stream:
        json.dump({str(i): p for i, p in enumerate(PIECES)}, stream, ensure_ascii=False)


def mel(samples, win, power, guard, eps, preemph, sr=16000, hop=160, n_mels=128, fmin=0.0, fmax=8000.0):
    """The front end from its formula, in float64 except the filter bank (float32 as specified)."""
    n_fft = 1
    while n_fft < win:
        n_fft *= 2
    window = 0.5 * (1 - np.cos(2 * np.pi * np.arange(win) / (win - 1)))
    padded_window = np.zeros(n_fft)
    padded_window[(n_fft - win) // 2:(n_fft - win) // 2 + win] = window
    f = np.float32(sr) * np.arange(n_fft // 2 + 1, dtype=np.float32) / np.float32(n_fft)

    def to_mel(x):
        x = np.float32(x)
        return x / np.float32(66.666664) if x < 1000 else np.float32(15) + np.float32(np.log(x / np.float32(1000))) / np.float32(0.068751775)

    def to_hz(p):
        return p * np.float32(66.666664) if p < 15 else np.float32(1000) * np.float32(np.exp((p - np.float32(15)) * np.float32(0.068751775)))

    lo, hi = to_mel(fmin), to_mel(fmax)
    points = [to_hz(np.float32(lo + np.float32(i) * (hi - lo) / np.float32(n_mels + 1))) for i in range(n_mels + 2)]
    bank = np.zeros((n_mels, len(f)), np.float32)
    for j in range(n_mels):
        left, centre, right = points[j], points[j + 1], points[j + 2]
        d1, d2 = max(centre - left, np.float32(1e-10)), max(right - centre, np.float32(1e-10))
        for k, fk in enumerate(f):
            if left <= fk <= right:
                bank[j, k] = (fk - left) / d1 if fk <= centre else (right - fk) / d2
        bank[j] *= np.float32(2) / (right - left) if right - left > 1e-10 else np.float32(2e10)
    x = samples.astype(np.float64)
    if preemph != 0 and len(x) >= 2:
        x = np.concatenate([x[:1], x[1:] - preemph * x[:-1]])
    x = np.concatenate([np.zeros(n_fft // 2), x, np.zeros(n_fft // 2)])
    frames = (len(x) - n_fft) // hop + 1
    spectrum = np.abs(np.fft.rfft(np.stack([x[t * hop:t * hop + n_fft] * padded_window for t in range(frames)]), axis=1)) ** power
    logmel = np.log(guard + spectrum @ bank.T.astype(np.float64)).T  # [n_mels, frames]
    valid = len(samples) // hop
    if valid >= 2:
        mean = logmel[:, :valid].mean(axis=1, keepdims=True)
        std = np.sqrt(((logmel[:, :valid] - mean) ** 2).sum(axis=1, keepdims=True) / (valid - 1))
        logmel[:, :valid] = (logmel[:, :valid] - mean) / (eps + std)
    logmel[:, valid:] = 0
    return logmel, valid


def softmax(x):
    e = np.exp(x - x.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


def encode(samples):
    w = weights()
    features, valid = mel(samples, 400, 2.0, 2.0 ** -24, 1e-5, 0.97)
    padded = np.zeros((MEL, FRAMES + 4))
    width = min(FRAMES, features.shape[1])
    padded[:, :width] = features[:, :width]
    pooled = padded.reshape(MEL, S, 8).mean(axis=2).T
    hidden = np.tanh(pooled @ w["We"].astype(np.float64))
    length = min(FRAMES, valid)
    enc_valid = max(1, min(int(np.ceil(length * 438 / 3500)), S))
    return hidden, enc_valid, length


@functools.lru_cache(maxsize=1)
def reference_weights():
    """The weights in double precision, drawn once per process: a reference decodes up to 108 steps."""
    return {k: v.astype(np.float64) for k, v in weights().items()}


def full_logits(fed, hidden, enc_valid):
    """The logits of the last position of `fed`, every position recomputed (causal, no cache)."""
    w = reference_weights()
    n = len(fed)
    x = w["E"][fed] + w["P"][:n]
    cross_bias = np.where(np.arange(S) < enc_valid, 0.0, -10000.0)
    causal = np.triu(np.full((n, n), -10000.0), 1)
    for l in range(LAYERS):
        q = (x @ w["Wq%d" % l]).reshape(n, HEADS, HD).transpose(1, 0, 2)
        k = (x @ w["Wk%d" % l]).reshape(n, HEADS, HD).transpose(1, 0, 2)
        v = (x @ w["Wv%d" % l]).reshape(n, HEADS, HD).transpose(1, 0, 2)
        att = softmax(q @ k.transpose(0, 2, 1) / np.sqrt(HD) + causal) @ v
        h1 = x + att.transpose(1, 0, 2).reshape(n, HEADS * HD) @ w["Wo%d" % l]
        cross = softmax((h1 @ w["Wcq%d" % l]) @ (hidden @ w["Wck%d" % l]).T * 0.25 + cross_bias)
        h2 = h1 + (cross @ (hidden @ w["Wcv%d" % l])) @ w["Wco%d" % l]
        x = h2 + np.tanh(h2 @ w["Wf%d" % l])
    return x[-1] @ w["Wout"] + w["bout"]


def reference(out, samples_path, language, cache, limit, penalty, ngram):
    samples = np.fromfile(samples_path, dtype=np.float32)
    hidden, enc_valid, _ = encode(samples)
    prompt = [13764, 7, 4, 16, language, language, 5, 9, 11, 13]
    total = min(10 + limit - 1, cache)
    if total < 1:
        print(json.dumps({"tokens": [], "hitCap": True, "margin": None}))
        return
    history, generated, fed, margins = [], [], [prompt[0]], []
    step = 0
    while True:
        scores = full_logits(fed, hidden, enc_valid).astype(np.float32)
        if penalty != 1.0 and history:
            for t in set(history):
                if 0 <= t < V:
                    scores[t] = scores[t] / penalty if scores[t] >= 0 else scores[t] * penalty
        if ngram > 0 and len(history) >= ngram - 1:
            if ngram == 1:
                blocked = set(history)
            else:
                suffix = history[len(history) - ngram + 1:]
                blocked = {history[j + ngram - 1] for j in range(len(history) - ngram + 1) if history[j:j + ngram - 1] == suffix}
            for t in blocked:
                if 0 <= t < V:
                    scores[t] = -1e9
        chosen = int(np.argmax(scores))
        history.append(fed[-1])
        if step >= 9:
            ordered = np.sort(scores)
            margins.append(float(ordered[-1] - ordered[-2]))
            if chosen == 3:
                print(json.dumps({"tokens": generated, "hitCap": False, "margin": min(margins)}))
                return
            generated.append(chosen)
        fed.append(prompt[step + 1] if step + 1 < 10 else chosen)
        if step + 1 == total:
            print(json.dumps({"tokens": generated, "hitCap": True, "margin": min(margins) if margins else None}))
            return
        step += 1


def steps(out, samples_path, fed, logits_path):
    samples = np.fromfile(samples_path, dtype=np.float32)
    hidden, enc_valid, _ = encode(samples)
    rows = [full_logits(fed[:s + 1], hidden, enc_valid) for s in range(len(fed))]
    np.asarray(rows, np.float32).tofile(logits_path)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 9 and sys.argv[1] == "mel":
        matrix, valid = mel(np.fromfile(sys.argv[2], dtype=np.float32), int(sys.argv[4]), float(sys.argv[5]),
                            float(sys.argv[6]), float(sys.argv[7]), float(sys.argv[8]))
        matrix.astype(np.float32).tofile(sys.argv[3])
        print(json.dumps({"frames": int(matrix.shape[1]), "valid": int(valid)}))
    elif len(sys.argv) == 9 and sys.argv[1] == "reference":
        reference(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), float(sys.argv[7]),
                  int(sys.argv[8]))
    elif len(sys.argv) == 6 and sys.argv[1] == "steps":
        steps(sys.argv[2], sys.argv[3], [int(t) for t in sys.argv[4].split(",")], sys.argv[5])
    else:
        raise SystemExit(__doc__)
