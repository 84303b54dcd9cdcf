#!/usr/bin/python3
"""The four Supertonic-3 models of a tiny repository as ONNX graphs, its companion files, and a NumPy
reference of the whole synthesis over the same graphs.

The graphs take and give the features of the real models, with the real element types and style
shapes, on a small latent grid written in "tts.json" (22050 Hz, base chunk 256, compress 4, latent
dimension 8: 1024 samples and 32 channels per latent step) and a text embedding of 8 channels:

  TextEncoder        text_ids int32 [1, 128], text_mask [1, 1, 128], style_ttl [1, 50, 256]
                     -> text_emb [1, 8, 128] = (tanh(emb[ids] Wt + mean_rows(style_ttl) Ws) * mask)^T
  DurationPredictor  text_ids, text_mask, style_dp [1, 8, 16]
                     -> duration [1] = round(64 (0.04 sum(mask softplus(wd[ids])) + 0.3
                                                 + 0.2 tanh(mean(style_dp)))) / 64 seconds
  VectorEstimator    noisy_latent [1, 32, P], text_emb, style_ttl, latent_mask [1, 1, P], text_mask,
                     current_step [1], total_step [1]
                     -> denoised_latent = x + latent_mask (1 + 0.5 tanh(Wc^T x + cond + Wm^T mean_masked(x)))
                        cond = mean_masked(text_emb) Wt2 + mean_rows(style_ttl) Ws2 + (current/total) b
  Vocoder            latent [1, 32, L] -> wav [1, 1024 L] = reshape(tanh(latent^T Wv))

The vector estimator is the flow step "noisy_latent + 1" with a little of everything it is given mixed
in, so that a wrong step index, mask, text embedding, style or padding changes the samples. Durations
lie on a grid of 1/64 s, so both sides agree on every length; the reference refuses a text whose
duration lies too near a rounding tie (exit status 3).

  tiny_supertonic3.py make OUT          OUT/graphs/*.onnx, OUT/tts.json, OUT/unicode_indexer.json (a table
                                        of 12288 entries: code points below U+0250 and the Hangul jamo
                                        U+1100 ... U+11FF have ids 1 ... 96, every other entry is -1),
                                        OUT/voice_styles/M1.json and F2.json
  tiny_supertonic3.py reference OUT REQ RES
      REQ (JSON): "chunks" (the processed, tagged chunk texts), "voice", "steps", "speed", "silence",
      "seed" (the first state of the uniform source: s = 1664525 s + 1013904223 mod 2^32, u = (s >> 8)
      / 2^24, drawn u1 then u2 for each noise value in storage order, continuing across chunks)
      RES (JSON): "samples", "duration" (seconds), "durations" (per chunk), "latent_lengths"
Written from the models' feature contract and the engine's arithmetic as described, not from the C++ code.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tiny_graph import Graph as GraphBase  # noqa: E402

SR, BASE, COMPRESS, LATENT = 22050, 256, 4, 8
CHUNK, C = BASE * COMPRESS, LATENT * COMPRESS
E, V, T = 8, 97, 128
TABLE = 12288


def weights():
    rng = np.random.default_rng(20260720)
    w = {
        "emb": rng.normal(0, 1, (V, E)), "Wt": rng.normal(0, 0.5, (E, E)), "Ws": rng.normal(0, 0.5, (256, E)),
        "wd": rng.normal(0, 1, (V,)),
        "Wt2": rng.normal(0, 0.3, (E, C)), "Ws2": rng.normal(0, 0.3, (256, C)), "b": rng.normal(0, 0.5, (C,)),
        "Wc": rng.normal(0, 0.2, (C, C)), "Wm": rng.normal(0, 0.2, (C, C)),
        "Wv": rng.normal(0, 0.03, (C, CHUNK)),
    }
    return {k: v.astype(np.float32) for k, v in w.items()}


def indexer():
    table = [-1] * TABLE
    for cp in list(range(0x250)) + list(range(0x1100, 0x1200)):
        table[cp] = 1 + cp % (V - 1)
    return table


def style(seed):
    rng = np.random.default_rng(seed)
    ttl = np.round(rng.normal(0, 1, (1, 50, 256)), 3)
    dp = np.round(rng.normal(0, 1, (1, 8, 16)), 3)
    return {"style_ttl": {"data": ttl.tolist(), "dims": [1, 50, 256], "type": "float32"},
            "style_dp": {"data": dp.tolist(), "dims": [1, 8, 16], "type": "float32"}}


VOICES = {"M1": 11, "F2": 12}

# ---------------------------------------------------------------------------------------------- graphs


def make(out):
    from onnx import TensorProto, helper

    w = weights()
    f32, i32 = TensorProto.FLOAT, TensorProto.INT32
    info = helper.make_tensor_value_info

    class Graph(GraphBase):
        def save(self, stem, inputs, outputs):
            super().save(f"{out}/graphs/{stem}.onnx", stem, inputs, outputs)

    def axes(g, values):
        return g.const(values, np.int64)

    # TextEncoder
    g = Graph()
    ids64 = g.op("Cast", ["text_ids"], to=TensorProto.INT64)
    e = g.op("Gather", [g.const(w["emb"]), ids64], axis=0)
    s = g.op("MatMul", [g.op("ReduceMean", ["style_ttl"], axes=[1], keepdims=0), g.const(w["Ws"])])
    h = g.op("Tanh", [g.op("Add", [g.op("MatMul", [e, g.const(w["Wt"])]), g.op("Unsqueeze", [s, axes(g, [1])])])])
    m = g.op("Transpose", ["text_mask"], perm=[0, 2, 1])
    g.op("Transpose", [g.op("Mul", [h, m])], out="text_emb", perm=[0, 2, 1])
    text_inputs = [info("text_ids", i32, [1, T]), info("text_mask", f32, [1, 1, T])]
    g.save("TextEncoder", text_inputs + [info("style_ttl", f32, [1, 50, 256])], [info("text_emb", f32, [1, E, T])])

    # DurationPredictor
    g = Graph()
    ids64 = g.op("Cast", ["text_ids"], to=TensorProto.INT64)
    per = g.op("Softplus", [g.op("Gather", [g.const(w["wd"]), ids64], axis=0)])
    mask2 = g.op("Squeeze", ["text_mask", axes(g, [1])])
    total = g.op("ReduceSum", [g.op("Mul", [per, mask2]), axes(g, [1])], keepdims=0)
    sd = g.op("ReduceMean", ["style_dp"], axes=[1, 2], keepdims=0)
    raw = g.op("Add", [g.op("Add", [g.op("Mul", [total, g.const(np.float32(0.04))]), g.const(np.float32(0.3))]),
                       g.op("Mul", [g.op("Tanh", [sd]), g.const(np.float32(0.2))])])
    g.op("Div", [g.op("Round", [g.op("Mul", [raw, g.const(np.float32(64))])]), g.const(np.float32(64))], out="duration")
    g.save("DurationPredictor", text_inputs + [info("style_dp", f32, [1, 8, 16])], [info("duration", f32, [1])])

    # VectorEstimator
    g = Graph()
    t = g.op("Div", ["current_step", "total_step"])
    tp = g.op("Div", [g.op("ReduceSum", [g.op("Mul", ["text_emb", "text_mask"]), axes(g, [2])], keepdims=0),
                      g.op("ReduceSum", ["text_mask", axes(g, [2])], keepdims=0)])
    sp = g.op("ReduceMean", ["style_ttl"], axes=[1], keepdims=0)
    cond = g.op("Add", [g.op("Add", [g.op("MatMul", [tp, g.const(w["Wt2"])]), g.op("MatMul", [sp, g.const(w["Ws2"])])]),
                        g.op("Mul", [t, g.const(w["b"])])])
    mx = g.op("Div", [g.op("ReduceSum", [g.op("Mul", ["noisy_latent", "latent_mask"]), axes(g, [2])], keepdims=0),
                      g.op("ReduceSum", ["latent_mask", axes(g, [2])], keepdims=0)])
    mm = g.op("MatMul", [mx, g.const(w["Wm"])])
    xc = g.op("Transpose", [g.op("MatMul", [g.op("Transpose", ["noisy_latent"], perm=[0, 2, 1]), g.const(w["Wc"])])], perm=[0, 2, 1])
    h = g.op("Tanh", [g.op("Add", [xc, g.op("Unsqueeze", [g.op("Add", [cond, mm]), axes(g, [2])])])])
    step = g.op("Add", [g.const(np.float32(1)), g.op("Mul", [h, g.const(np.float32(0.5))])])
    g.op("Add", ["noisy_latent", g.op("Mul", ["latent_mask", step])], out="denoised_latent")
    g.save("VectorEstimator", [info("noisy_latent", f32, [1, C, "P"]), info("text_emb", f32, [1, E, T]),
                               info("style_ttl", f32, [1, 50, 256]), info("latent_mask", f32, [1, 1, "P"]),
                               info("text_mask", f32, [1, 1, T]), info("current_step", f32, [1]),
                               info("total_step", f32, [1])],
           [info("denoised_latent", f32, [1, C, "P"])])

    # Vocoder
    g = Graph()
    z = g.op("Tanh", [g.op("MatMul", [g.op("Transpose", ["latent"], perm=[0, 2, 1]), g.const(w["Wv"])])])
    g.op("Reshape", [z, g.const([1, -1], np.int64)], out="wav")
    g.save("Vocoder", [info("latent", f32, [1, C, "L"])], [info("wav", f32, [1, "S"])])

    with open(f"{out}/tts.json", "w") as f:
        json.dump({"ae": {"sample_rate": SR, "base_chunk_size": BASE, "encoder": "tiny"},
                   "ttl": {"chunk_compress_factor": COMPRESS, "latent_dim": LATENT}, "note": "a tiny repository"}, f)
    with open(f"{out}/unicode_indexer.json", "w") as f:
        json.dump(indexer(), f)
    os.makedirs(f"{out}/voice_styles", exist_ok=True)
    for name, seed in VOICES.items():
        with open(f"{out}/voice_styles/{name}.json", "w") as f:
            json.dump(style(seed), f)


# ------------------------------------------------------------------------------------------- reference

class NearTie(Exception):
    pass


class Uniform:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def __call__(self):
        self.state = (1664525 * self.state + 1013904223) & 0xFFFFFFFF
        return np.float32((self.state >> 8) / 16777216.0)


def softplus(x):
    return np.log1p(np.exp(-np.abs(x))) + np.maximum(x, 0)


def reference(out, request_file, result_file):
    w = weights()
    table = indexer()
    with open(request_file) as f:
        req = json.load(f)
    with open(f"{out}/voice_styles/{req['voice']}.json") as f:
        voice = json.load(f)
    ttl = np.array(voice["style_ttl"]["data"], dtype=np.float32)
    dp = np.array(voice["style_dp"]["data"], dtype=np.float32)
    steps, speed, silence = int(req["steps"]), np.float32(req["speed"]), np.float32(req["silence"])
    rng = Uniform(int(req["seed"]))
    f = np.float32

    samples, durations, lengths = [], [], []
    for text in req["chunks"]:
        ids = [table[ord(ch)] for ch in text if ord(ch) < TABLE and table[ord(ch)] >= 0][:T]
        n = len(ids)
        ids = np.array(ids + [0] * (T - n), dtype=np.int64)
        mask = np.zeros(T, dtype=np.float32)
        mask[:n] = 1

        # duration predictor
        per = softplus(w["wd"][ids]).astype(np.float32)
        raw = f(np.sum(per * mask, dtype=np.float32)) * f(0.04) + f(0.3) + f(0.2) * np.tanh(f(np.mean(dp, dtype=np.float32)))
        scaled = f(raw * f(64))
        if abs(scaled - np.floor(scaled) - 0.5) < 1e-3:
            raise NearTie(text)
        d = f(np.round(scaled) / f(64))
        d = max(f(d / max(speed, f(0.05))), f(0.05))

        # text encoder
        s = ttl[0].mean(axis=0) @ w["Ws"]
        h = np.tanh(w["emb"][ids] @ w["Wt"] + s) * mask[:, None]
        text_emb = h.T  # [E, T]

        # noise
        wlen = int(f(d * f(SR)))
        L = (wlen + CHUNK - 1) // CHUNK
        noise = np.empty(C * L, dtype=np.float32)
        for k in range(C * L):
            u1, u2 = rng(), rng()
            noise[k] = np.cos(f(6.283185) * u2) * np.sqrt(f(-2) * np.log(max(u1, f(0.0001))))
        x = noise.reshape(C, L)

        # flow matching
        tp = (text_emb * mask[None, :]).sum(axis=1) / mask.sum()
        sp = ttl[0].mean(axis=0)
        for k in range(steps):
            cond = tp @ w["Wt2"] + sp @ w["Ws2"] + f(k / steps) * w["b"]
            mx = x.mean(axis=1)
            hh = np.tanh((x.T @ w["Wc"]).T + (cond + mx @ w["Wm"])[:, None])
            x = x + (f(1) + f(0.5) * hh)

        wav = np.tanh(x.T @ w["Wv"]).reshape(-1)
        cut = wav[:wlen] if 1 <= wlen <= wav.size else wav
        samples.append(cut.astype(np.float32))
        durations.append(float(d))
        lengths.append(L)

    pause = int(f(silence * f(SR))) if f(silence * f(SR)) > 0 else 0
    joined = samples[0]
    total = f(durations[0])
    for k in range(1, len(samples)):
        joined = np.concatenate([joined, np.zeros(pause, dtype=np.float32), samples[k]])
        total = f(total + f(f(durations[k]) + f(pause) / f(SR)))
    with open(result_file, "w") as f_out:
        json.dump({"samples": [float(v) for v in joined], "duration": float(total), "durations": durations,
                   "latent_lengths": lengths}, f_out)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "reference":
        try:
            reference(sys.argv[2], sys.argv[3], sys.argv[4])
        except NearTie as tie:
            print(f"duration near a rounding tie for {tie}", file=sys.stderr)
            sys.exit(3)
    else:
        sys.exit(f"unknown command {sys.argv[1]}")
