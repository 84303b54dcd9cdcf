#!/usr/bin/python3
"""The eight stage models of a tiny StyleTTS2 chain as ONNX graphs (with the BERT and sampler buckets), a
tiny American lexicon, and NumPy references of the chain, the reference mel, the noise and the schedule.

The graphs take and give the chain's features with their names, element types and shapes, at small
widths (text features CT, BERT hidden CB, projection CD, prosody CP, K duration classes; the style vector
keeps 256 values, the decoder's front half 512 channels, and every half frame makes U samples), with
random fixed weights:

  text_encoder       tokens [1, n] int32, input_lengths [1] int32, text_mask [1, n]
                     -> text_features [1, CT, n] = (tanh(E[ids] Wt + 0.001 n) (1 - mask))^T
  bert_fp16 (T)      tokens, attention_mask [1, T] int32 -> bert_dur [1, T, CB], d_en [1, CD, T]: each row
                     mixes its embedding with the masked mean of the sequence, plus 0.01 T (so each bucket
                     answers differently)
  ref_encoder        mel [1, 1, 80, f] -> ref_s [1, 256] = tanh(mean over frames of mel Wr + br)
  sampler (T)        noise_init [1, 1, 256], noises_aux [4, 1, 1, 256], embedding [1, T, CB],
                     features [1, 256] -> s_pred [1, 256] = tanh(0.5 noise + sum_k a_k aux_k
                     + mean_T(embedding) We + features Wf)
  duration_predictor d_en [1, CD, n], s [1, 128], text_mask [1, n] -> d_prosody [1, n, CP] and
                     duration_logits [1, n, K]: y = 3 + 2.9 tanh(x wy + s vy) and logit_j = +20 when
                     y > j else -20, so each token lasts ceil(y) frames exactly
  fused_f0n_har      en [1, CP, f], s [1, 128] -> f0_pred [1, 2f], n_pred [1, 2f], x_har_source [1, 1, 2fU]
  decoder_pre        asr [1, CT, f], f0_pred [1, 2f], n_pred [1, 2f], ref [1, 128] -> x_pre [1, 512, 2f]
  decoder_upsample   x_pre [1, 512, 2f], ref [1, 128], har_source [1, 1, 2fU] -> waveform [1, 2fU]

The references are written from the chain's definition (padding, noise, blend, durations, alignment,
shift, tail trim) and the formulas of the mel, the noise source and the schedule, not from the C++ code.

  tiny_styletts2.py make OUT [--widths real]   OUT/graphs/<file stem>.onnx (the eight defaults, the six
                                               bucket models, bert_three_outputs.onnx) and
                                               OUT/us_lexicon_cache.json
  tiny_styletts2.py reference OUT REQ RES      REQ: "ids", "mel", "frames", "alpha", "beta", "seed";
                                               RES: "durations", "audio"
  tiny_styletts2.py mel REQ RES                REQ: "samples"; RES: "mel" (band-major), "frames"
  tiny_styletts2.py noise SEED COUNT           the first COUNT values, as JSON
  tiny_styletts2.py karras STEPS MIN MAX RHO   the schedule, as JSON
"""
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tiny_graph import Graph as GraphBase  # noqa: E402

VOCAB = 177
STYLE = 256
HALF = 128
XPRE = 512
U = 150
BUCKETS = (57, 64, 128, 256)
SMALL = {"CT": 8, "CB": 8, "CD": 6, "CP": 6, "K": 8}
REAL = {"CT": 512, "CB": 768, "CD": 512, "CP": 640, "K": 50}
STEMS = {"text_encoder": "text_encoder_fp16", "ref_encoder": "ref_encoder_fp16",
         "duration_predictor": "duration_predictor_fp16", "fused_f0n_har": "fused_f0n_har_source",
         "decoder_pre": "decoder_pre_fp16", "decoder_upsample": "decoder_upsample_fp16"}


def bert_stem(t):
    return "bert_fp16" if t == 57 else f"bert_fp16_t{t}"


def sampler_stem(t):
    return "fused_diffusion_sampler_fp16" if t == 57 else f"fused_diffusion_sampler_fp16_t{t}"


def weights(w):
    rng = np.random.default_rng(20261213)
    CT, CB, CD, CP, K = w["CT"], w["CB"], w["CD"], w["CP"], w["K"]
    m = {
        "Et": rng.normal(0, 1, (VOCAB, CT)), "Wt": rng.normal(0, 0.5, (CT, CT)),
        "Eb": rng.normal(0, 1, (VOCAB, CB)), "Wb": rng.normal(0, 0.5, (CB, CB)), "Vb": rng.normal(0, 0.5, (CB, CB)),
        "Pb": rng.normal(0, 0.5, (CB, CD)), "Qb": rng.normal(0, 0.5, (CB, CD)),
        "Wr": rng.normal(0, 0.2, (80, STYLE)), "br": rng.normal(0, 0.3, (STYLE,)),
        "aux": np.array([0.3, -0.2, 0.1, 0.25]), "We": rng.normal(0, 0.4, (CB, STYLE)),
        "Wf": rng.normal(0, 0.1, (STYLE, STYLE)),
        "Wp": rng.normal(0, 0.5, (CD, CP)), "Sp": rng.normal(0, 0.1, (HALF, CP)),
        "wy": rng.normal(0, 0.5, (CD, 1)), "vy": rng.normal(0, 0.1, (HALF, 1)),
        "Wf0": rng.normal(0, 0.5, (CP, 2)), "Sf0": rng.normal(0, 0.1, (HALF, 2)), "Wn": rng.normal(0, 0.5, (CP, 2)),
        "hw": rng.normal(0, 1, (U,)), "hb": rng.normal(0, 0.3, (U,)),
        "Wd": rng.normal(0, 0.3, (CT + 2, XPRE)), "Rd": rng.normal(0, 0.1, (HALF, XPRE)),
        "Wu": rng.normal(0, 0.05, (XPRE, U)), "ru": rng.normal(0, 0.1, (HALF, 1)),
    }
    m = {k: v.astype(np.float32) for k, v in m.items()}
    m["J"] = np.arange(K, dtype=np.float32)
    return m


def widths_of(out):
    with open(os.path.join(out, "widths.json")) as f:
        return json.load(f)


# ---------------------------------------------------------------------------------------------- graphs

def make(out, w):
    from onnx import TensorProto, helper

    W = weights(w)
    CT, CB, CD, CP, K = w["CT"], w["CB"], w["CD"], w["CP"], w["K"]
    f32, i32, i64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
    info = helper.make_tensor_value_info

    class Graph(GraphBase):
        def axes(self, *values):
            return self.const(list(values), np.int64)

        def save(self, stem, inputs, outputs):
            super().save(f"{out}/graphs/{stem}.onnx", stem, inputs, outputs)

    # text encoder
    g = Graph()
    e = g.op("Gather", [g.const(W["Et"]), g.op("Cast", ["tokens"], to=i64)], axis=0)
    length = g.op("Mul", [g.op("Cast", ["input_lengths"], to=f32), g.const(np.float32(0.001))])
    h = g.op("Tanh", [g.op("Add", [g.op("MatMul", [e, g.const(W["Wt"])]), length])])
    keep = g.op("Unsqueeze", [g.op("Sub", [g.const(np.float32(1)), "text_mask"]), g.axes(2)])
    g.op("Transpose", [g.op("Mul", [h, keep])], out="text_features", perm=[0, 2, 1])
    g.save(STEMS["text_encoder"], [info("tokens", i32, [1, "n"]), info("input_lengths", i32, [1]),
                                   info("text_mask", f32, [1, "n"])],
           [info("text_features", f32, [1, CT, "n"])])

    # BERT, one graph per token axis; the three-output one for the error path
    def bert(t, stem, extra=False):
        g = Graph()
        e = g.op("Gather", [g.const(W["Eb"]), g.op("Cast", ["tokens"], to=i64)], axis=0)
        m = g.op("Unsqueeze", [g.op("Cast", ["attention_mask"], to=f32), g.axes(2)])
        ctx = g.op("Div", [g.op("ReduceSum", [g.op("Mul", [e, m]), g.axes(1)], keepdims=1),
                           g.op("ReduceSum", [m, g.axes(1)], keepdims=1)])
        bias = g.const(np.float32(0.01 * t))
        g.op("Tanh", [g.op("Add", [g.op("Add", [g.op("MatMul", [e, g.const(W["Wb"])]), g.op("MatMul", [ctx, g.const(W["Vb"])])]),
                                   bias])], out="bert_dur")
        d = g.op("Tanh", [g.op("Add", [g.op("MatMul", [e, g.const(W["Pb"])]), g.op("MatMul", [ctx, g.const(W["Qb"])])])])
        g.op("Transpose", [d], out="d_en", perm=[0, 2, 1])
        outputs = [info("bert_dur", f32, [1, t, CB]), info("d_en", f32, [1, CD, t])]
        if extra:
            g.op("Identity", ["bert_dur"], out="x_extra")
            outputs.append(info("x_extra", f32, [1, t, CB]))
        g.save(stem, [info("tokens", i32, [1, t]), info("attention_mask", i32, [1, t])], outputs)

    # the sampler, one graph per token axis
    def sampler(t, stem):
        g = Graph()
        a = g.op("Reshape", ["noise_init", g.const([1, STYLE], np.int64)])
        aux = g.op("Reshape", [g.op("ReduceSum", [g.op("Mul", ["noises_aux", g.const(W["aux"].reshape(4, 1, 1, 1))]), g.axes(0)],
                                    keepdims=0), g.const([1, STYLE], np.int64)])
        emb = g.op("Reshape", [g.op("ReduceMean", ["embedding"], axes=[1], keepdims=0), g.const([1, CB], np.int64)])
        total = g.op("Add", [g.op("Add", [g.op("Mul", [a, g.const(np.float32(0.5))]), aux]),
                             g.op("Add", [g.op("MatMul", [emb, g.const(W["We"])]), g.op("MatMul", ["features", g.const(W["Wf"])])])])
        g.op("Tanh", [total], out="s_pred")
        g.save(stem, [info("noise_init", f32, [1, 1, STYLE]), info("noises_aux", f32, [4, 1, 1, STYLE]),
                      info("embedding", f32, [1, t, CB]), info("features", f32, [1, STYLE])],
               [info("s_pred", f32, [1, STYLE])])

    for t in BUCKETS:
        bert(t, bert_stem(t))
        sampler(t, sampler_stem(t))
    bert(57, "bert_three_outputs", extra=True)

    # reference encoder
    g = Graph()
    mean = g.op("Reshape", [g.op("ReduceMean", ["mel"], axes=[3], keepdims=0), g.const([1, 80], np.int64)])
    g.op("Tanh", [g.op("Add", [g.op("MatMul", [mean, g.const(W["Wr"])]), g.const(W["br"])])], out="ref_s")
    g.save(STEMS["ref_encoder"], [info("mel", f32, [1, 1, 80, "f"])], [info("ref_s", f32, [1, STYLE])])

    # duration predictor
    g = Graph()
    x = g.op("Transpose", ["d_en"], perm=[0, 2, 1])
    sp = g.op("Unsqueeze", [g.op("MatMul", ["s", g.const(W["Sp"])]), g.axes(1)])
    keep = g.op("Unsqueeze", [g.op("Sub", [g.const(np.float32(1)), "text_mask"]), g.axes(2)])
    g.op("Mul", [g.op("Tanh", [g.op("Add", [g.op("MatMul", [x, g.const(W["Wp"])]), sp])]), keep], out="d_prosody")
    vy = g.op("Unsqueeze", [g.op("MatMul", ["s", g.const(W["vy"])]), g.axes(1)])
    y = g.op("Add", [g.const(np.float32(3)), g.op("Mul", [g.const(np.float32(2.9)),
                                                           g.op("Tanh", [g.op("Add", [g.op("MatMul", [x, g.const(W["wy"])]), vy])])])])
    above = g.op("Cast", [g.op("Greater", [y, g.const(W["J"])])], to=f32)
    g.op("Sub", [g.op("Mul", [above, g.const(np.float32(40))]), g.const(np.float32(20))], out="duration_logits")
    g.save(STEMS["duration_predictor"], [info("d_en", f32, [1, CD, "n"]), info("s", f32, [1, HALF]), info("text_mask", f32, [1, "n"])],
           [info("d_prosody", f32, [1, "n", CP]), info("duration_logits", f32, [1, "n", K])])

    # F0, energy and harmonic source
    g = Graph()
    et = g.op("Transpose", ["en"], perm=[0, 2, 1])
    sf = g.op("Unsqueeze", [g.op("MatMul", ["s", g.const(W["Sf0"])]), g.axes(1)])
    f0 = g.op("Reshape", [g.op("Mul", [g.op("Tanh", [g.op("Add", [g.op("MatMul", [et, g.const(W["Wf0"])]), sf])]), g.const(np.float32(3))]),
                          g.const([1, -1], np.int64)], out="f0_pred")
    g.op("Reshape", [g.op("Tanh", [g.op("MatMul", [et, g.const(W["Wn"])])]), g.const([1, -1], np.int64)], out="n_pred")
    har = g.op("Tanh", [g.op("Add", [g.op("Mul", [g.op("Unsqueeze", [f0, g.axes(2)]), g.const(W["hw"].reshape(1, 1, U))]),
                                     g.const(W["hb"].reshape(1, 1, U))])])
    g.op("Reshape", [har, g.const([1, 1, -1], np.int64)], out="x_har_source")
    g.save(STEMS["fused_f0n_har"], [info("en", f32, [1, CP, "f"]), info("s", f32, [1, HALF])],
           [info("f0_pred", f32, [1, "f2"]), info("n_pred", f32, [1, "f2"]), info("x_har_source", f32, [1, 1, "fu"])])

    # decoder front half
    g = Graph()
    asr2 = g.op("Reshape", [g.op("Expand", [g.op("Unsqueeze", ["asr", g.axes(3)]), g.const([1, 1, 1, 2], np.int64)]),
                            g.const([1, CT, -1], np.int64)])
    feats = g.op("Concat", [asr2, g.op("Unsqueeze", ["f0_pred", g.axes(1)]), g.op("Unsqueeze", ["n_pred", g.axes(1)])], axis=1)
    rd = g.op("Unsqueeze", [g.op("MatMul", ["ref", g.const(W["Rd"])]), g.axes(1)])
    h = g.op("Tanh", [g.op("Add", [g.op("MatMul", [g.op("Transpose", [feats], perm=[0, 2, 1]), g.const(W["Wd"])]), rd])])
    g.op("Transpose", [h], out="x_pre", perm=[0, 2, 1])
    g.save(STEMS["decoder_pre"], [info("asr", f32, [1, CT, "f"]), info("f0_pred", f32, [1, "f2"]), info("n_pred", f32, [1, "f2"]),
                                  info("ref", f32, [1, HALF])],
           [info("x_pre", f32, [1, XPRE, "f2"])])

    # decoder back half
    g = Graph()
    up = g.op("Reshape", [g.op("MatMul", [g.op("Transpose", ["x_pre"], perm=[0, 2, 1]), g.const(W["Wu"])]), g.const([1, -1], np.int64)])
    har = g.op("Mul", [g.op("Reshape", ["har_source", g.const([1, -1], np.int64)]), g.const(np.float32(0.5))])
    bias = g.op("MatMul", ["ref", g.const(W["ru"])])
    g.op("Mul", [g.op("Tanh", [g.op("Add", [g.op("Add", [up, har]), bias])]), g.const(np.float32(0.8))], out="waveform")
    g.save(STEMS["decoder_upsample"], [info("x_pre", f32, [1, XPRE, "f2"]), info("ref", f32, [1, HALF]),
                                       info("har_source", f32, [1, 1, "fu"])],
           [info("waveform", f32, [1, "fu"])])

    lexicon = {
        "lower": {
            "hello": ["h", "ə", "l", "ˈ", "O"], "world": ["w", "ˈ", "ɜ", "ɹ", "l", "d"], "the": ["ð", "ə"],
            "a": ["ə"], "voice": ["v", "ˈ", "Y", "s"], "speaks": ["s", "p", "ˈ", "i", "k", "s"],
            "quietly": ["k", "w", "ˈ", "I", "ə", "t", "l", "i"], "now": ["n", "ˈ", "W"], "and": ["æ", "n", "d"],
            "then": ["ð", "ˈ", "ɛ", "n"], "again": ["ə", "ɡ", "ˈ", "ɛ", "n"], "today": ["t", "ə", "d", "ˈ", "A"],
            "us": ["ˈ", "ʌ", "s"], "strange": ["s", "t", "ɹ", "ˈ", "A", "n", "ʤ"], "blue": ["b", "l", "ˈ", "u"],
            "sky": ["s", "k", "ˈ", "I"], "is": ["ˈ", "ɪ", "z"], "green": ["ɡ", "ɹ", "ˈ", "i", "n"],
            "grass": ["ɡ", "ɹ", "ˈ", "æ", "s"], "this": ["ð", "ˈ", "ɪ", "s"], "test": ["t", "ˈ", "ɛ", "s", "t"],
            "one": ["w", "ˈ", "ʌ", "n"], "two": ["t", "ˈ", "u"], "three": ["θ", "ɹ", "ˈ", "i"],
            "unknownmark": ["§"],
        },
        "caseSensitive": {
            "A": ["ˈ", "A"], "I": ["ˈ", "I"], "U": ["j", "ˈ", "u"], "S": ["ˈ", "ɛ", "s"], "AI": ["ˈ", "A", "ɪ"],
            "Bob": ["b", "ˈ", "ɑ", "b"],
        },
    }
    with open(f"{out}/us_lexicon_cache.json", "w", encoding="utf-8") as f:
        json.dump(lexicon, f, ensure_ascii=False)
    with open(f"{out}/widths.json", "w") as f:
        json.dump(w, f)


# ------------------------------------------------------------------------------------------- references

class NearTie(Exception):
    pass


def splitmix_gaussians(seed, count):
    """SplitMix64 uniforms (top 53 bits) turned into Gaussians by the cosine branch of Box-Muller."""
    mask = (1 << 64) - 1
    state = 0xDEADBEEFCAFEBABE if seed == 0 else seed

    def uniform():
        nonlocal state
        state = (state + 0x9E3779B97F4A7C15) & mask
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
        z ^= z >> 31
        return (z >> 11) * 2.0 ** -53

    values = []
    for _ in range(count):
        u1, u2 = uniform(), uniform()
        u1 = u1 if u1 > 0 else 2.2250738585072014e-308
        u2 = u2 if u2 > 0 else 2.2250738585072014e-308
        values.append(float(np.float32(math.sqrt(-2.0 * math.log(u1)) * math.cos(6.283185307179586 * u2))))
    return values


def karras(steps, smin, smax, rho):
    a, b = smax ** (1 / rho), smin ** (1 / rho)
    return [(a + i / (steps - 1) * (b - a)) ** rho for i in range(steps)] + [0.0]


def mel_reference(samples, nfft=2048, win=1200, hop=300, nmels=80, rate=16000.0, mean=-4.0, std=4.0, eps=1e-5):
    x = np.asarray(samples, np.float64)
    n, pad = len(x), nfft // 2
    if n == 0:
        padded = np.zeros(2 * pad)
    else:
        left = [x[min(n - 1, pad - k)] for k in range(pad)]
        right = [x[max(0, n - 2 - m)] for m in range(pad)]
        padded = np.concatenate([left, x, right])
    if len(padded) < nfft:
        return np.zeros((nmels, 0)), 0
    frames = (len(padded) - nfft) // hop + 1
    window = np.zeros(nfft)
    offset = (nfft - win) // 2
    window[offset:offset + win] = 0.5 * (1 - np.cos(2 * np.pi * np.arange(win) / win))
    idx = np.arange(frames)[:, None] * hop + np.arange(nfft)[None, :]
    spectrum = np.fft.rfft(padded[idx] * window, axis=1)
    power = spectrum.real ** 2 + spectrum.imag ** 2
    freqs = np.arange(nfft // 2 + 1) * rate / nfft
    mmax = 2595 * np.log10(1 + (rate / 2) / 700)
    hz = 700 * (10 ** (np.linspace(0, mmax, nmels + 2) / 2595) - 1)
    bank = np.zeros((nmels, nfft // 2 + 1))
    for i in range(nmels):
        lo, c, hi = hz[i], hz[i + 1], hz[i + 2]
        rising = (freqs - lo) / (c - lo)
        falling = (hi - freqs) / (hi - c)
        bank[i] = np.where((freqs >= lo) & (freqs <= hi), np.where(freqs <= c, rising, falling), 0)
    bank = np.maximum(bank, 0)
    return (np.log(eps + bank @ power.T) - mean) / std, frames


def sigmoid(x):
    return 1 / (1 + np.exp(-x))


def reference(out, ids, mel, frames, alpha, beta, seed):
    w = widths_of(out)
    W = weights(w)
    CT, CB, CD, CP, K = w["CT"], w["CB"], w["CD"], w["CP"], w["K"]
    ids = np.asarray(ids, np.int64)
    n = len(ids)
    T = next(t for t in BUCKETS if t >= n)

    # text encoder, unpadded
    text = (np.tanh(W["Et"][ids] @ W["Wt"] + np.float32(0.001 * n))).T                  # CT x n

    # BERT on the ids padded with 0 to the token axis
    padded = np.zeros(T, np.int64)
    padded[:n] = ids
    mask = (np.arange(T) < n).astype(np.float32)[:, None]
    e = W["Eb"][padded]
    ctx = (e * mask).sum(0, keepdims=True) / mask.sum()
    bert_dur = np.tanh(e @ W["Wb"] + ctx @ W["Vb"] + np.float32(0.01 * T))            # T x CB
    d_en = np.tanh(e @ W["Pb"] + ctx @ W["Qb"]).T[:, :n]                              # CD x n

    # reference style
    mel = np.asarray(mel, np.float32).reshape(80, frames)
    ref_s = np.tanh(mel.mean(1) @ W["Wr"] + W["br"])

    # sampler with the seeded noise: noise_init, then four rows of noises_aux
    noise = np.asarray(splitmix_gaussians(seed, 5 * STYLE), np.float32).reshape(5, STYLE)
    aux = (noise[1:] * W["aux"][:, None]).sum(0)
    s_pred = np.tanh(0.5 * noise[0] + aux + bert_dur.mean(0) @ W["We"] + ref_s @ W["Wf"])

    # blend
    ref = alpha * s_pred[:HALF] + (1 - alpha) * ref_s[:HALF]
    s = beta * s_pred[HALF:] + (1 - beta) * ref_s[HALF:]

    # durations: the logits are +-20 around y, so the sigmoid sum counts the classes below y
    x = d_en.T                                                                         # n x CD
    prosody = np.tanh(x @ W["Wp"] + s @ W["Sp"])                                       # n x CP
    y = 3 + 2.9 * np.tanh(x @ W["wy"] + s @ W["vy"])[:, 0]
    if np.any(np.abs(y - np.round(y)) < 1e-4):
        raise NearTie("a duration lies at a class boundary")
    logits = np.where(y[:, None] > W["J"][None, :], 20.0, -20.0)
    durations = np.maximum(1, np.floor(sigmoid(logits).sum(1) + 0.5)).astype(np.int64)

    # alignment, expansion, shift
    F = int(durations.sum())
    aln = np.zeros((n, F))
    start = 0
    for i, d in enumerate(durations):
        aln[i, start:start + d] = 1
        start += d
    en = prosody.T @ aln                                                               # CP x F
    asr = text @ aln                                                                   # CT x F
    en = np.concatenate([en[:, :1], en[:, :-1]], axis=1)
    asr = np.concatenate([asr[:, :1], asr[:, :-1]], axis=1)

    # F0, energy, harmonic source
    et = en.T
    f0 = (np.tanh(et @ W["Wf0"] + s @ W["Sf0"]) * 3).reshape(-1)                       # 2F
    nn = np.tanh(et @ W["Wn"]).reshape(-1)
    har = np.tanh(f0[:, None] * W["hw"][None, :] + W["hb"][None, :]).reshape(-1)     # 2F U

    # decoder
    asr2 = np.repeat(asr, 2, axis=1)
    feats = np.concatenate([asr2, f0[None, :], nn[None, :]], axis=0)                  # CT+2 x 2F
    x_pre = np.tanh(feats.T @ W["Wd"] + ref @ W["Rd"]).T                               # 512 x 2F
    up = (x_pre.T @ W["Wu"]).reshape(-1)
    wave = np.tanh(up + 0.5 * har + ref @ W["ru"]) * 0.8
    return durations, wave[:max(0, len(wave) - 50)]


def main():
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "make":
        make(args[1], REAL if args[2:] == ["--widths", "real"] else SMALL)
    elif len(args) == 4 and args[0] == "reference":
        with open(args[2]) as f:
            r = json.load(f)
        try:
            durations, audio = reference(args[1], r["ids"], r["mel"], r["frames"], r["alpha"], r["beta"], r["seed"])
        except NearTie as tie:
            print(f"tiny_styletts2.py: {tie}; pick other inputs", file=sys.stderr)
            sys.exit(3)
        with open(args[3], "w") as f:
            json.dump({"durations": [int(v) for v in durations], "audio": [float(v) for v in audio]}, f)
    elif len(args) == 3 and args[0] == "mel":
        with open(args[1]) as f:
            r = json.load(f)
        mel, frames = mel_reference(r["samples"])
        with open(args[2], "w") as f:
            json.dump({"mel": [float(v) for v in np.asarray(mel).reshape(-1)], "frames": int(frames)}, f)
    elif len(args) == 3 and args[0] == "noise":
        print(json.dumps(splitmix_gaussians(int(args[1], 0), int(args[2]))))
    elif len(args) == 5 and args[0] == "karras":
        print(json.dumps(karras(int(args[1]), float(args[2]), float(args[3]), float(args[4]))))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
