#!/usr/bin/python3
"""A tiny Chatterbox Nano model set and a NumPy reference of its synthesis.

The graphs keep the feature names, element types and bucket sizes the engine feeds and reads (a prefill
window of 512 rows, a cache of 1536 positions, 6563 scores, flow buckets of 500 / 1000 tokens with 1000 /
2000 mel frames of 80 bands, 9 x 480 samples per mel frame of vocoder noise) with rows of D = 32, two
layers of 4 key/value heads of 8 values, and random fixed weights.

T3 (both graphs, batch 1): per layer l, k = x Wk_l, v = x Wv_l, q = x Wq_l (4 heads of 8); the hidden state
of the last position is h = x + sum_l softmax(q k / sqrt(8) + bias_l) v Wo_l over the positions written so
far, where layer 0 adds 0.5 per key position and layer 1 nothing. logits = tanh(h W1) Wout, and the stop id
6562 gets 0.5 (p - 40) more, p the query position. The prefill returns the caches of its first input_len
positions as "kv_k" / "kv_v" (Float32, [layers, heads, 1536, 8], zero beyond); the decode model keeps them as
Float16 states "kv_k_<l>" / "kv_v_<l>" ([heads, 1536, 8]), writes position cur_len and attends over
positions 0 ... cur_len of the rounded cache.
Flow: mel[b, f] = tanh(E[token(f // 2)] Wm)[b] + 0.3 prompt_feat[f, b] (f < 2 prompt_len) + 0.5 z[b, f]
+ (embedding We)[b], zero from frame 2 token_len on.
Vocoder: audio = 0.5 tanh(mel^T Wv) (480 samples per frame) + 0.01 sum_h phase_vec[h] noise[h].
Tokenizer: the 256 byte symbols, a few merges and three added tokens (vocab.json, merges.txt with a comment
line, added_tokens.json).

  tiny_chatterbox_nano.py make OUT    graphs/*.onnx, layout.json, repo/ (tables, voice, tokenizer), voices/
  tiny_chatterbox_nano.py reference OUT REQ RES
      REQ (JSON): "text", "temperature", "top_k", "top_p", "penalty", "seed", "capacity" ("standard" or
      "extended"), "voice" (a file under OUT/voices, or absent for the default voice);
      RES (JSON): "ids", "generated", "speech" (silence included), "decode_steps", "error" (when the
      synthesis fails: "text_too_long", "no_speech", "generation_too_long"), and RES + ".f32" the samples.
Written from the definitions above and the engine's published formulas, not from the C++ code.
"""
import json
import math
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tiny_graph import Graph as GraphBase, safetensors_bytes  # noqa: E402

D, L, NH, HD = 32, 2, 4, 8
KV = NH * HD
PREFILL, CONTEXT = 512, 1536
VOCAB_OUT, SPEECH_VOCAB, START_SPEECH, STOP_SPEECH = 6563, 6561, 6561, 6562
SILENCE, SILENCE_COUNT = 4299, 3
C_ROWS, PROMPT_TOKENS, LONG_PROMPT_TOKENS = 4, 6, 497
BANDS, HOP, HARMONICS = 80, 480, 9
BUCKETS = {"standard": 500, "extended": 1000}
RECENCY, STOP_SLOPE, STOP_AT = 0.5, 0.5, 40.0
PI_F = np.float32(3.1415925)
MASK64 = (1 << 64) - 1
FOLDERS = {"prefill": "T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "decode": "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
           "flow-standard": "FlowMean-N500-fp16.mlmodelc", "vocoder-standard": "HiFT-T1000-fp16.mlmodelc",
           "flow-extended": "FlowMean-N1000-fp16.mlmodelc", "vocoder-extended": "HiFT-T2000-fp16.mlmodelc"}


def weights():
    rng = np.random.default_rng(20261213)
    n = lambda shape, scale: rng.normal(0, scale, shape).astype(np.float32)
    w = {"W1": n((D, D), 1 / np.sqrt(D)), "Wout": n((D, VOCAB_OUT), 0.4),
         "E": n((SPEECH_VOCAB, 8), 1.0), "Wm": n((8, BANDS), 0.4), "We": n((192, BANDS), 0.05),
         "Wv": n((BANDS, HOP), 0.3)}
    for l in range(L):
        for p in ("q", "k", "v"):
            w[f"W{p}{l}"] = n((D, KV), 1 / np.sqrt(D))
        w[f"Wo{l}"] = n((KV, D), 1 / np.sqrt(KV))
    return w


# ------------------------------------------------------------------------------------------ tokenizer

def byte_chars():
    keep = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    out, extra = {}, 0
    for b in range(256):
        if b in keep:
            out[b] = chr(b)
        else:
            out[b] = chr(256 + extra)
            extra += 1
    return out


MERGES = [("\u0120", "t"), ("h", "e"), ("\u0120t", "he"), ("l", "l"), ("e", "r"), ("i", "n"), ("o", "u"), ("\u0120", "w"),
          ("\u0120w", "or"), ("o", "r"), ("\u0120", "a"), ("e", "l"), ("el", "l"), ("H", "ell"), ("Hell", "o")]
ADDED = ["[laugh]", "[la]", "<|endoftext|>"]


def tokenizer_files():
    chars = byte_chars()
    vocab = {chars[b]: b for b in range(256)}
    for a, b in MERGES:
        vocab.setdefault(a + b, len(vocab))
    added = {}
    for t in ADDED:
        added[t] = len(vocab) + len(added)
    merges = "#version: 0.2\n" + "".join(f"{a} {b}\n" for a, b in MERGES)
    return vocab, merges, added


TEXT_ROWS = 256 + len(MERGES) + len(ADDED) + 9  # a few spare rows past the last id


def punc_norm(text):
    if not text:
        return "You need to add some text for me to talk."
    if text[0].islower():
        text = text[0].upper() + text[1:]
    text = " ".join(text.split())
    for a, b in (("\u2026", ", "), (":", ","), ("\u2014", "-"), ("\u2013", "-"), (" ,", ","), ("\u201c", '"'), ("\u201d", '"'),
                 ("\u2018", "'"), ("\u2019", "'")):
        text = text.replace(a, b)
    while text.endswith(" "):
        text = text[:-1]
    if text and text[-1] not in ".!?-,":
        text += "."
    return text


# The word pattern for ASCII text (letters, digits and the rest spelled out as ASCII classes).
SPLIT = re.compile(r"'s|'t|'re|'ve|'m|'ll|'d| ?[A-Za-z]+| ?[0-9]+| ?[^\sA-Za-z0-9]+|\s+(?!\S)|\s+")


class Tokenizer:
    def __init__(self):
        self.vocab, merges, added = tokenizer_files()
        self.rank = {}
        rank = 0
        for line in merges.split("\n"):
            if not line or line.startswith("#"):
                continue
            self.rank[line] = rank
            rank += 1
        self.added = sorted(added.items(), key=lambda t: -len(t[0]))
        self.chars = byte_chars()

    def bpe(self, s):
        s = list(s)
        while len(s) > 1:
            best = None
            for i in range(len(s) - 1):
                r = self.rank.get(s[i] + " " + s[i + 1])
                if r is not None and (best is None or r < best[0]):
                    best = (r, i)
            if best is None:
                break
            i = best[1]
            s[i:i + 2] = [s[i] + s[i + 1]]
        return s

    def encode(self, text):
        assert all(ord(c) < 128 for c in text), "the reference splits ASCII text only"
        ids, pending, i = [], "", 0
        while i < len(text):
            hit = next(((t, tid) for t, tid in self.added if text.startswith(t, i)), None)
            if hit:
                ids += self.words(pending)
                pending = ""
                ids.append(hit[1])
                i += len(hit[0])
            else:
                pending += text[i]
                i += 1
        return ids + self.words(pending)

    def words(self, text):
        ids = []
        for piece in SPLIT.findall(text):
            symbols = [self.chars[b] for b in piece.encode("utf-8")]
            ids += [self.vocab[t] for t in self.bpe(symbols) if t in self.vocab]
        return ids


def assets():
    rng = np.random.default_rng(77)
    n = lambda shape, scale: rng.normal(0, scale, shape).astype(np.float32)
    a = {"text_emb": n((TEXT_ROWS, D), 0.5), "speech_emb": n((VOCAB_OUT, D), 0.5), "t3_cond_emb": n((C_ROWS, D), 0.5),
         "prompt_token": rng.integers(0, SPEECH_VOCAB, PROMPT_TOKENS).astype(np.int32),
         "prompt_feat": n((2 * PROMPT_TOKENS, BANDS), 1.0), "embedding": n((192,), 1.0)}
    a["long_prompt_token"] = rng.integers(0, SPEECH_VOCAB, LONG_PROMPT_TOKENS).astype(np.int32)
    a["long_prompt_feat"] = n((2 * LONG_PROMPT_TOKENS, BANDS), 1.0)
    return a


def voice(a, kind):
    if kind == "long.safetensors":
        return a["t3_cond_emb"], a["long_prompt_token"], a["long_prompt_feat"], a["embedding"]
    return a["t3_cond_emb"], a["prompt_token"], a["prompt_feat"], a["embedding"]



# ------------------------------------------------------------------------------------------ graphs

def make(out):
    from onnx import TensorProto, helper

    w = weights()
    f32, f16, i32, i64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
    info = helper.make_tensor_value_info

    class Graph(GraphBase):
        def heads(self, x, rows):
            """[rows, KV] -> [NH, rows, HD]"""
            return self.op("Transpose", [self.reshape(x, [rows, NH, HD])], perm=[1, 0, 2])

        def attend(self, q, k, v, visible, l):
            """q [NH, 1, HD], k/v [NH, T, HD], visible [1, 1, T] -> ctx [1, KV]"""
            scores = self.op("Mul", [self.op("MatMul", [q, self.op("Transpose", [k], perm=[0, 2, 1])]),
                                     self.const(np.float32(1 / np.sqrt(HD)))])
            if l == 0:
                scores = self.op("Add", [scores, self.recency])
            scores = self.op("Where", [visible, scores, self.const(np.float32(-1e9))])
            probs = self.op("Softmax", [scores], axis=-1)
            return self.reshape(self.op("Transpose", [self.op("MatMul", [probs, v])], perm=[1, 0, 2]), [1, KV])

        def logits(self, h, position):
            """h [1, D], position float [1] -> [1, 1, VOCAB_OUT]"""
            base = self.op("MatMul", [self.op("Tanh", [self.op("MatMul", [h, self.const(w["W1"])])]), self.const(w["Wout"])])
            onehot = np.zeros(VOCAB_OUT, np.float32)
            onehot[STOP_SPEECH] = STOP_SLOPE
            ramp = self.op("Mul", [self.const(onehot), self.op("Sub", [position, self.const(np.float32(STOP_AT))])])
            return self.reshape(self.op("Add", [base, ramp]), [1, 1, VOCAB_OUT], "logits")

    layout = []

    # ---- prefill
    g = Graph()
    n = g.op("Cast", ["input_len"], to=f32)
    nq = g.op("Cast", ["input_len"], to=i64)
    tpos = np.arange(PREFILL, dtype=np.float32)
    g.recency = g.const((RECENCY * tpos).reshape(1, 1, PREFILL))
    x = g.reshape("inputs_embeds", [PREFILL, D])
    valid_f = g.op("Cast", [g.reshape(g.op("Less", [g.const(tpos), n]), [PREFILL, 1])], to=f32)
    last = g.op("Sub", [nq, g.const([1], np.int64)])
    x_last = g.op("Gather", [x, last], axis=0)
    visible = g.reshape(g.op("Less", [g.const(tpos), n]), [1, 1, PREFILL])
    h = x_last
    kvk, kvv = [], []
    pad = g.const(np.zeros((NH, CONTEXT - PREFILL, HD), np.float32))
    for l in range(L):
        k = g.heads(g.op("Mul", [g.op("MatMul", [x, g.const(w[f"Wk{l}"])]), valid_f]), PREFILL)
        v = g.heads(g.op("Mul", [g.op("MatMul", [x, g.const(w[f"Wv{l}"])]), valid_f]), PREFILL)
        kvk.append(g.reshape(g.op("Concat", [k, pad], axis=1), [1, NH, CONTEXT, HD]))
        kvv.append(g.reshape(g.op("Concat", [v, pad], axis=1), [1, NH, CONTEXT, HD]))
        q = g.heads(g.op("MatMul", [x_last, g.const(w[f"Wq{l}"])]), 1)
        ctx = g.attend(q, k, v, visible, l)
        h = g.op("Add", [h, g.op("MatMul", [ctx, g.const(w[f"Wo{l}"])])])
    g.logits(h, g.op("Sub", [n, g.const(np.float32(1))]))
    g.op("Concat", kvk, "kv_k", axis=0)
    g.op("Concat", kvv, "kv_v", axis=0)
    g.save(f"{out}/graphs/prefill.onnx", "prefill",
           [info("inputs_embeds", f32, [1, PREFILL, D]), info("input_len", i32, [1])],
           [info("logits", f32, [1, 1, VOCAB_OUT]), info("kv_k", f32, [L, NH, CONTEXT, HD]), info("kv_v", f32, [L, NH, CONTEXT, HD])])
    layout.append({"folder": FOLDERS["prefill"], "file": "graphs/prefill.onnx", "states": {}})

    # ---- decode (stateful)
    g = Graph()
    p = g.op("Cast", ["cur_len"], to=f32)
    cpos = np.arange(CONTEXT, dtype=np.float32)
    g.recency = g.const((RECENCY * cpos).reshape(1, 1, CONTEXT))
    sel = g.reshape(g.op("Cast", [g.op("Equal", [g.const(cpos), p])], to=f32), [1, CONTEXT, 1])
    keep = g.op("Sub", [g.const(np.float32(1)), sel])
    visible = g.reshape(g.op("LessOrEqual", [g.const(cpos), p]), [1, 1, CONTEXT])
    x = g.reshape("inputs_embeds", [1, D])
    h = x
    states, inputs, outputs = {}, [info("inputs_embeds", f32, [1, 1, D]), info("cur_len", i32, [1])], []
    for l in range(L):
        caches = []
        for kv in ("k", "v"):
            row = g.heads(g.op("MatMul", [x, g.const(w[f"W{kv}{l}"])]), 1)
            old = g.op("Cast", [f"kv_{kv}_{l}"], to=f32)
            new = g.op("Add", [g.op("Mul", [old, keep]), g.op("Mul", [sel, row])])
            stored = g.op("Cast", [new], f"kv_{kv}_{l}_out", to=f16)
            caches.append(g.op("Cast", [stored], to=f32))
            states[f"kv_{kv}_{l}"] = {"input": f"kv_{kv}_{l}", "output": f"kv_{kv}_{l}_out", "shape": [NH, CONTEXT, HD],
                                      "dataType": "Float16"}
            inputs.append(info(f"kv_{kv}_{l}", f16, [NH, CONTEXT, HD]))
            outputs.append(info(f"kv_{kv}_{l}_out", f16, [NH, CONTEXT, HD]))
        q = g.heads(g.op("MatMul", [x, g.const(w[f"Wq{l}"])]), 1)
        ctx = g.attend(q, caches[0], caches[1], visible, l)
        h = g.op("Add", [h, g.op("MatMul", [ctx, g.const(w[f"Wo{l}"])])])
    g.logits(h, p)
    g.save(f"{out}/graphs/decode.onnx", "decode", inputs, [info("logits", f32, [1, 1, VOCAB_OUT])] + outputs)
    layout.append({"folder": FOLDERS["decode"], "file": "graphs/decode.onnx", "states": states})

    for capacity, tokens_bucket in BUCKETS.items():
        frames_bucket = 2 * tokens_bucket
        # ---- flow
        g = Graph()
        frames = np.arange(frames_bucket, dtype=np.float32)
        emb = g.op("MatMul", [g.op("Gather", [g.const(w["E"]), g.op("Cast", ["tokens"], to=i64)], axis=0), g.const(w["Wm"])])
        emb = g.op("Unsqueeze", [g.op("Tanh", [emb]), g.const([2], np.int64)])
        emb = g.reshape(g.op("Concat", [emb, emb], axis=2), [1, frames_bucket, BANDS])
        two = g.const(np.float32(2))
        in_prompt = g.op("Cast", [g.op("Less", [g.const(frames), g.op("Mul", [g.op("Cast", ["prompt_len"], to=f32), two])])], to=f32)
        prompt = g.op("Mul", [g.op("Mul", ["prompt_feat", g.reshape(in_prompt, [1, frames_bucket, 1])]), g.const(np.float32(0.3))])
        spk = g.reshape(g.op("MatMul", ["embedding", g.const(w["We"])]), [1, 1, BANDS])
        total = g.op("Transpose", [g.op("Add", [g.op("Add", [emb, prompt]), spk])], perm=[0, 2, 1])
        total = g.op("Add", [total, g.op("Mul", ["z", g.const(np.float32(0.5))])])
        valid = g.op("Cast", [g.op("Less", [g.const(frames), g.op("Mul", [g.op("Cast", ["token_len"], to=f32), two])])], to=f32)
        g.op("Mul", [total, g.reshape(valid, [1, 1, frames_bucket])], "mel")
        g.save(f"{out}/graphs/flow-{capacity}.onnx", "flow",
               [info("tokens", i32, [1, tokens_bucket]), info("token_len", i32, [1]), info("prompt_len", i32, [1]),
                info("prompt_feat", f32, [1, frames_bucket, BANDS]), info("embedding", f32, [1, 192]),
                info("z", f32, [1, BANDS, frames_bucket])],
               [info("mel", f32, [1, BANDS, frames_bucket])])
        layout.append({"folder": FOLDERS[f"flow-{capacity}"], "file": f"graphs/flow-{capacity}.onnx", "states": {}})

        # ---- vocoder
        g = Graph()
        a = g.op("Tanh", [g.op("MatMul", [g.op("Transpose", ["mel"], perm=[0, 2, 1]), g.const(w["Wv"])])])
        a = g.op("Mul", [g.reshape(a, [1, frames_bucket * HOP]), g.const(np.float32(0.5))])
        nz = g.op("ReduceSum", [g.op("Mul", ["noise", "phase_vec"]), g.const([1], np.int64)], keepdims=0)
        g.op("Add", [a, g.op("Mul", [nz, g.const(np.float32(0.01))])], "audio")
        g.save(f"{out}/graphs/vocoder-{capacity}.onnx", "vocoder",
               [info("mel", f32, [1, BANDS, frames_bucket]), info("phase_vec", f32, [1, HARMONICS, 1]),
                info("noise", f32, [1, HARMONICS, frames_bucket * HOP])],
               [info("audio", f32, [1, frames_bucket * HOP])])
        layout.append({"folder": FOLDERS[f"vocoder-{capacity}"], "file": f"graphs/vocoder-{capacity}.onnx", "states": {}})

    a = assets()
    os.makedirs(f"{out}/repo/tables", exist_ok=True)
    os.makedirs(f"{out}/repo/tokenizer", exist_ok=True)
    os.makedirs(f"{out}/voices", exist_ok=True)
    f32b = lambda x: np.asarray(x, "<f4").tobytes()
    with open(f"{out}/repo/tables/tables.safetensors", "wb") as f:
        f.write(safetensors_bytes([("text_emb", "F32", [TEXT_ROWS, D], f32b(a["text_emb"])),
                                   ("speech_emb", "F16", [1, VOCAB_OUT, D], np.asarray(a["speech_emb"], "<f2").tobytes())], {"format": "pt"}))
    for path, kind in ((f"{out}/repo/tables/voice-default.safetensors", "default"), (f"{out}/voices/long.safetensors", "long.safetensors")):
        cond, tokens, feat, emb = voice(a, kind)
        with open(path, "wb") as f:
            f.write(safetensors_bytes([("t3_cond_emb", "F32", [1, C_ROWS, D], f32b(cond)),
                                       ("prompt_token", "I32", [1, len(tokens)], np.asarray(tokens, "<i4").tobytes()),
                                       ("prompt_feat", "F32", [1, 2 * len(tokens), BANDS], f32b(feat)),
                                       ("embedding", "F32", [1, 192], f32b(emb))], {"format": "pt"}))
    vocab, merges, added = tokenizer_files()
    with open(f"{out}/repo/tokenizer/vocab.json", "w") as f:
        json.dump(vocab, f, ensure_ascii=False)
    with open(f"{out}/repo/tokenizer/merges.txt", "w", encoding="utf-8") as f:
        f.write(merges)
    with open(f"{out}/repo/tokenizer/added_tokens.json", "w") as f:
        json.dump(added, f, ensure_ascii=False)
    with open(f"{out}/layout.json", "w") as f:
        json.dump(layout, f, indent=1)


# ------------------------------------------------------------------------------------------ reference

def splitmix_outputs(seed, count, start=0):
    """Outputs start ... start + count - 1 of the generator seeded with `seed` (a counter-based stream)."""
    with np.errstate(over="ignore"):
        k = np.arange(start + 1, start + count + 1, dtype=np.uint64)
        z = np.uint64(seed & MASK64) + k * np.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        return z ^ (z >> np.uint64(31))


class Rng:
    def __init__(self, seed):
        self.seed, self.used = seed, 0

    def units(self, count):
        out = (splitmix_outputs(self.seed, count, self.used) >> np.uint64(11)).astype(np.float64) * 2.0 ** -53
        self.used += count
        return out

    def gaussians(self, count):
        u = self.units(2 * count)
        u1, u2 = u[0::2], u[1::2]
        return (np.sqrt(-2.0 * np.log(np.maximum(u1, 1e-12))) * np.cos(2.0 * math.pi * u2)).astype(np.float32)


def half(a):
    return np.asarray(a, np.float32).astype(np.float16).astype(np.float32)


def softmax(s):
    s = s - s.max(axis=-1, keepdims=True)
    e = np.exp(s)
    return e / e.sum(axis=-1, keepdims=True)


class T3:
    def __init__(self):
        self.w = weights()

    def logits(self, h, position):
        out = (np.tanh(h @ self.w["W1"]) @ self.w["Wout"]).astype(np.float32)
        out[STOP_SPEECH] += np.float32(STOP_SLOPE) * (np.float32(position) - np.float32(STOP_AT))
        return out

    def attend(self, q, k, v, upto, l):
        """q [NH, HD], k/v [NH, T, HD] -> ctx [KV] over keys 0 ... upto."""
        t = np.arange(k.shape[1], dtype=np.float32)
        scores = np.einsum("hd,htd->ht", q, k) * np.float32(1 / np.sqrt(HD))
        if l == 0:
            scores = scores + np.float32(RECENCY) * t
        scores = np.where(t <= upto, scores, np.float32(-1e9))
        return np.einsum("ht,htd->hd", softmax(scores).astype(np.float32), v).reshape(KV)

    def prefill(self, x, n):
        w = self.w
        self.k = np.zeros((L, NH, CONTEXT, HD), np.float32)
        self.v = np.zeros((L, NH, CONTEXT, HD), np.float32)
        h = x[n - 1].copy()
        for l in range(L):
            k = (x[:n] @ w[f"Wk{l}"]).reshape(n, NH, HD).transpose(1, 0, 2)
            v = (x[:n] @ w[f"Wv{l}"]).reshape(n, NH, HD).transpose(1, 0, 2)
            # The decode state holds the caches in half precision.
            self.k[l, :, :n] = half(k)
            self.v[l, :, :n] = half(v)
            q = (x[n - 1] @ w[f"Wq{l}"]).reshape(NH, HD)
            h = h + self.attend(q, k, v, n - 1, l) @ w[f"Wo{l}"]
        return self.logits(h, n - 1)

    def decode(self, x, p):
        w = self.w
        h = x.copy()
        for l in range(L):
            self.k[l, :, p] = half((x @ w[f"Wk{l}"]).reshape(NH, HD))
            self.v[l, :, p] = half((x @ w[f"Wv{l}"]).reshape(NH, HD))
            q = (x @ w[f"Wq{l}"]).reshape(NH, HD)
            h = h + self.attend(q, self.k[l], self.v[l], p, l) @ w[f"Wo{l}"]
        return self.logits(h, p)


def sample(scores, generated, temperature, top_k, top_p, penalty, rng):
    """Temperature, top-k (ties kept), top-p (stable order), repetition penalty, one draw walked in id order."""
    f = np.float32
    s = np.asarray(scores, np.float32).copy()
    if temperature > 0 and f(temperature) != f(1):
        s = (s * (f(1) / f(temperature))).astype(np.float32)
    if 1 <= top_k < len(s):
        threshold = np.sort(s)[::-1][top_k - 1]
        s[s < threshold] = -np.inf

    def weights_of(values):
        m = values.max()
        p = np.where(np.isfinite(values), np.exp((values - m).astype(np.float32)), f(0)).astype(np.float32)
        return p, p.astype(np.float64).sum()

    if f(top_p) < f(1):
        p, total = weights_of(s)
        order = np.argsort(-p, kind="stable")
        running = 0.0
        for k, i in enumerate(order):
            running += p[i] / total
            if running >= f(top_p):
                s[order[k + 1:]] = -np.inf
                break
    if f(penalty) != f(1):
        for i in dict.fromkeys(generated):
            if np.isfinite(s[i]):
                s[i] = s[i] * f(penalty) if s[i] < 0 else s[i] / f(penalty)
    p, total = weights_of(s)
    r = total * f(rng.units(1)[0])
    last = 0
    for i in np.nonzero(p > 0)[0]:
        last = int(i)
        r -= p[i]
        if r <= 0:
            return int(i)
    return last


def reference(out, request_file, result_file):
    with open(request_file) as f:
        req = json.load(f)
    a = assets()
    tok = Tokenizer()
    cond, prompt_tokens, prompt_feat, embedding = voice(a, req.get("voice", "default"))
    speech_emb = half(a["speech_emb"])
    ids = tok.encode(punc_norm(req["text"]))
    result = {"ids": ids}

    def finish(error=None, samples=None):
        if error:
            result["error"] = error
        with open(result_file, "w") as f:
            json.dump(result, f)
        if samples is not None:
            np.asarray(samples, "<f4").tofile(result_file + ".f32")

    C = len(cond)
    d = C + len(ids) + 1
    if d > PREFILL:
        return finish("text_too_long")
    x = np.zeros((PREFILL, D), np.float32)
    x[:C] = cond
    for j, i in enumerate(ids):
        x[C + j] = a["text_emb"][i]
    x[C + len(ids)] = speech_emb[START_SPEECH]
    model = T3()
    scores = model.prefill(x, d)
    rng = Rng(req["seed"])
    bucket = BUCKETS[req.get("capacity", "standard")]
    P = len(prompt_tokens)
    limit = max(bucket - P - SILENCE_COUNT, 0)
    max_steps = min(CONTEXT - 1 - d, 1000)
    generated, speech = [], []
    i = 0
    while True:
        token = sample(scores, generated, req["temperature"], req["top_k"], req["top_p"], req["penalty"], rng)
        generated.append(token)
        if token == STOP_SPEECH:
            break
        if token < SPEECH_VOCAB:
            speech.append(token)
        if len(speech) > limit:
            result.update({"generated": generated, "speech": speech})
            return finish("generation_too_long")
        scores = model.decode(speech_emb[token], d + i)
        if len(generated) == max_steps:
            break
        i += 1
    result.update({"generated": generated, "decode_steps": len(generated)})
    if not speech:
        return finish("no_speech")
    speech = speech + [SILENCE] * SILENCE_COUNT
    result["speech"] = speech
    S = len(speech)
    M = 2 * bucket
    w = weights()
    tokens = np.zeros(bucket, np.int64)
    tokens[:P] = prompt_tokens
    tokens[P:P + S] = speech
    z = np.zeros((BANDS, M), np.float32)
    z[:, :2 * (P + S)] = rng.gaussians(BANDS * 2 * (P + S)).reshape(BANDS, 2 * (P + S))
    emb = np.repeat(np.tanh(w["E"][tokens] @ w["Wm"]), 2, axis=0)
    feat = np.zeros((M, BANDS), np.float32)
    feat[:2 * P] = prompt_feat
    mel = (emb + np.float32(0.3) * feat + embedding @ w["We"]).T + np.float32(0.5) * z
    mel[:, 2 * (P + S):] = 0
    frames = 2 * S
    voc_mel = np.zeros((BANDS, M), np.float32)
    voc_mel[:, :frames] = mel[:, 2 * P:2 * P + frames]
    phases = np.zeros(HARMONICS, np.float32)
    for h_ in range(1, HARMONICS):
        u = np.float32(rng.units(1)[0])
        phases[h_] = np.float32(np.float32(2) * u * PI_F) - PI_F
    noise = rng.gaussians(HARMONICS * M * HOP).reshape(HARMONICS, -1)
    audio = np.float32(0.5) * np.tanh(voc_mel.T @ w["Wv"]).reshape(-1) + np.float32(0.01) * (phases[:, None] * noise).sum(axis=0)
    audio = audio[:HOP * frames].astype(np.float32)
    audio[:min(len(audio), 480)] = 0
    k = np.arange(480, dtype=np.float32)
    fade = (np.float32(0.5) * (np.float32(1) + np.cos(k * PI_F / np.float32(-479) + PI_F))).astype(np.float32)
    m = max(0, min(480, len(audio) - 480))
    audio[480:480 + m] *= fade[:m]
    finish(samples=audio)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "reference":
        reference(sys.argv[2], sys.argv[3], sys.argv[4])
