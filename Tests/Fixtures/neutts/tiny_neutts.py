#!/usr/bin/python3
"""A tiny NeuTTS model set and a NumPy reference of its synthesis.

The graphs keep the feature names, element types and window sizes the engine feeds and reads (a prefill
window of 768 ids, a cache of 2048 positions, codes [1, n] into the codec) with rows of D = 32, two layers
of 2 key/value heads of 8 values, a vocabulary of V = 800 ids (bytes, merges, the special tokens, then 512
speech ids from "<|speech_0|>" on) and random fixed weights.

LM (both graphs): x = Emb[id]; per layer l, k = x Wk_l, v = x Wv_l, q = x Wq_l (2 heads of 8); the hidden
state of the last position is h = x + sum_l softmax(q k / sqrt(8) + bias_l) v Wo_l over the positions
written so far, layer 0 adding 0.5 per key position. logits = tanh(h W1) Wout, plus 0.5 (p - 105) for the
end-of-speech id, p the query position. The prefill returns the caches of its first input_len positions
as "kv_k" / "kv_v" (Float32, [layers, heads, 2048, 8], zero beyond) and "logits_last" [1, V]; the decode
model keeps them as Float16 states "kv_k_<l>" / "kv_v_<l>" ([heads, 2048, 8]), writes position cur_len and
attends over positions 0 ... cur_len of the rounded cache, and returns "logits" [1, 1, V].
Codec: audio[480 c + j] = 0.5 tanh(C[codes[c]] Wc)[j], "audio" [1, 480 n].

  tiny_neutts.py make OUT             graphs/*.onnx, layout.json, repo/ (tokenizer.json, samples/*.json)
  tiny_neutts.py reference OUT REQ RES
      REQ (JSON): "text", "speaker", "emotion", "temperature", "top_k", "seed";
      RES (JSON): "ids" (the prompt), "generated", "codes", "error" ("no_speech"), RES + ".f32" the samples.
Written from the definitions above and the engine's published formulas, not from the C++ code.
"""
import json
import os
import re
import sys
import unicodedata

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tiny_graph import Graph as GraphBase  # noqa: E402

D, L, NH, HD = 32, 2, 2, 8
KV = NH * HD
PREFILL, CONTEXT = 768, 2048
CODES, HOP = 512, 480
MIN_NEW, MAX_CODEC = 50, 2000
RECENCY, STOP_SLOPE, STOP_AT = 0.5, 0.5, 105.0
MASK64 = (1 << 64) - 1
EMOTIONS = ["angry", "disgusted", "fearful", "happy", "neutral", "sad", "surprised"]
SPEAKERS = {"emily": "Hello there, I am Emily.", "paul": "This is Paul speaking.", "sophie": "Sophie here.",
            "steven": "Steven, at your service."}
FOLDERS = {"prefill": "LM-Prefill-T768-M2048-fp16.mlmodelc", "decode": "LM-Decode-M2048-fp16-stateful.mlmodelc",
           "codec": "NeuCodec-Decoder-fp16.mlmodelc"}
PATTERN = r"'s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+"
# The same pattern for ASCII text, in the classes Python's re module has.
SPLIT = re.compile(r"'s|'t|'re|'ve|'m|'ll|'d| ?[A-Za-z]+| ?[0-9]+| ?[^\sA-Za-z0-9]+|\s+(?!\S)|\s+")


def byte_chars():
    keep = set(range(33, 127)) | set(range(161, 173)) | set(range(174, 256))
    out, extra = {}, 0
    for b in range(256):
        if b in keep:
            out[b] = chr(b)
        else:
            out[b] = chr(256 + extra)
            extra += 1
    return out


MERGES = [("\u0120", "t"), ("h", "e"), ("\u0120t", "he"), ("e", "r"), ("i", "n"), ("o", "u"), ("\u0120", "s"), ("\u0120", "a"),
          ("l", "l"), ("e", "n")]


def tokenizer_document():
    chars = byte_chars()
    vocab = {chars[b]: b for b in range(256)}
    for a, b in MERGES:
        vocab.setdefault(a + b, len(vocab))
    specials = ["<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>", "<|SPEECH_GENERATION_END|>"]
    specials += ["<|" + e.upper() + "|>" for e in EMOTIONS]
    added = []
    for s in specials:
        added.append({"id": len(vocab) + len(added), "content": s, "special": True})
    base = len(vocab) + len(added)
    added.append({"id": base, "content": "<|speech_0|>", "special": True})
    return {"version": "1.0", "added_tokens": added,
            "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
                {"type": "Split", "pattern": {"Regex": PATTERN}, "behavior": "Isolated"},
                {"type": "ByteLevel", "add_prefix_space": False}]},
            "model": {"type": "BPE", "vocab": vocab, "merges": [a + " " + b for a, b in MERGES]}}


class Tokenizer:
    def __init__(self, document):
        self.vocab = document["model"]["vocab"]
        self.rank = {m: i for i, m in enumerate(document["model"]["merges"])}
        self.added = {a["content"]: a["id"] for a in document["added_tokens"]}
        self.chars = byte_chars()

    def special(self, token):
        return self.added[token] if token in self.added else self.vocab[token]

    def bpe(self, s):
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
        ids = []
        for piece in SPLIT.findall(text):
            ids += [self.vocab[t] for t in self.bpe([self.chars[b] for b in piece.encode("utf-8")]) if t in self.vocab]
        return ids


TOKENIZER_JSON = tokenizer_document()
BASE = TOKENIZER_JSON["added_tokens"][-1]["id"]
V = BASE + CODES
END = [a["id"] for a in TOKENIZER_JSON["added_tokens"] if a["content"] == "<|SPEECH_GENERATION_END|>"][0]


def weights():
    rng = np.random.default_rng(20261215)
    n = lambda shape, scale: rng.normal(0, scale, shape).astype(np.float32)
    w = {"Emb": n((V, D), 0.5), "W1": n((D, D), 1 / np.sqrt(D)), "Wout": n((D, V), 0.4), "C": n((CODES, 8), 1.0),
         "Wc": n((8, HOP), 0.4)}
    for l in range(L):
        for p in ("q", "k", "v"):
            w[f"W{p}{l}"] = n((D, KV), 1 / np.sqrt(D))
        w[f"Wo{l}"] = n((KV, D), 1 / np.sqrt(KV))
    return w


def speaker_codes(name):
    return [int(c) for c in np.random.default_rng(sum(map(ord, name))).integers(0, CODES, 8)]


# ------------------------------------------------------------------------------------------ graphs

def make(out):
    from onnx import TensorProto, helper

    w = weights()
    f32, f16, i32, i64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
    info = helper.make_tensor_value_info

    class Graph(GraphBase):
        def heads(self, x, rows):
            return self.op("Transpose", [self.reshape(x, [rows, NH, HD])], perm=[1, 0, 2])

        def attend(self, q, k, v, visible, l):
            scores = self.op("Mul", [self.op("MatMul", [q, self.op("Transpose", [k], perm=[0, 2, 1])]),
                                     self.const(np.float32(1 / np.sqrt(HD)))])
            if l == 0:
                scores = self.op("Add", [scores, self.recency])
            scores = self.op("Where", [visible, scores, self.const(np.float32(-1e9))])
            probs = self.op("Softmax", [scores], axis=-1)
            return self.reshape(self.op("Transpose", [self.op("MatMul", [probs, v])], perm=[1, 0, 2]), [1, KV])

        def logits(self, h, position, name, shape):
            base = self.op("MatMul", [self.op("Tanh", [self.op("MatMul", [h, self.const(w["W1"])])]), self.const(w["Wout"])])
            onehot = np.zeros(V, np.float32)
            onehot[END] = STOP_SLOPE
            ramp = self.op("Mul", [self.const(onehot), self.op("Sub", [position, self.const(np.float32(STOP_AT))])])
            return self.reshape(self.op("Add", [base, ramp]), shape, name)

        def embed(self, ids, rows):
            return self.reshape(self.op("Gather", [self.const(w["Emb"]), self.op("Cast", [ids], to=i64)], axis=0), [rows, D])

    layout = []

    # ---- prefill
    g = Graph()
    n = g.op("Cast", ["input_len"], to=f32)
    nq = g.op("Cast", ["input_len"], to=i64)
    tpos = np.arange(PREFILL, dtype=np.float32)
    g.recency = g.const((RECENCY * tpos).reshape(1, 1, PREFILL))
    x = g.embed("input_ids", PREFILL)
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
        h = g.op("Add", [h, g.op("MatMul", [g.attend(q, k, v, visible, l), g.const(w[f"Wo{l}"])])])
    g.logits(h, g.op("Sub", [n, g.const(np.float32(1))]), "logits_last", [1, V])
    g.op("Concat", kvk, "kv_k", axis=0)
    g.op("Concat", kvv, "kv_v", axis=0)
    g.save(f"{out}/graphs/prefill.onnx", "prefill", [info("input_ids", i32, [1, PREFILL]), info("input_len", i32, [1])],
           [info("logits_last", f32, [1, V]), info("kv_k", f32, [L, NH, CONTEXT, HD]), info("kv_v", f32, [L, NH, CONTEXT, HD])])
    layout.append({"folder": FOLDERS["prefill"], "file": "graphs/prefill.onnx", "states": {}})

    # ---- decode (stateful)
    g = Graph()
    p = g.op("Cast", ["cur_len"], to=f32)
    cpos = np.arange(CONTEXT, dtype=np.float32)
    g.recency = g.const((RECENCY * cpos).reshape(1, 1, CONTEXT))
    sel = g.reshape(g.op("Cast", [g.op("Equal", [g.const(cpos), p])], to=f32), [1, CONTEXT, 1])
    keep = g.op("Sub", [g.const(np.float32(1)), sel])
    visible = g.reshape(g.op("LessOrEqual", [g.const(cpos), p]), [1, 1, CONTEXT])
    x = g.embed("input_ids", 1)
    h = x
    states, inputs, outputs = {}, [info("input_ids", i32, [1, 1]), info("cur_len", i32, [1])], []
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
        h = g.op("Add", [h, g.op("MatMul", [g.attend(q, caches[0], caches[1], visible, l), g.const(w[f"Wo{l}"])])])
    g.logits(h, p, "logits", [1, 1, V])
    g.save(f"{out}/graphs/decode.onnx", "decode", inputs, [info("logits", f32, [1, 1, V])] + outputs)
    layout.append({"folder": FOLDERS["decode"], "file": "graphs/decode.onnx", "states": states})

    # ---- codec
    g = Graph()
    e = g.op("Gather", [g.const(w["C"]), g.op("Cast", [g.reshape("codes", [-1])], to=i64)], axis=0)
    a = g.op("Mul", [g.op("Tanh", [g.op("MatMul", [e, g.const(w["Wc"])])]), g.const(np.float32(0.5))])
    g.reshape(a, [1, -1], "audio")
    g.save(f"{out}/graphs/codec.onnx", "codec", [info("codes", i32, [1, "n"])], [info("audio", f32, [1, "samples"])])
    layout.append({"folder": FOLDERS["codec"], "file": "graphs/codec.onnx", "states": {}})

    os.makedirs(f"{out}/repo/samples", exist_ok=True)
    with open(f"{out}/repo/tokenizer.json", "w") as f:
        json.dump(TOKENIZER_JSON, f, ensure_ascii=False)
    for name, text in SPEAKERS.items():
        with open(f"{out}/repo/samples/{name}.json", "w") as f:
            json.dump({"codes": speaker_codes(name), "text": text}, f)
    with open(f"{out}/layout.json", "w") as f:
        json.dump(layout, f, indent=1)


# ------------------------------------------------------------------------------------------ reference

def splitmix_units(seed, count, start):
    with np.errstate(over="ignore"):
        k = np.arange(start + 1, start + count + 1, dtype=np.uint64)
        z = np.uint64(seed & MASK64) + k * np.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
    return (z >> np.uint64(11)).astype(np.float64) * 2.0 ** -53


def half(a):
    return np.asarray(a, np.float32).astype(np.float16).astype(np.float32)


def softmax(s):
    s = s - s.max(axis=-1, keepdims=True)
    e = np.exp(s)
    return e / e.sum(axis=-1, keepdims=True)


class LM:
    def __init__(self):
        self.w = weights()

    def logits(self, h, position):
        out = (np.tanh(h @ self.w["W1"]) @ self.w["Wout"]).astype(np.float32)
        out[END] += np.float32(STOP_SLOPE) * (np.float32(position) - np.float32(STOP_AT))
        return out

    def attend(self, q, k, v, upto, l):
        t = np.arange(k.shape[1], dtype=np.float32)
        scores = np.einsum("hd,htd->ht", q, k) * np.float32(1 / np.sqrt(HD))
        if l == 0:
            scores = scores + np.float32(RECENCY) * t
        scores = np.where(t <= upto, scores, np.float32(-1e9))
        return np.einsum("ht,htd->hd", softmax(scores).astype(np.float32), v).reshape(KV)

    def prefill(self, ids):
        w, n = self.w, len(ids)
        x = w["Emb"][ids]
        self.k = np.zeros((L, NH, CONTEXT, HD), np.float32)
        self.v = np.zeros((L, NH, CONTEXT, HD), np.float32)
        h = x[n - 1].copy()
        for l in range(L):
            k = (x @ w[f"Wk{l}"]).reshape(n, NH, HD).transpose(1, 0, 2)
            v = (x @ w[f"Wv{l}"]).reshape(n, NH, HD).transpose(1, 0, 2)
            self.k[l, :, :n] = half(k)  # the decode state holds the caches in half precision
            self.v[l, :, :n] = half(v)
            h = h + self.attend((x[n - 1] @ w[f"Wq{l}"]).reshape(NH, HD), k, v, n - 1, l) @ w[f"Wo{l}"]
        return self.logits(h, n - 1)

    def decode(self, token, p):
        w = self.w
        x = w["Emb"][token]
        h = x.copy()
        for l in range(L):
            self.k[l, :, p] = half((x @ w[f"Wk{l}"]).reshape(NH, HD))
            self.v[l, :, p] = half((x @ w[f"Wv{l}"]).reshape(NH, HD))
            h = h + self.attend((x @ w[f"Wq{l}"]).reshape(NH, HD), self.k[l], self.v[l], p, l) @ w[f"Wo{l}"]
        return self.logits(h, p)


def sample_top_k(logits, k, temperature, excluded, unit):
    """k unsorted slots filled in index order (a strictly larger value replaces the first smallest slot),
    softmax of the slots at 1/T in single precision, one draw walked in slot order."""
    f = np.float32
    values, ids, low = [f(-np.inf)] * k, [-1] * k, 0
    for c, v in enumerate(logits):
        if c == excluded:
            continue
        if values[low] < v:
            values[low], ids[low] = v, c
            if k != 1:
                low = min(range(k), key=lambda i: (values[i], i))
    t = f(temperature) if f(temperature) > f(1e-6) else f(1e-6)
    m = max(values)
    inv = f(1) / t
    # Each weight the nearest float32 to the exponential (NumPy's own float32 exponential is not).
    weights = [f(np.exp(np.float64(f(inv * f(v - m))))) if np.isfinite(v) else f(0) for v in values]
    total = f(0)
    for x in weights:
        total = f(total + x)
    if not total > 0:
        return ids[0]
    u = f(unit)
    for i, x in enumerate(weights):
        u = f(u - f(x / total))
        if u <= 0:
            return ids[i]
    return [i for i in ids if i >= 0][-1]  # an empty slot has no token


def reference(out, request_file, result_file):
    with open(request_file) as f:
        req = json.load(f)
    tok = Tokenizer(TOKENIZER_JSON)
    with open(f"{out}/repo/samples/{req['speaker']}.json") as f:
        ref = json.load(f)
    norm = lambda s: unicodedata.normalize("NFKC", s.replace("\u2018", "'").replace("\u2019", "'").replace("\u201c", '"').replace("\u201d", '"'))
    if req["emotion"] == "neutral":
        text_ids = tok.encode(norm(ref["text"]) + " " + norm(req["text"]))
    else:
        text_ids = tok.encode(norm(ref["text"])) + [tok.special("<|" + req["emotion"].upper() + "|>")] + tok.encode(norm(req["text"]))
    ids = [tok.special("<|TEXT_PROMPT_START|>")] + text_ids + [tok.special("<|TEXT_PROMPT_END|>"), tok.special("<|SPEECH_GENERATION_START|>")]
    ids += [BASE + c for c in ref["codes"]]
    result = {"ids": ids}
    model = LM()
    logits = model.prefill(ids)
    pos, generated, used = len(ids), [], 0
    while pos < CONTEXT - 1:
        excluded = END if len(generated) < MIN_NEW else None
        token = sample_top_k(logits, req["top_k"], req["temperature"], excluded, splitmix_units(req["seed"], 1, used)[0])
        used += 1
        generated.append(token)
        if token == END:
            break
        logits = model.decode(token, pos)
        pos += 1
    codes = [t - BASE for t in generated if 0 <= t - BASE < 65536]
    result.update({"generated": generated, "codes": codes})
    if not codes:
        result["error"] = "no_speech"
    else:
        w = weights()
        audio = (np.float32(0.5) * np.tanh(w["C"][codes[:MAX_CODEC]] @ w["Wc"])).reshape(-1).astype(np.float32)
        audio.astype("<f4").tofile(result_file + ".f32")
    with open(result_file, "w") as f:
        json.dump(result, f)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "reference":
        reference(sys.argv[2], sys.argv[3], sys.argv[4])
