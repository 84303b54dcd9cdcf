#!/usr/bin/python3
"""The models of a tiny bucketed Kokoro generation as ONNX graphs, and a NumPy reference of its chain.

The graphs take and give the features of the real models with their element types, a 768-wide text
encoder output and small other widths (duration features "d" 6, "t_en" 5, decoder features 4, 300
samples per half frame):

  base/KokoroAlbert, fast/KokoroAlbert_32, fast/KokoroAlbert_64
      input_ids, attention_mask int32 [1, n] (n = 32 or 64 for the buckets)
      -> bert_dur float16 [1, n, 768]: each token's embedding plus 1/32 of the sum of the embeddings
         under the mask, tiled to 768 channels and zeroed where the mask is 0
  base/KokoroPostAlbert
      bert_dur, input_ids, style_s, speed, attention_mask
      -> duration [1, n] = table[id] * (1 + flag[id] * 0.04 tanh(h w)) / speed, d [1, n, 6], t_en [1, 5, n]
         (table[id] = 1 + id mod 5 for ids up to 167; ids 168 to 177 carry the fixed values of SPECIAL,
         flag 0, so their durations are exact)
  base/KokoroAlignment   pred_dur, d, t_en -> en [1, 6, T], asr float16 [1, 5, T]
  base/KokoroProsody_v2  en, style_s -> F0 float16 [1, 2T] (Hz, some frames at or below 10), N [1, 2T]
  base/KokoroNoise_v2    F0_curve, style_timbre (float32) -> x_source_0 [1, 3, 2T], x_source_1 [1, 2, 2T]
  base/KokoroVocoder     asr, F0_curve, N_pred, x_source_0, x_source_1, style_timbre (float16) -> x_pre [1, 300, 2T]
  base/KokoroTail_v2     x_pre -> audio [1, 600 T] = 0.5 x_pre frame by frame
  decoder/KokoroDecoderPre_<D> (D = 120, 200)
      asr [1, 5, D], F0_curve [1, 2D], N_pred [1, 2D], style_timbre [1, 128], mask [1, 1, D] (float16)
      -> features float16 [1, 4, 2D] (F0 rounded to whole Hz; zero where the doubled mask is 0; every frame carries the mask's sum)
  fast/KokoroSourceGenerator
      features float16 [1, 4, 2T], har float32 [1, 22, 120T + 1], style_timbre float16
      -> audio [1, 600 T]
  variants/SourceGenerator_refs_flat, _refs_column: the form with "ref_s", the three masks and the two
      weight inputs ([1, 1, N] and [1, N, 1]); the same audio as "waveform" (flat) or "audio" (column)
      when the masks are all 1 and the weights all 2^-10
  variants/SourceGenerator_xpre: the same numbers as "x_pre" [1, 300, 2T], for the Tail model
  fast/native-source.json: nine mix weights, a bias and a Hann-windowed 20-point DFT basis

Every value the chain re-packs into half precision is computed exactly (sums of products of values on
small dyadic grids) or rounded onto a grid of 1/16 in the graph, so the chain and the reference round
the same numbers; the reference refuses inputs that put a rounded value at a tie. The generator sees the
harmonic spectrum only through continuous functions of it (magnitude, and magnitude times phase
squared), so the sign of a real part near zero cannot flip its answer.

  tiny_kokoro_v3.py make OUT            the folders above
  tiny_kokoro_v3.py reference OUT REQ RES
      REQ (JSON): "ids", "style" (256: timbre then prosody half), "speed", "albert" and "decoder" (the
      bucket lists); RES (JSON): "durations", "frames", "albert_key", "decoder_bucket" (0: fallback),
      "har_columns", "audio"
Written from the chain's definition (feature names, element types, buckets, padding, the harmonic
source's formula), not from the C++ code.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tiny_graph import Graph as GraphBase  # noqa: E402

HID, EMB, DD, C, K0, K1, CF, HOP = 768, 16, 6, 5, 3, 2, 4, 300
VOCAB = 178
GRID = 16.0
SPECIAL = {168: 1999.0, 169: 2000.5, 170: 0.4, 171: 1.5, 172: 2.5, 173: -0.0, 174: 2000.0, 175: -0.5,
           176: float("nan"), 177: float("inf")}
ALBERT_BUCKETS = (32, 64)
DECODER_BUCKETS = (120, 200)
f32 = np.float32


def weights():
    rng = np.random.default_rng(20261213)
    ints = lambda lo, hi, shape: rng.integers(lo, hi + 1, shape).astype(np.float32)
    w = {
        "emb": ints(-16, 16, (VOCAB, EMB)) / 16,
        "Wp": rng.normal(0, 0.05, (HID, DD)), "Ws": rng.normal(0, 0.1, (128, DD)), "wdur": rng.normal(0, 1, (DD, 1)),
        "Wt": rng.normal(0, 0.05, (HID, C)),
        "Wf": ints(-6, 6, (DD, 2)), "Wsf": ints(-1, 1, (128, 2)), "Wn": ints(-3, 3, (DD, 2)),
        "a0": ints(-4, 4, (1, K0, 1)) / 64, "Wn0": ints(-1, 1, (128, K0)) / 16, "a1": ints(-4, 4, (1, K1, 1)) / 64,
        "Wst": rng.normal(0, 0.1, (128, C + 2 + K0 + K1)), "Wv": rng.normal(0, 0.12, (C + 2 + K0 + K1, HOP)),
        "Wd": ints(-3, 3, (C + 2, CF)), "Wds": ints(-1, 1, (128, CF)), "cnt": ints(-2, 2, (1, CF, 1)),
        "Wg": rng.normal(0, 0.1, (CF, HOP)), "Wgs": rng.normal(0, 0.1, (128, HOP)), "Wh": rng.normal(0, 0.02, (22, HOP)),
    }
    w = {k: v.astype(np.float32) for k, v in w.items()}
    table = np.array([1 + (i % 5) for i in range(VOCAB)], np.float32)
    flag = np.ones(VOCAB, np.float32)
    for i, v in SPECIAL.items():
        table[i] = v
        flag[i] = 0
    w["table"], w["flag"] = table, flag
    w["sel"] = (np.arange(HID)[None, :] % EMB == np.arange(EMB)[:, None]).astype(np.float32)
    return w


def native_source():
    n = np.arange(20)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * n / 20)
    real = [float(v) for k in range(11) for v in (window * np.cos(2 * np.pi * k * n / 20)).astype(np.float32)]
    imag = [float(v) for k in range(11) for v in (-window * np.sin(2 * np.pi * k * n / 20)).astype(np.float32)]
    return {"linear_weights": [0.9, -0.4, 0.3, 0.25, -0.2, 0.15, 0.1, -0.05, 0.02], "linear_bias": 0.01,
            "real_basis": real, "imag_basis": imag}


# ---------------------------------------------------------------------------------------------- graphs

def make(out):
    from onnx import TensorProto, helper

    w = weights()
    F32, F16, I32 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32
    info = helper.make_tensor_value_info

    class Graph(GraphBase):
        def f32(self, x):
            return self.op("Cast", [x], to=F32)

        def axes(self, *values):
            return self.const(list(values), np.int64)

        def grid(self, x, out=None):
            return self.op("Div", [self.op("Round", [self.op("Mul", [x, self.const(f32(GRID))])]),
                                   self.const(f32(GRID))], out=out)

        def doubled(self, x, channels):
            """[1, c, t] -> [1, c, 2t], each step twice."""
            e = self.op("Expand", [self.op("Unsqueeze", [x, self.axes(3)]), self.axes(1, 1, 1, 2)])
            return self.op("Reshape", [e, self.axes(1, channels, -1)])

        def save(self, path, inputs, outputs):
            super().save(f"{out}/{path}.onnx", os.path.basename(path), inputs, outputs)

    def albert(path, n):
        g = Graph()
        e = g.op("Gather", [g.const(w["emb"]), g.op("Cast", ["input_ids"], to=TensorProto.INT64)], axis=0)
        mask = g.op("Unsqueeze", [g.f32("attention_mask"), g.axes(2)])
        total = g.op("ReduceSum", [g.op("Mul", [e, mask]), g.axes(1)], keepdims=1)
        x = g.op("Add", [e, g.op("Mul", [total, g.const(f32(1 / 32))])])
        wide = g.op("Mul", [g.op("MatMul", [x, g.const(w["sel"])]), mask])
        g.op("Cast", [wide], out="bert_dur", to=F16)
        g.save(path, [info("input_ids", I32, [1, n]), info("attention_mask", I32, [1, n])], [info("bert_dur", F16, [1, n, HID])])

    albert("base/KokoroAlbert", "n")
    for b in ALBERT_BUCKETS:
        albert(f"fast/KokoroAlbert_{b}", b)

    # postAlbert
    g = Graph()
    b = g.f32("bert_dur")
    h = g.op("Tanh", [g.op("Add", [g.op("MatMul", [b, g.const(w["Wp"])]),
                                   g.op("Unsqueeze", [g.op("MatMul", [g.f32("style_s"), g.const(w["Ws"])]), g.axes(1)])])])
    g.grid(h, out="d")
    ids = g.op("Cast", ["input_ids"], to=TensorProto.INT64)
    pert = g.op("Tanh", [g.op("Squeeze", [g.op("MatMul", [h, g.const(w["wdur"])]), g.axes(2)])])
    factor = g.op("Add", [g.const(f32(1)), g.op("Mul", [g.op("Gather", [g.const(w["flag"]), ids], axis=0),
                                                        g.op("Mul", [pert, g.const(f32(0.04))])])])
    g.op("Div", [g.op("Mul", [g.op("Gather", [g.const(w["table"]), ids], axis=0), factor]), g.f32("speed")], out="duration")
    g.grid(g.op("Transpose", [g.op("Tanh", [g.op("MatMul", [b, g.const(w["Wt"])])])], perm=[0, 2, 1]), out="t_en")
    g.save("base/KokoroPostAlbert",
           [info("bert_dur", F16, [1, "n", HID]), info("input_ids", I32, [1, "n"]), info("style_s", F16, [1, 128]),
            info("speed", F16, [1]), info("attention_mask", I32, [1, "n"])],
           [info("duration", F32, [1, "n"]), info("d", F32, [1, "n", DD]), info("t_en", F32, [1, C, "n"])])

    # alignment
    g = Graph()
    pd = g.f32("pred_dur")
    ends = g.op("CumSum", [pd, g.const(1, np.int64)])
    starts = g.op("Sub", [ends, pd])
    total = g.op("ReduceSum", [pd], keepdims=0)
    frames = g.op("Reshape", [g.op("Range", [g.const(f32(0)), total, g.const(f32(1))]), g.axes(1, 1, -1)])
    inside = g.op("And", [g.op("GreaterOrEqual", [frames, g.op("Unsqueeze", [starts, g.axes(2)])]),
                          g.op("Less", [frames, g.op("Unsqueeze", [ends, g.axes(2)])])])
    aln = g.op("Cast", [inside], to=F32)
    g.op("MatMul", [g.op("Transpose", [g.f32("d")], perm=[0, 2, 1]), aln], out="en")
    g.op("Cast", [g.op("MatMul", [g.f32("t_en"), aln])], out="asr", to=F16)
    g.save("base/KokoroAlignment", [info("pred_dur", I32, [1, "n"]), info("d", F16, [1, "n", DD]), info("t_en", F16, [1, C, "n"])],
           [info("en", F32, [1, DD, "T"]), info("asr", F16, [1, C, "T"])])

    # prosody: exact sums of grid values
    g = Graph()
    et = g.op("Transpose", [g.f32("en")], perm=[0, 2, 1])
    sf = g.op("Unsqueeze", [g.op("Mul", [g.op("MatMul", [g.f32("style_s"), g.const(w["Wsf"])]), g.const(f32(0.25))]), g.axes(1)])
    f0 = g.op("Add", [g.op("Mul", [g.op("Add", [g.op("MatMul", [et, g.const(w["Wf"])]), sf]), g.const(f32(25))]), g.const(f32(60))])
    g.op("Cast", [g.op("Reshape", [f0, g.axes(1, -1)])], out="F0", to=F16)
    g.op("Reshape", [g.op("Mul", [g.op("MatMul", [et, g.const(w["Wn"])]), g.const(f32(0.125))]), g.axes(1, -1)], out="N")
    g.save("base/KokoroProsody_v2", [info("en", F16, [1, DD, "T"]), info("style_s", F16, [1, 128])],
           [info("F0", F16, [1, "T2"]), info("N", F32, [1, "T2"])])

    # noise: exact products
    g = Graph()
    curve = g.op("Unsqueeze", ["F0_curve", g.axes(1)])
    st0 = g.op("Unsqueeze", [g.op("MatMul", ["style_timbre", g.const(w["Wn0"])]), g.axes(2)])
    g.op("Add", [g.op("Mul", [curve, g.const(w["a0"])]), st0], out="x_source_0")
    g.op("Mul", [curve, g.const(w["a1"])], out="x_source_1")
    g.save("base/KokoroNoise_v2", [info("F0_curve", F32, [1, "T2"]), info("style_timbre", F32, [1, 128])],
           [info("x_source_0", F32, [1, K0, "T2"]), info("x_source_1", F32, [1, K1, "T2"])])

    # vocoder
    g = Graph()
    feats = g.op("Concat", [g.doubled(g.f32("asr"), C),
                            g.op("Unsqueeze", [g.op("Mul", [g.f32("F0_curve"), g.const(f32(1 / 128))]), g.axes(1)]),
                            g.op("Unsqueeze", [g.f32("N_pred"), g.axes(1)]),
                            g.op("Mul", [g.f32("x_source_0"), g.const(f32(0.125))]),
                            g.op("Mul", [g.f32("x_source_1"), g.const(f32(0.125))])], axis=1)
    st = g.op("Unsqueeze", [g.op("MatMul", [g.f32("style_timbre"), g.const(w["Wst"])]), g.axes(2)])
    hidden = g.op("Transpose", [g.op("Add", [feats, st])], perm=[0, 2, 1])
    g.op("Transpose", [g.op("Tanh", [g.op("MatMul", [hidden, g.const(w["Wv"])])])], out="x_pre", perm=[0, 2, 1])
    g.save("base/KokoroVocoder", [info("asr", F16, [1, C, "T"]), info("F0_curve", F16, [1, "T2"]), info("N_pred", F16, [1, "T2"]),
                                  info("x_source_0", F16, [1, K0, "T2"]), info("x_source_1", F16, [1, K1, "T2"]),
                                  info("style_timbre", F16, [1, 128])],
           [info("x_pre", F32, [1, HOP, "T2"])])

    # tail
    g = Graph()
    g.op("Mul", [g.op("Reshape", [g.op("Transpose", ["x_pre"], perm=[0, 2, 1]), g.axes(1, -1)]), g.const(f32(0.5))], out="audio")
    g.save("base/KokoroTail_v2", [info("x_pre", F32, [1, HOP, "T2"])], [info("audio", F32, [1, "S"])])

    # decoder buckets: exact sums of grid values
    for dsteps in DECODER_BUCKETS:
        g = Graph()
        a = g.op("Concat", [g.doubled(g.f32("asr"), C),
                            g.op("Unsqueeze", [g.op("Mul", [g.op("Round", [g.f32("F0_curve")]), g.const(f32(1 / 256))]), g.axes(1)]),
                            g.op("Unsqueeze", [g.f32("N_pred"), g.axes(1)])], axis=1)
        pre = g.op("Transpose", [g.op("MatMul", [g.op("Transpose", [a], perm=[0, 2, 1]), g.const(w["Wd"])])], perm=[0, 2, 1])
        st = g.op("Unsqueeze", [g.op("MatMul", [g.f32("style_timbre"), g.const(w["Wds"])]), g.axes(2)])
        mask = g.f32("mask")
        count = g.op("Mul", [g.op("ReduceSum", [mask], keepdims=1), g.const(f32(1 / 64))])
        total = g.op("Add", [g.op("Add", [pre, st]), g.op("Mul", [count, g.const(w["cnt"])])])
        g.op("Cast", [g.op("Mul", [total, g.doubled(mask, 1)])], out="features", to=F16)
        g.save(f"decoder/KokoroDecoderPre_{dsteps}",
               [info("asr", F16, [1, C, dsteps]), info("F0_curve", F16, [1, 2 * dsteps]), info("N_pred", F16, [1, 2 * dsteps]),
                info("style_timbre", F16, [1, 128]), info("mask", F16, [1, 1, dsteps])],
               [info("features", F16, [1, CF, 2 * dsteps])])

    # generators
    def generator(path, features_name, refs, weights_form, output):
        g = Graph()
        ft = g.op("Transpose", [g.f32(features_name)], perm=[0, 2, 1])
        if refs:
            timbre = g.op("Slice", ["ref_s", g.axes(0), g.axes(128), g.axes(1)])
        else:
            timbre = g.f32("style_timbre")
        st = g.op("Unsqueeze", [g.op("MatMul", [timbre, g.const(w["Wgs"])]), g.axes(1)])
        mag = g.op("Slice", ["har", g.axes(0), g.axes(11), g.axes(1)])
        phase = g.op("Slice", ["har", g.axes(11), g.axes(22), g.axes(1)])
        hc = g.op("Concat", [mag, g.op("Mul", [mag, g.op("Mul", [phase, phase])])], axis=1)
        hc = g.op("Slice", [hc, g.axes(0), g.axes(-1), g.axes(2)])
        hm = g.op("ReduceMean", [g.op("Reshape", [hc, g.axes(1, 22, -1, 60)])], axes=[3], keepdims=0)
        pre = g.op("Add", [g.op("Add", [g.op("MatMul", [ft, g.const(w["Wg"])]), st]),
                           g.op("MatMul", [g.op("Transpose", [hm], perm=[0, 2, 1]), g.const(w["Wh"])])])
        inputs = [info(features_name, F16, [1, CF, "T2"]), info("har", F32, [1, 22, "H"])]
        if refs:
            means = [g.op("ReduceMean", [m], keepdims=0) for m in ("mask", "mask_x10", "mask_x60")]
            gate = g.op("Mul", [g.op("Mul", [means[0], means[1]]), means[2]])
            wsum = g.op("Sub", [g.op("Add", [g.op("ReduceMean", [g.f32("weights_x10")], keepdims=0),
                                             g.op("ReduceMean", [g.f32("weights_x60")], keepdims=0)]), g.const(f32(2 ** -9))])
            pre = g.op("Add", [g.op("Mul", [pre, gate]), g.op("Mul", [wsum, g.const(f32(1000))])])
            wshape = (lambda n: [1, 1, n]) if weights_form == "flat" else (lambda n: [1, n, 1])
            inputs += [info("ref_s", F32, [1, 256]), info("mask", F32, [1, 1, "T2"]), info("mask_x10", F32, [1, 1, "T20"]),
                       info("mask_x60", F32, [1, 1, "H"]), info("weights_x10", F16, wshape("T20")), info("weights_x60", F16, wshape("H"))]
        else:
            inputs += [info("style_timbre", F16, [1, 128])]
        y = g.op("Tanh", [pre])
        if output == "x_pre":
            g.op("Transpose", [y], out="x_pre", perm=[0, 2, 1])
            outputs = [info("x_pre", F32, [1, HOP, "T2"])]
        else:
            g.op("Reshape", [g.op("Mul", [y, g.const(f32(0.5))]), g.axes(1, -1)], out=output)
            outputs = [info(output, F32, [1, "S"])]
        g.save(path, inputs, outputs)

    generator("fast/KokoroSourceGenerator", "features", False, None, "audio")
    generator("variants/SourceGenerator_refs_flat", "x_pre", True, "flat", "waveform")
    generator("variants/SourceGenerator_refs_column", "x_pre", True, "column", "audio")
    generator("variants/SourceGenerator_xpre", "features", False, None, "x_pre")

    with open(f"{out}/fast/native-source.json", "w") as f:
        json.dump(native_source(), f)


# ------------------------------------------------------------------------------------------- reference

class NearTie(Exception):
    pass


def on_grid(x, name):
    """Rounds to the 1/16 grid, half to even, as the graphs' Round does, refusing values near a tie."""
    x = np.asarray(x, np.float32)
    scaled = x.astype(np.float64) * GRID
    distance = np.abs(np.abs(scaled - np.floor(scaled)) - 0.5)
    if np.any(distance < 3e-6 * np.maximum(1.0, np.abs(scaled))):
        raise NearTie(f"{name}: a value lies at a rounding tie of the grid")
    return (np.round(x * f32(GRID)) / f32(GRID)).astype(np.float32)


def half(x):
    return np.asarray(x, np.float32).astype(np.float16).astype(np.float32)


def harmonic_source(f0, p):
    """The waveform (float32, step by step as its definition states) and its 22-row spectrum."""
    f0 = np.asarray(f0, np.float32)
    C = len(f0)
    N = 300 * C
    wts = np.array(p["linear_weights"], np.float32)
    M = np.full(N, f32(p["linear_bias"]), np.float32)
    v = (f0 > f32(10)).astype(np.float32)
    noise = (v * f32(0.003) + (f32(1) - v) * f32(0.033333335)) * f32(0.01)
    k = np.arange(N)
    pos = (k.astype(np.float32) + f32(0.5)) * f32(0.0033333334) - f32(0.5)
    pos = np.maximum(np.minimum(pos, f32(C - 1)), f32(0))
    i0 = pos.astype(np.int64)
    i1 = np.minimum(C - 1, i0 + 1)
    fr = pos - i0.astype(np.float32)
    for h in range(1, 10):
        x = f0 * f32(h) / f32(24000)
        mean = np.cumsum(np.repeat(x[:, None], 300, axis=1), axis=1, dtype=np.float32)[:, -1] / f32(300)
        P = np.cumsum(mean.astype(np.float64)).astype(np.float32) * f32(6.283185) * f32(300)
        S = np.sin((f32(1) - fr) * P[i0] + fr * P[i1]).astype(np.float32)
        M = M + wts[h - 1] * (np.repeat(noise, 300) + np.repeat(v, 300) * (S * f32(0.1)))
    y = np.tanh(M).astype(np.float32)
    padded = np.pad(y.astype(np.float64), 10, mode="edge")
    F = N // 5 + 1
    X = np.stack([padded[5 * f: 5 * f + 20] for f in range(F)], axis=1)
    basis = np.concatenate([np.array(p["real_basis"], np.float64).reshape(11, 20),
                            np.array(p["imag_basis"], np.float64).reshape(11, 20)])
    Y = basis @ X
    re, im = Y[:11], Y[11:].copy()
    im[0] = 0
    im[10] = 0
    return np.concatenate([np.sqrt(re * re + im * im + 1e-14), np.arctan2(im, re)]).astype(np.float32)


def reference(ids, style, speed, albert_buckets, decoder_buckets):
    w = weights()
    ids = np.asarray(ids, np.int64)
    n = len(ids)
    style = np.asarray(style, np.float32)
    timbre16, style_s16 = half(style[:128])[None, :], half(style[128:])[None, :]
    speed16 = half([speed])[0]

    # text encoder: exact; the bucket's padding must not reach the real tokens
    bucket = next((b for b in albert_buckets if b >= n), None)
    e = w["emb"][ids]
    x = e + e.sum(axis=0, keepdims=True) / f32(32)
    bert = half(np.tile(x, (1, HID // EMB)))[None]

    h = np.tanh(bert @ w["Wp"] + (style_s16 @ w["Ws"])[:, None, :]).astype(np.float32)
    d = half(on_grid(h, "d"))
    pert = np.tanh((h @ w["wdur"])[..., 0])[0].astype(np.float32)
    factor = f32(1) + w["flag"][ids] * (pert * f32(0.04))
    duration = (w["table"][ids] * factor / speed16).astype(np.float32)
    if not np.all(np.isfinite(duration)) or np.any(duration < 0) or np.any(duration > 2000):
        raise ValueError("invalid durations")
    scaled = duration.astype(np.float64)
    if np.any(np.abs(np.abs(scaled - np.floor(scaled)) - 0.5) < 1e-5 * np.maximum(1.0, scaled)):
        raise NearTie("duration: a value lies at a rounding tie")
    frames = np.maximum(1, np.floor(scaled + 0.5)).astype(np.int64)
    T = int(frames.sum())
    t_en = half(on_grid(np.transpose(np.tanh(bert @ w["Wt"]), (0, 2, 1)), "t_en"))

    aln = np.zeros((n, T), np.float32)
    start = 0
    for k, f in enumerate(frames):
        aln[k, start:start + f] = 1
        start += f
    en = half(np.transpose(d, (0, 2, 1)) @ aln)
    asr = half(t_en @ aln)

    et = np.transpose(en, (0, 2, 1)).astype(np.float64)
    sf = (style_s16.astype(np.float64) @ w["Wsf"]) * 0.25
    f0 = half(((et @ w["Wf"] + sf[:, None, :]) * 25 + 60).reshape(1, -1))
    n_out = half(((et @ w["Wn"]) * 0.125).reshape(1, -1))

    dbucket = next((b for b in decoder_buckets if b >= T), None)
    p = native_source()
    if dbucket is not None:
        har = harmonic_source(f0[0], p)
        # decoder on the padded, masked time axes, then cut back to 2T
        pad = lambda a, L: np.concatenate([a, np.zeros(a.shape[:-1] + (L - a.shape[-1],), np.float32)], axis=-1)
        asr_p, f0_p, n_p = pad(asr, dbucket), pad(f0, 2 * dbucket), pad(n_out, 2 * dbucket)
        mask = np.zeros(dbucket, np.float64)
        mask[:T] = 1
        a = np.concatenate([np.repeat(asr_p, 2, axis=2), (np.round(f0_p) / 256)[:, None, :], n_p[:, None, :]], axis=1).astype(np.float64)
        pre = np.transpose(np.transpose(a, (0, 2, 1)) @ w["Wd"], (0, 2, 1))
        st = (timbre16.astype(np.float64) @ w["Wds"])[:, :, None]
        total = pre + st + (mask.sum() / 64) * w["cnt"]
        features = half((total * np.repeat(mask, 2)[None, None, :]).astype(np.float32))[:, :, :2 * T]

        hc = np.concatenate([har[:11], har[:11] * har[11:] * har[11:]]).astype(np.float64)
        hm = hc[:, :120 * T].reshape(22, 2 * T, 60).mean(axis=2)
        pre = (np.transpose(features, (0, 2, 1)) @ w["Wg"] + (timbre16 @ w["Wgs"])[:, None, :] + (hm.T @ w["Wh"])[None])
        audio = (np.tanh(pre) * 0.5).reshape(-1)
        return frames, T, bucket, dbucket, 120 * T + 1, audio

    timbre32 = style[:128][None, :]
    curve = f0[:, None, :]
    xs0 = half(curve * w["a0"] + (timbre32 @ w["Wn0"])[:, :, None])
    xs1 = half(curve * w["a1"])
    feats = np.concatenate([np.repeat(asr, 2, axis=2), (f0 / 128)[:, None, :], n_out[:, None, :], xs0 / 8, xs1 / 8], axis=1)
    hidden = np.transpose(feats + (timbre16 @ w["Wst"])[:, :, None], (0, 2, 1))
    x_pre = np.tanh(hidden @ w["Wv"])
    audio = (x_pre.reshape(-1) * 0.5)
    return frames, T, bucket, 0, 0, audio


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "reference":
        with open(sys.argv[3]) as f:
            request = json.load(f)
        try:
            frames, T, bucket, dbucket, columns, audio = reference(
                request["ids"], request["style"], request["speed"], request["albert"], request["decoder"])
        except NearTie as tie:
            print(f"tiny_kokoro_v3.py: {tie}; pick other inputs", file=sys.stderr)
            sys.exit(3)
        with open(sys.argv[4], "w") as f:
            json.dump({"durations": [int(v) for v in frames], "frames": T,
                       "albert_key": f"Albert_{bucket}" if bucket is not None else "Albert",
                       "decoder_bucket": dbucket or 0, "har_columns": columns,
                       "audio": [float(v) for v in audio]}, f)
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
