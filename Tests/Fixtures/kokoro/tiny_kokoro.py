#!/usr/bin/python3
"""The seven stage models of a tiny Kokoro chain as ONNX graphs, and a NumPy reference of the chain.

The graphs take and give the features of the real stages, with the real element types (token ids and
masks int32, the inputs the chain hands over in half precision as float16), and small widths with random
fixed weights (hidden 8, "d" 6, "t_en" 5 channels, 3 + 2 harmonic-source channels, 300 samples per
half frame, so the tail gives 600 samples per acoustic frame):

  albert      input_ids, attention_mask [1, n]        -> bert_dur [1, n, 8] (float16)
  postAlbert  bert_dur, input_ids, style_s, speed, attention_mask
                                                      -> duration [1, n] = (1 + 4 sigmoid(h w) + id / 64) / speed,
                                                         d [1, n, 6], t_en [1, 5, n]
  alignment   pred_dur [1, n] int32, d, t_en          -> en [1, 6, T], asr [1, 5, T] (float16): each token's
                                                         column repeated for its frames, T = sum(pred_dur)
  prosody     en, style_s                             -> F0 [1, 2T] (float16), N [1, 2T]
  noise       F0_curve [1, 2T], style_timbre [1, 128] (float32)
                                                      -> x_source_0 [1, 3, 2T], x_source_1 [1, 2, 2T]
  vocoder     asr, F0_curve, N_pred, x_source_0, x_source_1, style_timbre (float16)
                                                      -> x_pre [1, 300, 2T]
  tail        x_pre [1, 300, 2T] (float32)            -> audio [1, 600 T]

Every value the chain re-packs into half precision lies on a grid of 1/16 with magnitude below 8 (the
graphs round with Round, half to even), so the re-packing is exact and the chain and the reference
differ only by single-precision arithmetic. The reference checks that no rounded value, and no duration,
lies so close to a rounding tie that single-precision differences could flip it.

  tiny_kokoro.py make OUT              OUT/graphs/<bundle stem>.onnx, OUT/voice.bin (a 510 x 256 voice on the
                                       same grid), OUT/vocab.json, and OUT/index_voice.bin and .json: a voice
                                       whose value at row r, column c is r * 1000 + c, in the raw form
                                       (little-endian float32) and the JSON form (keys "1" to "510")
  tiny_kokoro.py reference OUT REQ RES REQ (JSON): "ids", "style_s", "style_timbre", "speed"; RES (JSON):
                                       "durations" (frames per id) and "audio" (the samples)
Written from the chain's definition (its feature names, element types and re-packing), not from the C++
code.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tiny_graph import Graph as GraphBase  # noqa: E402

H, DD, C, K0, K1, HOP = 8, 6, 5, 3, 2, 300
VOCAB = 48
GRID = 16.0
FEATURES = C + 2 + K0 + K1
STEMS = {"albert": "KokoroAlbert", "postAlbert": "KokoroPostAlbert", "alignment": "KokoroAlignment",
         "prosody": "KokoroProsody_v2", "noise": "KokoroNoise_v2", "vocoder": "KokoroVocoder", "tail": "KokoroTail_v2"}


def weights():
    rng = np.random.default_rng(20260611)
    w = {
        "emb": rng.normal(0, 1, (VOCAB, H)), "Wa": rng.normal(0, 0.5, (H, H)),
        "Wp": rng.normal(0, 0.5, (H, DD)), "Ws": rng.normal(0, 0.1, (128, DD)), "wdur": rng.normal(0, 1, (DD, 1)),
        "Wt": rng.normal(0, 0.5, (H, C)),
        "Wf": rng.normal(0, 0.6, (DD, 2)), "Wsf": rng.normal(0, 0.1, (128, 2)), "Wn": rng.normal(0, 0.6, (DD, 2)),
        "a0": rng.normal(0, 1, (1, K0, 1)), "Wn0": rng.normal(0, 0.1, (128, K0)), "a1": rng.normal(0, 1, (1, K1, 1)),
        "Wst": rng.normal(0, 0.1, (128, FEATURES)), "Wv": rng.normal(0, 0.12, (FEATURES, HOP)),
    }
    return {k: v.astype(np.float32) for k, v in w.items()}


# ---------------------------------------------------------------------------------------------- graphs

def make(out):
    from onnx import TensorProto, helper

    w = weights()
    f32, f16, i32 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32
    info = helper.make_tensor_value_info

    class Graph(GraphBase):
        def f32(self, x):
            return self.op("Cast", [x], to=f32)

        def grid(self, x, out=None, to=None):
            rounded = self.op("Div", [self.op("Round", [self.op("Mul", [x, self.const(np.float32(GRID))])]),
                                      self.const(np.float32(GRID))], out=None if to else out)
            return self.op("Cast", [rounded], out=out, to=to) if to else rounded

        def save(self, stage, inputs, outputs):
            super().save(f"{out}/graphs/{STEMS[stage]}.onnx", stage, inputs, outputs)

    # albert
    g = Graph()
    e = g.op("Gather", [g.const(w["emb"]), g.op("Cast", ["input_ids"], to=TensorProto.INT64)], axis=0)
    mask = g.op("Unsqueeze", [g.f32("attention_mask"), g.const([2], np.int64)])
    g.grid(g.op("Mul", [g.op("Tanh", [g.op("MatMul", [e, g.const(w["Wa"])])]), mask]), out="bert_dur", to=f16)
    g.save("albert", [info("input_ids", i32, [1, "n"]), info("attention_mask", i32, [1, "n"])],
           [info("bert_dur", f16, [1, "n", H])])

    # postAlbert
    g = Graph()
    b = g.f32("bert_dur")
    s = g.f32("style_s")
    h = g.op("Tanh", [g.op("Add", [g.op("MatMul", [b, g.const(w["Wp"])]),
                                   g.op("Unsqueeze", [g.op("MatMul", [s, g.const(w["Ws"])]), g.const([1], np.int64)])])])
    g.grid(h, out="d")
    logit = g.op("Squeeze", [g.op("MatMul", [h, g.const(w["wdur"])]), g.const([2], np.int64)])
    ids = g.op("Mul", [g.f32("input_ids"), g.const(np.float32(1 / 64))])
    raw = g.op("Add", [g.op("Add", [g.op("Mul", [g.op("Sigmoid", [logit]), g.const(np.float32(4))]), g.const(np.float32(1))]), ids])
    g.op("Div", [raw, g.f32("speed")], out="duration")
    g.grid(g.op("Transpose", [g.op("Tanh", [g.op("MatMul", [b, g.const(w["Wt"])])])], perm=[0, 2, 1]), out="t_en")
    g.save("postAlbert", [info("bert_dur", f16, [1, "n", H]), info("input_ids", i32, [1, "n"]), info("style_s", f16, [1, 128]),
                          info("speed", f16, [1]), info("attention_mask", i32, [1, "n"])],
           [info("duration", f32, [1, "n"]), info("d", f32, [1, "n", DD]), info("t_en", f32, [1, C, "n"])])

    # alignment
    g = Graph()
    pd = g.f32("pred_dur")
    ends = g.op("CumSum", [pd, g.const(1, np.int64)])
    starts = g.op("Sub", [ends, pd])
    total = g.op("ReduceSum", [pd], keepdims=0)
    frames = g.op("Reshape", [g.op("Range", [g.const(np.float32(0)), total, g.const(np.float32(1))]), g.const([1, 1, -1], np.int64)])
    inside = g.op("And", [g.op("GreaterOrEqual", [frames, g.op("Unsqueeze", [starts, g.const([2], np.int64)])]),
                          g.op("Less", [frames, g.op("Unsqueeze", [ends, g.const([2], np.int64)])])])
    aln = g.op("Cast", [inside], to=f32)
    g.op("MatMul", [g.op("Transpose", [g.f32("d")], perm=[0, 2, 1]), aln], out="en")
    g.op("Cast", [g.op("MatMul", [g.f32("t_en"), aln])], out="asr", to=f16)
    g.save("alignment", [info("pred_dur", i32, [1, "n"]), info("d", f16, [1, "n", DD]), info("t_en", f16, [1, C, "n"])],
           [info("en", f32, [1, DD, "T"]), info("asr", f16, [1, C, "T"])])

    # prosody
    g = Graph()
    et = g.op("Transpose", [g.f32("en")], perm=[0, 2, 1])
    sf = g.op("Unsqueeze", [g.op("MatMul", [g.f32("style_s"), g.const(w["Wsf"])]), g.const([1], np.int64)])
    f0 = g.op("Mul", [g.op("Tanh", [g.op("Add", [g.op("MatMul", [et, g.const(w["Wf"])]), sf])]), g.const(np.float32(4))])
    g.grid(g.op("Reshape", [f0, g.const([1, -1], np.int64)]), out="F0", to=f16)
    n = g.op("Tanh", [g.op("MatMul", [et, g.const(w["Wn"])])])
    g.grid(g.op("Reshape", [n, g.const([1, -1], np.int64)]), out="N")
    g.save("prosody", [info("en", f16, [1, DD, "T"]), info("style_s", f16, [1, 128])],
           [info("F0", f16, [1, "T2"]), info("N", f32, [1, "T2"])])

    # noise
    g = Graph()
    curve = g.op("Unsqueeze", ["F0_curve", g.const([1], np.int64)])
    st0 = g.op("Unsqueeze", [g.op("MatMul", ["style_timbre", g.const(w["Wn0"])]), g.const([2], np.int64)])
    g.grid(g.op("Tanh", [g.op("Add", [g.op("Mul", [curve, g.const(w["a0"])]), st0])]), out="x_source_0")
    g.grid(g.op("Tanh", [g.op("Mul", [curve, g.const(w["a1"])])]), out="x_source_1")
    g.save("noise", [info("F0_curve", f32, [1, "T2"]), info("style_timbre", f32, [1, 128])],
           [info("x_source_0", f32, [1, K0, "T2"]), info("x_source_1", f32, [1, K1, "T2"])])

    # vocoder
    g = Graph()
    asr = g.op("Unsqueeze", [g.f32("asr"), g.const([3], np.int64)])
    doubled = g.op("Reshape", [g.op("Expand", [asr, g.const([1, 1, 1, 2], np.int64)]), g.const([1, C, -1], np.int64)])
    feats = g.op("Concat", [doubled, g.op("Unsqueeze", [g.f32("F0_curve"), g.const([1], np.int64)]),
                            g.op("Unsqueeze", [g.f32("N_pred"), g.const([1], np.int64)]), g.f32("x_source_0"), g.f32("x_source_1")], axis=1)
    st = g.op("Unsqueeze", [g.op("MatMul", [g.f32("style_timbre"), g.const(w["Wst"])]), g.const([2], np.int64)])
    hidden = g.op("Transpose", [g.op("Add", [feats, st])], perm=[0, 2, 1])
    g.op("Transpose", [g.op("Tanh", [g.op("MatMul", [hidden, g.const(w["Wv"])])])], out="x_pre", perm=[0, 2, 1])
    g.save("vocoder", [info("asr", f16, [1, C, "T"]), info("F0_curve", f16, [1, "T2"]), info("N_pred", f16, [1, "T2"]),
                       info("x_source_0", f16, [1, K0, "T2"]), info("x_source_1", f16, [1, K1, "T2"]),
                       info("style_timbre", f16, [1, 128])],
           [info("x_pre", f32, [1, HOP, "T2"])])

    # tail
    g = Graph()
    g.op("Mul", [g.op("Reshape", [g.op("Transpose", ["x_pre"], perm=[0, 2, 1]), g.const([1, -1], np.int64)]),
                 g.const(np.float32(0.5))], out="audio")
    g.save("tail", [info("x_pre", f32, [1, HOP, "T2"])], [info("audio", f32, [1, "S"])])

    rng = np.random.default_rng(5)
    voice = (np.round(rng.normal(0, 0.5, (510, 256)) * GRID) / GRID).astype("<f4")
    voice.tofile(f"{out}/voice.bin")
    index = (np.arange(510)[:, None] * 1000 + np.arange(256)[None, :]).astype("<f4")
    index.tofile(f"{out}/index_voice.bin")
    with open(f"{out}/index_voice.json", "w") as f:
        json.dump({str(r + 1): [int(v) for v in index[r]] for r in range(510)}, f)
    symbols = "ˈˌː abdefhijklmnoprstuvwzæðŋɑɔəɛɪʃʊʌʒθ,.!?"
    with open(f"{out}/vocab.json", "w", encoding="utf-8") as f:
        json.dump({ch: k + 1 for k, ch in enumerate(symbols)}, f, ensure_ascii=False)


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
    return (np.round(x * np.float32(GRID)) / np.float32(GRID)).astype(np.float32)


def half(x):
    """The chain's re-packing into half precision."""
    return np.asarray(x, np.float32).astype(np.float16).astype(np.float32)


def sigmoid(x):
    return (1 / (1 + np.exp(-x.astype(np.float64)))).astype(np.float32)


def reference(ids, style_s, style_timbre, speed):
    w = weights()
    ids = np.asarray(ids, np.int64)
    style_s16 = half(style_s)[None, :]
    timbre32 = np.asarray(style_timbre, np.float32)[None, :]
    timbre16 = half(style_timbre)[None, :]
    speed16 = half([speed])

    bert = half(on_grid(np.tanh(w["emb"][ids][None] @ w["Wa"]), "bert_dur"))
    h = np.tanh(bert @ w["Wp"] + (style_s16 @ w["Ws"])[:, None, :])
    d = half(on_grid(h, "d"))
    raw = (sigmoid((h @ w["wdur"])[..., 0]) * np.float32(4) + np.float32(1)) + ids[None].astype(np.float32) / np.float32(64)
    duration = (raw / speed16[0]).astype(np.float32)[0]
    scaled = duration.astype(np.float64)
    if np.any(np.abs(np.abs(scaled - np.floor(scaled)) - 0.5) < 1e-5 * np.maximum(1.0, scaled)):
        raise NearTie("duration: a value lies at a rounding tie")
    frames = np.clip(np.floor(scaled + 0.5), 1, 2000).astype(np.int64)  # halves away from zero (all positive)
    t_en = half(on_grid(np.transpose(np.tanh(bert @ w["Wt"]), (0, 2, 1)), "t_en"))

    total = int(frames.sum())
    aln = np.zeros((len(ids), total), np.float32)
    start = 0
    for k, f in enumerate(frames):
        aln[k, start:start + f] = 1
        start += f
    en = half(np.transpose(d, (0, 2, 1)) @ aln)
    asr = half((t_en @ aln).astype(np.float16))

    et = np.transpose(en, (0, 2, 1))
    f0 = on_grid((np.tanh(et @ w["Wf"] + (style_s16 @ w["Wsf"])[:, None, :]) * np.float32(4)).reshape(1, -1), "F0")
    f0 = f0.astype(np.float16).astype(np.float32)  # the prosody graph gives F0 in half precision
    n = on_grid(np.tanh(et @ w["Wn"]).reshape(1, -1), "N")

    curve = f0[:, None, :]
    xs0 = half(on_grid(np.tanh(curve * w["a0"] + (timbre32 @ w["Wn0"])[:, :, None]), "x_source_0"))
    xs1 = half(on_grid(np.tanh(curve * w["a1"]), "x_source_1"))

    doubled = np.repeat(asr, 2, axis=2)
    feats = np.concatenate([doubled, half(f0)[:, None, :], half(n)[:, None, :], xs0, xs1], axis=1)
    hidden = np.transpose(feats + (timbre16 @ w["Wst"])[:, :, None], (0, 2, 1))
    x_pre = np.transpose(np.tanh(hidden @ w["Wv"]), (0, 2, 1)).astype(np.float32)
    audio = (np.transpose(x_pre, (0, 2, 1)).reshape(1, -1) * np.float32(0.5))[0]
    return frames, audio


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "reference":
        with open(sys.argv[3]) as f:
            request = json.load(f)
        try:
            frames, audio = reference(request["ids"], request["style_s"], request["style_timbre"], request["speed"])
        except NearTie as tie:
            print(f"tiny_kokoro.py: {tie}; pick other inputs", file=sys.stderr)
            sys.exit(3)
        with open(sys.argv[4], "w") as f:
            json.dump({"durations": [int(v) for v in frames], "audio": [float(v) for v in audio]}, f)
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
