#!/usr/bin/python3
"""A tiny Chatterbox multilingual model set and a NumPy reference of its synthesis.

The graphs keep the feature names, element types and bucket sizes the engine feeds and reads (a prefill
window of 256, a context of 1024, 8194 logits per guidance row, a flow bucket of 500 tokens and 1000 mel
frames of 80 bands, 9 x 480000 vocoder noise values) with rows of D = 32, two layers of 4 key/value heads
of 8 values, and random fixed weights.

T3 (both graphs): per layer l, k = x Wk_l, v = x Wv_l, q = x Wq_l (4 heads of 8); the hidden state of the
last position is h = x + sum_l softmax(q k / sqrt(8) + bias_l) v Wo_l over the positions written so far,
where layer 0 adds 0.5 per key position (a recency bias, so its attention moves on with the context) and
layer 1 nothing. logits = tanh(h W1) Wout, and the stop id 6562 gets 0.5 (p - 40) more, p the query
position. "align_attn" is layer 0's attention of the conditional row, heads 0 to 2. The prefill returns
the caches of its first input_len positions as "kv_k" / "kv_v" (float16, [layers, 2, heads, 1024, 8]); the
decode model keeps them as float16 states "kv_k_<l>" / "kv_v_<l>" ([2, heads, 1024, 8]), writes position
cur_len and attends over positions 0 ... cur_len of the rounded cache.
Flow: mel[b, f] = tanh(E[token(f // 2)] Wm)[b] + 0.3 prompt_feat[f, b] (f < 2 prompt_len) + 0.5 z[b, f]
+ (embedding We)[b], zero from frame 2 token_len on.
Vocoder: audio = 0.5 tanh(mel^T Wv) (480 samples per frame) + 0.01 sum_h phase_vec[h] noise[h].

  tiny_chatterbox.py make OUT       graphs/*.onnx, layout.json, repo/ (tables, voice, tokenizer)
  tiny_chatterbox.py reference OUT REQ RES
      REQ (JSON): "text", "language", "cfg", "temperature", "penalty", "min_p", "top_p", "seed";
      RES (JSON): "ids" (the framed text ids), "generated", "speech", "token_count", "error" (when the
      synthesis fails: "text_too_long", "no_speech", "generation_too_long"), and RES + ".f32" the samples.
  tiny_chatterbox.py encode OUT REQ RES   REQ: "texts" and "language"; RES: "ids" per text, "norm" per text.
  tiny_chatterbox.py rng SEED COUNT RES   SplitMix64 outputs, units and Gaussian values of the seed.
Written from the definitions above and the engine's published formulas, not from the C++ runtime.
"""
import json
import math
import os
import sys
import unicodedata

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tiny_graph import Graph as GraphBase, safetensors_bytes  # noqa: E402

D, L, NH, HD = 32, 2, 4, 8
KV = NH * HD
PREFILL, CONTEXT = 256, 1024
VOCAB_OUT, SPEECH_VOCAB, START_SPEECH, STOP_SPEECH = 8194, 6561, 6561, 6562
TEXT_ROWS, SPEECH_ROWS, TEXT_POS_ROWS, SPEECH_POS_ROWS = 2454, 8194, 256, 1024
C_ROWS, PROMPT_TOKENS = 4, 6
FLOW_TOKENS, MEL_FRAMES, BANDS, HOP, HARMONICS = 500, 1000, 80, 480, 9
RECENCY, STOP_SLOPE, STOP_AT = 0.5, 0.5, 40.0
PI_F = np.float32(3.1415925)
MASK64 = (1 << 64) - 1


def weights():
    rng = np.random.default_rng(20261214)
    n = lambda shape, scale: rng.normal(0, scale, shape).astype(np.float32)
    w = {"W1": n((D, D), 1 / np.sqrt(D)), "Wout": n((D, VOCAB_OUT), 0.4),
         "E": n((SPEECH_VOCAB, 8), 1.0), "Wm": n((8, BANDS), 0.4), "We": n((192, BANDS), 0.05),
         "Wv": n((BANDS, HOP), 0.3)}
    for l in range(L):
        for p in ("q", "k", "v"):
            w[f"W{p}{l}"] = n((D, KV), 1 / np.sqrt(D))
        w[f"Wo{l}"] = n((KV, D), 1 / np.sqrt(KV))
    return w


def assets():
    rng = np.random.default_rng(99)
    n = lambda shape, scale: rng.normal(0, scale, shape).astype(np.float32)
    return {"text_emb": n((TEXT_ROWS, D), 0.5), "speech_emb": n((SPEECH_ROWS, D), 0.5),
            "text_pos_emb": n((TEXT_POS_ROWS, D), 0.2), "speech_pos_emb": n((SPEECH_POS_ROWS, D), 0.2),
            "t3_cond_emb": n((C_ROWS, D), 0.5), "prompt_token": rng.integers(0, SPEECH_VOCAB, PROMPT_TOKENS).astype(np.int32),
            "prompt_feat": n((2 * PROMPT_TOKENS, BANDS), 1.0), "embedding": n((192,), 1.0)}


# The tokenizer file: single characters, a few merges, the language tags and "[SPACE]" as added tokens.
LETTERS = list("abcdefghijklmnopqrstuvwxyz0123456789.,!?'\"-") + ["\u0301", "\u00e9"]
MERGES = [["t", "h"], ["e", "r"], ["th", "er"], ["h", "e"], ["l", "l"], ["he", "ll"], "o r", 7, ["w", "or"]]
ADDED = ["[UNK]", "[SPACE]", "[en]", "[fr]", "[de]", "[es]", "[e]"]


def tokenizer_json():
    vocab = {"[STOP]": 0, "[UNK]": 1, "[START]": 255}
    next_id = 2
    for s in ADDED[1:] + LETTERS + ["th", "er", "ther", "he", "ll", "hell", "or", "wor"]:
        if next_id == 255:
            next_id += 1
        vocab.setdefault(s, next_id)
        next_id += 1
    added = [{"id": vocab[a], "content": a, "special": True} for a in ADDED]
    return {"version": "1.0", "added_tokens": added, "model": {"type": "BPE", "vocab": vocab, "merges": MERGES}}



# ------------------------------------------------------------------------------------------ graphs

def make(out):
    from onnx import TensorProto, helper

    w = weights()
    f32, f16, i32, i64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
    info = helper.make_tensor_value_info

    class Graph(GraphBase):
        def heads(self, x, rows):
            """[2, rows, KV] -> [2, NH, rows, HD]"""
            return self.op("Transpose", [self.reshape(x, [2, rows, NH, HD])], perm=[0, 2, 1, 3])

        def attend(self, q, k, v, visible, l):
            """q [2, NH, Q, HD], k/v [2, NH, T, HD], visible [1, 1, Q, T] -> out [2, Q, D], probs [2, NH, Q, T]"""
            scores = self.op("Mul", [self.op("MatMul", [q, self.op("Transpose", [k], perm=[0, 1, 3, 2])]),
                                     self.const(np.float32(1 / np.sqrt(HD)))])
            if l == 0:
                scores = self.op("Add", [scores, self.recency])
            scores = self.op("Where", [visible, scores, self.const(np.float32(-1e9))])
            probs = self.op("Softmax", [scores], axis=-1)
            ctx = self.op("Transpose", [self.op("MatMul", [probs, v])], perm=[0, 2, 1, 3])
            return ctx, probs

        def logits(self, h, position):
            """h [2, D], position float [1] -> [2, 1, VOCAB_OUT]"""
            base = self.op("MatMul", [self.op("Tanh", [self.op("MatMul", [h, self.const(w["W1"])])]), self.const(w["Wout"])])
            onehot = np.zeros(VOCAB_OUT, np.float32)
            onehot[STOP_SPEECH] = STOP_SLOPE
            ramp = self.op("Mul", [self.const(onehot), self.op("Sub", [position, self.const(np.float32(STOP_AT))])])
            return self.reshape(self.op("Add", [base, ramp]), [2, 1, VOCAB_OUT], "logits")

    layout = []

    def single(model, rel, states=None):
        layout.append({"model": model, "file": rel, "states": states or {}})

    # ---- prefill
    g = Graph()
    n = g.op("Cast", ["input_len"], to=f32)
    nq = g.op("Cast", ["input_len"], to=i64)
    tpos = np.arange(PREFILL, dtype=np.float32)
    g.recency = g.const((RECENCY * tpos).reshape(1, 1, 1, PREFILL))
    x = "inputs_embeds"
    valid_rows = g.reshape(g.op("Less", [g.const(tpos), n]), [1, PREFILL, 1])
    valid_f = g.op("Cast", [valid_rows], to=f32)
    last = g.op("Sub", [nq, g.const([1], np.int64)])
    pair = g.op("Concat", [g.op("Sub", [nq, g.const([2], np.int64)]), last], axis=0)
    x_last = g.reshape(g.op("Gather", [x, last], axis=1), [2, D])
    tq = g.op("Cast", [pair], to=f32)
    visible_last = g.reshape(g.op("Less", [g.const(tpos), n]), [1, 1, 1, PREFILL])
    visible_pair = g.op("LessOrEqual", [g.const(tpos.reshape(1, PREFILL)), g.reshape(tq, [2, 1])])
    visible_pair = g.reshape(visible_pair, [1, 1, 2, PREFILL])
    h = x_last
    kvk, kvv = [], []
    pad = g.const(np.zeros((2, NH, CONTEXT - PREFILL, HD), np.float32))
    for l in range(L):
        k = g.heads(g.op("Mul", [g.op("MatMul", [x, g.const(w[f"Wk{l}"])]), valid_f]), PREFILL)
        v = g.heads(g.op("Mul", [g.op("MatMul", [x, g.const(w[f"Wv{l}"])]), valid_f]), PREFILL)
        kvk.append(g.reshape(g.op("Concat", [k, pad], axis=2), [1, 2, NH, CONTEXT, HD]))
        kvv.append(g.reshape(g.op("Concat", [v, pad], axis=2), [1, 2, NH, CONTEXT, HD]))
        q_last = g.heads(g.op("MatMul", [g.op("Gather", [x, last], axis=1), g.const(w[f"Wq{l}"])]), 1)
        ctx, _ = g.attend(q_last, k, v, visible_last, l)
        h = g.op("Add", [h, g.op("MatMul", [g.reshape(ctx, [2, KV]), g.const(w[f"Wo{l}"])])])
        if l == 0:
            q_pair = g.heads(g.op("MatMul", [g.op("Gather", [x, pair], axis=1), g.const(w[f"Wq{l}"])]), 2)
            _, probs = g.attend(q_pair, k, v, visible_pair, l)
            cond = g.op("Slice", [probs, g.const([0, 0], np.int64), g.const([1, 3], np.int64), g.const([0, 1], np.int64)])
            cond = g.reshape(cond, [3, 2, PREFILL])
            g.op("Concat", [cond, g.const(np.zeros((3, 2, CONTEXT - PREFILL), np.float32))], "align_attn", axis=2)
    g.logits(h, g.op("Sub", [n, g.const(np.float32(1))]))
    g.op("Cast", [g.op("Concat", kvk, axis=0)], "kv_k", to=f16)
    g.op("Cast", [g.op("Concat", kvv, axis=0)], "kv_v", to=f16)
    g.save(f"{out}/graphs/prefill.onnx", "prefill",
           [info("inputs_embeds", f32, [2, PREFILL, D]), info("input_len", i32, [1])],
           [info("logits", f32, [2, 1, VOCAB_OUT]), info("align_attn", f32, [3, 2, CONTEXT]),
            info("kv_k", f16, [L, 2, NH, CONTEXT, HD]), info("kv_v", f16, [L, 2, NH, CONTEXT, HD])])
    single("prefill", "graphs/prefill.onnx")

    # ---- decode (stateful)
    g = Graph()
    p = g.op("Cast", ["cur_len"], to=f32)
    cpos = np.arange(CONTEXT, dtype=np.float32)
    g.recency = g.const((RECENCY * cpos).reshape(1, 1, 1, CONTEXT))
    sel = g.reshape(g.op("Cast", [g.op("Equal", [g.const(cpos), p])], to=f32), [1, 1, CONTEXT, 1])
    keep = g.op("Sub", [g.const(np.float32(1)), sel])
    visible = g.reshape(g.op("LessOrEqual", [g.const(cpos), p]), [1, 1, 1, CONTEXT])
    x = g.reshape("inputs_embeds", [2, D])
    h = x
    states, inputs, outputs = {}, [info("inputs_embeds", f32, [2, 1, D]), info("cur_len", i32, [1])], []
    for l in range(L):
        caches = []
        for kv in ("k", "v"):
            row = g.heads(g.reshape(g.op("MatMul", [x, g.const(w[f"W{kv}{l}"])]), [2, 1, KV]), 1)
            old = g.op("Cast", [f"kv_{kv}_{l}"], to=f32)
            new = g.op("Add", [g.op("Mul", [old, keep]), g.op("Mul", [sel, row])])
            stored = g.op("Cast", [new], f"kv_{kv}_{l}_out", to=f16)
            caches.append(g.op("Cast", [stored], to=f32))
            states[f"kv_{kv}_{l}"] = {"input": f"kv_{kv}_{l}", "output": f"kv_{kv}_{l}_out", "shape": [2, NH, CONTEXT, HD],
                                      "dataType": "Float16"}
            inputs.append(info(f"kv_{kv}_{l}", f16, [2, NH, CONTEXT, HD]))
            outputs.append(info(f"kv_{kv}_{l}_out", f16, [2, NH, CONTEXT, HD]))
        q = g.heads(g.reshape(g.op("MatMul", [x, g.const(w[f"Wq{l}"])]), [2, 1, KV]), 1)
        ctx, probs = g.attend(q, caches[0], caches[1], visible, l)
        h = g.op("Add", [h, g.op("MatMul", [g.reshape(ctx, [2, KV]), g.const(w[f"Wo{l}"])])])
        if l == 0:
            cond = g.op("Slice", [probs, g.const([0, 0], np.int64), g.const([1, 3], np.int64), g.const([0, 1], np.int64)])
            g.reshape(cond, [3, CONTEXT], "align_attn")
    g.logits(h, p)
    outputs = [info("logits", f32, [2, 1, VOCAB_OUT]), info("align_attn", f32, [3, CONTEXT])] + outputs
    g.save(f"{out}/graphs/decode.onnx", "decode", inputs, outputs)
    single("decode", "graphs/decode.onnx", states)

    # ---- flow
    g = Graph()
    frames = np.arange(MEL_FRAMES, dtype=np.float32)
    emb = g.op("MatMul", [g.op("Gather", [g.const(w["E"]), g.op("Cast", ["tokens"], to=i64)], axis=0), g.const(w["Wm"])])
    emb = g.op("Unsqueeze", [g.op("Tanh", [emb]), g.const([2], np.int64)])
    emb = g.reshape(g.op("Concat", [emb, emb], axis=2), [1, MEL_FRAMES, BANDS])
    two = g.const(np.float32(2))
    in_prompt = g.op("Cast", [g.op("Less", [g.const(frames), g.op("Mul", [g.op("Cast", ["prompt_len"], to=f32), two])])], to=f32)
    prompt = g.op("Mul", [g.op("Mul", ["prompt_feat", g.reshape(in_prompt, [1, MEL_FRAMES, 1])]), g.const(np.float32(0.3))])
    spk = g.reshape(g.op("MatMul", ["embedding", g.const(w["We"])]), [1, 1, BANDS])
    total = g.op("Transpose", [g.op("Add", [g.op("Add", [emb, prompt]), spk])], perm=[0, 2, 1])
    total = g.op("Add", [total, g.op("Mul", ["z", g.const(np.float32(0.5))])])
    valid = g.op("Cast", [g.op("Less", [g.const(frames), g.op("Mul", [g.op("Cast", ["token_len"], to=f32), two])])], to=f32)
    g.op("Mul", [total, g.reshape(valid, [1, 1, MEL_FRAMES])], "mel")
    g.save(f"{out}/graphs/flow.onnx", "flow",
           [info("tokens", i32, [1, FLOW_TOKENS]), info("token_len", i32, [1]), info("prompt_len", i32, [1]),
            info("prompt_feat", f32, [1, MEL_FRAMES, BANDS]), info("embedding", f32, [1, 192]),
            info("z", f32, [1, BANDS, MEL_FRAMES])],
           [info("mel", f32, [1, BANDS, MEL_FRAMES])])
    single("flow", "graphs/flow.onnx")

    # ---- vocoder
    g = Graph()
    a = g.op("Tanh", [g.op("MatMul", [g.op("Transpose", ["mel"], perm=[0, 2, 1]), g.const(w["Wv"])])])
    a = g.op("Mul", [g.reshape(a, [1, MEL_FRAMES * HOP]), g.const(np.float32(0.5))])
    nz = g.op("ReduceSum", [g.op("Mul", ["noise", "phase_vec"]), g.const([1], np.int64)], keepdims=0)
    g.op("Add", [a, g.op("Mul", [nz, g.const(np.float32(0.01))])], "audio")
    g.save(f"{out}/graphs/vocoder.onnx", "vocoder",
           [info("mel", f32, [1, BANDS, MEL_FRAMES]), info("phase_vec", f32, [1, HARMONICS, 1]),
            info("noise", f32, [1, HARMONICS, MEL_FRAMES * HOP])],
           [info("audio", f32, [1, MEL_FRAMES * HOP])])
    single("vocoder", "graphs/vocoder.onnx")

    a = assets()
    os.makedirs(f"{out}/repo/tables", exist_ok=True)
    os.makedirs(f"{out}/repo/tokenizer", exist_ok=True)
    f32b = lambda x: np.asarray(x, "<f4").tobytes()
    with open(f"{out}/repo/tables/tables.safetensors", "wb") as f:
        f.write(safetensors_bytes([("text_emb", "F32", [1, TEXT_ROWS, D], f32b(a["text_emb"])),
                                   ("speech_emb", "F16", [SPEECH_ROWS, D], np.asarray(a["speech_emb"], "<f2").tobytes()),
                                   ("text_pos_emb", "F32", [1, TEXT_POS_ROWS, D], f32b(a["text_pos_emb"])),
                                   ("speech_pos_emb", "F32", [SPEECH_POS_ROWS, D], f32b(a["speech_pos_emb"]))], {"format": "pt"}))
    with open(f"{out}/repo/tables/voice-default.safetensors", "wb") as f:
        f.write(safetensors_bytes([("t3_cond_emb", "F32", [1, C_ROWS, D], f32b(a["t3_cond_emb"])),
                                   ("prompt_token", "I32", [1, PROMPT_TOKENS], np.asarray(a["prompt_token"], "<i4").tobytes()),
                                   ("prompt_feat", "F32", [1, 2 * PROMPT_TOKENS, BANDS], f32b(a["prompt_feat"])),
                                   ("embedding", "F32", [1, 192], f32b(a["embedding"]))], {"format": "pt"}))
    with open(f"{out}/repo/tokenizer/grapheme_mtl_merged_expanded_v1.json", "w") as f:
        json.dump(tokenizer_json(), f, ensure_ascii=False)
    with open(f"{out}/layout.json", "w") as f:
        json.dump(layout, f, indent=1)


# ------------------------------------------------------------------------------------------ tokenizer

def is_word(c):
    cat = unicodedata.category(c)
    return cat[0] in "LM" or cat in ("Nd", "Nl", "Pc") or c in "\u200c\u200d"


def punc_norm(text):
    if not text:
        return "You need to add some text for me to talk."
    if text[0].islower():
        text = text[0].upper() + text[1:]
    text = " ".join(text.split())
    for a, b in (("...", ", "), ("\u2026", ", "), (":", ","), (" - ", ", "), (";", ", "), ("\u2014", "-"), ("\u2013", "-"),
                 (" ,", ","), ("\u201c", '"'), ("\u201d", '"'), ("\u2018", "'"), ("\u2019", "'")):
        text = text.replace(a, b)
    text = text.rstrip(" ")
    if text and text[-1] not in ".!?-,\u3001\uff0c\u3002\uff1f\uff01":
        text += "."
    return text or "."


class Tokenizer:
    def __init__(self, spec):
        self.vocab = spec["model"]["vocab"]
        self.added = sorted([(a["content"], a["id"]) for a in spec.get("added_tokens", [])], key=lambda t: -len(t[0]))
        self.rank = {}
        for i, m in enumerate(spec["model"].get("merges", [])):
            if isinstance(m, str):
                self.rank[m] = i
            elif isinstance(m, list) and len(m) == 2:
                self.rank[m[0] + " " + m[1]] = i
        self.unk = self.vocab.get("[UNK]", 1)

    def bpe(self, word):
        s = list(word)
        while len(s) >= 2:
            ranks = [self.rank.get(s[i] + " " + s[i + 1]) for i in range(len(s) - 1)]
            best = min((r, i) for i, r in enumerate(ranks) if r is not None) if any(r is not None for r in ranks) else None
            if best is None:
                break
            i = best[1]
            s[i:i + 2] = [s[i] + s[i + 1]]
        return [self.vocab.get(x, self.unk) for x in s]

    def encode(self, text, language):
        s = "[" + language.lower() + "]" + unicodedata.normalize("NFKD", text.lower())
        s = s.replace(" ", "[SPACE]")
        ids, buf, i = [], "", 0
        while i < len(s):
            hit = None
            if s[i] == "[":
                for content, tid in self.added:
                    if s.startswith(content, i):
                        hit = (content, tid)
                        break
            if hit:
                ids += self.text(buf)
                buf = ""
                ids.append(hit[1])
                i += len(hit[0])
            else:
                buf += s[i]
                i += 1
        return ids + self.text(buf)

    def text(self, stretch):
        ids, run, kind = [], "", None
        for c in stretch + "\0":
            k = None if c == "\0" or c.isspace() else ("w" if is_word(c) else "p")
            if k != kind and run:
                ids += self.bpe(run)
                run = ""
            kind = k
            if k:
                run += c
        return ids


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
        w = self.w
        out = (np.tanh(h @ w["W1"]) @ w["Wout"]).astype(np.float32)
        out[:, STOP_SPEECH] += np.float32(STOP_SLOPE) * (np.float32(position) - np.float32(STOP_AT))
        return out.reshape(-1)

    def attend(self, q, k, v, upto, l):
        """q [2, NH, HD], k/v [2, NH, T, HD] -> ctx [2, KV], probs [2, NH, T] over keys 0 ... upto."""
        t = np.arange(k.shape[2], dtype=np.float32)
        scores = np.einsum("bhd,bhtd->bht", q, k) * np.float32(1 / np.sqrt(HD))
        if l == 0:
            scores = scores + np.float32(RECENCY) * t
        scores = np.where(t <= upto, scores, np.float32(-1e9))
        probs = softmax(scores).astype(np.float32)
        return np.einsum("bht,bhtd->bhd", probs, v).reshape(2, KV), probs

    def prefill(self, x, n):
        w = self.w
        self.k = np.zeros((L, 2, NH, CONTEXT, HD), np.float32)
        self.v = np.zeros((L, 2, NH, CONTEXT, HD), np.float32)
        h = x[:, n - 1].copy()
        rows = None
        for l in range(L):
            k = (x[:, :n] @ w[f"Wk{l}"]).reshape(2, n, NH, HD).transpose(0, 2, 1, 3)
            v = (x[:, :n] @ w[f"Wv{l}"]).reshape(2, n, NH, HD).transpose(0, 2, 1, 3)
            self.k[l, :, :, :n] = half(k)
            self.v[l, :, :, :n] = half(v)
            q = (x[:, n - 1] @ w[f"Wq{l}"]).reshape(2, NH, HD)
            ctx, _ = self.attend(q, k, v, n - 1, l)
            h = h + ctx @ w[f"Wo{l}"]
            if l == 0:
                rows = []
                for r, pos in enumerate((n - 2, n - 1)):
                    q = (x[:, pos] @ w["Wq0"]).reshape(2, NH, HD)
                    _, probs = self.attend(q, k, v, pos, 0)
                    rows.append(probs[0, :3])
                rows = [np.concatenate([r, np.zeros((3, CONTEXT - n), np.float32)], axis=1) for r in rows]
                rows = [((np.float32(0) + r[0] + r[1] + r[2]) / np.float32(3))[:n] for r in rows]
        return self.logits(h, n - 1), rows

    def decode(self, x, p):
        w = self.w
        h = x.copy()
        row = None
        for l in range(L):
            self.k[l, :, :, p] = half((x @ w[f"Wk{l}"]).reshape(2, NH, HD))
            self.v[l, :, :, p] = half((x @ w[f"Wv{l}"]).reshape(2, NH, HD))
            q = (x @ w[f"Wq{l}"]).reshape(2, NH, HD)
            ctx, probs = self.attend(q, self.k[l], self.v[l], p, l)
            h = h + ctx @ w[f"Wo{l}"]
            if l == 0:
                f = probs[0, :3]
                row = ((np.float32(0) + f[0] + f[1] + f[2]) / np.float32(3))[:p + 1]
        return self.logits(h, p), row


class Analyzer:
    def __init__(self, start, end, eos):
        self.start, self.end, self.eos = start, end, eos
        self.S = end - start
        self.alignment, self.frame, self.pos, self.complete, self.completed_at, self.recent = [], 0, 0, False, None, []

    def step(self, logits, rows, token):
        S = self.S
        for row in rows:
            cut = np.zeros(S, np.float32)
            seg = row[self.start:min(len(row), self.end)]
            cut[:len(seg)] = seg
            if self.frame + 1 < S:
                cut[self.frame + 1:] = 0
            self.alignment.append(cut)
        last = self.alignment[-1]
        cur = int(np.argmax(last)) if len(last) else 0
        if -3 <= cur - self.pos <= 6:
            self.pos = cur
        if not self.complete:
            self.complete = self.pos >= S - 3
        long_tail = repetition = False
        if self.complete:
            if self.completed_at is None:
                self.completed_at = len(self.alignment)
            tail = [np.float32(0)] * 3
            m = min(3, S)
            for r in self.alignment[self.completed_at:]:
                for j in range(m):
                    tail[j] = np.float32(tail[j] + r[S - m + j])
            long_tail = max(tail) >= 5
            if S >= 6:
                total = np.float32(0)
                for r in self.alignment[self.completed_at:]:
                    total = np.float32(total + max(np.float32(0), r[:S - 5].max()))
                repetition = total > 5
        if token is not None:
            self.recent = (self.recent + [token])[-8:]
        token_rep = len(self.recent) >= 3 and self.recent[-1] == self.recent[-2]
        if S > 5 and cur < S - 3:
            logits[self.eos] = -32768
        if long_tail or token_rep or repetition:
            logits[:] = -32768
            logits[self.eos] = 32768
        self.frame += 1


def sample(logits, generated, temperature, penalty, min_p, top_p, rng):
    f = np.float32
    p = logits.astype(np.float32).copy()
    if penalty != 1:
        for i in dict.fromkeys(generated):
            p[i] = p[i] * f(penalty) if p[i] < 0 else p[i] / f(penalty)
    if temperature != 1:
        p = p * (f(1) / max(f(temperature), f(1e-6)))
    # Each exponential the nearest float32 (NumPy's own float32 exponential is off by a unit or more in the
    # last place for many values, and differs between processors).
    p = np.exp((p - p.max()).astype(np.float64)).astype(np.float32)
    p = p / np.cumsum(p)[-1]
    if min_p > 0:
        p = np.where(p < p.max() * f(min_p), f(0), p).astype(np.float32)
        p = p / np.cumsum(p)[-1]
    if top_p < 1:
        order = sorted(range(len(p)), key=lambda i: -p[i])
        running, cut = f(0), len(p)
        for k, i in enumerate(order):
            running = f(running + p[i])
            if running >= f(top_p):
                cut = k + 1
                break
        for i in order[cut:]:
            p[i] = 0
        p = (p / running).astype(np.float32)
    u = f(rng.units(1)[0])
    last = -1
    for i in np.nonzero(p > 0)[0]:
        last = int(i)
        u = f(u - p[i])
        if u <= 0:
            return int(i)
    return max(last, 0)


def reference(out, request_file, result_file):
    with open(request_file) as f:
        req = json.load(f)
    a = assets()
    with open(f"{out}/repo/tokenizer/grapheme_mtl_merged_expanded_v1.json") as f:
        tok = Tokenizer(json.load(f))
    speech_emb = half(a["speech_emb"])
    ids = [255] + tok.encode(punc_norm(req["text"]), req["language"].lower()) + [0]
    T, C = len(ids), C_ROWS
    n = C + T + 2
    result = {"ids": ids}

    def finish(error=None, samples=None):
        if error:
            result["error"] = error
        with open(result_file, "w") as f:
            json.dump(result, f)
        if samples is not None:
            np.asarray(samples, "<f4").tofile(result_file + ".f32")

    if n > PREFILL:
        return finish("text_too_long")
    bos = speech_emb[START_SPEECH] + a["speech_pos_emb"][0]
    x = np.zeros((2, PREFILL, D), np.float32)
    for b in range(2):
        x[b, :C] = a["t3_cond_emb"]
        for j, i in enumerate(ids):
            x[b, C + j] = (a["text_emb"][i] if b == 0 else 0) + a["text_pos_emb"][j]
        x[b, C + T] = bos
        x[b, C + T + 1] = bos
    model = T3()
    logits, rows = model.prefill(x, n)
    analyzer = Analyzer(C, C + T, STOP_SPEECH)
    rng = Rng(req["seed"])
    generated, speech = [START_SPEECH], []
    max_new = min(CONTEXT - n - 1, 1000)
    count = 1
    cfg = np.float32(req["cfg"])
    while True:
        c, u = logits[:VOCAB_OUT], logits[VOCAB_OUT:2 * VOCAB_OUT]
        guided = (c + cfg * (c - u)).astype(np.float32)
        analyzer.step(guided, rows, generated[-1])
        token = sample(guided, generated, req["temperature"], req["penalty"], req["min_p"], req["top_p"], rng)
        generated.append(token)
        if token == STOP_SPEECH:
            break
        if token < SPEECH_VOCAB:
            speech.append(token)
        step_x = speech_emb[token] + a["speech_pos_emb"][count]
        p = n + count - 1
        logits, row = model.decode(np.stack([step_x, step_x]), p)
        rows = [row]
        if count == max_new:
            break
        count += 1
    result.update({"generated": generated, "speech": speech, "token_count": count})
    if not speech:
        return finish("no_speech")
    P, G = PROMPT_TOKENS, len(speech)
    if P + G > FLOW_TOKENS:
        return finish("generation_too_long")
    w = weights()
    tokens = np.zeros(FLOW_TOKENS, np.int64)
    tokens[:P] = a["prompt_token"]
    tokens[P:P + G] = speech
    z = np.zeros((BANDS, MEL_FRAMES), np.float32)
    z[:, :2 * (P + G)] = rng.gaussians(BANDS * 2 * (P + G)).reshape(BANDS, 2 * (P + G))
    emb = np.repeat(np.tanh(w["E"][tokens] @ w["Wm"]), 2, axis=0)  # [1000, 80]
    feat = np.zeros((MEL_FRAMES, BANDS), np.float32)
    feat[:2 * P] = a["prompt_feat"]
    mel = (emb + np.float32(0.3) * feat + a["embedding"] @ w["We"]).T + np.float32(0.5) * z
    mel[:, 2 * (P + G):] = 0
    frames = 2 * G
    voc_mel = np.zeros((BANDS, MEL_FRAMES), np.float32)
    voc_mel[:, :frames] = mel[:, 2 * P:2 * P + frames]
    phases = np.zeros(HARMONICS, np.float32)
    for h_ in range(1, HARMONICS):
        uu = np.float32(rng.units(1)[0])
        phases[h_] = np.float32(np.float32(uu + uu) * PI_F) - PI_F
    noise = rng.gaussians(HARMONICS * MEL_FRAMES * HOP).reshape(HARMONICS, -1)
    audio = np.float32(0.5) * np.tanh(voc_mel.T @ w["Wv"]).reshape(-1) + np.float32(0.01) * (phases[:, None] * noise).sum(axis=0)
    audio = audio[:HOP * frames].astype(np.float32)
    audio[:min(len(audio), 480)] = 0
    i = np.arange(480, dtype=np.float32)
    fade = ((np.cos(i * PI_F / np.float32(-479) + PI_F) + np.float32(1)) * np.float32(0.5)).astype(np.float32)
    m = max(0, min(480, len(audio) - 480))
    audio[480:480 + m] *= fade[:m]
    finish(samples=audio)


def encode(out, request_file, result_file):
    with open(request_file) as f:
        req = json.load(f)
    with open(f"{out}/repo/tokenizer/grapheme_mtl_merged_expanded_v1.json") as f:
        tok = Tokenizer(json.load(f))
    with open(result_file, "w") as f:
        json.dump({"ids": [tok.encode(t, req["language"]) for t in req["texts"]],
                   "norm": [punc_norm(t) for t in req["texts"]]}, f)


def rng_values(seed, count, result_file):
    outputs = splitmix_outputs(seed, count)
    r = Rng(seed)
    units = r.units(count)
    g = Rng(seed).gaussians(count)
    with open(result_file, "w") as f:
        json.dump({"next": [str(int(v)) for v in outputs], "unit": units.tolist(), "gaussian": g.tolist()}, f)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "reference":
        reference(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "encode":
        encode(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "rng":
        rng_values(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
