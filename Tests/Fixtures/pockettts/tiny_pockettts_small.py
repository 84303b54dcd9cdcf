#!/usr/bin/python3
"""A tiny pack of the small PocketTts family and a NumPy reference of its frame loop.

Sizes: d_model 8, latents of 4, frames of 16 samples, 2 layers of 2 key/value heads of 2, prefill windows
of 3 rows, a Mimi context of 8 tokens at 2 per frame (F = 4, 8 phases). Two packs differ only in the KV
cache length: "pack16" (16 positions) and "pack64" (64).

The state model "pocket_state" has three functions sharing half-precision state buffers k_cache<l> and
v_cache<l> [1, T, 2, 2] (and, for "generate_decode", the Mimi buffer "mimi_hist" [1, 2, 3]):
  prefill:  conditioning [1, 3, 8] rows r < valid_len go to positions position + r; per layer
            k = tanh(x Ak_l), v = x Av_l, stored rounded to float16; new_position = position + valid_len.
  generate: x = sequence Win; the row is written at `position` as above; per layer the query x Aq_l
            attends (2 heads of 2, scale 0.7) over positions <= position of the rounded cache, through
            Wo_l; h = x + sum of the layers; is_eos = h we + be + 0.5 position;
            latent_final = 0.5 latent_init + tanh(h F1) F2.
  generate_decode: generate, then the Mimi step below on latent_final with "mimi_hist" in the state
            and the audio returned in float16.
The Mimi step (also the separate float32 "mimi_decoder"): conv_a [1, 4, 2] shifts in the latent,
conv_b [1, 3] = 0.5 conv_b + tanh(latent Wb3); fused only: mimi_hist = 0.9 mimi_hist + tanh(latent Wh),
rounded to float16; audio = tanh(latent Wa + phase Wp + conv_a' Wc + conv_b' Wd [+ 0.05 sum(mimi_hist')]).

  tiny_pockettts_small.py make OUT          graphs, layout.json, pack16/ and pack64/ (descriptors, tables,
                                            the KV-cache voice "alba", the conditioning voices "cond", "alba")
  tiny_pockettts_small.py session OUT REQ RES
      REQ: "kv" (16 or 64), "precision" ("fp32" or "fp16-fused"), "voice" ("alba" or "cond"), "seed",
      "temperature", "spm", "texts" (each a list of chunks with "text", "normalized" and
      "frames_after_eos"), "eos_tail_extra"; RES: "frames" (utterance, chunk, frame, audio) and per chunk
      "position", "limit", "eos_step"; "voice_position".
  tiny_pockettts_small.py prefill OUT REQ RES   the caches after prefilling rows (see prefill()).
Written from the definitions above, of SplitMix64, xoshiro256** and the Box-Muller draw, not from the C++.
"""
import json
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tiny_graph import Graph as GraphBase, safetensors_bytes  # noqa: E402

D, LDIM, FRAME, NL, KVH, HD = 8, 4, 16, 2, 2, 2
KW = KVH * HD
TMAX = 3
PHASES = 8
VOCAB = 512
PROMPT = 3
CONV = {"conv_a": [1, 4, 2], "conv_b": [1, 3]}
HIST = [1, 2, 3]
SCALE = np.float32(0.7)
BE = np.float32(-12.0)
POS_GAIN = np.float32(0.5)


def weights():
    rng = np.random.default_rng(20261214)
    n = lambda shape, s: rng.normal(0, s, shape).astype(np.float32)
    w = {"Win": n((LDIM, D), 0.8), "we": n((D, 1), 0.3), "F1": n((D, 6), 0.5), "F2": n((6, LDIM), 0.6),
         "Wb3": n((LDIM, 3), 0.7), "Wh": n((LDIM, 6), 0.7), "Wa": n((LDIM, FRAME), 0.5), "Wp": n((PHASES, FRAME), 0.4),
         "Wc": n((8, FRAME), 0.3), "Wd": n((3, FRAME), 0.3)}
    for l in range(NL):
        w[f"Ak{l}"] = n((D, KW), 0.6)
        w[f"Av{l}"] = n((D, KW), 0.6)
        w[f"Aq{l}"] = n((D, KW), 0.6)
        w[f"Wo{l}"] = n((KW, D), 0.5)
    return w


def tables():
    rng = np.random.default_rng(77)
    return {"bos": rng.normal(0, 1, LDIM).astype(np.float32),
            "text": rng.normal(0, 1, (VOCAB, D)).astype(np.float32),
            "snapshot": rng.normal(0, 0.5, (NL, 2, 1, PROMPT, KVH, HD)).astype(np.float32),
            "cond": rng.normal(0, 1, (1, PROMPT, D)).astype(np.float32)}


def arch_json(eos_tail_extra=0):
    return {"model_id": "tiny-small", "d_model": D, "num_layers": NL, "num_heads": KVH, "num_kv_heads": KVH, "head_dim": HD,
            "attn_dim": KW, "kv_dim": KW, "ff_dim": 16, "z_dim": LDIM, "ldim": LDIM, "flow_type": "lsd",
            "rope_max_period": 10000.0, "eos_threshold": -4.0, "temperature": 0.6, "min_frames_before_eos": 2,
            "text_vocab": VOCAB, "text_rank": None, "insert_bos_before_voice": False, "sample_rate": 24000,
            "frame_size": FRAME, "upsample_stride": 16, "mimi_decoder_dim": 8, "mimi_decoder_layers": 1,
            "mimi_decoder_heads": 1, "mimi_decoder_head_dim": 8, "mimi_decoder_context": 8,
            "eos_tail_extra": eos_tail_extra, "fade_in": True, "fade_in_ms": 0.5, "fade_in_shape": "cosine"}


def state_json(kv):
    return {"functions": ["prefill", "generate", "generate_decode"], "kv_cache_len": kv, "cond_prefill_t_max": TMAX,
            "mimi_phases": PHASES, "mimi_capacity": 8, "mimi_tokens_per_frame": 2, "mimi_conv_io": CONV,
            "mimi_state": {"mimi_hist": HIST}}



# ------------------------------------------------------------------------------------------ graphs

def make(out):
    from onnx import TensorProto, helper

    w = weights()
    f32, f16 = TensorProto.FLOAT, TensorProto.FLOAT16
    info = helper.make_tensor_value_info
    layout = []

    class Graph(GraphBase):
        def shape(self, x, dims, out=None):
            return self.op("Reshape", [x, self.const(dims, np.int64)], out)

        def slice(self, x, start, end, axis):
            return self.op("Slice", [x, self.const([start], np.int64), self.const([end], np.int64), self.const([axis], np.int64)])

        def mm(self, x, name):
            return self.op("MatMul", [x, self.const(w[name])])

        def selection(self, T, position, n, valid=None):
            tcol = self.const(np.arange(T, dtype=np.float32).reshape(T, 1))
            if valid is None:
                s = self.op("Cast", [self.op("Equal", [tcol, position])], to=f32)
            else:
                rrow = self.const(np.arange(n, dtype=np.float32).reshape(1, n))
                hit = self.op("Equal", [self.op("Sub", [tcol, position]), rrow])
                s = self.op("Cast", [self.op("And", [hit, self.op("Less", [rrow, valid])])], to=f32)
            keep = self.op("Sub", [self.const(np.float32(1)), self.op("ReduceSum", [s, self.const([1], np.int64)], keepdims=1)])
            return s, keep

        def write_state(self, T, name, rows, s, keep):
            """The state buffer `name` (float16 [1, T, KVH, HD]) with `rows` written: (stored, read back as float32)."""
            cache = self.shape(self.op("Cast", [name], to=f32), [T, KW])
            new = self.op("Add", [self.op("Mul", [cache, keep]), self.op("MatMul", [s, rows])])
            stored = self.op("Cast", [new], to=f16)
            self.shape(stored, [1, T, KVH, HD], f"{name}_out")
            return self.op("Cast", [stored], to=f32)

        def attention(self, T, x, k, v, position, l):
            q = self.shape(self.mm(x, f"Aq{l}"), [KVH, 1, HD])
            kh = self.op("Transpose", [self.shape(k, [T, KVH, HD])], perm=[1, 2, 0])
            scores = self.op("Mul", [self.op("MatMul", [q, kh]), self.const(SCALE)])
            visible = self.op("Less", [self.const(np.arange(T, dtype=np.float32).reshape(1, 1, T)),
                                       self.op("Add", [position, self.const(np.float32(1))])])
            scores = self.op("Where", [visible, scores, self.const(np.float32(-1e9))])
            probs = self.op("Softmax", [scores], axis=-1)
            vh = self.op("Transpose", [self.shape(v, [T, KVH, HD])], perm=[1, 0, 2])
            return self.mm(self.shape(self.op("MatMul", [probs, vh]), [1, KW]), f"Wo{l}")

        def mimi(self, latent, fused):
            """audio and the convolution (and history) successors of the Mimi step."""
            ca = self.op("Concat", [self.slice("conv_a", 1, 2, 2), self.shape(latent, [1, 4, 1])], out="conv_a_out", axis=2)
            cb = self.op("Add", [self.op("Mul", ["conv_b", self.const(np.float32(0.5))]), self.op("Tanh", [self.mm(latent, "Wb3")])],
                         out="conv_b_out")
            z = self.op("Add", [self.mm(latent, "Wa"), self.mm("phase", "Wp")])
            z = self.op("Add", [z, self.mm(self.shape(ca, [1, 8]), "Wc")])
            z = self.op("Add", [z, self.mm(cb, "Wd")])
            if fused:
                hist = self.op("Add", [self.op("Mul", [self.op("Cast", ["mimi_hist"], to=f32), self.const(np.float32(0.9))]),
                                       self.shape(self.op("Tanh", [self.mm(latent, "Wh")]), HIST)])
                stored = self.op("Cast", [hist], to=f16, out="mimi_hist_out")
                total = self.op("ReduceSum", [self.op("Cast", [stored], to=f32)], keepdims=0)
                z = self.op("Add", [z, self.op("Mul", [total, self.const(np.float32(0.05))])])
            return self.op("Tanh", [z])

    def states(T, fused):
        s = {}
        for l in range(NL):
            for kv in ("k", "v"):
                s[f"{kv}_cache{l}"] = {"input": f"{kv}_cache{l}", "output": f"{kv}_cache{l}_out", "shape": [1, T, KVH, HD],
                                       "dataType": "Float16"}
        if fused:
            s["mimi_hist"] = {"input": "mimi_hist", "output": "mimi_hist_out", "shape": HIST, "dataType": "Float16"}
        return s

    def cache_io(T):
        ins, outs = [], []
        for l in range(NL):
            for kv in ("k", "v"):
                ins.append(info(f"{kv}_cache{l}", f16, [1, T, KVH, HD]))
                outs.append(info(f"{kv}_cache{l}_out", f16, [1, T, KVH, HD]))
        return ins, outs

    for T in (16, 64):
        base = f"graphs/kv{T}"
        # prefill
        g = Graph()
        x = g.shape("conditioning", [TMAX, D])
        inputs = [info("conditioning", f32, [1, TMAX, D]), info("valid_len", f32, [1]), info("position", f32, [1])]
        for l in range(NL):
            s, keep = g.selection(T, "position", TMAX, "valid_len")
            g.write_state(T, f"k_cache{l}", g.op("Tanh", [g.mm(x, f"Ak{l}")]), s, keep)
            g.write_state(T, f"v_cache{l}", g.mm(x, f"Av{l}"), s, keep)
        g.op("Add", ["position", "valid_len"], out="new_position")
        ci, co = cache_io(T)
        g.save(f"{out}/{base}/prefill.onnx", "prefill", inputs + ci, co + [info("new_position", f32, [1])])

        def step(fused):
            g = Graph()
            x = g.mm(g.shape("sequence", [1, LDIM]), "Win")
            h = x
            for l in range(NL):
                s, keep = g.selection(T, "position", 1)
                k = g.write_state(T, f"k_cache{l}", g.op("Tanh", [g.mm(x, f"Ak{l}")]), s, keep)
                v = g.write_state(T, f"v_cache{l}", g.mm(x, f"Av{l}"), s, keep)
                h = g.op("Add", [h, g.attention(T, x, k, v, "position", l)])
            eos = g.op("Add", [g.op("Add", [g.mm(h, "we"), g.const(BE)]), g.op("Mul", ["position", g.const(POS_GAIN)])])
            g.shape(eos, [1, 1, 1], "is_eos")
            z = g.mm(g.op("Tanh", [g.mm(h, "F1")]), "F2")
            latent = g.op("Add", [g.op("Mul", ["latent_init", g.const(np.float32(0.5))]), z], out="latent_final")
            ci, co = cache_io(T)
            inputs = [info("sequence", f32, [1, 1, LDIM]), info("latent_init", f32, [1, LDIM]), info("position", f32, [1])] + ci
            outputs = [info("latent_final", f32, [1, LDIM]), info("is_eos", f32, [1, 1, 1])] + co
            if fused:
                audio = g.mimi(latent, True)
                g.op("Cast", [g.shape(audio, [1, 1, FRAME])], to=f16, out="audio")
                inputs += [info("phase", f32, [1, PHASES])] + [info(n, f32, s) for n, s in CONV.items()] + [info("mimi_hist", f16, HIST)]
                outputs += [info("audio", f16, [1, 1, FRAME])] + [info(n + "_out", f32, s) for n, s in CONV.items()] + \
                           [info("mimi_hist_out", f16, HIST)]
                g.save(f"{out}/{base}/generate_decode.onnx", "generate_decode", inputs, outputs)
            else:
                g.save(f"{out}/{base}/generate.onnx", "generate", inputs, outputs)

        step(False)
        step(True)
        layout.append({"kv": T, "model": "pocket_state", "functions": [
            {"name": "prefill", "file": f"{base}/prefill.onnx", "states": states(T, False)},
            {"name": "generate", "file": f"{base}/generate.onnx", "states": states(T, False)},
            {"name": "generate_decode", "file": f"{base}/generate_decode.onnx", "states": states(T, True)}]})
        layout.append({"kv": T, "model": "mimi_decoder", "functions": [{"name": None, "file": "graphs/mimi_decoder.onnx", "states": {}}]})

    g = Graph()
    audio = g.mimi("latent", False)
    g.shape(audio, [1, FRAME], "audio")
    g.save(f"{out}/graphs/mimi_decoder.onnx", "mimi_decoder",
           [info("latent", f32, [1, LDIM]), info("phase", f32, [1, PHASES])] + [info(n, f32, s) for n, s in CONV.items()],
           [info("audio", f32, [1, FRAME])] + [info(n + "_out", f32, s) for n, s in CONV.items()])

    t = tables()
    for T in (16, 64):
        pack = f"{out}/pack{T}"
        cb = f"{pack}/constants_bin"
        os.makedirs(cb, exist_ok=True)
        os.makedirs(f"{pack}/voices", exist_ok=True)
        with open(f"{pack}/arch.json", "w") as f:
            json.dump(arch_json(), f)
        with open(f"{pack}/pocket_state.json", "w") as f:
            json.dump(state_json(T), f)
        t["bos"].astype("<f4").tofile(f"{cb}/bos_emb.bin")
        t["text"].astype("<f4").tofile(f"{cb}/text_embed_table.bin")
        tensors = []
        for l in range(NL):
            tensors.append((f"transformer.layers.{l}.self_attn/cache", "F32", [2, 1, PROMPT, KVH, HD],
                            t["snapshot"][l].astype("<f4").tobytes()))
            tensors.append((f"transformer.layers.{l}.self_attn/offset", "I64", [1], struct.pack("<q", PROMPT)))
        with open(f"{cb}/alba.safetensors", "wb") as f:
            f.write(safetensors_bytes(tensors))
        for name in ("cond", "alba"):
            with open(f"{pack}/voices/{name}.safetensors", "wb") as f:
                f.write(safetensors_bytes([("emb", "F32", [1, PROMPT, D], t["cond"].astype("<f4").tobytes())]))
    with open(f"{out}/layout.json", "w") as f:
        json.dump(layout, f, indent=1)


# ------------------------------------------------------------------------------------------ reference

MASK = (1 << 64) - 1


def splitmix(seed):
    state = seed & MASK
    while True:
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        yield z ^ (z >> 31)


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK


class Xoshiro:
    def __init__(self, seed):
        source = splitmix(seed)
        self.s = [next(source) for _ in range(4)]

    def next(self):
        s = self.s
        result = (rotl((s[1] * 5) & MASK, 7) * 9) & MASK
        t = (s[1] << 17) & MASK
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = rotl(s[3], 45)
        return result

    def below(self, bound):
        m = (self.next() & 0xFFFFFFFF) * bound
        if (m & 0xFFFFFFFF) < bound:
            threshold = ((1 << 32) - bound) % bound
            while (m & 0xFFFFFFFF) < threshold:
                m = (self.next() & 0xFFFFFFFF) * bound
        return m >> 32

    def gaussian(self, count, temperature):
        f = np.float32
        sd = np.sqrt(f(temperature))
        two_pi = np.frombuffer(struct.pack("<I", 0x40C90FDA), np.float32)[0]
        tiny = np.frombuffer(struct.pack("<I", 1), np.float32)[0]
        out = np.empty(count, np.float32)
        for i in range(count):
            k1, k2 = self.below((1 << 24) + 1), self.below((1 << 24) + 1)
            u1 = f(f(k1) * f(2.0 ** -24) + tiny)
            u2 = f(f(k2) * f(2.0 ** -24))
            r = np.sqrt(f(-2.0) * np.log(u1))
            out[i] = sd * (r * np.cos(u2 * two_pi))
        return out


def half(a):
    return np.asarray(a, np.float32).astype(np.float16).astype(np.float32)


class LM:
    """The KV cache (float16 values held as float32) and the two functions that write it."""

    def __init__(self, T):
        self.w, self.T = weights(), T
        self.k = np.zeros((NL, T, KW), np.float32)
        self.v = np.zeros((NL, T, KW), np.float32)
        self.position = 0

    def write(self, x):
        w = self.w
        for l in range(NL):
            self.k[l, self.position] = half(np.tanh(x @ w[f"Ak{l}"]))
            self.v[l, self.position] = half(x @ w[f"Av{l}"])
        self.position += 1

    def step(self, seq, noise):
        w = self.w
        x = (seq.reshape(1, LDIM) @ w["Win"]).reshape(D)
        p = self.position
        self.write(x)
        h = x.copy()
        for l in range(NL):
            q = (x @ w[f"Aq{l}"]).reshape(KVH, HD)
            k = self.k[l, :p + 1].reshape(p + 1, KVH, HD)
            v = self.v[l, :p + 1].reshape(p + 1, KVH, HD)
            scores = np.einsum("hd,thd->ht", q, k) * SCALE
            probs = np.exp(scores - scores.max(axis=1, keepdims=True))
            probs /= probs.sum(axis=1, keepdims=True)
            h = h + np.einsum("ht,thd->hd", probs, v).reshape(KW) @ w[f"Wo{l}"]
        eos = float((h @ w["we"])[0] + BE + POS_GAIN * np.float32(p))
        latent = (noise * np.float32(0.5) + np.tanh(h @ w["F1"]) @ w["F2"]).astype(np.float32)
        return latent, eos


class Mimi:
    def __init__(self, fused):
        self.w, self.fused = weights(), fused
        self.reset()

    def reset(self):
        self.a = np.zeros(CONV["conv_a"], np.float32)
        self.b = np.zeros(CONV["conv_b"], np.float32)
        self.hist = np.zeros(HIST, np.float32)
        self.frame = 0

    def step(self, latent):
        w = self.w
        F = 4
        phase = self.frame if self.frame < F else F + self.frame % F
        onehot = np.zeros((1, PHASES), np.float32)
        onehot[0, phase] = 1
        lat = latent.reshape(1, LDIM)
        self.a = np.concatenate([self.a[:, :, 1:], lat.reshape(1, 4, 1)], axis=2)
        self.b = self.b * np.float32(0.5) + np.tanh(lat @ w["Wb3"])
        z = lat @ w["Wa"] + onehot @ w["Wp"] + self.a.reshape(1, 8) @ w["Wc"] + self.b @ w["Wd"]
        if self.fused:
            self.hist = half(self.hist * np.float32(0.9) + np.tanh(lat @ w["Wh"]).reshape(HIST))
            z = z + self.hist.sum() * np.float32(0.05)
        self.frame += 1
        audio = np.tanh(z).reshape(FRAME).astype(np.float32)
        return half(audio) if self.fused else audio


def ramp():
    count = min(FRAME, int(0.5 * 24000 / 1000))
    pi = np.frombuffer(struct.pack("<I", 0x40490FDA), np.float32)[0]
    t = np.arange(count, dtype=np.float32) / np.float32(count)
    return ((np.float32(1) - np.cos(t * pi)) * np.float32(0.5)).astype(np.float32)


def session(out, request_file, result_file):
    import sentencepiece
    with open(request_file) as f:
        req = json.load(f)
    T = req["kv"]
    t = tables()
    sp = sentencepiece.SentencePieceProcessor(model_file=req["spm"])
    # The voice: the snapshot's caches rounded to float16, or the conditioning rows prefilled from zero.
    voice = LM(T)
    if req["voice"] == "alba":
        for l in range(NL):
            voice.k[l, :PROMPT] = half(t["snapshot"][l, 0, 0].reshape(PROMPT, KW))
            voice.v[l, :PROMPT] = half(t["snapshot"][l, 1, 0].reshape(PROMPT, KW))
        voice.position = PROMPT
    else:
        for row in t["cond"][0]:
            voice.write(row)
    mimi = Mimi(req["precision"] == "fp16-fused")
    rng = Xoshiro(req["seed"])
    gains = ramp()
    result = {"frames": [], "chunks": [], "voice_position": voice.position}
    for u, chunks in enumerate(req["texts"]):
        mimi.reset()
        for index, chunk in enumerate(chunks):
            lm = LM(T)
            lm.k, lm.v, lm.position = voice.k.copy(), voice.v.copy(), voice.position
            ids = sp.encode(chunk["normalized"]) if chunk["normalized"] else []
            if lm.position + len(ids) > T:
                result["error"] = f"conditioning ({lm.position} + {len(ids)}) exceeds the {T}-slot KV cache"
                break
            for i in ids:
                lm.write(t["text"][i])
            position = lm.position
            words = len([w for w in chunk["normalized"].split(" ") if w])
            limit = min(max(T - position, 0), int((words + 2) * 12.5))
            tail = chunk["frames_after_eos"] + req["eos_tail_extra"]
            seq = t["bos"].copy()
            eos_step, step = None, 0
            while limit > 0:
                noise = rng.gaussian(LDIM, req["temperature"])
                latent, eos = lm.step(seq, noise)
                audio = mimi.step(latent)
                if eos_step is None and step >= 2 and eos > -4.0:
                    eos_step = step
                if eos_step is not None and step >= eos_step + tail:
                    break
                if step == 0:
                    audio = audio.copy()
                    audio[:len(gains)] *= gains
                result["frames"].append({"utterance": u, "chunk": index, "frame": step, "audio": audio.tolist()})
                seq = latent
                if step + 1 == limit:
                    break
                step += 1
            result["chunks"].append({"position": position, "limit": limit, "eos_step": eos_step})
            if limit == T - position and (eos_step is None or eos_step + tail > limit):
                result["error"] = "exhausted"
                break
        if "error" in result:
            break
    with open(result_file, "w") as f:
        json.dump(result, f)


def prefill(out, request_file, result_file):
    """REQ: "kv", "rows" (lists of d_model floats) written from position 0; RES: "k", "v" per layer (T x 4
    values, float16-rounded, zero past the rows) and "position"."""
    with open(request_file) as f:
        req = json.load(f)
    lm = LM(req["kv"])
    for row in req["rows"]:
        lm.write(np.asarray(row, np.float32))
    with open(result_file, "w") as f:
        json.dump({"k": [lm.k[l].reshape(-1).tolist() for l in range(NL)],
                   "v": [lm.v[l].reshape(-1).tolist() for l in range(NL)], "position": lm.position}, f)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "session":
        session(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "prefill":
        prefill(sys.argv[2], sys.argv[3], sys.argv[4])
