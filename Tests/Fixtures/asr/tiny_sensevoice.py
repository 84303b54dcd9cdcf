#!/usr/bin/python3
"""A tiny SenseVoice encoder with fixed random weights, and a NumPy reference of the recogniser written from
its rules (bucket choice, greedy CTC decoding, tags, language and tag scores).

    tiny_sensevoice.py make OUT                       Encoder.onnx, vocab.json and am.mvn in OUT
    tiny_sensevoice.py reference OUT SAMPLES.f32 LANGUAGE TEXTNORM BUCKETS START:END ...
                                                      BUCKETS as "128,256"; prints JSON with the text,
                                                      language, tags and scores of the windows joined
                                                      (one set of tags and scores for the recording)

Encoder: "speech" [1, B, 560], "speech_lengths" (unread), "language" and "textnorm" [1] (Int32) ->
"ctc_logits" [1, B + 4, V]: four query rows Q + L[language] + N[textnorm] + mean(speech) Wq, each
favouring the language, emotion, event and normalisation tags in turn, then speech Ws + bs per frame.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fbank_reference as frontend  # noqa: E402

FEAT = 560
LANGUAGES = ["zh", "en", "yue", "ja", "ko", "nospeech"]
EMOTIONS = ["HAPPY", "SAD", "ANGRY", "NEUTRAL", "FEARFUL", "DISGUSTED", "SURPRISED", "OTHER", "EMO_UNKNOWN"]
EVENTS = ["Speech", "BGM", "Laughter", "Applause", "Cry", "Sneeze", "Breath", "Cough", "Sing", "Speech_Noise", "Event_UNK"]
NORMS = ["withitn", "woitn"]
WORDS = ["\u2581hello", "\u2581world", "你", "好", "\u2581the", "s", "\u2581a", "ing", "\u2581to", "世", "界", "\u2581of",
         "\u2581and", "ed", "\u2581in", "er", "\u2581is", "ly", "\u2581it", "\u2581we"]
PIECES = (["<blank>", "<s>", "</s>"] + ["<|%s|>" % t for t in LANGUAGES + NORMS + EMOTIONS + EVENTS] + WORDS)
V = len(PIECES)
GROUPS = [[PIECES.index("<|%s|>" % t) for t in group] for group in (LANGUAGES, EMOTIONS, EVENTS, NORMS)]


def weights():
    rng = np.random.default_rng(20261203)
    w = {
        "Q": rng.normal(0, 1.0, (4, V)),
        "L": rng.normal(0, 1.0, (16, V)),
        "N": rng.normal(0, 1.0, (16, V)),
        "Wq": rng.normal(0, 1.0 / np.sqrt(FEAT), (FEAT, V)) * 4.0,
        "Ws": rng.normal(0, 1.0 / np.sqrt(FEAT), (FEAT, V)) * 3.0,
        "bs": np.zeros(V),
    }
    for row, group in enumerate(GROUPS):
        w["Q"][row, group] += 4.0
    w["bs"][0] = 2.0  # blanks are common, as in speech
    w["bs"][3:3 + len(LANGUAGES + NORMS + EMOTIONS + EVENTS)] -= 12.0  # tags hardly ever in speech frames
    return {k: v.astype(np.float32) for k, v in w.items()}


def make(out):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    w = weights()
    f32, i32 = TensorProto.FLOAT, TensorProto.INT32

    def const(name, array):
        return numpy_helper.from_array(np.asarray(array), name)

    nodes = [
        helper.make_node("Gather", ["L", "language"], ["language_row"], axis=0),   # [1, V]
        helper.make_node("Gather", ["N", "textnorm"], ["norm_row"], axis=0),       # [1, V]
        helper.make_node("ReduceMean", ["speech"], ["mean"], axes=[1], keepdims=0),  # [1, 560]
        helper.make_node("MatMul", ["mean", "Wq"], ["content"]),                  # [1, V]
        helper.make_node("Add", ["language_row", "norm_row"], ["conditioned"]),
        helper.make_node("Add", ["conditioned", "content"], ["query_bias"]),
        helper.make_node("Unsqueeze", ["query_bias", "axis1"], ["query_bias3"]),  # [1, 1, V]
        helper.make_node("Add", ["Q3", "query_bias3"], ["queries"]),             # [1, 4, V]
        helper.make_node("MatMul", ["speech", "Ws"], ["frames"]),
        helper.make_node("Add", ["frames", "bs"], ["frame_logits"]),
        helper.make_node("Concat", ["queries", "frame_logits"], ["ctc_logits"], axis=1),
    ]
    graph = helper.make_graph(
        nodes, "Encoder",
        [helper.make_tensor_value_info("speech", f32, [1, "B", FEAT]),
         helper.make_tensor_value_info("speech_lengths", i32, [1]),
         helper.make_tensor_value_info("language", i32, [1]),
         helper.make_tensor_value_info("textnorm", i32, [1])],
        [helper.make_tensor_value_info("ctc_logits", f32, [1, "F", V])],
        [const("L", w["L"]), const("N", w["N"]), const("Wq", w["Wq"]), const("Q3", w["Q"][None]),
         const("Ws", w["Ws"]), const("bs", w["bs"]), const("axis1", np.array([1], np.int64))])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out, "Encoder.onnx"))
    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as stream:
        json.dump(PIECES, stream, ensure_ascii=False)
    frontend.write_mvn(os.path.join(out, "am.mvn"), *frontend.cmvn_statistics())


def candidates(vocabulary):
    names = {}
    for token_id, piece in sorted(vocabulary.items()):
        if len(piece) >= 5 and piece.startswith("<|") and piece.endswith("|>"):
            names.setdefault(piece[2:-2], token_id)
    language = sorted((i, n) for n, i in names.items() if n == n.lower() and "itn" not in n)
    return (language, [(names[n], n) for n in EMOTIONS if n in names], [(names[n], n) for n in EVENTS if n in names])


def split(raw):
    """The tag names of a raw text, in order, and the text without them (trimmed of spaces and tabs)."""
    tags, text, i = [], "", 0
    while i < len(raw):
        if raw.startswith("<|", i):
            bar = raw.find("|", i + 2)
            if bar != -1 and raw.startswith("|>", bar):
                tags.append(raw[i + 2:bar])
                i = bar + 2
                continue
        text += raw[i]
        i += 1
    return tags, text.strip(" \t")


def score(row, group):
    kept = [(i, n) for i, n in group if 0 <= i < len(row) and np.isfinite(row[i])]
    if not kept:
        return []
    logits = np.array([row[i] for i, _ in kept], np.float32)
    e = np.exp(logits - logits.max()).astype(np.float32)
    total = np.float32(0.0)
    for value in e:
        total = np.float32(total + value)
    if not total > 0:
        return []
    scored = [{"tag": n, "probability": float(np.float32(value / total))} for (_, n), value in zip(kept, e)]
    return sorted(scored, key=lambda s: -s["probability"])  # sorted() is stable


def reference(out, samples_path, language, textnorm, buckets, ranges):
    w = weights()
    shift, scale = frontend.read_mvn(os.path.join(out, "am.mvn"))
    with open(os.path.join(out, "vocab.json"), encoding="utf-8") as stream:
        vocabulary = dict(enumerate(json.load(stream)))
    samples = np.fromfile(samples_path, dtype=np.float32)
    raw, margins, pieces = "", [], []
    groups = candidates(vocabulary)
    for text in ranges:
        start, end = (int(v) for v in text.split(":"))
        feats = frontend.features(samples[start:end], shift, scale).astype(np.float32)
        frames = len(feats)
        if frames > buckets[-1]:
            raise SystemExit("window of %d frames" % frames)
        bucket = next(b for b in buckets if b >= frames)
        speech = np.zeros((bucket, FEAT), np.float64)
        speech[:frames] = feats
        queries = w["Q"] + w["L"][language] + w["N"][textnorm] + speech.mean(axis=0) @ w["Wq"]
        logits = np.concatenate([queries, speech @ w["Ws"] + w["bs"]]).astype(np.float32)
        used = logits[:min(len(logits), frames + 4)]
        ordered = np.sort(used, axis=1)
        margins.append(float((ordered[:, -1] - ordered[:, -2]).min()))
        previous, piece = -1, ""
        for token in used.argmax(axis=1):
            if token != 0 and token != previous and int(token) in vocabulary:
                piece += vocabulary[int(token)]
            previous = token
        raw += piece
        rows = logits[:4]
        scored = {"language": score(rows[0], groups[0]), "emotion": score(rows[1], groups[1]),
                  "event": score(rows[2], groups[2])} if len(rows) >= 3 else None
        pieces.append({"tags": split(piece)[0], "scores": scored, "weight": end - start})
    tags, text = split(raw.replace("\u2581", " ").strip(" \t"))
    if len(pieces) == 1:
        scores = pieces[0]["scores"]
    else:
        # One set for the recording: each candidate's probability averaged over the pieces by their
        # length (pieces with an empty list left out), ordered by probability then candidate order; the
        # tags of the first piece that has any, each language, emotion or event tag replaced by the best.
        scores = {}
        for kind, group in zip(("language", "emotion", "event"), groups):
            lists = [(p["scores"][kind], p["weight"]) for p in pieces if p["scores"] and p["scores"][kind]]
            total = sum(w for _, w in lists)
            named = [n for _, n in group if any(s["tag"] == n for l, _ in lists for s in l)]
            averaged = [{"tag": n, "probability": sum(w * s["probability"] for l, w in lists for s in l if s["tag"] == n) / total}
                        for n in named] if total > 0 else []
            scores[kind] = sorted(averaged, key=lambda s: -s["probability"])
        first = next((p["tags"] for p in pieces if p["tags"]), [])
        kinds = {n: kind for kind, group in zip(("language", "emotion", "event"), groups) for _, n in group}
        tags = [scores[kinds[t]][0]["tag"] if t in kinds and scores[kinds[t]] else t for t in first]
    chosen = next((t for t in tags if t in LANGUAGES), None)
    print(json.dumps({"text": text, "tags": tags, "language": chosen, "scores": scores,
                      "margin": min(margins) if margins else None}, ensure_ascii=False))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) >= 8 and sys.argv[1] == "reference":
        reference(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]),
                  [int(b) for b in sys.argv[6].split(",")], sys.argv[7:])
    else:
        raise SystemExit(__doc__)
