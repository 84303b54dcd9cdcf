#!/usr/bin/python3
"""A tiny Paraformer with fixed random weights, and a NumPy reference of the recogniser written from its
rules (bucket choice, integrate-and-fire, greedy decoding, the timestamp estimate).

    tiny_paraformer.py make OUT                  Encoder.onnx, CifAlphas.onnx (and the variants Dense,
                                                 all 1, and Misnamed, output "weight"), Decoder.onnx,
                                                 vocab.json and am.mvn in OUT
    tiny_paraformer.py reference OUT SAMPLES.f32 START:END ...
                                                 runs each window [START, END) of the samples and prints
                                                 JSON: per window the ids, the token count and the records
                                                 (text, start, end), then the plain text and the segments

Encoder: "speech" [1, B, 560] -> "enc_out" [1, B, 512] = tanh(speech W1 + b1) ("speech_lengths" unread).
CifAlphas: "enc_out" -> "alphas" [1, B] = sigmoid(enc_out wa + ba) (the dense variant: all 1).
Decoder: "enc" [1, 512, 512], "elen", "ac" [1, 128, 512], "tn" -> "logits" [1, 128, V] =
tanh(ac Wd + mean over the 512 rows of enc Wc) Wout + bout.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fbank_reference as frontend  # noqa: E402

FEAT, DIM, HIDDEN, MAX_FRAMES, MAX_TOKENS = 560, 512, 64, 512, 128
BUCKETS = [128, 256, 512, 1024, 1800]
# The ids the tiny decoder picks most often carry sub-word pieces and word markers, so that the joining
# rules show in its text.
PIECES = ["<blank>", "<s>", "</s>", "你", "好", "\u2581wor@@", "界", "我", "们", "是", "的", "在", "有", "他", "这", "@@",
          "大", "来", "上", "国", "个", "到", "说", "世", "llo", "出", "ld", "中", "自", "\u2581", "ok", "不", "人",
          "了", "和", "要", "就", "he@@", "也", "\u2581a", "里", "后", "\u2581the", "以", "会", "家", "可"]
MISSING = 45  # an id the vocabulary file leaves out
V = len(PIECES)


def weights():
    rng = np.random.default_rng(20261202)
    w = {
        "W1": rng.normal(0, 1.0 / np.sqrt(FEAT), (FEAT, DIM)),
        "b1": rng.normal(0, 0.1, DIM),
        "wa": rng.normal(0, 1.0 / np.sqrt(DIM), (DIM, 1)),
        "ba": np.array([-1.45]),
        "Wd": rng.normal(0, 1.0 / np.sqrt(DIM), (DIM, HIDDEN)) * 3.0,
        "Wc": rng.normal(0, 1.0 / np.sqrt(DIM), (DIM, HIDDEN)),
        "Wout": rng.normal(0, 1.0, (HIDDEN, V)),
        "bout": rng.normal(0, 0.5, V),
    }
    return {k: v.astype(np.float32) for k, v in w.items()}


def make(out):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    w = weights()
    f32, i32 = TensorProto.FLOAT, TensorProto.INT32

    def const(name, array):
        return numpy_helper.from_array(np.asarray(array), name)

    def save(nodes, name, inputs, outputs, inits):
        graph = helper.make_graph(nodes, name, inputs, outputs, inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
        model.ir_version = 7
        onnx.checker.check_model(model)
        onnx.save(model, os.path.join(out, name + ".onnx"))

    save([helper.make_node("MatMul", ["speech", "W1"], ["projected"]),
          helper.make_node("Add", ["projected", "b1"], ["biased"]),
          helper.make_node("Tanh", ["biased"], ["enc_out"])],
         "Encoder",
         [helper.make_tensor_value_info("speech", f32, [1, "B", FEAT]),
          helper.make_tensor_value_info("speech_lengths", i32, [1])],
         [helper.make_tensor_value_info("enc_out", f32, [1, "B", DIM])],
         [const("W1", w["W1"]), const("b1", w["b1"])])

    for name, bias, output in (("CifAlphas", w["ba"], "alphas"), ("CifAlphasDense", np.array([40.0], np.float32), "alphas"),
                               ("CifAlphasMisnamed", w["ba"], "weight")):
        save([helper.make_node("MatMul", ["enc_out", "wa"], ["score"]),
              helper.make_node("Add", ["score", "ba"], ["biased"]),
              helper.make_node("Sigmoid", ["biased"], ["weights"]),
              helper.make_node("Squeeze", ["weights", "last"], [output])],
             name,
             [helper.make_tensor_value_info("enc_out", f32, [1, "B", DIM])],
             [helper.make_tensor_value_info(output, f32, [1, "B"])],
             [const("wa", w["wa"]), const("ba", bias), const("last", np.array([2], np.int64))])

    save([helper.make_node("MatMul", ["ac", "Wd"], ["token"]),
          helper.make_node("ReduceMean", ["enc"], ["context"], axes=[1], keepdims=1),
          helper.make_node("MatMul", ["context", "Wc"], ["context_projected"]),
          helper.make_node("Add", ["token", "context_projected"], ["summed"]),
          helper.make_node("Tanh", ["summed"], ["hidden"]),
          helper.make_node("MatMul", ["hidden", "Wout"], ["scores"]),
          helper.make_node("Add", ["scores", "bout"], ["logits"])],
         "Decoder",
         [helper.make_tensor_value_info("enc", f32, [1, MAX_FRAMES, DIM]),
          helper.make_tensor_value_info("elen", i32, [1]),
          helper.make_tensor_value_info("ac", f32, [1, MAX_TOKENS, DIM]),
          helper.make_tensor_value_info("tn", i32, [1])],
         [helper.make_tensor_value_info("logits", f32, [1, MAX_TOKENS, V])],
         [const("Wd", w["Wd"]), const("Wc", w["Wc"]), const("Wout", w["Wout"]), const("bout", w["bout"])])

    vocabulary = {str(i): piece for i, piece in enumerate(PIECES) if i != MISSING}
    vocabulary["comment"] = "keys that are not ids are skipped"
    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as stream:
        json.dump(vocabulary, stream, ensure_ascii=False)
    frontend.write_mvn(os.path.join(out, "am.mvn"), *frontend.cmvn_statistics())


# The recogniser's rules, in single precision where its arithmetic is.

def integrate_and_fire(rows, alphas):
    width = rows.shape[1] if len(rows) else DIM
    acc = np.zeros(width, np.float32)
    s = np.float32(0.0)
    embeds = []
    for i, alpha in enumerate(alphas):
        s = np.float32(s + alpha)
        if s < np.float32(1.0):
            acc = acc + alpha * rows[i]
            continue
        r = np.float32(s - np.float32(1.0))
        acc = acc + (alpha - r) * rows[i]
        embeds.append(acc)
        acc = r * rows[i]
        s = r
    if np.float32(s + np.float32(0.45)) >= np.float32(1.0):
        embeds.append(acc)
    return embeds


def fire_indices(weights, threshold):
    s = np.float32(0.0)
    fires = []
    for i, weight in enumerate(weights):
        s = np.float32(s + weight)
        if s >= threshold:
            fires.append(i)
            s = np.float32(s - np.float32(1.0))
    return fires


def envelope(audio):
    hop = 160
    if hop >= len(audio):
        return np.zeros(0, np.float32)
    count = len(audio) // hop
    frames = audio[:count * hop].astype(np.float64).reshape(count, hop)
    return np.sqrt((frames ** 2).sum(axis=1) / hop).astype(np.float32)


def smooth(values, window):
    if window < 2 or len(values) <= window:
        return values
    half = window // 2
    return np.array([values[max(i - half, 0):min(i + half, len(values) - 1) + 1].mean(dtype=np.float32)
                     for i in range(len(values))], np.float32)


def percentile(values, q):
    if len(values) == 0:
        return np.float32(0.0)
    ordered = np.sort(np.asarray(values, np.float32))
    index = int(np.float32(len(ordered) - 1) * np.float32(q))
    return ordered[max(min(len(ordered) - 1, index), 0)]


def energy_span(start, end, centroid, env, hop, threshold, min_run):
    if len(env) == 0 or hop <= 0 or start >= end or min_run < 1:
        return None
    first = int(start / hop)
    if first >= len(env):
        return None
    i = max(first, 0)
    last = min(max(int(end / hop), i), len(env) - 1)
    runs = []
    while i <= last:
        if env[i] > threshold:
            j = i
            while j + 1 <= last and env[j + 1] > threshold:
                j += 1
            if j - i + 1 >= min_run:
                runs.append((i, j))
            i = j + 1
        else:
            i += 1
    if not runs:
        return None
    m = int(centroid / hop)
    best = min(runs, key=lambda run: abs(run[0] + run[1] - 2 * m))  # min keeps the first of equals
    return best[0] * hop, best[1] * hop


def place(tokens, alphas, audio, offset):
    weights = [np.float32(a) for a in alphas for _ in range(3)] + [np.float32(0.45)]
    fires = fire_indices(weights, np.float32(0.9999))
    if len(fires) != len(tokens) + 1:
        total = np.float32(0.0)
        for weight in weights:
            total = np.float32(total + weight)
        scale = np.float32(len(tokens) + 1) / max(total, np.float32(1e-6))
        weights = [np.float32(weight * scale) for weight in weights]
        fires = fire_indices(weights, np.float32(0.9999))
    times = [index * 0.02 for index in fires]
    duration = len(audio) / 16000.0
    env = smooth(envelope(audio), 3)
    theta = np.float32(0.0001) if len(env) == 0 else max(np.float32(2.5) * percentile(env, 0.1), np.float32(0.0001))
    g = 0 if len(fires) <= 1 else min(len(fires) - 1, len(tokens))
    h = float(np.float32(0.6))
    if g > 1:
        gaps = [np.float32(times[k] - times[k - 1]) for k in range(1, g)]
        h = 2.0 * float(percentile(gaps, 0.5))
    records, previous = [], 0.0
    for j, token in enumerate(tokens):
        if j < g:
            c = times[j]
            if j < g - 1:
                v = times[j + 1] - c
            elif h <= 0.4:
                v = min(duration - c, 0.4)
            else:
                v = min(h, duration - c)
            span = energy_span(previous, min(c + 1.5 * v + 0.15, duration), c, env, 0.01, theta, 3)
            if span is not None:
                start, end = span
            else:
                start, end = previous, min(previous + (0.1 if v <= 0.1 else v), duration)
        else:  # no fire reaches the token: one typical length after the previous one
            start, end = previous, min(previous + max(h, 0.1), duration)
            start = min(start, end)
        records.append((token, start + offset, end + offset))
        previous = end
    return records


def join(records):
    segments, i = [], 0
    while i < len(records):
        text, start, end = records[i]
        while text.endswith("@@"):
            text = text[:-2]
            i += 1
            if i < len(records):
                following = records[i][0]
                text += following[1:] if following.startswith("\u2581") else following
                end = records[i][2]
        if text.startswith("\u2581"):
            text = text[1:]
        if text:
            segments.append({"text": text, "start": max(start, 0.0), "end": end})
        i += 1
    return segments


def window(samples, w, shift, scale, vocabulary):
    feats = frontend.features(samples, shift, scale).astype(np.float32)
    frames = len(feats)
    result = {"frames": frames, "ids": [], "tokens": 0, "records": []}
    if frames == 0:
        return result
    if frames > MAX_FRAMES:
        raise SystemExit("window of %d frames" % frames)
    bucket = next((b for b in BUCKETS if b >= frames), BUCKETS[-1])
    speech = np.zeros((bucket, FEAT), np.float32)
    speech[:frames] = feats
    enc = np.tanh(speech.astype(np.float64) @ w["W1"] + w["b1"]).astype(np.float32)
    alphas = (1.0 / (1.0 + np.exp(-(enc.astype(np.float64) @ w["wa"] + w["ba"])))).astype(np.float32)[:frames, 0]
    embeds = integrate_and_fire(enc[:frames], alphas)
    result["tokens"] = len(embeds)
    if not embeds:
        return result
    if len(embeds) > MAX_TOKENS:
        raise SystemExit("window of %d tokens" % len(embeds))
    padded_enc = np.zeros((MAX_FRAMES, DIM), np.float64)
    padded_enc[:frames] = enc[:frames]
    ac = np.zeros((MAX_TOKENS, DIM), np.float64)
    ac[:len(embeds)] = np.stack(embeds)
    context = padded_enc.mean(axis=0) @ w["Wc"]
    logits = np.tanh(ac @ w["Wd"] + context) @ w["Wout"] + w["bout"]
    ids = [int(i) for i in logits[:len(embeds)].argmax(axis=1)]
    ordered = np.sort(logits[:len(embeds)], axis=1)
    result["margin"] = float((ordered[:, -1] - ordered[:, -2]).min())
    result["ids"] = ids
    tokens = [vocabulary[i] for i in ids if i > 2 and i in vocabulary and vocabulary[i]]
    result["pieces"] = tokens
    result["alphas"] = [float(a) for a in alphas]
    return result


def reference(out, samples_path, ranges):
    w = weights()
    shift, scale = frontend.read_mvn(os.path.join(out, "am.mvn"))
    with open(os.path.join(out, "vocab.json"), encoding="utf-8") as stream:
        vocabulary = {int(k): v for k, v in json.load(stream).items() if k.lstrip("+-").isdigit()}
    samples = np.fromfile(samples_path, dtype=np.float32)
    windows, records = [], []
    for text in ranges:
        start, end = (int(v) for v in text.split(":"))
        result = window(samples[start:end], w, shift, scale, vocabulary)
        if result["ids"]:
            records += place(result["pieces"], result["alphas"], samples[start:end], start / 16000.0)
        windows.append(result)
    plain, continues = "", False
    for record in records:
        piece = record[0]
        if continues and piece.startswith("\u2581"):
            piece = piece[1:]
        continues = piece.endswith("@@")
        plain += piece[:-2] if continues else piece
    plain = plain.replace("\u2581", " ").strip(" \t")
    print(json.dumps({"windows": windows, "text": plain, "segments": join(records)}, ensure_ascii=False))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) >= 5 and sys.argv[1] == "reference":
        reference(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        raise SystemExit(__doc__)
