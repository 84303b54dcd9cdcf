#!/usr/bin/python3
"""A tiny LFM3-Audio model pack with the pack's file layout, and NumPy references of its computation.

The pack keeps the real widths that the runtime fixes (hidden rows of 2048 values, 128 mel bins, 2048-wide
audio rows) and shrinks everything else: a two-stage backbone of one layer each (stage A full attention
with a 64-slot key/value cache state, stage B sliding-window attention over a 5-slot window), one attention
head of 16 values, a 320-token vocabulary whose head returns the top 4 of 5 slices of 64 ids, and a
streaming audio encoder with a 31-row key/value state. Weights are random and fixed.

  tiny_lfm3.py make OUT             writes the ONNX graphs (graphs/<model>/<function>.onnx), layout.json
                                    (which graphs make which compiled folders and their states), and the
                                    pack's assets: config.json, tokenizer.json, embed_tokens.f16.bin
  tiny_lfm3.py backbone OUT REQ RES runs the backbone in NumPy by full recomputation: REQ (JSON) holds the
                                    prompt "ids" (the "placeholder" id takes the next row of the half-precision
                                    file "audio"), "steps" and "suppress"; RES gets the greedy "tokens" and the
                                    last prompt row's "hidden" values
  tiny_lfm3.py encoder OUT MEL N RES  the encoder's rows for the whole stream of N frames (MEL: float32,
                                    128 bins x N frames, bin by bin), written to RES as float32
  tiny_lfm3.py mel OUT IN RES       the log-mel frames of the float32 samples IN, whole file, bin by bin

Everything here is written from the model's definition (and, for the mel, from the front end's formula),
not from the C++ runtime.
"""
import json
import os
import sys

import numpy as np

H, D, F, CACHE, FIFO, WINDOW = 2048, 16, 32, 64, 4, 5
VOCAB, CHUNK, CHUNKS, TOPK = 320, 64, 5, 4
ROPE = {"full": (10000.0, 8), "sliding": (500.0, 6)}
STAGES = ["LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"]
HEAD = "LFM3-Head-int8b32"
FUNCTIONS = [("decode_s32", 1, 32, "decode"), ("decode_s64", 1, 64, "decode"), ("prefill4", 4, None, "prefill"),
             ("prefill13", 13, None, "prefill"), ("prefill16", 16, None, "prefill")]
BUCKETS = [16, 13, 4]
E, ENC_FIFO = 16, 31
ENCODER_SIZES = [12, 96, 375]
EPS = 1e-5
ADDED = ["<|startoftext|>", "<|im_start|>", "<|im_end|>", "<|audio_start|>", "<|text_end|>"]


def weights():
    rng = np.random.default_rng(20261213)
    w = {"embed": rng.normal(0, 1, (VOCAB, H)).astype(np.float16)}
    for s in range(2):
        w[f"g1_{s}"] = (1 + rng.normal(0, 0.1, (H,)))
        w[f"g2_{s}"] = (1 + rng.normal(0, 0.1, (H,)))
        w[f"wq_{s}"] = rng.normal(0, 1 / np.sqrt(H), (H, D))
        w[f"wk_{s}"] = rng.normal(0, 1 / np.sqrt(H), (H, D))
        w[f"wv_{s}"] = rng.normal(0, 1 / np.sqrt(H), (H, D))
        w[f"wo_{s}"] = rng.normal(0, 0.5 / np.sqrt(D), (D, H))
        w[f"w1_{s}"] = rng.normal(0, 1 / np.sqrt(H), (H, F))
        w[f"w2_{s}"] = rng.normal(0, 0.5 / np.sqrt(F), (F, H))
    w["gh"] = 1 + rng.normal(0, 0.1, (H,))
    w["wh"] = rng.normal(0, 3 / np.sqrt(H), (H, VOCAB))
    w["eq"] = rng.normal(0, 1 / np.sqrt(128), (128, E))
    w["ek"] = rng.normal(0, 1 / np.sqrt(128), (128, E))
    w["ev"] = rng.normal(0, 1 / np.sqrt(128), (128, E))
    w["eo"] = rng.normal(0, 1 / np.sqrt(E), (E, H))
    w["ee"] = rng.normal(0, 1 / np.sqrt(128), (128, H))
    return {k: (v if v.dtype == np.float16 else v.astype(np.float32)) for k, v in w.items()}


# ------------------------------------------------------------------------------------------- graphs

def make(out):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    w = weights()
    f32, i32, i64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
    layout = []

    class Graph:
        def __init__(self):
            self.nodes, self.inits, self.count = [], [], 0

        def const(self, array, dtype=None):
            self.count += 1
            name = f"c{self.count}"
            self.inits.append(numpy_helper.from_array(np.asarray(array, dtype=dtype), name))
            return name

        def op(self, kind, inputs, **attrs):
            self.count += 1
            name = f"t{self.count}"
            self.nodes.append(helper.make_node(kind, inputs, [name], **attrs))
            return name

        def named(self, kind, inputs, output, **attrs):
            self.nodes.append(helper.make_node(kind, inputs, [output], **attrs))
            return output

        def save(self, path, name, inputs, outputs):
            graph = helper.make_graph(self.nodes, name, inputs, outputs, self.inits)
            model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
            model.ir_version = 8
            onnx.checker.check_model(model)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            onnx.save(model, path)

        def rmsnorm(self, x, gain):
            ms = self.op("ReduceMean", [self.op("Mul", [x, x])], axes=[-1], keepdims=1)
            return self.op("Mul", [self.op("Div", [x, self.op("Sqrt", [self.op("Add", [ms, self.const(np.float32(EPS))])])]),
                                   self.const(gain)])

        def rope(self, t, cos, sin):
            half = D // 2
            a = self.op("Slice", [t, self.const([0], np.int64), self.const([half], np.int64), self.const([2], np.int64)])
            b = self.op("Slice", [t, self.const([half], np.int64), self.const([D], np.int64), self.const([2], np.int64)])
            rotated = self.op("Concat", [self.op("Neg", [b]), a], axis=2)
            return self.op("Add", [self.op("Mul", [t, cos]), self.op("Mul", [rotated, sin])])

    info = helper.make_tensor_value_info

    def stage_graph(s, fname, q, span, path):
        g = Graph()
        full = s == 0
        span_eff = span if span is not None else CACHE
        tag = "g" if full else "s"
        inputs = [info("x", f32, [1, q, H]), info(f"cos_{tag}", f32, [1, q, D]), info(f"sin_{tag}", f32, [1, q, D])]
        if full:
            inputs.append(info("mask_g", f32, [1, 1, q, span_eff]))
        else:
            inputs.append(info("mask_s", f32, [1, q, q + FIFO]))
        inputs.append(info("write_pos", i32, [1]))
        if q == 1:
            inputs.append(info("onehot", f32, [1, CACHE, 1]))
        inputs += [info("k_in", f32, [1, CACHE, D]), info("v_in", f32, [1, CACHE, D])]
        outputs = [info("h", f32, [1, q, H]), info("k_out", f32, [1, CACHE, D]), info("v_out", f32, [1, CACHE, D])]

        n = g.rmsnorm("x", w[f"g1_{s}"])
        qv = g.rope(g.op("MatMul", [n, g.const(w[f"wq_{s}"])]), f"cos_{tag}", f"sin_{tag}")
        kv = g.rope(g.op("MatMul", [n, g.const(w[f"wk_{s}"])]), f"cos_{tag}", f"sin_{tag}")
        vv = g.op("MatMul", [n, g.const(w[f"wv_{s}"])])
        wp = g.op("Squeeze", [g.op("Cast", ["write_pos"], to=i64), g.const([0], np.int64)])
        if q == 1:
            keep = g.op("Sub", [g.const(np.float32(1)), "onehot"])
            for src, new, dst in (("k_in", kv, "k_out"), ("v_in", vv, "v_out")):
                g.named("Add", [g.op("Mul", [src, keep]), g.op("Mul", ["onehot", new])], dst)
        else:
            rows = g.op("Range", [wp, g.op("Add", [wp, g.const(np.int64(q))]), g.const(np.int64(1))])
            idx = g.op("Concat", [g.const(np.zeros((q, 1), np.int64)), g.op("Unsqueeze", [rows, g.const([1], np.int64)])], axis=1)
            idx = g.op("Unsqueeze", [idx, g.const([0], np.int64)])
            g.named("ScatterND", ["k_in", idx, kv], "k_out")
            g.named("ScatterND", ["v_in", idx, vv], "v_out")
        if full:
            keys = g.op("Slice", ["k_out", g.const([0], np.int64), g.const([span_eff], np.int64), g.const([1], np.int64)])
            values = g.op("Slice", ["v_out", g.const([0], np.int64), g.const([span_eff], np.int64), g.const([1], np.int64)])
            mask = g.op("Reshape", ["mask_g", g.const([1, q, span_eff], np.int64)])
        else:
            slots = g.op("Range", [g.op("Sub", [wp, g.const(np.int64(FIFO))]), g.op("Add", [wp, g.const(np.int64(q))]),
                                   g.const(np.int64(1))])
            slots = g.op("Max", [slots, g.const(np.int64(0))])
            keys = g.op("Gather", ["k_out", slots], axis=1)
            values = g.op("Gather", ["v_out", slots], axis=1)
            mask = "mask_s"
        scores = g.op("Mul", [g.op("MatMul", [qv, g.op("Transpose", [keys], perm=[0, 2, 1])]), g.const(np.float32(1 / np.sqrt(D)))])
        probs = g.op("Softmax", [g.op("Add", [scores, mask])], axis=-1)
        attn = g.op("MatMul", [g.op("MatMul", [probs, values]), g.const(w[f"wo_{s}"])])
        h1 = g.op("Add", ["x", attn])
        m = g.op("MatMul", [g.op("Relu", [g.op("MatMul", [g.rmsnorm(h1, w[f"g2_{s}"]), g.const(w[f"w1_{s}"])])]), g.const(w[f"w2_{s}"])])
        g.named("Add", [h1, m], "h")
        g.save(path, f"{STAGES[s]}_{fname}", inputs, outputs)

    for s, model in enumerate(STAGES):
        functions = []
        for fname, q, span, _ in FUNCTIONS:
            rel = f"graphs/{model}/{fname}.onnx"
            stage_graph(s, fname, q, span, f"{out}/{rel}")
            functions.append({"name": fname, "file": rel,
                              "states": {"k_cache": {"input": "k_in", "output": "k_out", "shape": [1, CACHE, D]},
                                         "v_cache": {"input": "v_in", "output": "v_out", "shape": [1, CACHE, D]}}})
        layout.append({"model": model, "functions": functions})

    g = Graph()
    n = g.rmsnorm("h", w["gh"])
    logits = g.op("Add", [g.op("MatMul", [n, g.const(w["wh"])]), "rp"])
    sliced = g.op("Reshape", [logits, g.const([1, CHUNKS, CHUNK], np.int64)])
    g.nodes.append(helper.make_node("TopK", [sliced, g.const([TOPK], np.int64)], ["topk_v", "topk_i"], axis=-1))
    g.save(f"{out}/graphs/{HEAD}/model.onnx", HEAD, [info("h", f32, [1, 1, H]), info("rp", f32, [1, 1, VOCAB])],
           [info("topk_v", f32, [1, CHUNKS, TOPK]), info("topk_i", i64, [1, CHUNKS, TOPK])])
    layout.append({"model": HEAD, "functions": [{"name": None, "file": f"graphs/{HEAD}/model.onnx", "states": {}}]})

    functions = []
    for t in ENCODER_SIZES:
        g = Graph()
        frames = g.op("Slice", ["mel", g.const([8], np.int64), g.const([8 * t + 8], np.int64), g.const([2], np.int64)])
        pooled = g.op("ReduceMean", [g.op("Reshape", [frames, g.const([1, 128, t, 8], np.int64)])], axes=[3], keepdims=0)
        feat = g.op("Transpose", [pooled], perm=[0, 2, 1])
        v1 = g.op("Slice", ["m1", g.const([4], np.int64), g.const([4 * t + 4], np.int64), g.const([1], np.int64), g.const([4], np.int64)])
        v2 = g.op("Slice", ["m2", g.const([2], np.int64), g.const([2 * t + 2], np.int64), g.const([1], np.int64), g.const([2], np.int64)])
        valid = g.op("Unsqueeze", [g.op("Mul", [v1, v2]), g.const([2], np.int64)])
        feat = g.op("Mul", [feat, valid])
        qv = g.op("MatMul", [feat, g.const(w["eq"])])
        kc = g.op("Concat", ["k", g.op("MatMul", [feat, g.const(w["ek"])])], axis=1)
        vc = g.op("Concat", ["v", g.op("MatMul", [feat, g.const(w["ev"])])], axis=1)
        scores = g.op("Mul", [g.op("MatMul", [qv, g.op("Transpose", [kc], perm=[0, 2, 1])]), g.const(np.float32(1 / np.sqrt(E)))])
        probs = g.op("Softmax", [g.op("Add", [scores, "mask"])], axis=-1)
        attn = g.op("MatMul", [g.op("MatMul", [probs, vc]), g.const(w["eo"])])
        g.named("Add", [g.op("MatMul", [feat, g.const(w["ee"])]), attn], "emb")
        tail = lambda src, dst: g.named("Slice", [src, g.const([t], np.int64), g.const([t + ENC_FIFO], np.int64), g.const([1], np.int64)], dst)
        tail(kc, "k_out")
        tail(vc, "v_out")
        g.named("Slice", ["mel", g.const([8 * t], np.int64), g.const([8 * t + 8], np.int64), g.const([2], np.int64)], "conv_out")
        # The convolution cache passes through; the mel context columns carry what it would hold.
        g.named("Identity", ["conv"], "conv_seen")
        rel = f"graphs/AudioEncoder-fp16/n{t}.onnx"
        g.save(f"{out}/{rel}", f"encoder_n{t}",
               [info("mel", f32, [1, 128, 8 * t + 8]), info("m1", f32, [1, 4 * t + 4]), info("m2", f32, [1, 2 * t + 2]),
                info("mask", f32, [1, t, t + ENC_FIFO]), info("conv", f32, [1, 128, 8]), info("k", f32, [1, ENC_FIFO, E]),
                info("v", f32, [1, ENC_FIFO, E])],
               [info("emb", f32, [1, t, H]), info("conv_out", f32, [1, 128, 8]), info("k_out", f32, [1, ENC_FIFO, E]),
                info("v_out", f32, [1, ENC_FIFO, E]), info("conv_seen", f32, [1, 128, 8])])
        functions.append({"name": f"n{t}", "file": rel, "states": {}})
    layout.append({"model": "AudioEncoder-fp16", "functions": functions})

    os.makedirs(f"{out}/assets", exist_ok=True)
    with open(f"{out}/layout.json", "w") as f:
        json.dump(layout, f, indent=1)
    w["embed"].astype("<f2").tofile(f"{out}/assets/embed_tokens.f16.bin")
    config = {
        "hidden_size": H, "vocab_size": VOCAB, "head_dim": D, "cache_len": CACHE, "fifo_len": FIFO,
        "sliding_window": WINDOW,
        "rope": {kind: {"theta": theta, "pairs": pairs} for kind, (theta, pairs) in ROPE.items()},
        "embedding": {"file": "embed_tokens.f16.bin", "shape": [VOCAB, H]},
        "stages": [{"package": STAGES[0] + ".mlpackage", "functions": []}, {"package": STAGES[1], "functions": []}],
        "prefill": {"buckets": BUCKETS, "pad_first": True},
        "topk": {"k": TOPK, "chunks": CHUNKS, "chunk_size": CHUNK},
        "head": {"package": HEAD},
    }
    for stage in config["stages"]:
        for fname, q, span, role in FUNCTIONS:
            entry = {"name": fname, "q": q, "role": role}
            if span is not None:
                entry["span"] = span
            stage["functions"].append(entry)
    with open(f"{out}/assets/config.json", "w") as f:
        json.dump(config, f, indent=1)
    with open(f"{out}/assets/tokenizer.json", "w", encoding="utf-8") as f:
        json.dump(tokenizer(), f, ensure_ascii=False)


def byte_chars():
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    table, extra = {}, 0
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(0x100 + extra)
            extra += 1
    return table


def tokenizer():
    """A small byte-level BPE: the 256 byte symbols, merges of a few English pieces, and chat markers."""
    chars = byte_chars()
    vocab = {chars[b]: b for b in range(256)}
    merges = []
    for word in ["Ġthe", "Ġand", "Ġspeech", "Ġhello", "Ġworld", "Ġsystem", "ing", "er", "Ġa"]:
        pieces = list(word)
        while len(pieces) > 1 and len(vocab) < 300:
            left, right = pieces[0], pieces[1]
            merged = left + right
            if f"{left} {right}" not in merges:
                merges.append(f"{left} {right}")
            if merged not in vocab:
                vocab[merged] = len(vocab)
            pieces = [merged] + pieces[2:]
    added = [{"id": 300 + i, "content": c, "special": True} for i, c in enumerate(ADDED)]
    return {"version": "1.0", "added_tokens": added, "normalizer": None,
            "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
                {"type": "Split", "pattern": {"Regex": "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+"},
                 "behavior": "Isolated", "invert": False},
                {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": False}]},
            "decoder": {"type": "ByteLevel"},
            "model": {"type": "BPE", "ignore_merges": False, "vocab": vocab, "merges": merges}}


# -------------------------------------------------------------------------------------- references

def f16(a):
    return np.asarray(a, np.float32).astype(np.float16).astype(np.float32)


def rmsnorm(x, gain):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + np.float32(EPS)) * gain


def rope_tables(kind, positions):
    theta, pairs = ROPE[kind]
    inv = np.array([1.0 / np.power(np.float32(theta), np.float32(2 * i) / np.float32(D)) if i < pairs else 0.0
                    for i in range(D // 2)], np.float32)
    angles = inv[None, :] * np.asarray(positions, np.float32)[:, None]
    cos, sin = f16(np.cos(angles)), f16(np.sin(angles))
    return np.concatenate([cos, cos], 1), np.concatenate([sin, sin], 1)


def rotate(t, cos, sin):
    half = D // 2
    return t * cos + np.concatenate([-t[:, half:], t[:, :half]], 1) * sin


def layer(w, s, x):
    """One stage over a whole sequence x (n x H) by full recomputation; the result is rounded to half."""
    n = len(x)
    kind = "full" if s == 0 else "sliding"
    cos, sin = rope_tables(kind, np.arange(n))
    hn = rmsnorm(x, w[f"g1_{s}"])
    q = rotate(hn @ w[f"wq_{s}"], cos, sin)
    k = rotate(hn @ w[f"wk_{s}"], cos, sin)
    v = hn @ w[f"wv_{s}"]
    scores = (q @ k.T) * np.float32(1 / np.sqrt(D))
    c = np.arange(n)[:, None]
    d = np.arange(n)[None, :]
    visible = d <= c if s == 0 else (d <= c) & (c - d < WINDOW)
    scores = np.where(visible, scores, np.float32(-30000))
    p = np.exp(scores - scores.max(1, keepdims=True))
    p /= p.sum(1, keepdims=True)
    h1 = x + (p @ v) @ w[f"wo_{s}"]
    m = np.maximum(rmsnorm(h1, w[f"g2_{s}"]) @ w[f"w1_{s}"], 0) @ w[f"w2_{s}"]
    return f16(h1 + m)


def greedy(w, row, suppress):
    logits = (rmsnorm(row[None, :], w["gh"]) @ w["wh"])[0]
    best, best_score = -1, -np.inf
    for c in range(CHUNKS):
        part = logits[c * CHUNK:(c + 1) * CHUNK]
        order = sorted(range(CHUNK), key=lambda i: (-part[i], i))[:TOPK]
        for i in order:
            score = np.float32(np.float16(part[i]))
            token = c * CHUNK + i
            if score > best_score and token not in suppress:
                best, best_score = token, score
    return best


def backbone(out, request, result):
    w = weights()
    req = json.load(open(request))
    audio = np.fromfile(req["audio"], dtype="<f2").astype(np.float32).reshape(-1, H) if req.get("audio") else np.zeros((0, H), np.float32)
    rows, cursor = [], 0
    for token in req["ids"]:
        if token == req.get("placeholder"):
            rows.append(audio[cursor])
            cursor += 1
        else:
            rows.append(w["embed"][token].astype(np.float32))
    suppress = set(req.get("suppress", []))
    tokens, hidden = [], None
    for step in range(req["steps"] + 1):
        x = np.array(rows, np.float32)
        for s in range(2):
            x = layer(w, s, x)
        if step == 0:
            hidden = x[-1].tolist()
        if step == req["steps"]:
            break
        token = greedy(w, x[-1], suppress)
        tokens.append(token)
        rows.append(w["embed"][token].astype(np.float32))
    json.dump({"tokens": tokens, "hidden": hidden}, open(result, "w"))


def encoder(out, mel_file, frames, result):
    w = weights()
    frames = int(frames)
    mel = f16(np.fromfile(mel_file, dtype=np.float32).reshape(128, frames))
    rows = (frames + 7) // 8
    padded = np.zeros((128, rows * 8), np.float32)
    padded[:, :frames] = mel
    feat = padded.reshape(128, rows, 8).mean(axis=2).T
    q, k, v = feat @ w["eq"], feat @ w["ek"], feat @ w["ev"]
    scores = (q @ k.T) * np.float32(1 / np.sqrt(E))
    r = np.arange(rows)
    visible = (r[None, :] <= r[:, None]) & (r[:, None] - r[None, :] < 32)
    scores = np.where(visible, scores, np.float32(-30000))
    p = np.exp(scores - scores.max(1, keepdims=True))
    p /= p.sum(1, keepdims=True)
    emb = feat @ w["ee"] + (p @ v) @ w["eo"]
    emb.astype(np.float32).tofile(result)


def mel(samples_file, result):
    x = np.fromfile(samples_file, dtype=np.float32).astype(np.float64)
    n = len(x)
    length = 400 if n < 400 else n + (160 - (n - 400) % 160) % 160
    padded = np.zeros(length)
    padded[:n] = x
    frames = (length - 400) // 160 + 1
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    spectrum = np.fft.rfft(np.stack([padded[160 * i:160 * i + 400] * window for i in range(frames)]), n=400)
    power = np.abs(spectrum) ** 2  # frames x 201

    def hz_to_mel(f):
        return 3 * f / 200 if f < 1000 else 15 + np.log(max(f, 1e-30) / 1000) * 27 / np.log(6.4)

    def mel_to_hz(m):
        return m * 200 / 3 if m < 15 else 1000 * np.exp((m - 15) * np.log(6.4) / 27)

    edges = [mel_to_hz(hz_to_mel(8000) * j / 129) for j in range(130)]
    freqs = 8000 * np.arange(201) / 200
    bank = np.zeros((128, 201))
    for k in range(128):
        lo, ce, up = edges[k], edges[k + 1], edges[k + 2]
        bank[k] = np.maximum(0, np.minimum((freqs - lo) / (ce - lo), (up - freqs) / (up - ce))) * 2 / (up - lo)
    energies = bank @ power.T
    with np.errstate(divide="ignore"):
        logs = np.maximum(np.log10(energies), -12.0)
    (logs * 0.25 + 1.0).astype(np.float32).tofile(result)


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
    elif command == "backbone":
        backbone(*sys.argv[2:5])
    elif command == "encoder":
        encoder(*sys.argv[2:6])
    elif command == "mel":
        mel(*sys.argv[3:5])
    else:
        sys.exit("unknown command " + command)
