#!/usr/bin/python3
"""Tiny Rodozaz models with the engine's feature names, shapes and types (fixed random weights), the
phoneme vocabulary, two tiny English lexicons, and a NumPy reference of one synthesis written from the
engine's rules (frame rounding, expansion, the noise stream) and the same small networks.

Text model:     input_ids [1, n] int32 (+ voice [1] int32 for 1.2) ->
                h = tanh(E[ids] (+ VE[voice]));  duration [1, n] = 3 (h w) + 2.5;
                d [1, 224, n] = (h Wd)^T;  asr_tok [1, 512, n] = tanh(h Wa)^T
Acoustic model: en [1, 224, F], asr [1, 512, F], noise [1, 1, 600 F] (+ voice) ->
                f = tanh(en^T ue + asr^T ua) per frame, repeated over its 600 samples;
                audio [1, 1, 600 F] = 0.5 f + 0.25 noise (+ VB[voice])

  tiny_rodozaz.py make FOLDER             graphs/{text,acoustic}_{v10,v12}.onnx, vocab.json,
                                          us_lexicon_cache.json, gb_lexicon_cache.json
  tiny_rodozaz.py reference FOLDER REQUEST RESULT
                                          REQUEST: {"version": "1.0"|"1.2", "voice": id|null, "speed": s,
                                          "seed": u64, "chunks": [[id, ...] | "phonemes", ...]}; a phoneme
                                          chunk is encoded as 0, the id of every known scalar, 0, and skipped
                                          under 3 ids. RESULT: {"frames": [[count, ...] per chunk],
                                          "audio": [...]}. Exit status 3 when a frame count sits within
                                          1e-3 of a rounding tie (float noise could flip it).
  tiny_rodozaz.py noise SEED COUNT        the noise values as a JSON list
"""
import json
import sys

import numpy as np

H = 8
PROSODY = 224
TEXT = 512
SPF = 600
MASK = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15
TWO_PI = np.frombuffer(np.array([0x40C90FDA], np.uint32).tobytes(), np.float32)[0]

# Phoneme symbols: the tiny G2P model's, the lexicons', their British forms and punctuation.
SYMBOLS = ["ˈ", "ˌ", "ə", "ɪ", "i", "ɛ", "æ", "ʌ", "ɑ", "ɔ", "ʊ", "u", "ɜ", "A", "I", "O", "W", "Y",
           "p", "b", "t", "d", "k", "ɡ", "f", "v", "θ", "ð", "s", "z", "ʃ", "ʒ", "h", "l", "w", "ɹ", "n",
           "m", "j", "T", "Q", "a", "ɒ", "ː", "ɾ", "ʔ", " ", ",", ".", "!", "?", "…", "—", ";", ":"]


def vocab():
    return {s: k + 1 for k, s in enumerate(SYMBOLS)}


def weights():
    rng = np.random.default_rng(71)
    v = len(SYMBOLS) + 1
    return {
        "E": rng.standard_normal((v, H)).astype(np.float32),
        "VE": (rng.standard_normal((4, H)) * 0.5).astype(np.float32),
        "w": (rng.standard_normal((H, 1)) / np.sqrt(H)).astype(np.float32),
        "Wd": (rng.standard_normal((H, PROSODY)) / np.sqrt(H)).astype(np.float32),
        "Wa": (rng.standard_normal((H, TEXT)) / np.sqrt(H)).astype(np.float32),
        "ue": (rng.standard_normal((PROSODY, 1)) / np.sqrt(PROSODY)).astype(np.float32),
        "ua": (rng.standard_normal((TEXT, 1)) / np.sqrt(TEXT)).astype(np.float32),
        "VB": (rng.standard_normal((4,)) * 0.1).astype(np.float32),
    }


def make(folder):
    import os

    import onnx
    from onnx import TensorProto, helper, numpy_helper

    os.makedirs(f"{folder}/graphs", exist_ok=True)
    W = weights()
    f32, i32 = TensorProto.FLOAT, TensorProto.INT32
    node = helper.make_node
    info = helper.make_tensor_value_info

    def const(name, value):
        return numpy_helper.from_array(np.asarray(value), name)

    def save(nodes, name, inputs, outputs, init):
        graph = helper.make_graph(nodes, name, inputs, outputs, init)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, f"{folder}/graphs/{name}.onnx")

    for tag, voiced in (("v10", False), ("v12", True)):
        nodes = [node("Cast", ["input_ids"], ["ids64"], to=TensorProto.INT64),
                 node("Gather", ["E", "ids64"], ["emb"])]
        init = [const("E", W["E"]), const("w", W["w"]), const("Wd", W["Wd"]), const("Wa", W["Wa"]),
                const("three", np.float32(3.0)), const("offset", np.float32(2.5)),
                const("axis2", np.array([2], np.int64))]
        inputs = [info("input_ids", i32, [1, "n"])]
        x = "emb"
        if voiced:
            nodes += [node("Cast", ["voice"], ["v64"], to=TensorProto.INT64),
                      node("Gather", ["VE", "v64"], ["ve"]),        # [1, H]
                      node("Add", ["emb", "ve"], ["embv"])]         # [1, n, H] + [1, H]
            init.append(const("VE", W["VE"]))
            inputs.append(info("voice", i32, [1]))
            x = "embv"
        nodes += [node("Tanh", [x], ["h"]),
                  node("MatMul", ["h", "w"], ["hw"]),
                  node("Mul", ["hw", "three"], ["hw3"]),
                  node("Add", ["hw3", "offset"], ["dur3"]),
                  node("Squeeze", ["dur3", "axis2"], ["duration"]),
                  node("MatMul", ["h", "Wd"], ["dd"]),
                  node("Transpose", ["dd"], ["d"], perm=[0, 2, 1]),
                  node("MatMul", ["h", "Wa"], ["aa"]),
                  node("Tanh", ["aa"], ["aat"]),
                  node("Transpose", ["aat"], ["asr_tok"], perm=[0, 2, 1])]
        save(nodes, f"text_{tag}", inputs,
             [info("duration", f32, [1, "n"]), info("d", f32, [1, PROSODY, "n"]),
              info("asr_tok", f32, [1, TEXT, "n"])], init)

        nodes = [node("Transpose", ["en"], ["ent"], perm=[0, 2, 1]),
                 node("MatMul", ["ent", "ue"], ["pe"]),
                 node("Transpose", ["asr"], ["asrt"], perm=[0, 2, 1]),
                 node("MatMul", ["asrt", "ua"], ["pa"]),
                 node("Add", ["pe", "pa"], ["p"]),
                 node("Tanh", ["p"], ["fr"]),                          # [1, F, 1]
                 node("Expand", ["fr", "spf"], ["up"]),                # [1, F, 600]
                 node("Reshape", ["up", "flat"], ["upf"]),             # [1, 1, 600 F]
                 node("Mul", ["upf", "half"], ["a0"]),
                 node("Mul", ["noise", "quarter"], ["nz"]),
                 node("Add", ["a0", "nz"], ["a1" if voiced else "audio"])]
        init = [const("ue", W["ue"]), const("ua", W["ua"]), const("spf", np.array([1, 1, SPF], np.int64)),
                const("flat", np.array([1, 1, -1], np.int64)), const("half", np.float32(0.5)),
                const("quarter", np.float32(0.25))]
        inputs = [info("en", f32, [1, PROSODY, "F"]), info("asr", f32, [1, TEXT, "F"]),
                  info("noise", f32, [1, 1, "S"])]
        if voiced:
            nodes += [node("Cast", ["voice"], ["v64"], to=TensorProto.INT64),
                      node("Gather", ["VB", "v64"], ["vb"]),
                      node("Add", ["a1", "vb"], ["audio"])]
            init.append(const("VB", W["VB"]))
            inputs.append(info("voice", i32, [1]))
        save(nodes, f"acoustic_{tag}", inputs, [info("audio", f32, [1, 1, "S"])], init)

    with open(f"{folder}/vocab.json", "w", encoding="utf-8") as out:
        json.dump(vocab(), out, ensure_ascii=False)
    american = {
        "lower": {"hello": ["h", "ə", "l", "ˈ", "O"], "world": ["w", "ˈ", "ɜ", "ɹ", "l", "d"],
                  "water": ["w", "ˈ", "ɔ", "ɾ", "ə", "ɹ"], "button": ["b", "ˈ", "ʌ", "ʔ", "n"],
                  "the": ["ð", "ə"], "sky": ["s", "k", "ˈ", "I"], "is": ["ˈ", "ɪ", "z"],
                  "blue": ["b", "l", "ˈ", "u"], "and": ["æ", "n", "d"], "green": ["ɡ", "ɹ", "ˈ", "i", "n"]},
        "caseSensitive": {"Bob": ["b", "ˈ", "ɑ", "b"]},
    }
    british = {
        "lower": {"hello": ["h", "ə", "l", "ˈ", "Q"], "water": ["w", "ˈ", "ɔ", "ː", "ʔ", "ə"],
                  "world": ["w", "ˈ", "ɜ", "ː", "l", "d"]},
        "caseSensitive": {"Bob": ["b", "ˈ", "ɒ", "b"]},
    }
    for name, table in (("us_lexicon_cache.json", american), ("gb_lexicon_cache.json", british)):
        with open(f"{folder}/{name}", "w", encoding="utf-8") as out:
            json.dump(table, out, ensure_ascii=False)


def noise(seed, count):
    """SplitMix64 from the seed (0 as the increment); u = ((z >> 40) + 1) / 2^24 in float32; Box-Muller pairs
    r cos(u2 2pi), r sin(u2 2pi) in float32 with r = sqrt(-2 ln u1)."""
    state = seed if seed != 0 else GOLDEN
    pairs = (count + 1) // 2
    u = np.empty(2 * pairs, np.float32)
    for k in range(2 * pairs):
        state = (state + GOLDEN) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        u[k] = np.float32((z >> 40) + 1) / np.float32(16777216.0)
    u1, u2 = u[0::2], u[1::2]
    r = np.sqrt(np.float32(-2.0) * np.log(u1)).astype(np.float32)
    theta = (u2 * TWO_PI).astype(np.float32)
    out = np.empty(2 * pairs, np.float32)
    out[0::2] = r * np.cos(theta)
    out[1::2] = r * np.sin(theta)
    return out[:count]


class NearTie(Exception):
    pass


def synthesize_chunk(ids, voice, speed, seed):
    W = weights()
    ids = np.asarray(ids, np.int64)
    emb = W["E"][ids]
    if voice is not None:
        emb = emb + W["VE"][voice]
    h = np.tanh(emb).astype(np.float32)
    duration = (np.float32(3.0) * (h @ W["w"])[:, 0] + np.float32(2.5)).astype(np.float32)
    d = (h @ W["Wd"]).T.astype(np.float32)                 # [224, n]
    asr = np.tanh(h @ W["Wa"]).T.astype(np.float32)         # [512, n]
    q = duration / np.float32(speed)
    if np.any(np.abs(q - np.floor(q) - 0.5) < 1e-3):
        raise NearTie()
    counts = np.maximum(np.rint(q), 1).astype(np.int64)     # rint: nearest, ties to even
    frames = int(counts.sum())
    en = np.repeat(d, counts, axis=1)
    asr_e = np.repeat(asr, counts, axis=1)
    f = np.tanh(en.T @ W["ue"] + asr_e.T @ W["ua"])[:, 0].astype(np.float32)
    audio = np.float32(0.5) * np.repeat(f, SPF) + np.float32(0.25) * noise(seed, SPF * frames)
    if voice is not None:
        audio = audio + W["VB"][voice]
    return counts.tolist(), audio.astype(np.float32)


def reference(folder, request_path, result_path):
    with open(request_path, encoding="utf-8") as f:
        request = json.load(f)
    table = vocab()
    voice = request["voice"]
    frames, audio = [], []
    for position, chunk in enumerate(request["chunks"]):
        if isinstance(chunk, str):
            chunk = [0] + [table[c] for c in chunk if c in table] + [0]
            if len(chunk) < 3:
                frames.append([])
                continue
        seed = (request["seed"] + position) & MASK
        counts, samples = synthesize_chunk(chunk, voice, request["speed"], seed)
        frames.append(counts)
        audio.append(samples)
    joined = np.concatenate(audio) if audio else np.zeros(0, np.float32)
    with open(result_path, "w") as f:
        json.dump({"frames": frames, "audio": [float(x) for x in joined]}, f)


def main():
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
    elif command == "reference":
        try:
            reference(sys.argv[2], sys.argv[3], sys.argv[4])
        except NearTie:
            sys.exit(3)
    elif command == "noise":
        print(json.dumps([float(x) for x in noise(int(sys.argv[2]), int(sys.argv[3]))]))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
