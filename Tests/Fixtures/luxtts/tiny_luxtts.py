#!/usr/bin/python3
"""A tiny LuxTTS repository: the text encoder, the flow-matching decoder (and a constant-velocity one for
the closed-form check) and the two vocoder buckets as small ONNX graphs with the engine's feature names,
types and shapes, "tokens.txt" and "config.json"; and a NumPy reference of one synthesis pass.

  tiny_luxtts.py make FOLDER                 graphs/*.onnx, tokens.txt, config.json
  tiny_luxtts.py reference REQUEST.json OUT  {"prompt_ids", "text_ids", "prompt", "speed", "seed", "decoder"}
                                             -> {"samples", "P", "G", "L"}
"""
import importlib.util
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tiny_graph import Graph as GraphBase  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOKENS = ["_", " ", ",", ".", ";", ":", "!", "?", "-"] + list("abcdefghijklmnopqrstuvwxyz") + \
    ["ə", "ɪ", "ʊ", "ɛ", "æ", "ɑ", "ɔ", "ʌ", "ɜ", "ɚ", "ɹ", "ɾ", "ð", "θ", "ʃ", "ʒ", "ŋ", "ɡ", "ˈ", "ˌ", "ː", "ᵻ"]
V = len(TOKENS)
D = 100


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def weights():
    rng = np.random.default_rng(73)
    return {
        "E": rng.normal(0, 0.5, (V + 4, D)).astype(np.float32),
        "Wx": rng.normal(0, 0.05, (D, D)).astype(np.float32),
        "Wt": rng.normal(0, 0.1, (D, D)).astype(np.float32),
        "Ws": rng.normal(0, 0.1, (D, D)).astype(np.float32),
        "bt": rng.normal(0, 0.3, (D,)).astype(np.float32),
        "Wm": rng.normal(0, 2.0, (D, D)).astype(np.float32),
        "C": rng.normal(0, 0.3, (D,)).astype(np.float32),
        # The vocoder: each frame becomes 512 samples along a ramp of the frame's band mix.
        "Wv": (np.outer(rng.normal(0, 0.02, D), np.linspace(-1.0, 1.0, 512)) / 30.0).astype(np.float32),
    }


def make(out):
    from onnx import TensorProto, helper

    w = weights()
    f32, i32 = TensorProto.FLOAT, TensorProto.INT32
    info = helper.make_tensor_value_info

    class Graph(GraphBase):
        def save(self, stem, inputs, outputs):
            super().save(f"{out}/graphs/{stem}.onnx", stem, inputs, outputs)

    # Text encoder: embeddings of the ids, zero on padded slots.
    g = Graph()
    ids = g.op("Cast", ["tokens"], to=TensorProto.INT64)
    emb = g.op("Gather", [g.const(w["E"]), ids], axis=0)
    keep = g.op("Sub", [g.const(1.0), "padding_mask"])
    keep3 = g.op("Unsqueeze", [keep, g.const([2], np.int64)])
    g.op("Mul", [emb, keep3], out="token_embeds")
    g.save("TextEncoder", [info("tokens", i32, [1, 256]), info("padding_mask", f32, [1, 256])],
           [info("token_embeds", f32, [1, 256, D])])

    frame_inputs = [info("t", f32, [1]), info("x", f32, [1, 1024, D]), info("text_condition", f32, [1, 1024, D]),
                    info("speech_condition", f32, [1, 1024, D]), info("guidance_scale", f32, [1]),
                    info("padding_mask", f32, [1, 1024])]
    # Decoder: v = tanh(x Wx + text Wt + speech Ws + mean(speech) Wm + t bt) · guidance / 3, zero on
    # padded frames; the mean over all 1024 frames carries the voice into the generated ones.
    g = Graph()
    s = g.op("Add", [g.op("MatMul", ["x", g.const(w["Wx"])]), g.op("MatMul", ["text_condition", g.const(w["Wt"])])])
    s = g.op("Add", [s, g.op("MatMul", ["speech_condition", g.const(w["Ws"])])])
    voice = g.op("ReduceMean", ["speech_condition"], axes=[1], keepdims=1)
    s = g.op("Add", [s, g.op("MatMul", [voice, g.const(w["Wm"])])])
    s = g.op("Add", [s, g.op("Mul", ["t", g.const(w["bt"])])])
    scaled = g.op("Mul", [g.op("Tanh", [s]), g.op("Div", ["guidance_scale", g.const(3.0)])])
    keep = g.op("Unsqueeze", [g.op("Sub", [g.const(1.0), "padding_mask"]), g.const([2], np.int64)])
    g.op("Mul", [scaled, keep], out="v")
    g.save("FmDecoder", frame_inputs, [info("v", f32, [1, 1024, D])])
    # Constant velocity: every step moves x by the same C, so four steps end at noise + C exactly.
    g = Graph()
    zero = g.op("Mul", ["x", g.const(0.0)])
    other = g.op("Mul", [g.op("Add", [g.op("Add", ["text_condition", "speech_condition"]), g.op("Unsqueeze", ["padding_mask", g.const([2], np.int64)])]), g.const(0.0)])
    tail = g.op("Mul", [g.op("Add", ["t", "guidance_scale"]), g.const(0.0)])
    g.op("Add", [g.op("Add", [g.op("Add", [zero, other]), tail]), g.const(w["C"])], out="v")
    g.save("FmDecoderConst", frame_inputs, [info("v", f32, [1, 1024, D])])

    for bucket in (282, 555):
        g = Graph()
        frames = g.op("Transpose", ["mel"], perm=[0, 2, 1])
        samples = g.op("MatMul", [frames, g.const(w["Wv"])])
        g.op("Reshape", [samples, g.const([1, bucket * 512], np.int64)], out="audio")
        g.save(f"Vocoder{bucket}", [info("mel", f32, [1, D, bucket])], [info("audio", f32, [1, bucket * 512])])

    with open(f"{out}/tokens.txt", "w", encoding="utf-8") as f:
        for k, token in enumerate(TOKENS):
            f.write(f"{token}\t{k}\n")
    with open(f"{out}/config.json", "w") as f:
        json.dump({"tiny": True}, f)


def reference(request):
    w = weights()
    mel = load("luxtts_reference", f"{HERE}/luxtts_reference.py").mel
    noise = load("tiny_styletts2", f"{HERE}/../styletts2/tiny_styletts2.py").splitmix_gaussians
    prompt = np.asarray(request["prompt"], np.float32)[:120000]
    rms = math.sqrt(float(np.mean(prompt.astype(np.float64) ** 2)))
    if rms < 0.1:
        prompt = (prompt * np.float32(0.1 / rms)).astype(np.float32)
    m = mel(prompt).astype(np.float32)
    P = m.shape[0]
    pid, tid = request["prompt_ids"], request["text_ids"]
    N = len(pid) + len(tid)
    L = P + math.ceil(P / len(pid) * len(tid) / np.float32(request["speed"]).item())
    G = L - P
    bucket = 282 if G <= 282 else 555
    emb = w["E"][np.asarray(pid + tid + [0])]
    emb[N] = 0.0  # the pad slot is masked, so the encoder gives zeros there
    a = L // N
    rows = [min(f // a, N) if f < a * N else N for f in range(L)]
    text = np.zeros((1024, D), np.float32)
    text[:L] = emb[rows]
    speech = np.zeros((1024, D), np.float32)
    speech[:P] = m * np.float32(0.1)
    x = np.asarray(noise(request["seed"], L * D), np.float32).reshape(L, D)
    tau = np.arange(5) / 4.0
    steps = 0.5 * tau / (-0.5 * tau + 1)
    for k in range(1, 5):
        t = np.float32(steps[k - 1])
        if request.get("decoder", "FmDecoder") == "FmDecoderConst":
            v = np.broadcast_to(w["C"], (L, D)).astype(np.float32)
        else:
            voice = speech.astype(np.float64).mean(axis=0).astype(np.float32) @ w["Wm"]
            s = x @ w["Wx"] + text[:L] @ w["Wt"] + speech[:L] @ w["Ws"] + voice + t * w["bt"]
            v = (np.tanh(s) * np.float32(3.0 / 3.0)).astype(np.float32)
        b = (1.0 - steps[k - 1]) if k == 4 else (steps[k] - steps[k - 1])
        x = (x + np.float32(b) * v).astype(np.float32)
    melin = np.full((D, bucket), np.float32(np.log(np.float32(1e-7))), np.float32)
    melin[:, :G] = (x[P:P + G] * np.float32(10.0)).T
    audio = (melin.T @ w["Wv"]).reshape(-1)[:(G - 1) * 512]
    audio = np.clip(audio, -1.0, 1.0)
    if rms < 0.1:
        audio = audio * np.float32(rms / 0.1)
    return {"samples": audio.astype(np.float32).tolist(), "P": P, "G": G, "L": L}


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "reference":
        json.dump(reference(json.load(open(sys.argv[2]))), open(sys.argv[3], "w"))
    else:
        sys.exit("unknown command " + sys.argv[1])
