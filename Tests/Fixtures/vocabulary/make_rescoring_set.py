#!/usr/bin/python3
"""A CTC model set whose output the audio decides, and 15 s of audio that "says" a chosen token sequence,
for the end-to-end test of vocabulary boosting (Debian's python3-numpy and python3-onnx).

`make_rescoring_set.py make FOLDER` writes:

- ctc/: MelSpectrogram.onnx, AudioEncoder.onnx, vocab.json and tokenizer.json. The mel model takes the
  mean of every 160-sample hop (x = log(100·|mean| + 1), 0 for silence); the encoder averages eight hops
  per 80 ms frame and scores class k by −400·(x − c_k)², with the blank's centre at 0 (silence) and the
  pieces' centres at 0.5, 0.7, 0.9, ... (a neighbouring piece scores about −16) So a frame whose samples all hold (e^c_k − 1) / 100 says piece k.
- audio.f32: 240000 samples that say, word by word, the spoken pieces below (each piece for two frames,
  a repeated piece after a silent frame, two silent frames between words).
- case.json: the recogniser's transcript and its token timings (one token per recognised word, at the
  time its spoken word took), the vocabulary file's name, and what rescoring must give: the text, the
  replacements with their scores, and the detected terms. The scores come from a constrained CTC
  keyword search written here from its definition, over log-probabilities computed here in NumPy.
- vocabulary.txt: the user's terms.
"""
import json
import math
import os
import sys

import numpy as np

MARK = "\u2581"
WINDOW = 240000
HOP = 160
MEL_FRAMES = WINDOW // HOP  # 1500
SUB = 8
FRAMES = (MEL_FRAMES + SUB - 1) // SUB  # 188
ALPHA = np.float32(400.0)
RATE = 16000

# Word-initial pieces, then pieces inside a word: "kubernetes" is "▁kuber" "netes", "tidewell" "▁tide" "well".
WORD_PIECES = [MARK + w for w in ["we", "deploy", "kuber", "cooper", "netties", "on", "friday", "at", "tide", "well",
                                   "grafana", "then", "the", "team", "checks", "logs", "and"]] + ["netes", "well"]
PIECES = ["<unk>", MARK] + [chr(ord("a") + i) for i in range(26)] + ["'"] + WORD_PIECES
MERGES = []
for piece in WORD_PIECES:
    symbols = [MARK, *piece[1:]] if piece.startswith(MARK) else list(piece)
    for k in range(1, len(symbols)):
        MERGES.append(("".join(symbols[:k]), symbols[k]))
BLANK = len(PIECES)
CLASSES = BLANK + 1
CENTRES = np.array([0.5 + 0.2 * k for k in range(BLANK)] + [0.0], dtype=np.float32)

# (recognised words, spoken word): the recogniser heard "cooper netties" and "tide well" where the
# audio says "kubernetes" and "tidewell"; every other word was heard as said.
SCRIPT = [(["we"], "we"), (["deploy"], "deploy"), (["cooper", "netties"], "kubernetes"), (["on"], "on"),
          (["friday"], "friday"), (["at"], "at"), (["tide", "well"], "tidewell"), (["then"], "then"),
          (["the"], "the"), (["team"], "team"), (["checks"], "checks"), (["the"], "the"), (["logs"], "logs"),
          (["and"], "and"), (["we"], "we"), (["ship"], "ship"), (["it"], "it"), (["on"], "on"), (["friday"], "friday")]
# More of the same until the audio is nearly 15 s long.
SCRIPT += [([w], w) for w in "then the team checks the logs and we deploy on friday then we ship the logs".split()]
TERMS = ["Kubernetes", "Tidewell", "Friday", "Grafana"]


def encode(text, boundary=True):
    """BPE as ctc/tokenizer.json defines it: lower-case, "▁" for every space (and in front when
    `boundary`), single characters, then repeatedly merge every occurrence of the best-ranked adjacent
    pair; pieces outside the vocabulary become "<unk>"."""
    symbols = list((MARK if boundary else "") + text.lower().replace(" ", MARK))
    ranks = {pair: rank for rank, pair in enumerate(MERGES)}
    while len(symbols) > 1:
        pairs = [(ranks[p], p) for p in zip(symbols, symbols[1:]) if p in ranks]
        if not pairs:
            break
        left, right = min(pairs)[1]
        merged, i = [], 0
        while i < len(symbols):
            if i + 1 < len(symbols) and symbols[i] == left and symbols[i + 1] == right:
                merged.append(left + right)
                i += 2
            else:
                merged.append(symbols[i])
                i += 1
        symbols = merged
    return [PIECES.index(s) if s in PIECES else 0 for s in symbols]


def write_models(folder):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    def const(name, array):
        return numpy_helper.from_array(np.asarray(array), name)

    mel_nodes = [
        helper.make_node("Reshape", ["audio", "frame_shape"], ["frames"]),
        helper.make_node("MatMul", ["frames", "w_mean"], ["means"]),
        helper.make_node("Abs", ["means"], ["magnitude"]),
        helper.make_node("Mul", ["magnitude", "hundred"], ["scaled"]),
        helper.make_node("Add", ["scaled", "one"], ["shifted"]),
        helper.make_node("Log", ["shifted"], ["level"]),
        helper.make_node("Transpose", ["level"], ["melspectrogram_features"], perm=[0, 2, 1]),
        helper.make_node("Cast", ["audio_length"], ["length_f"], to=TensorProto.FLOAT),
        helper.make_node("Div", ["length_f", "hop"], ["length_frames"]),
        helper.make_node("Ceil", ["length_frames"], ["length_ceil"]),
        helper.make_node("Cast", ["length_ceil"], ["mel_length"], to=TensorProto.INT32),
    ]
    mel_graph = helper.make_graph(
        mel_nodes, "mel",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, [1, WINDOW]),
         helper.make_tensor_value_info("audio_length", TensorProto.INT32, [1])],
        [helper.make_tensor_value_info("melspectrogram_features", TensorProto.FLOAT, [1, 1, MEL_FRAMES]),
         helper.make_tensor_value_info("mel_length", TensorProto.INT32, [1])],
        [const("frame_shape", np.array([1, MEL_FRAMES, HOP], dtype=np.int64)),
         const("w_mean", np.full((HOP, 1), 1.0 / HOP, dtype=np.float32)),
         const("hundred", np.array(100.0, dtype=np.float32)), const("one", np.array(1.0, dtype=np.float32)),
         const("hop", np.array(float(HOP), dtype=np.float32))])
    padded = FRAMES * SUB
    enc_nodes = [
        helper.make_node("Pad", ["melspectrogram_features", "pads"], ["padded"]),
        helper.make_node("Reshape", ["padded", "stack_shape"], ["stacked"]),
        helper.make_node("MatMul", ["stacked", "w_avg"], ["level"]),
        helper.make_node("Sub", ["level", "centres"], ["offset"]),
        helper.make_node("Mul", ["offset", "offset"], ["square"]),
        helper.make_node("Mul", ["square", "minus_alpha"], ["logits"]),
        helper.make_node("Cast", ["mel_length"], ["mel_length_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["mel_length_f", "zero"], ["no_shift"]),
        helper.make_node("Add", ["logits", "no_shift"], ["ctc_head_raw_output"]),
    ]
    enc_graph = helper.make_graph(
        enc_nodes, "encoder",
        [helper.make_tensor_value_info("melspectrogram_features", TensorProto.FLOAT, [1, 1, MEL_FRAMES]),
         helper.make_tensor_value_info("mel_length", TensorProto.INT32, [1])],
        [helper.make_tensor_value_info("ctc_head_raw_output", TensorProto.FLOAT, [1, FRAMES, CLASSES])],
        [const("pads", np.array([0, 0, 0, 0, 0, padded - MEL_FRAMES], dtype=np.int64)),
         const("stack_shape", np.array([1, FRAMES, SUB], dtype=np.int64)),
         const("w_avg", np.full((SUB, 1), 1.0 / SUB, dtype=np.float32)), const("centres", CENTRES),
         const("minus_alpha", np.array(-ALPHA, dtype=np.float32)), const("zero", np.array(0.0, dtype=np.float32))])
    ctc = os.path.join(folder, "ctc")
    os.makedirs(ctc, exist_ok=True)
    for name, graph in [("MelSpectrogram", mel_graph), ("AudioEncoder", enc_graph)]:
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, os.path.join(ctc, name + ".onnx"))
    with open(os.path.join(ctc, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump({str(i): p for i, p in enumerate(PIECES)}, out, ensure_ascii=False)
    tokenizer = {"model": {"type": "BPE", "vocab": {p: i for i, p in enumerate(PIECES)},
                           "merges": [left + " " + right for left, right in MERGES]},
                 "added_tokens": [{"id": 0, "content": "<unk>", "special": True}]}
    with open(os.path.join(ctc, "tokenizer.json"), "w", encoding="utf-8") as out:
        json.dump(tokenizer, out, ensure_ascii=False)


def log_probs(samples):
    """The two models in NumPy, then log-softmax per frame."""
    means = np.abs(samples.reshape(MEL_FRAMES, HOP).astype(np.float32) @ np.full((HOP, 1), 1.0 / HOP, dtype=np.float32))
    level = np.log(means * np.float32(100.0) + np.float32(1.0))[:, 0]
    level = np.concatenate([level, np.zeros(FRAMES * SUB - MEL_FRAMES, dtype=np.float32)])
    x = level.reshape(FRAMES, SUB) @ np.full((SUB, 1), 1.0 / SUB, dtype=np.float32)
    logits = -ALPHA * (x - CENTRES[None, :]) ** 2
    logits = logits - logits.max(axis=1, keepdims=True)
    return (logits - np.log(np.exp(logits).sum(axis=1, keepdims=True))).astype(np.float64)


NEG = -3.4028235e38


def constrained(rows, tokens, lo, hi):
    """The best alignment of `tokens` (no wildcards) inside frames [lo, hi): a Viterbi search over
    blank, t1, blank, t2, ..., tN, blank with a free start and an open end, the score divided by N."""
    lo, hi = max(lo, 0), min(len(rows), hi)
    n = len(tokens)
    if n == 0 or hi - lo < n:
        return -math.inf
    symbols = [None]
    for t in tokens:
        symbols += [t, None]
    prev = [0.0] + [NEG] * (len(symbols) - 1)
    best = NEG
    for f in range(lo, hi):
        row = rows[f]
        cur = [0.0] + [NEG] * (len(symbols) - 1)
        for s in range(1, len(symbols)):
            options = [prev[s], prev[s - 1]]
            if s >= 2 and symbols[s] is not None and symbols[s - 2] != symbols[s]:
                options.append(prev[s - 2])
            came = max(options)
            if came <= NEG / 2:
                continue
            emit = row[BLANK] if symbols[s] is None else row[symbols[s]]
            cur[s] = came + emit
        prev = cur
        best = max(best, prev[-1], prev[-2])
    return best / n


def boost(base, count):
    """The adaptive boost weight with the default tuning (reference 3 tokens, no taper)."""
    return base * (1 + 0.3 * math.log2(count / 3)) if count > 3 else base


def make(folder):
    os.makedirs(folder, exist_ok=True)
    write_models(folder)
    samples = np.zeros(WINDOW, dtype=np.float32)
    frame = 4
    recognised, timings = [], []
    for words, spoken in SCRIPT:
        start = frame
        last = None
        for token in encode(spoken):
            if token == last:
                frame += 1  # a silent frame between two copies of one piece
            level = (math.exp(CENTRES[token]) - 1) / 100
            samples[frame * 1280:(frame + 2) * 1280] = level
            frame += 2
            last = token
        end = frame
        frame += 2
        # The recognised words share the spoken word's time evenly.
        span = (end - start) / len(words)
        for k, word in enumerate(words):
            recognised.append(word)
            timings.append({"token": MARK + word, "tokenId": 0, "startTime": (start + k * span) * 0.08,
                            "endTime": (start + (k + 1) * span) * 0.08, "confidence": 0.9})
    assert frame < FRAMES, frame
    samples.tofile(os.path.join(folder, "audio.f32"))
    with open(os.path.join(folder, "vocabulary.txt"), "w", encoding="utf-8") as out:
        out.write("# the user's terms\n" + "\n".join(TERMS) + "\n")

    rows = log_probs(samples)
    frame_duration = WINDOW / FRAMES / RATE  # the spotter's: the audio's length over the frames kept
    margin = int(0.5 / frame_duration)

    def window(first, last):
        start = timings[first]["startTime"]
        end = timings[last]["endTime"]
        return max(0, int(start / frame_duration) - margin), min(int(end / frame_duration) + margin, FRAMES)

    def replacement(first, last, term):
        lo, hi = window(first, last)
        with_boundary, without = encode(term), encode(term, boundary=False)
        s_a, s_b = constrained(rows, with_boundary, lo, hi), constrained(rows, without, lo, hi)
        tokens, score = (without, s_b) if s_a < s_b else (with_boundary, s_a)
        phrase = " ".join(recognised[first:last + 1])
        original = constrained(rows, encode(phrase), lo, hi)
        return {"originalWord": phrase, "originalScore": original, "replacementWord": term,
                "replacementScore": score + boost(4.5, len(tokens)), "words": [first, last]}

    cooper = recognised.index("cooper")
    tide = recognised.index("tide")
    expected_words = list(recognised)
    expected_words[tide:tide + 2] = ["Tidewell"]
    expected_words[cooper:cooper + 2] = ["Kubernetes"]
    case = {"transcript": " ".join(recognised), "tokenTimings": timings, "vocabulary": "vocabulary.txt",
            "frames": FRAMES, "classes": CLASSES, "frameDuration": frame_duration,
            "text": " ".join(expected_words),
            # Applied in the order the arbitration accepts them: the exact spelling match first.
            "replacements": [replacement(tide, tide + 1, "Tidewell"), replacement(cooper, cooper + 1, "Kubernetes")],
            "detected": ["Kubernetes", "Friday", "Tidewell"]}
    with open(os.path.join(folder, "case.json"), "w", encoding="utf-8") as out:
        json.dump(case, out, ensure_ascii=False, indent=1)
    rows.astype(np.float32).tofile(os.path.join(folder, "logprobs.f32"))


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "make":
        sys.exit("usage: make_rescoring_set.py make FOLDER")
    make(sys.argv[2])
