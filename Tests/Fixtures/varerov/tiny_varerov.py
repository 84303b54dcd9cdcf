#!/usr/bin/python3
"""The Varerov encoder and its eight frame-bucket synthesizers as tiny ONNX graphs with fixed random
tables, a tiny American lexicon in the engine's symbols, and a NumPy reference of a whole request.

  encoder          tokens [1, 512] int32, x_mask [1, 1, 512]
                   -> m_p [1, C, 512] = (M[ids] x_mask)^T, logs_p [1, C, 512] = (S[ids] x_mask)^T,
                      logw [1, 1, 512] = ln D[ids], so a token of id i lasts ceil(D[i] / speed) frames
  synthesizer_fF   z_p [1, C, F], y_mask [1, 1, F] -> audio [1, 256 F]: the masked frames echoed, frame
                   by frame, sample s of frame h being z_p[s mod C, h]

The reference is written from the engine's definition: the symbol table, the interspersed pads, the
durations, the SplitMix64 / Box-Muller noise, the bucket, the cut to T x 256 samples, the 5 ms fades,
the clip, the pause after each chunk and the seed of chunk i (seed + i modulo 2^64). It takes the chunks
as the test names them.

  tiny_varerov.py make OUT [C]      OUT/graphs/encoder.onnx, OUT/graphs/synthesizer_f<F>.onnx,
                                    OUT/tables.npz, OUT/us_lexicon_cache.json (C: channels, default 128)
  tiny_varerov.py reference OUT REQ RES
                                    REQ: JSON "chunks", "seed", "noise_scale", "speed";
                                    RES: the samples as little-endian float32
"""
import json
import os
import sys

import numpy as np

SLOTS = 512
HOP = 256
BUCKETS = (256, 384, 512, 640, 768, 896, 1024, 2048)
# Durations in frames before rounding up; none is near a whole number, so exp(ln d) rounds the same
# in every implementation.
DURATIONS = (0.4, 1.2, 1.9, 0.7, 2.6, 1.5, 0.2, 2.3)

PUNCTUATION = ";:,.!?\u00a1\u00bf\u2014\u2026\"\u00ab\u00bb\u201c\u201d "
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
PHONETIC = ("ɑɐɒæɓʙβɔɕç" "ɗɖðʤəɘɚɛɜɝ" "ɞɟʄɡɠɢʛɦɧħ" "ɥʜɨɪʝɭɬɫɮʟ" "ɱɯɰŋɳɲɴøɵɸ" "θœɶʘɹɺɾɻʀʁ"
            "ɽʂʃʈʧʉʊʋⱱʌ" "ɣɤʍχʎʏʑʐʒʔ" "ʡʕʢǀǁǂǃˈˌː" "ˑʼʴʰʱʲʷˠˤ˞" "↓↑→↗↘'\u0329'ᵻ")
SYMBOLS = "_" + PUNCTUATION + LETTERS + PHONETIC
assert len(SYMBOLS) == 178
IDS = {}
for position, scalar in enumerate(SYMBOLS):
    IDS[scalar] = position  # the later apostrophe wins
PAUSES = {"?": 6720, "!": 5760, ".": 5280, ";": 3840, ":": 3120, ",": 2160}


def tables(channels):
    rng = np.random.default_rng(71)
    vocab = len(SYMBOLS)
    means = (rng.standard_normal((vocab, channels)) * 0.3).astype(np.float32)
    log_std = rng.uniform(-2.0, -0.5, (vocab, channels)).astype(np.float32)
    durations = np.array([DURATIONS[(i * 5 + 3) % len(DURATIONS)] for i in range(vocab)], dtype=np.float32)
    durations[0] = 0.4  # the pad between symbols: one frame
    return means, log_std, np.log(durations).astype(np.float32)


def make(out, channels):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    means, log_std, log_d = tables(channels)
    f32, i32, i64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
    info = helper.make_tensor_value_info
    os.makedirs(f"{out}/graphs", exist_ok=True)

    def save(name, nodes, inits, inputs, outputs):
        model = helper.make_model(helper.make_graph(nodes, name, inputs, outputs, inits),
                                  opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, f"{out}/graphs/{name}.onnx")

    inits = [numpy_helper.from_array(means, "M"), numpy_helper.from_array(log_std, "S"),
             numpy_helper.from_array(log_d, "LOGD"),
             numpy_helper.from_array(np.array([1, 1, SLOTS], dtype=np.int64), "wshape")]
    nodes = [helper.make_node("Cast", ["tokens"], ["ids"], to=i64)]
    for table, output in (("M", "m_p"), ("S", "logs_p")):
        nodes += [helper.make_node("Gather", [table, "ids"], [table + "_rows"], axis=0),
                  helper.make_node("Transpose", [table + "_rows"], [table + "_t"], perm=[0, 2, 1]),
                  helper.make_node("Mul", [table + "_t", "x_mask"], [output])]
    nodes += [helper.make_node("Gather", ["LOGD", "ids"], ["logw_flat"], axis=0),
              helper.make_node("Reshape", ["logw_flat", "wshape"], ["logw"])]
    save("encoder", nodes, inits,
         [info("tokens", i32, [1, SLOTS]), info("x_mask", f32, [1, 1, SLOTS])],
         [info("m_p", f32, [1, channels, SLOTS]), info("logs_p", f32, [1, channels, SLOTS]),
          info("logw", f32, [1, 1, SLOTS])])

    for frames in BUCKETS:
        inits = [numpy_helper.from_array(np.arange(HOP, dtype=np.int64) % channels, "lanes"),
                 numpy_helper.from_array(np.array([1, frames * HOP], dtype=np.int64), "ashape")]
        nodes = [helper.make_node("Mul", ["z_p", "y_mask"], ["masked"]),
                 helper.make_node("Gather", ["masked", "lanes"], ["spread"], axis=1),
                 helper.make_node("Transpose", ["spread"], ["by_frame"], perm=[0, 2, 1]),
                 helper.make_node("Reshape", ["by_frame", "ashape"], ["audio"])]
        save(f"synthesizer_f{frames}", nodes, inits,
             [info("z_p", f32, [1, channels, frames]), info("y_mask", f32, [1, 1, frames])],
             [info("audio", f32, [1, frames * HOP])])

    np.savez(f"{out}/tables.npz", means=means, log_std=log_std, log_d=log_d)
    lexicon = {
        "lower": {
            "hello": ["h", "ə", "l", "ˈ", "O"], "world": ["w", "ˈ", "ɜ", "ɹ", "l", "d"], "the": ["ð", "ə"],
            "voice": ["v", "ˈ", "Y", "s"], "speaks": ["s", "p", "ˈ", "i", "k", "s"], "now": ["n", "ˈ", "W"],
            "blue": ["b", "l", "ˈ", "u"], "sky": ["s", "k", "ˈ", "I"], "is": ["ˈ", "ɪ", "z"],
            "green": ["ɡ", "ɹ", "ˈ", "i", "n"], "and": ["æ", "n", "d"], "grass": ["ɡ", "ɹ", "ˈ", "æ", "s"],
        },
        "caseSensitive": {"A": ["ˈ", "A"], "I": ["ˈ", "I"]},
    }
    with open(f"{out}/us_lexicon_cache.json", "w", encoding="utf-8") as f:
        json.dump(lexicon, f, ensure_ascii=False)
    with open(f"{out}/channels.json", "w") as f:
        json.dump({"channels": channels}, f)


def uniforms(seed, count):
    mask = (1 << 64) - 1
    golden = 0x9E3779B97F4A7C15
    state = seed if seed != 0 else golden
    out = np.empty(count, dtype=np.float32)
    for k in range(count):
        state = (state + golden) & mask
        x = state
        x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & mask
        x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & mask
        out[k] = np.float32((x >> 40) + 1) / np.float32(1 << 24)
    return out


def chunk_audio(ids, means, log_std, log_d, noise_scale, speed, seed):
    channels = means.shape[1]
    d = np.ceil((np.float32(1) / speed) * np.exp(log_d[ids])).astype(np.float32)
    d = np.maximum(d, 0).astype(np.int64)
    total = int(d.sum())
    bucket = next(b for b in BUCKETS if b >= total)
    owner = np.repeat(np.arange(len(ids)), d)  # the token of every real frame
    u = uniforms(seed, total * channels).reshape(total, channels // 2, 2)
    r = np.sqrt(np.float32(-2) * np.log(u[:, :, 0]))
    theta = u[:, :, 1] * np.frombuffer(np.uint32(0x40C90FDA).tobytes(), dtype=np.float32)[0]
    eps = np.empty((total, channels), dtype=np.float32)
    eps[:, 0::2] = r * np.cos(theta)
    eps[:, 1::2] = r * np.sin(theta)
    rows = np.asarray(ids)[owner]
    frames = means[rows] + np.float32(noise_scale) * (eps * np.exp(log_std[rows]))  # [total, C]
    z = np.zeros((channels, bucket), dtype=np.float32)
    z[:, :total] = frames.T
    lanes = np.arange(HOP) % channels
    audio = z[lanes, :].T.reshape(-1)[: total * HOP].copy()  # the echo graph, then the cut
    n = len(audio)
    if n >= 2:
        fade = 120 if n >= 240 else n // 2
        gains = np.arange(fade, dtype=np.float32) / np.float32(fade)
        audio[:fade] *= gains
        audio[n - fade:] *= gains[::-1]
    return np.where(np.isnan(audio), np.float32(-1), np.clip(audio, -1, 1)).astype(np.float32)


def pause_after(chunk):
    trimmed = chunk.strip(" \t")
    return PAUSES.get(trimmed[-1], 1920) if trimmed else 1920


def reference(folder, request_file, result_file):
    with open(request_file, encoding="utf-8") as f:
        request = json.load(f)
    t = np.load(f"{folder}/tables.npz")
    chunks, seed = request["chunks"], int(request["seed"])
    out = []
    for i, chunk in enumerate(chunks):
        known = [IDS[c] for c in chunk if c in IDS]
        if not known:
            continue
        ids = [0]
        for k in known:
            ids += [k, 0]
        if i > 0:
            out.append(np.zeros(pause_after(chunks[i - 1]), dtype=np.float32))
        out.append(chunk_audio(ids, t["means"], t["log_std"], t["log_d"], np.float32(request["noise_scale"]),
                               np.float32(request["speed"]), (seed + i) % (1 << 64)))
    samples = np.concatenate(out) if out else np.zeros(0, dtype=np.float32)
    samples.astype("<f4").tofile(result_file)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 128)
    elif sys.argv[1] == "reference":
        reference(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(f"unknown command {sys.argv[1]}")
