#!/usr/bin/python3
"""A tiny speech-output set of an LFM3-Audio pack, and a NumPy reference of its depth decoder's sampling.

The set keeps the widths the runtime fixes (hidden rows of 2048 values, 12 codebooks of 2017 values, depth
rows of 1024, codec rows of 512, the 1282 x 512 codec head and its 1280-sample window) and makes the
networks small and low-rank with random fixed weights:
  depth_in    h [1, 2048] -> din [1, 12, 1024]: tanh(h A) B, plus h[5] copied into value 0 of every row
  depth_pass  slots [1, 12, 1024] -> logits [1, 12, 2017]: per codebook tanh(s P + mean_c(s P)) Q_c, plus
              60 x value 0 of the codebook's slot row and -20 on the end-of-audio code 2016
  codec f1/f4/f25  lat48, mask, conv [1, 2, 48], k/v [1, 29, 8] -> hidden [1, 6m, 512] and the next caches
The depth tables have 0 in value 0 of every row, so h[5] steers the end-of-audio code: 0 keeps it away,
1 makes it certain. The codebook embedding has 250 in value 0 of every row, so a frame's embedding is
recognisable by its value 0 (3000).

  tiny_lfm3_speech.py make OUT           graphs/<model>/<function>.onnx, layout.json and the three assets
  tiny_lfm3_speech.py depth OUT REQ RES  REQ (JSON): "hidden" (file of float16 rows), "seed", "temperature",
                                         "topk", "penalty", "window"; every row's frame is drawn with the
                                         seeded generator, decoded, and pushed into the presence history;
                                         RES gets "codes" (one list of 12 per row) and "orders"
Written from the depth decoder's definition (SplitMix64, the Gumbel draw with uniforms in double
precision, presence penalty, temperature, top-k), not from the C++ runtime.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tiny_graph import Graph as GraphBase  # noqa: E402

H, CB, V, DW, CW = 2048, 12, 2017, 1024, 512
R = 16
CODEC_E, FIFO = 8, 29


def weights():
    rng = np.random.default_rng(20261212)
    w = {
        "A": rng.normal(0, 1 / np.sqrt(H), (H, R)), "B": rng.normal(0, 0.5, (R, CB * DW)),
        "P": rng.normal(0, 1 / np.sqrt(DW), (DW, R)), "Q": rng.normal(0, 1.0, (CB, R, V)),
        "U": rng.normal(0, 0.3, (48, 6 * CODEC_E)), "Wq": rng.normal(0, 0.5, (CODEC_E, CODEC_E)),
        "Wk": rng.normal(0, 0.5, (CODEC_E, CODEC_E)), "Wv": rng.normal(0, 0.5, (CODEC_E, CODEC_E)),
        "Wo": rng.normal(0, 0.3, (CODEC_E, CW)), "We": rng.normal(0, 0.3, (CODEC_E, CW)),
    }
    # Value 0 of every depth row carries only the end-of-audio flag.
    w["B"].reshape(R, CB, DW)[:, :, 0] = 0
    return {k: v.astype(np.float32) for k, v in w.items()}


def eoa_bias():
    bias = np.zeros(V, np.float32)
    bias[V - 1] = -20
    steer = np.zeros(V, np.float32)
    steer[V - 1] = 60
    return bias, steer


def make(out):
    from onnx import TensorProto, helper

    w = weights()
    f32 = TensorProto.FLOAT
    info = helper.make_tensor_value_info

    class Graph(GraphBase):
        def slice(self, x, start, end, axis):
            return self.op("Slice", [x, self.const([start], np.int64), self.const([end], np.int64), self.const([axis], np.int64)])

    layout = []
    g = Graph()
    z = g.op("Tanh", [g.op("MatMul", ["h", g.const(w["A"])])])
    spread = g.op("Reshape", [g.op("MatMul", [z, g.const(w["B"])]), g.const([1, CB, DW], np.int64)])
    first = np.zeros((1, 1, DW), np.float32)
    first[0, 0, 0] = 1
    flag = g.op("Reshape", [g.slice("h", 5, 6, 1), g.const([1, 1, 1], np.int64)])
    g.op("Add", [spread, g.op("Mul", [flag, g.const(first)])], out="din")
    g.save(f"{out}/graphs/DepthDecoder-fp16/depth_in.onnx", "depth_in", [info("h", f32, [1, H])], [info("din", f32, [1, CB, DW])])

    g = Graph()
    s = g.op("MatMul", ["slots", g.const(w["P"])])
    u = g.op("Tanh", [g.op("Add", [s, g.op("ReduceMean", [s], axes=[1], keepdims=1)])])
    per = g.op("MatMul", [g.op("Reshape", [u, g.const([CB, 1, R], np.int64)]), g.const(w["Q"])])
    logits = g.op("Reshape", [per, g.const([1, CB, V], np.int64)])
    bias, steer = eoa_bias()
    flag = g.slice("slots", 0, 1, 2)
    g.op("Add", [g.op("Add", [logits, g.const(bias)]), g.op("Mul", [flag, g.const(steer)])], out="logits")
    g.save(f"{out}/graphs/DepthDecoder-fp16/depth_pass.onnx", "depth_pass", [info("slots", f32, [1, CB, DW])],
           [info("logits", f32, [1, CB, V])])
    layout.append({"model": "DepthDecoder-fp16", "functions": [
        {"name": n, "file": f"graphs/DepthDecoder-fp16/{n}.onnx", "states": {}} for n in ("depth_in", "depth_pass")]})

    functions = []
    for m in (1, 4, 25):
        rows = 6 * m
        g = Graph()
        lat = g.op("Reshape", ["lat48", g.const([1, m, 48], np.int64)])
        extended = g.op("Concat", ["conv", lat], axis=1)
        g.slice(extended, m, m + 2, 1)
        g.nodes[-1].output[0] = "conv_out"
        previous = g.slice(extended, 1, m + 1, 1)
        feature = g.op("Add", [lat, g.op("Mul", [previous, g.const(np.float32(0.5))])])
        x = g.op("Reshape", [g.op("MatMul", [feature, g.const(w["U"])]), g.const([1, rows, CODEC_E], np.int64)])
        q = g.op("MatMul", [x, g.const(w["Wq"])])
        kc = g.op("Concat", ["k", g.op("MatMul", [x, g.const(w["Wk"])])], axis=1)
        vc = g.op("Concat", ["v", g.op("MatMul", [x, g.const(w["Wv"])])], axis=1)
        scores = g.op("Mul", [g.op("MatMul", [q, g.op("Transpose", [kc], perm=[0, 2, 1])]), g.const(np.float32(1 / np.sqrt(CODEC_E)))])
        probs = g.op("Softmax", [g.op("Add", [scores, "mask"])], axis=-1)
        attention = g.op("MatMul", [g.op("MatMul", [probs, vc]), g.const(w["Wo"])])
        g.op("Add", [attention, g.op("MatMul", [x, g.const(w["We"])])], out="hidden")
        g.slice(kc, rows, rows + FIFO, 1)
        g.nodes[-1].output[0] = "k_out"
        g.slice(vc, rows, rows + FIFO, 1)
        g.nodes[-1].output[0] = "v_out"
        rel = f"graphs/CodecDecoder-fp16/f{m}.onnx"
        g.save(f"{out}/{rel}", f"codec_f{m}",
               [info("lat48", f32, [1, m * 48]), info("mask", f32, [1, rows, FIFO + rows]), info("conv", f32, [1, 2, 48]),
                info("k", f32, [1, FIFO, CODEC_E]), info("v", f32, [1, FIFO, CODEC_E])],
               [info("hidden", f32, [1, rows, CW]), info("conv_out", f32, [1, 2, 48]), info("k_out", f32, [1, FIFO, CODEC_E]),
                info("v_out", f32, [1, FIFO, CODEC_E])])
        functions.append({"name": f"f{m}", "file": rel, "states": {}})
    layout.append({"model": "CodecDecoder-fp16", "functions": functions})

    os.makedirs(f"{out}/assets", exist_ok=True)
    rng = np.random.default_rng(7)
    depth = (rng.normal(0, 0.3, (CB * V + 1, 8)) @ rng.normal(0, 1, (8, DW))).astype(np.float16)
    depth[:, 0] = 0
    depth.astype("<f2").tofile(f"{out}/assets/depth_tables.f16.bin")
    codebook = (rng.normal(0, 0.3, (CB * V, 8)) @ rng.normal(0, 1, (8, H))).astype(np.float16)
    codebook[:, 0] = 250
    codebook.astype("<f2").tofile(f"{out}/assets/codebook_embedding.f16.bin")
    n = np.arange(1280)
    window = (np.sin(np.pi * (n + 0.5) / 1280) ** 2).astype(np.float32)
    head = np.concatenate([rng.normal(0, 0.02, 1282 * 512), rng.normal(-2, 0.1, 1282), window]).astype("<f4")
    head.tofile(f"{out}/assets/codec_head.f32.bin")
    with open(f"{out}/layout.json", "w") as f:
        json.dump(layout, f, indent=1)


# ------------------------------------------------------------------------------------------ reference

MASK = (1 << 64) - 1


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)


def draw(rng):
    order = list(range(CB))
    for i in range(CB - 1, 0, -1):
        j = rng.next() % (i + 1)
        order[i], order[j] = order[j], order[i]
    u = np.empty(CB * V, np.float64)
    for k in range(CB * V // 2):
        z = rng.next()
        u[2 * k] = ((z >> 40) + 0.5) * 2.0 ** -24
        u[2 * k + 1] = (((z >> 16) & 0xFFFFFF) + 0.5) * 2.0 ** -24
    noise = (-np.log(-np.log(u))).astype(np.float32).astype(np.float16)
    return order, noise


def half(a):
    return np.asarray(a, np.float32).astype(np.float16)


def depth_frame(w, hidden, order, noise, counts, settings):
    din = (np.tanh(hidden.astype(np.float32) @ w["A"]) @ w["B"]).reshape(CB, DW)
    din[:, 0] += np.float32(hidden[5])
    din = half(din)
    tables = np.fromfile(settings["tables"], dtype="<f2").reshape(CB * V + 1, DW)
    bias, steer = eoa_bias()
    codes, decided = [0] * CB, [False] * CB
    temperature, topk, penalty = settings["temperature"], settings["topk"], settings["penalty"]
    for p in range(3):
        rows = np.stack([tables[c * V + codes[c]] if decided[c] else tables[CB * V] for c in range(CB)])
        slots = half(din.astype(np.float32) + rows.astype(np.float32)).astype(np.float32)
        s = slots @ w["P"]
        u = np.tanh(s + s.mean(axis=0, keepdims=True))
        logits = half(np.einsum("cr,crv->cv", u, w["Q"]) + bias + slots[:, :1] * steer)
        for c in order[4 * p:4 * p + 4]:
            x = logits[c].astype(np.float32)
            if penalty != 1:
                present = counts[c * V:(c + 1) * V] >= 1
                nonneg = (logits[c] >= 0) | np.isnan(logits[c])
                x = np.where(present & nonneg, x / np.float32(penalty), np.where(present, x * np.float32(penalty), x))
            x = (x * np.float32(1 if temperature == 0 else 1 / temperature)).astype(np.float32)
            if temperature == 0:
                code = int(np.argmax(x))
            else:
                threshold = -np.inf
                if 0 < topk < V:
                    threshold = np.sort(np.where(np.isnan(x), -np.inf, x))[::-1][topk - 1]
                score = np.where(x >= threshold, x + noise[c * V:(c + 1) * V].astype(np.float32), -np.inf)
                code = int(np.argmax(score))
            codes[c], decided[c] = code, True
    return codes


def depth(out, request, result):
    w = weights()
    req = json.load(open(request))
    hidden = np.fromfile(req["hidden"], dtype="<f2").reshape(-1, H)
    settings = dict(req, tables=f"{out}/assets/depth_tables.f16.bin")
    rng = SplitMix64(req["seed"])
    counts, ring = np.zeros(CB * V, np.int64), []
    all_codes, orders = [], []
    for row in hidden:
        order, noise = draw(rng)
        codes = depth_frame(w, row, order, noise, counts, settings)
        all_codes.append(codes)
        orders.append(order)
        ring.append(codes)
        for c, v in enumerate(codes):
            counts[c * V + v] += 1
        if len(ring) > req["window"]:
            for c, v in enumerate(ring.pop(0)):
                counts[c * V + v] -= 1
    json.dump({"codes": all_codes, "orders": orders}, open(result, "w"))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "depth":
        depth(*sys.argv[2:5])
    else:
        sys.exit("unknown command " + sys.argv[1])
