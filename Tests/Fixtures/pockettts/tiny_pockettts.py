#!/usr/bin/python3
"""A tiny PocketTts language pack and a NumPy reference of its generation steps.

The graphs keep every name, shape and element type the runtime feeds and reads (512 cache positions of
16 x 64 values, rows of 1024, latents of 32, frames of 1920 samples) with two transformer layers and
low-rank random fixed weights. Per layer l a conditioning or input row x writes
    k = tanh(x Ak_l Bk_l),  v = x Av_l Bv_l
at the next cache position; the flow-LM step reads x = Win where(isnan(seq), bos, seq), writes its row,
attends over the positions written so far (16 heads of 64, scale 1/8) and returns
    h = x + sum_l attention_l,  eos = h we + be.
The flow decoder gives latent = 0.5 noise + tanh(h F1) F2. The split-cache (Neural Engine) graphs and
the stateful model keep their caches in half precision: every cache they return is rounded to float16,
and attention reads the rounded values. The Mimi decoder is a streaming toy with four state tensors.

  tiny_pockettts.py make OUT            graphs/*.onnx, layout.json, pack/constants_bin/...
  tiny_pockettts.py reference OUT REQ RES
      REQ (JSON): "layout" ("joint" or "split"), "voice" ("snapshot" or "prompt"), "prompt_rows",
      "text_ids", "frames", "seed", "temperature"; RES gets "noise", "latents", "eos", "audio" (per
      frame) and "position" (after the text).
  tiny_pockettts.py synthesis OUT REQ RES
      a whole text as the engine speaks it: REQ (JSON) as above without "text_ids" and "frames", plus
      "path" ("io" or "state"), "spm" (a SentencePiece model file) and "chunks" (each with "text", the
      chunk as cut, "normalized", what the model is fed, and "frames_after_eos"); RES gets "frames"
      (chunk, frame index, audio) and per chunk "position", "limit", "eos_step" and "flow_lm_calls".
  tiny_pockettts.py clone OUT SAMPLES RES [project]
      the voice cloned from SAMPLES (raw little-endian float32 at 24 kHz) by the encoder graph, re-projected
      through the pack's projection matrices with "project"; RES gets "frames" and "values".
  tiny_pockettts.py rng SEED COUNT RES  SplitMix64 outputs, xoshiro256** outputs, bounded draws and
      Gaussian noise values of the seed.
Written from the definitions of the graphs above, of SplitMix64, xoshiro256** and the Box-Muller draw,
not from the C++ runtime.
"""
import json
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tiny_graph import Graph as GraphBase, safetensors_bytes  # noqa: E402

W, T, H, HD, LAT, R, L = 1024, 512, 16, 64, 32, 8, 2
PREFILL = 256
FRAME = 1920
TABLE_ROWS = 40
# Rows after the first TABLE_ROWS, drawn from a stream of their own so the other tables keep their
# values: enough for the ids of the SentencePiece models the synthesis tests train (fewer than 512).
TABLE_EXTRA_ROWS = 472
SNAPSHOT_LEN = 10
MIMI_STATES = {"upsample_partial": [1, 4, 6], "attn0_cache": [1, 2, 5, 8], "attn1_cache": [1, 2, 5, 8],
               "conv0_prev": [1, 32, 3]}
# Output names the joint graphs give their caches and counters (the runtime finds them by shape and name
# order: "new_cache_<N>_" gives layer (N - 1) / 2, counters sort by their trailing number).
JOINT_CACHE = ["new_cache_2_v", "new_cache_11_v"]
JOINT_POSITION = ["var_7", "var_12"]
JOINT_HIDDEN, JOINT_EOS = "linear_33", "logit_eos"


def weights():
    rng = np.random.default_rng(20261213)
    n = lambda shape, scale: rng.normal(0, scale, shape).astype(np.float32)
    w = {"Win": n((LAT, W), 1 / np.sqrt(LAT)), "bos": n((LAT,), 1.0), "we": n((W, 1), 0.5 / np.sqrt(W)),
         "be": np.float32(-4.3), "F1": n((W, 16), 1 / np.sqrt(W)), "F2": n((16, LAT), 0.15),
         "Wa": n((LAT, FRAME), 0.1), "Wb": n((96, FRAME), 0.05), "Wc0": n((LAT, 80), 0.3), "Wc1": n((LAT, 80), 0.3)}
    for l in range(L):
        for p in ("k", "v", "q"):
            w[f"A{p}{l}"] = n((W, R), 1 / np.sqrt(W))
            w[f"B{p}{l}"] = n((R, W), 1.0 if p != "q" else 0.5)
    return w


def pack_tables():
    rng = np.random.default_rng(7)
    table = rng.normal(0, 1, (TABLE_ROWS, W)).astype(np.float32)
    extra = np.random.default_rng(11).normal(0, 1, (TABLE_EXTRA_ROWS, W)).astype(np.float32)
    return {"bos_emb": weights()["bos"], "text_embed_table": np.concatenate([table, extra]),
            "bos_before_voice": rng.normal(0, 1, W).astype(np.float32),
            "prompt": rng.normal(0, 1, (4, W)).astype(np.float32),
            "snapshot": rng.normal(0, 0.5, (L, 2, 1, SNAPSHOT_LEN, H, HD)).astype(np.float32),
            "mimi": {name: rng.normal(0, 0.2, shape).astype(np.float32) for name, shape in MIMI_STATES.items()
                     if name != "attn1_cache"}}


ENC_RANK, ENC_FRAMES = 8, 125


def encoder_tables():
    """The voice-cloning encoder's weights and the two speaker projection matrices (1024 x 32 each)."""
    rng = np.random.default_rng(31)
    return {"E1": rng.normal(0, 1 / np.sqrt(FRAME) * 8, (FRAME, ENC_RANK)).astype(np.float32),
            "E2": rng.normal(0, 1.0, (ENC_RANK, W)).astype(np.float32),
            "pinv": rng.normal(0, 1 / np.sqrt(W), (W, LAT)).astype(np.float32),
            "target": rng.normal(0, 1 / np.sqrt(LAT), (W, LAT)).astype(np.float32)}



# ------------------------------------------------------------------------------------------ graphs

def make(out):
    from onnx import TensorProto, helper

    w = weights()
    f32, f16 = TensorProto.FLOAT, TensorProto.FLOAT16
    info = helper.make_tensor_value_info

    class Graph(GraphBase):
        def shape(self, x, dims, out=None):
            return self.op("Reshape", [x, self.const(dims, np.int64)], out)

        def slice(self, x, start, end, axis):
            return self.op("Slice", [x, self.const([start], np.int64), self.const([end], np.int64), self.const([axis], np.int64)])

        def lowrank(self, x, a, b):
            return self.op("MatMul", [self.op("MatMul", [x, self.const(w[a])]), self.const(w[b])])

        def rows(self, x, l):
            return self.op("Tanh", [self.lowrank(x, f"Ak{l}", f"Bk{l}")]), self.lowrank(x, f"Av{l}", f"Bv{l}")

        def selection(self, position, n, valid=None):
            """[T, n] with 1 where cache position t takes row r (t = position + r, r < valid)."""
            tcol = self.const(np.arange(T, dtype=np.float32).reshape(T, 1))
            if valid is None:
                s = self.op("Cast", [self.op("Equal", [tcol, position])], to=f32)
            else:
                rrow = self.const(np.arange(n, dtype=np.float32).reshape(1, n))
                hit = self.op("Equal", [self.op("Sub", [tcol, position]), rrow])
                s = self.op("Cast", [self.op("And", [hit, self.op("Less", [rrow, valid])])], to=f32)
            keep = self.op("Sub", [self.const(np.float32(1)), self.op("ReduceSum", [s, self.const([1], np.int64)], keepdims=1)])
            return s, keep

        def write(self, cache, rows, s, keep, half):
            new = self.op("Add", [self.op("Mul", [cache, keep]), self.op("MatMul", [s, rows])])
            if not half:
                return new, new
            stored = self.op("Cast", [new], to=f16)
            return stored, self.op("Cast", [stored], to=f32)

        def attention(self, x, k, v, position, l):
            q = self.shape(self.lowrank(x, f"Aq{l}", f"Bq{l}"), [H, 1, HD])
            kh = self.op("Transpose", [self.shape(k, [T, H, HD])], perm=[1, 2, 0])
            scores = self.op("Mul", [self.op("MatMul", [q, kh]), self.const(np.float32(0.125))])
            visible = self.op("Less", [self.const(np.arange(T, dtype=np.float32).reshape(1, 1, T)),
                                       self.op("Add", [position, self.const(np.float32(1))])])
            scores = self.op("Where", [visible, scores, self.const(np.float32(-1e9))])
            probs = self.op("Softmax", [scores], axis=-1)
            vh = self.op("Transpose", [self.shape(v, [T, H, HD])], perm=[1, 0, 2])
            return self.shape(self.op("MatMul", [probs, vh]), [1, W])

        def sequence_row(self, seq, bos):
            clean = self.op("Where", [self.op("Equal", [seq, seq]), seq, bos])
            return self.op("MatMul", [self.shape(clean, [1, LAT]), self.const(w["Win"])])

        def head(self, x, attended):
            h = x
            for a in attended:
                h = self.op("Add", [h, a])
            eos = self.op("Add", [self.op("MatMul", [h, self.const(w["we"])]), self.const(w["be"])])
            return h, eos

        def flow(self, h, noise, out):
            z = self.op("MatMul", [self.op("Tanh", [self.op("MatMul", [h, self.const(w["F1"])])]), self.const(w["F2"])])
            return self.op("Add", [self.op("Mul", [noise, self.const(np.float32(0.5))]), z], out=out)

    layout = []

    def conditioner(kind, split):
        """kind: "step" (one row) or "prefill" (256 rows and valid_len)."""
        g = Graph()
        n = 1 if kind == "step" else PREFILL
        inputs = [info("conditioning", f32, [1, n, W])]
        if kind == "prefill":
            inputs.append(info("valid_len", f32, [1]))
        x = g.shape("conditioning", [n, W])
        outputs = []
        for l in range(L):
            pos = f"position{l}"
            s, keep = g.selection(pos, n, "valid_len" if kind == "prefill" else None)
            k, v = g.rows(x, l)
            step = "valid_len" if kind == "prefill" else g.const(np.float32(1))
            if split:
                inputs += [info(f"k_cache{l}", f32, [1, T, H, HD]), info(f"v_cache{l}", f32, [1, T, H, HD]), info(pos, f32, [1])]
                nk, _ = g.write(g.shape(f"k_cache{l}", [T, W]), k, s, keep, True)
                nv, _ = g.write(g.shape(f"v_cache{l}", [T, W]), v, s, keep, True)
                g.shape(nk, [1, T, H, HD], f"new_k_cache{l}")
                g.shape(nv, [1, T, H, HD], f"new_v_cache{l}")
                g.op("Add", [pos, step], out=f"new_position{l}")
                outputs += [info(f"new_k_cache{l}", f16, [1, T, H, HD]), info(f"new_v_cache{l}", f16, [1, T, H, HD]),
                            info(f"new_position{l}", f32, [1])]
            else:
                inputs += [info(f"cache{l}", f32, [2, 1, T, H, HD]), info(pos, f32, [1])]
                nk, _ = g.write(g.shape(g.slice(f"cache{l}", 0, 1, 0), [T, W]), k, s, keep, False)
                nv, _ = g.write(g.shape(g.slice(f"cache{l}", 1, 2, 0), [T, W]), v, s, keep, False)
                g.shape(g.op("Concat", [nk, nv], axis=0), [2, 1, T, H, HD], JOINT_CACHE[l])
                g.op("Add", [pos, step], out=JOINT_POSITION[l])
                outputs += [info(JOINT_CACHE[l], f32, [2, 1, T, H, HD]), info(JOINT_POSITION[l], f32, [1])]
        return g, inputs, outputs

    def flowlm(split, fused_state=False):
        g = Graph()
        inputs = [info("sequence", f32, [1, 1, LAT])]
        if split:
            bos = g.const(w["bos"].reshape(1, 1, LAT))
        else:
            inputs.append(info("bos_emb", f32, [LAT]))
            bos = g.shape("bos_emb", [1, 1, LAT])
        if fused_state:
            inputs += [info("latent_init", f32, [1, LAT]), info("position", f32, [1])]
        x = g.sequence_row("sequence", bos)
        outputs, attended = [], []
        for l in range(L):
            pos = "position" if fused_state else f"position{l}"
            s, keep = g.selection(pos, 1)
            k, v = g.rows(x, l)
            if fused_state:
                kin, vin = g.op("Cast", [f"k_cache{l}"], to=f32), g.op("Cast", [f"v_cache{l}"], to=f32)
                nk, rk = g.write(g.shape(kin, [T, W]), k, s, keep, True)
                nv, rv = g.write(g.shape(vin, [T, W]), v, s, keep, True)
                g.shape(nk, [1, T, H, HD], f"k_cache{l}_out")
                g.shape(nv, [1, T, H, HD], f"v_cache{l}_out")
                inputs += [info(f"k_cache{l}", f16, [1, T, H, HD]), info(f"v_cache{l}", f16, [1, T, H, HD])]
                outputs += [info(f"k_cache{l}_out", f16, [1, T, H, HD]), info(f"v_cache{l}_out", f16, [1, T, H, HD])]
            elif split:
                nk, rk = g.write(g.shape(f"k_cache{l}", [T, W]), k, s, keep, True)
                nv, rv = g.write(g.shape(f"v_cache{l}", [T, W]), v, s, keep, True)
                g.shape(nk, [1, T, H, HD], f"new_k_cache{l}")
                g.shape(nv, [1, T, H, HD], f"new_v_cache{l}")
                g.op("Add", [pos, g.const(np.float32(1))], out=f"new_position{l}")
                inputs += [info(f"k_cache{l}", f32, [1, T, H, HD]), info(f"v_cache{l}", f32, [1, T, H, HD]), info(pos, f32, [1])]
                outputs += [info(f"new_k_cache{l}", f16, [1, T, H, HD]), info(f"new_v_cache{l}", f16, [1, T, H, HD]),
                            info(f"new_position{l}", f32, [1])]
            else:
                nk, rk = g.write(g.shape(g.slice(f"cache{l}", 0, 1, 0), [T, W]), k, s, keep, False)
                nv, rv = g.write(g.shape(g.slice(f"cache{l}", 1, 2, 0), [T, W]), v, s, keep, False)
                g.shape(g.op("Concat", [nk, nv], axis=0), [2, 1, T, H, HD], JOINT_CACHE[l])
                g.op("Add", [pos, g.const(np.float32(1))], out=JOINT_POSITION[l])
                inputs += [info(f"cache{l}", f32, [2, 1, T, H, HD]), info(pos, f32, [1])]
                outputs += [info(JOINT_CACHE[l], f32, [2, 1, T, H, HD]), info(JOINT_POSITION[l], f32, [1])]
            attended.append(g.attention(x, rk, rv, pos, l))
        h, eos = g.head(x, attended)
        if fused_state:
            g.flow(h, "latent_init", "latent_final")
            g.shape(eos, [1, 1, 1], "is_eos")
            outputs += [info("latent_final", f32, [1, LAT]), info("is_eos", f32, [1, 1, 1])]
        else:
            hidden, logit = ("transformer_out", "is_eos") if split else (JOINT_HIDDEN, JOINT_EOS)
            g.shape(h, [1, 1, W], hidden)
            g.shape(eos, [1, 1, 1], logit)
            outputs += [info(hidden, f32, [1, 1, W]), info(logit, f32, [1, 1, 1])]
        return g, inputs, outputs

    def save_single(model, g, inputs, outputs):
        rel = f"graphs/{model}.onnx"
        g.save(f"{out}/{rel}", model, inputs, outputs)
        layout.append({"model": model, "functions": [{"name": None, "file": rel, "states": {}}]})

    save_single("cond_step", *conditioner("step", False))
    save_single("cond_prefill", *conditioner("prefill", False))
    save_single("cond_prefill_ane", *conditioner("prefill", True))
    save_single("flowlm_step", *flowlm(False))
    save_single("flowlm_step_ane", *flowlm(True))

    g = Graph()
    g.flow("transformer_out", "latent_init", "latent_final")
    save_single("flow_decoder_fused", g, [info("transformer_out", f32, [1, W]), info("latent_init", f32, [1, LAT])],
                [info("latent_final", f32, [1, LAT])])

    # The stateful model: both functions declare the same half-precision cache states.
    states = {}
    for l in range(L):
        for kv in ("k", "v"):
            states[f"{kv}_cache{l}"] = {"input": f"{kv}_cache{l}", "output": f"{kv}_cache{l}_out", "shape": [1, T, H, HD],
                                        "dataType": "Float16"}
    g = Graph()
    x = g.shape("conditioning", [PREFILL, W])
    inputs = [info("conditioning", f32, [1, PREFILL, W]), info("valid_len", f32, [1]), info("position", f32, [1])]
    outputs = []
    for l in range(L):
        s, keep = g.selection("position", PREFILL, "valid_len")
        k, v = g.rows(x, l)
        for kv, rows in (("k", k), ("v", v)):
            stored, _ = g.write(g.shape(g.op("Cast", [f"{kv}_cache{l}"], to=f32), [T, W]), rows, s, keep, True)
            g.shape(stored, [1, T, H, HD], f"{kv}_cache{l}_out")
            inputs.append(info(f"{kv}_cache{l}", f16, [1, T, H, HD]))
            outputs.append(info(f"{kv}_cache{l}_out", f16, [1, T, H, HD]))
    g.op("Add", ["position", "valid_len"], out="new_position")
    outputs.append(info("new_position", f32, [1]))
    g.save(f"{out}/graphs/pocket_state/prefill.onnx", "prefill", inputs, outputs)
    g, inputs, outputs = flowlm(True, fused_state=True)
    g.save(f"{out}/graphs/pocket_state/generate.onnx", "generate", inputs, outputs)
    layout.append({"model": "pocket_state", "functions": [
        {"name": "prefill", "file": "graphs/pocket_state/prefill.onnx", "states": states},
        {"name": "generate", "file": "graphs/pocket_state/generate.onnx", "states": states}]})

    # The Mimi decoder: the audio output and four states answered by shape (a graph output cannot take
    # its input's name), two of one shape told apart by their trailing numbers.
    g = Graph()
    lat = "latent"
    g.op("Add", [g.op("Mul", ["upsample_partial", g.const(np.float32(0.5))]), g.shape(g.slice(lat, 0, 24, 1), [1, 4, 6])],
         out="up_next")
    g.op("Add", [g.op("Mul", ["attn0_cache", g.const(np.float32(0.9))]),
                 g.shape(g.op("Tanh", [g.op("MatMul", [lat, g.const(w["Wc0"])])]), [1, 2, 5, 8])], out="new_state_7")
    g.op("Add", [g.op("Mul", ["attn1_cache", g.const(np.float32(0.8))]),
                 g.shape(g.op("Tanh", [g.op("MatMul", [lat, g.const(w["Wc1"])])]), [1, 2, 5, 8])], out="new_state_12")
    g.op("Concat", [g.slice("conv0_prev", 1, 3, 2), g.shape(lat, [1, LAT, 1])], out="conv_next", axis=2)
    z = g.op("Add", [g.op("MatMul", [lat, g.const(w["Wa"])]), g.op("MatMul", [g.shape("conv_next", [1, 96]), g.const(w["Wb"])])])
    total = None
    for name, scale in (("up_next", 0.01), ("new_state_7", 0.002), ("new_state_12", 0.001)):
        term = g.op("Mul", [g.op("ReduceSum", [name], keepdims=0), g.const(np.float32(scale))])
        total = term if total is None else g.op("Add", [total, term])
    g.shape(g.op("Tanh", [g.op("Add", [z, total])]), [1, 1, FRAME], "decoded")
    mimi_inputs = [info("latent", f32, [1, LAT])] + [info(n, f32, s) for n, s in MIMI_STATES.items()]
    mimi_outputs = [info("decoded", f32, [1, 1, FRAME]), info("up_next", f32, MIMI_STATES["upsample_partial"]),
                    info("new_state_7", f32, [1, 2, 5, 8]), info("new_state_12", f32, [1, 2, 5, 8]),
                    info("conv_next", f32, [1, 32, 3])]
    save_single("mimi_decoder", g, mimi_inputs, mimi_outputs)

    # The voice-cloning encoder: "audio" [1, 1, 240000] cut into 125 frames of 1920 samples, each mapped
    # to 1024 values by tanh(frame E1) E2; once with float32 and once with float16 conditioning.
    enc = encoder_tables()
    for model, half_out in (("mimi_encoder", False), ("mimi_encoder_fp16", True)):
        g = Graph()
        frames = g.shape("audio", [ENC_FRAMES, FRAME])
        cond = g.op("MatMul", [g.op("Tanh", [g.op("MatMul", [frames, g.const(enc["E1"])])]), g.const(enc["E2"])])
        if half_out:
            g.op("Cast", [g.shape(cond, [1, ENC_FRAMES, W])], out="conditioning", to=f16)
        else:
            g.shape(cond, [1, ENC_FRAMES, W], "conditioning")
        save_single(model, g, [info("audio", f32, [1, 1, ENC_FRAMES * FRAME])],
                    [info("conditioning", f16 if half_out else f32, [1, ENC_FRAMES, W])])

    tables = pack_tables()
    cb = f"{out}/pack/constants_bin"
    os.makedirs(f"{cb}/mimi_init_state", exist_ok=True)
    tables["bos_emb"].astype("<f4").tofile(f"{cb}/bos_emb.bin")
    tables["text_embed_table"].astype("<f4").tofile(f"{cb}/text_embed_table.bin")
    tables["bos_before_voice"].astype("<f4").tofile(f"{cb}/bos_before_voice.bin")
    enc["target"].astype("<f4").tofile(f"{cb}/speaker_proj_weight.bin")
    enc["pinv"].astype("<f4").tofile(f"{out}/encoder_recover_pinv.bin")
    tables["prompt"].astype("<f4").tofile(f"{out}/pack/prompt.bin")
    for name, values in tables["mimi"].items():
        values.astype("<f4").tofile(f"{cb}/mimi_init_state/{name}.bin")
    tensors = [("transformer.layers.0.self_attn/extra", "F32", [1], struct.pack("<f", 1.5))]
    for l in range(L):
        tensors.append((f"transformer.layers.{l}.self_attn/cache", "F32", [2, 1, SNAPSHOT_LEN, H, HD],
                        tables["snapshot"][l].astype("<f4").tobytes()))
        tensors.append((f"transformer.layers.{l}.self_attn/offset", "I64", [1], struct.pack("<q", SNAPSHOT_LEN)))
    with open(f"{cb}/alba.safetensors", "wb") as f:
        f.write(safetensors_bytes(tensors, {"format": "pt"}))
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


class Model:
    def __init__(self, layout):
        self.w = weights()
        self.halfcache = layout == "split"
        self.layout = layout
        self.k = np.zeros((L, T, W), np.float32)
        self.v = np.zeros((L, T, W), np.float32)
        self.position = 0

    def store(self, a):
        return half(a) if self.halfcache else a

    def write(self, x):
        w = self.w
        for l in range(L):
            self.k[l, self.position] = self.store(np.tanh(x @ w[f"Ak{l}"] @ w[f"Bk{l}"]))
            self.v[l, self.position] = self.store(x @ w[f"Av{l}"] @ w[f"Bv{l}"])
        self.position += 1

    def step(self, seq):
        w = self.w
        clean = np.where(np.isnan(seq), w["bos"], seq).astype(np.float32)
        x = clean @ w["Win"]
        self.write(x)
        h = x.copy()
        p = self.position
        for l in range(L):
            q = (x @ w[f"Aq{l}"] @ w[f"Bq{l}"]).reshape(H, HD)
            k = self.k[l, :p].reshape(p, H, HD)
            v = self.v[l, :p].reshape(p, H, HD)
            scores = np.einsum("hd,thd->ht", q, k) * np.float32(0.125)
            scores = scores - scores.max(axis=1, keepdims=True)
            probs = np.exp(scores)
            probs /= probs.sum(axis=1, keepdims=True)
            h = h + np.einsum("ht,thd->hd", probs, v).reshape(W)
        eos = float((h @ w["we"])[0] + w["be"])
        return h.astype(np.float32), eos

    def flow(self, h, noise):
        w = self.w
        return (noise * np.float32(0.5) + np.tanh(h @ w["F1"]) @ w["F2"]).astype(np.float32)


class Mimi:
    def __init__(self, tables):
        self.w = weights()
        self.s = {n: tables["mimi"].get(n, np.zeros(s, np.float32)).reshape(s).astype(np.float32) for n, s in MIMI_STATES.items()}

    def step(self, latent):
        w, s = self.w, self.s
        lat = latent.reshape(1, LAT)
        s["upsample_partial"] = s["upsample_partial"] * np.float32(0.5) + lat[:, :24].reshape(1, 4, 6)
        s["attn0_cache"] = s["attn0_cache"] * np.float32(0.9) + np.tanh(lat @ w["Wc0"]).reshape(1, 2, 5, 8)
        s["attn1_cache"] = s["attn1_cache"] * np.float32(0.8) + np.tanh(lat @ w["Wc1"]).reshape(1, 2, 5, 8)
        s["conv0_prev"] = np.concatenate([s["conv0_prev"][:, :, 1:], lat.reshape(1, LAT, 1)], axis=2)
        z = lat @ w["Wa"] + s["conv0_prev"].reshape(1, 96) @ w["Wb"]
        total = (s["upsample_partial"].sum() * np.float32(0.01) + s["attn0_cache"].sum() * np.float32(0.002) +
                 s["attn1_cache"].sum() * np.float32(0.001))
        return np.tanh(z + total).reshape(FRAME).astype(np.float32)


def reference(out, request_file, result_file):
    with open(request_file) as f:
        req = json.load(f)
    tables = pack_tables()
    model = Model(req["layout"])
    prefill_voice(model, req, tables)
    for i in req["text_ids"]:
        model.write(tables["text_embed_table"][i])
    position = model.position
    mimi = Mimi(tables)
    rng = Xoshiro(req["seed"])
    seq = np.full(LAT, np.nan, np.float32)
    result = {"position": position, "noise": [], "latents": [], "eos": [], "audio": []}
    for _ in range(req["frames"]):
        h, eos = model.step(seq)
        noise = rng.gaussian(LAT, req["temperature"])
        latent = model.flow(h, noise)
        audio = mimi.step(latent)
        result["noise"].append(noise.tolist())
        result["latents"].append(latent.tolist())
        result["eos"].append(eos)
        result["audio"].append(audio.tolist())
        seq = latent
    with open(result_file, "w") as f:
        json.dump(result, f)


def prefill_voice(model, req, tables):
    if req["voice"] == "snapshot":
        snap = tables["snapshot"]
        for l in range(L):
            model.k[l, :SNAPSHOT_LEN] = model.store(snap[l, 0, 0].reshape(SNAPSHOT_LEN, W))
            model.v[l, :SNAPSHOT_LEN] = model.store(snap[l, 1, 0].reshape(SNAPSHOT_LEN, W))
        model.position = SNAPSHOT_LEN
    else:
        model.write(tables["bos_before_voice"])
        for row in tables["prompt"][:req["prompt_rows"]]:
            model.write(row)


def synthesis(out, request_file, result_file):
    """Chunk after chunk: a cache made from the voice alone, the chunk's tokens, then one flow-LM step,
    one flow decoding and one Mimi step per frame until the end of speech (a logit above -4.0) and its
    tail of frames_after_eos + 2 steps, or the chunk's frame limit: the smaller of the cache room and
    trunc((blank-separated words + 2) x 12.5). The step that completes the tail is not decoded. The Mimi
    state and the noise generator run on across chunks. On the state path the caches are half precision
    and the noise is drawn before every step, the dropped one included."""
    import sentencepiece
    with open(request_file) as f:
        req = json.load(f)
    tables = pack_tables()
    sp = sentencepiece.SentencePieceProcessor(model_file=req["spm"])
    state = req["path"] == "state"
    mimi = Mimi(tables)
    rng = Xoshiro(req["seed"])
    result = {"frames": [], "chunks": []}
    for index, chunk in enumerate(req["chunks"]):
        model = Model("split" if state else req["layout"])
        prefill_voice(model, req, tables)
        ids = sp.encode(chunk["normalized"]) if chunk["normalized"] else []
        for i in ids:
            model.write(tables["text_embed_table"][i])
        position = model.position
        words = len([w for w in chunk["text"].split(" ") if w])
        limit = min(max(T - position, 0), int((words + 2) * 12.5))
        tail = chunk["frames_after_eos"] + 2
        seq = np.full(LAT, np.nan, np.float32)
        eos_step, calls, step = None, 0, 0
        while limit > 0:
            if state:
                noise = rng.gaussian(LAT, req["temperature"])
            h, eos = model.step(seq)
            calls += 1
            if eos > -4.0 and eos_step is None:
                eos_step = step
            if eos_step is not None and step >= eos_step + tail:
                break
            if not state:
                noise = rng.gaussian(LAT, req["temperature"])
            latent = model.flow(h, noise)
            result["frames"].append({"chunk": index, "frame": step, "audio": mimi.step(latent).tolist()})
            seq = latent
            if step + 1 == limit:
                break
            step += 1
        result["chunks"].append({"position": position, "limit": limit, "eos_step": eos_step, "flow_lm_calls": calls})
    with open(result_file, "w") as f:
        json.dump(result, f)


def clone(out, samples_file, result_file, project):
    enc = encoder_tables()
    samples = np.fromfile(samples_file, dtype="<f4").astype(np.float64)
    n = min(len(samples), ENC_FRAMES * FRAME)
    window = np.zeros(ENC_FRAMES * FRAME)
    window[:n] = samples[:n]
    cond = np.tanh(window.reshape(ENC_FRAMES, FRAME) @ enc["E1"].astype(np.float64)) @ enc["E2"].astype(np.float64)
    frames = min(-(-n // FRAME), ENC_FRAMES)
    cond = cond[:frames]
    if project:
        cond = (cond @ enc["pinv"].astype(np.float64)) @ enc["target"].astype(np.float64).T
    with open(result_file, "w") as f:
        json.dump({"frames": frames, "values": cond.reshape(-1).tolist()}, f)


def rng_values(seed, count, result_file):
    source = splitmix(seed)
    result = {"splitmix": [str(next(source)) for _ in range(count)]}
    x = Xoshiro(seed)
    result["xoshiro"] = [str(x.next()) for _ in range(count)]
    x = Xoshiro(seed)
    result["below"] = [x.below((1 << 24) + 1) for _ in range(count)]
    x = Xoshiro(seed)
    result["gaussian"] = x.gaussian(count, 0.7).tolist()
    result["after_gaussian"] = str(x.next())
    with open(result_file, "w") as f:
        json.dump(result, f)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "reference":
        reference(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "synthesis":
        synthesis(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "clone":
        clone(sys.argv[2], sys.argv[3], sys.argv[4], len(sys.argv) > 5 and sys.argv[5] == "project")
    elif sys.argv[1] == "rng":
        rng_values(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
