#!/usr/bin/python3
"""References for the vocabulary-boosting tests, made with Debian's python3-numpy, python3-onnx and
python3-sentencepiece. `make_references.py make FOLDER` writes:

- bpe/tokenizer.json: a BPE model trained by SentencePiece on generated English, German and Russian
  text, in the tokenizer.json layout (vocab + merges, lower-casing and NFKC normaliser, spaces as "▁");
  bpe/words.json: a few hundred words and phrases to encode (the peer encodes them under Node).
- decoding.json and lm.arpa: random CTC log-probability matrices with the top beam (text and score) of a
  prefix beam search written here from the algorithm, with and without the bigram model of lm.arpa, and
  back-off scores of that model written from the ARPA format's definition.
- ctc/: a small CTC model set (MelSpectrogram.onnx, AudioEncoder.onnx with random fixed weights, a
  32-token vocab.json and tokenizer.json) and, for three audio signals, the log-probability matrix that
  the spotter's staged, trimmed and chunked inference must give (computed here in NumPy).
"""
import json
import math
import os
import random
import sys

import numpy as np

MARK = "\u2581"


# ---------------------------------------------------------------- BPE tokenizer.json

def make_bpe(folder):
    import sentencepiece as spm

    rng = random.Random(7)
    english = ("kubernetes cluster deploy container service network ingress pod node volume secret config "
               "morning meeting colleague schedule project release version update window system memory "
               "the a and of to in is that it for on with as was at by this have from or one had but "
               "not what all were when we there can an your which their said if do will each about how up "
               "out them then she many some so these would other into has more her two like him see time").split()
    german = "straße grün über größe mädchen schön müde fußball zwölf äpfel öffnen".split()
    russian = "привет мир спасибо пожалуйста встреча проект ёлка съезд объём".split()
    greek = "καλημέρα οδός".split()
    words = english + german + russian + greek
    corpus = os.path.join(folder, "corpus.txt")
    with open(corpus, "w", encoding="utf-8") as out:
        for _ in range(3000):
            out.write(" ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + "\n")
    prefix = os.path.join(folder, "bpe")
    spm.SentencePieceTrainer.train(input=corpus, model_prefix=prefix, model_type="bpe", vocab_size=400,
                                   character_coverage=1.0, normalization_rule_name="identity",
                                   add_dummy_prefix=False, bos_id=-1, eos_id=-1, unk_id=0, minloglevel=2)
    sp = spm.SentencePieceProcessor(model_file=prefix + ".model")
    vocab = {sp.id_to_piece(i): i for i in range(sp.get_piece_size())}
    # Merges from the vocabulary: every split of a piece into two pieces, ranked by the merged piece's id,
    # then the parts' ids (the usual way a SentencePiece BPE model is written as merge rules).
    merges = []
    for piece, pid in vocab.items():
        if pid == 0:
            continue
        for i in range(1, len(piece)):
            left, right = piece[:i], piece[i:]
            if left in vocab and right in vocab:
                merges.append((pid, vocab[left], vocab[right], left, right))
    merges.sort()
    tokenizer = {
        "version": "1.0",
        "added_tokens": [{"id": 0, "content": "<unk>", "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True}],
        "normalizer": {"type": "Sequence", "normalizers": [{"type": "Lowercase"}, {"type": "NFKC"}]},
        "pre_tokenizer": {"type": "Metaspace", "replacement": MARK, "prepend_scheme": "never", "split": False},
        "post_processor": None,
        "decoder": {"type": "Metaspace", "replacement": MARK, "prepend_scheme": "never", "split": False},
        "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
                  "vocab": vocab, "merges": [l + " " + r for _, _, _, l, r in merges]},
    }
    os.makedirs(os.path.join(folder, "bpe"), exist_ok=True)
    with open(os.path.join(folder, "bpe", "tokenizer.json"), "w", encoding="utf-8") as out:
        json.dump(tokenizer, out, ensure_ascii=False)

    inputs = []
    inputs += words
    inputs += [w.capitalize() for w in words[:40]] + [w.upper() for w in words[40:70]]
    for _ in range(150):
        inputs.append(" ".join(rng.choice(words) for _ in range(rng.randint(2, 4))))
    inputs += ["Kubernetes", "KUBERNETES", "kubernetes\u00a0cluster", "two  spaces", "tab\there", "line\nbreak",
               "\ufb01le", "\uff2b\uff55\uff42\uff45", "caf\u00e9", "cafe\u0301", "\u2460 node", "x\u00b2", "\u2163",
               "Stra\u00dfe", "\u03a3\u039f\u03a6\u039f\u03a3", "emoji \U0001F600", "", " ", "q", "zzz",
               "\u3000ideographic space", "\u2126hm", "\u212bngstr\u00f6m"]
    # Left out on purpose: a text whose normalised form keeps a combining mark on its own (İ lower-cases to
    # i + U+0307). Our tokenizer takes user-perceived characters as its symbols, the peer code points.
    with open(os.path.join(folder, "bpe", "words.json"), "w", encoding="utf-8") as out:
        json.dump(inputs, out, ensure_ascii=False)


# ---------------------------------------------------------------- ARPA and beam search

ARPA = """\\data\\
ngram 1=7
ngram 2=6

\\1-grams:
-1.2\t<s>\t-0.4
-0.9\ta\t-0.3
-1.1\tab\t-0.25
-1.3\tc
-1.5\tcd\t-0.2
-1.4\tabe\t-0.35
-2.0\tef

\\2-grams:
-0.3\ta ab
-0.4\tab\tc
-0.2\tc cd
-0.6\tcd\ta
-0.5\ta\tabe\t-0.1
-0.25\tabe ef

\\3-grams:
-0.1\ta ab c

\\end\\
"""
LOG10 = np.float32(2.3025851)
UNK = np.float32(-23.026)


def parse_arpa(text):
    """An ARPA reader written from the format: \\N-grams: sections of "log10p w1..wN [log10 backoff]"."""
    unigrams, bigrams, section = {}, {}, None
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line.startswith("ngram ") or line == "\\data\\":
            continue
        if line == "\\end\\":
            break
        if line.startswith("\\"):
            section = line
            continue
        parts = line.split()
        p = np.float32(np.float32(float(parts[0])) * LOG10)
        if section == "\\1-grams:":
            b = np.float32(np.float32(float(parts[2])) * LOG10) if len(parts) > 2 else np.float32(0)
            unigrams[parts[1]] = (p, b)
        elif section == "\\2-grams:":
            bigrams[(parts[1], parts[2])] = p
    return unigrams, bigrams


def lm_score(lm, word, prev):
    """Back-off: P(w | p) = the bigram when listed, else BOW(p) · P(w) (ln units); unknown w: 10^-10."""
    unigrams, bigrams = lm
    if prev is not None and (prev, word) in bigrams:
        return bigrams[(prev, word)]
    backoff = unigrams[prev][1] if prev is not None and prev in unigrams else np.float32(0)
    uni = unigrams[word][0] if word in unigrams else UNK
    return np.float32(backoff + uni)


NEG_INF = np.float32(-np.inf)


def log_add(a, b):
    a, b = np.float32(a), np.float32(b)
    if a == NEG_INF:
        return b
    if b == NEG_INF:
        return a
    m = max(a, b)
    return np.float32(m + np.log(np.exp(np.float32(a - m)) + np.exp(np.float32(b - m))))


def beam_search(rows, vocab, lm, beam_width, lm_weight, word_bonus, blank, candidates_used):
    """CTC prefix beam search. Each beam: [p_blank, p_nonblank, lm_score, pieces, prev_word], keyed by its
    prefix (a tuple); dicts keep insertion order, which decides ties."""
    lm_weight, word_bonus = np.float32(lm_weight), np.float32(word_bonus)
    V = len(rows[0])
    beams = {(): [np.float32(0), NEG_INF, np.float32(0), [], None]}

    def total(beam):
        return np.float32(log_add(beam[0], beam[1]) + beam[2])

    for row in rows:
        row = [np.float32(x) for x in row]
        blank_lp = row[blank] if 0 <= blank < V else NEG_INF
        ids = sorted((i for i in range(V) if i != blank), key=lambda i: -row[i])[:candidates_used]
        nxt = {}

        def add(prefix, slot, value, lm_score, pieces, prev):
            if prefix not in nxt:
                entry = [NEG_INF, NEG_INF, lm_score, pieces, prev]
                entry[slot] = np.float32(value)
                nxt[prefix] = entry
            else:
                nxt[prefix][slot] = log_add(nxt[prefix][slot], value)

        for prefix, (pb, pnb, lms, pieces, prev) in beams.items():
            tot = log_add(pb, pnb)
            add(prefix, 0, np.float32(tot + blank_lp), lms, pieces, prev)
            for c in ids:
                lp = row[c]
                piece = vocab.get(c, "")
                new_pieces, new_prev, delta = pieces, prev, np.float32(0)
                if lm is not None:
                    if piece.startswith(MARK):
                        word = "".join(pieces)
                        if word:
                            delta = np.float32(lm_weight * lm_score(lm, word, prev) + word_bonus)
                            new_prev = word
                        rest = piece[1:]
                        new_pieces = [rest] if rest else []
                    else:
                        new_pieces = pieces + [piece]
                ext = prefix + (c,)
                if prefix and prefix[-1] == c:
                    add(prefix, 1, np.float32(pnb + lp), lms, pieces, prev)
                    add(ext, 1, np.float32(pb + lp), np.float32(lms + delta), new_pieces, new_prev)
                else:
                    add(ext, 1, np.float32(tot + lp), np.float32(lms + delta), new_pieces, new_prev)
        ordered = sorted(nxt.items(), key=lambda item: -total(item[1]))[:beam_width]
        beams = dict(ordered)
    if lm is not None:
        for beam in beams.values():
            word = "".join(beam[3])
            if word:
                beam[2] = np.float32(beam[2] + lm_weight * lm_score(lm, word, beam[4]) + word_bonus)
    best, best_total = None, None
    for prefix, beam in beams.items():
        if best is None or total(beam) > best_total:
            best, best_total = prefix, total(beam)
    text = "".join(vocab.get(i, "") for i in best).replace(MARK, " ").strip(" \t")
    return text, float(best_total)


def make_decoding(folder):
    with open(os.path.join(folder, "lm.arpa"), "w") as out:
        out.write(ARPA)
    lm = parse_arpa(ARPA)
    vocab = {0: MARK + "a", 1: "b", 2: MARK + "c", 3: "d", 4: MARK + "ab", 5: "e", 6: "f", 8: MARK}
    rng = np.random.default_rng(11)
    cases = []
    settings = [(4, 3, 0.5, 0.3, 7), (8, 8, 0.8, -0.2, 7), (2, 2, 1.0, 0.0, 0), (16, 5, 0.3, 1.0, 9)]
    for index in range(24):
        T = int(rng.integers(5, 31))
        V = 9
        logits = rng.normal(0, 2.0, size=(T, V)).astype(np.float32)
        logits[:, 7] += 1.5  # blank-heavy, as a CTC model is
        rows = logits - np.log(np.exp(logits).sum(axis=1, keepdims=True))
        rows = rows.astype(np.float32)
        beam_width, candidates, lm_weight, bonus, blank = settings[index % len(settings)]
        rows_list = [[float(x) for x in r] for r in rows]
        plain = beam_search(rows_list, vocab, None, beam_width, lm_weight, bonus, blank, candidates)
        weighted = beam_search(rows_list, vocab, lm, beam_width, lm_weight, bonus, blank, candidates)
        cases.append({"rows": rows_list, "beamWidth": beam_width, "tokenCandidates": candidates, "lmWeight": lm_weight,
                      "wordBonus": bonus, "blankId": blank, "plain": {"text": plain[0], "score": plain[1]},
                      "withLM": {"text": weighted[0], "score": weighted[1]}})
    queries = []
    for word in ["a", "ab", "c", "cd", "abe", "ef", "zz", "<s>"]:
        for prev in [None, "a", "ab", "c", "cd", "abe", "ef", "zz"]:
            queries.append({"word": word, "prev": prev, "score": float(lm_score(lm, word, prev))})
    with open(os.path.join(folder, "decoding.json"), "w", encoding="utf-8") as out:
        json.dump({"vocabulary": {str(k): v for k, v in vocab.items()}, "cases": cases, "arpa": queries}, out,
                  ensure_ascii=False)


# ---------------------------------------------------------------- CTC model set

WINDOW = 240000
HOP = 160
MEL_FRAMES = WINDOW // HOP  # 1500
BANDS = 16
SUB = 8
FRAMES = (MEL_FRAMES + SUB - 1) // SUB  # 188
CLASSES = 33  # 32 pieces and the blank


def make_ctc(folder):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    rng = np.random.default_rng(5)
    w_mel = (rng.normal(0, 1.0, size=(HOP, BANDS)) / math.sqrt(HOP)).astype(np.float32)
    w1 = (rng.normal(0, 1.0, size=(BANDS * SUB, 32)) / math.sqrt(BANDS * SUB)).astype(np.float32)
    b1 = rng.normal(0, 0.1, size=(32,)).astype(np.float32)
    w2 = rng.normal(0, 1.5, size=(32, CLASSES)).astype(np.float32)
    b2 = rng.normal(0, 0.5, size=(CLASSES,)).astype(np.float32)
    b2[CLASSES - 1] += 2.0  # blank-dominant

    def const(name, array):
        return numpy_helper.from_array(np.asarray(array), name)

    mel_nodes = [
        helper.make_node("Reshape", ["audio", "frame_shape"], ["frames"]),
        helper.make_node("MatMul", ["frames", "w_mel"], ["bands"]),
        helper.make_node("Abs", ["bands"], ["magnitude"]),
        helper.make_node("Add", ["magnitude", "floor"], ["floored"]),
        helper.make_node("Log", ["floored"], ["log_bands"]),
        helper.make_node("Transpose", ["log_bands"], ["melspectrogram_features"], perm=[0, 2, 1]),
        helper.make_node("Cast", ["audio_length"], ["length_f"], to=TensorProto.FLOAT),
        helper.make_node("Div", ["length_f", "hop"], ["length_frames"]),
        helper.make_node("Ceil", ["length_frames"], ["length_ceil"]),
        helper.make_node("Cast", ["length_ceil"], ["mel_length"], to=TensorProto.INT32),
    ]
    mel_graph = helper.make_graph(
        mel_nodes, "mel",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, [1, WINDOW]),
         helper.make_tensor_value_info("audio_length", TensorProto.INT32, [1])],
        [helper.make_tensor_value_info("melspectrogram_features", TensorProto.FLOAT, [1, BANDS, MEL_FRAMES]),
         helper.make_tensor_value_info("mel_length", TensorProto.INT32, [1])],
        [const("frame_shape", np.array([1, MEL_FRAMES, HOP], dtype=np.int64)), const("w_mel", w_mel),
         const("floor", np.array(0.01, dtype=np.float32)), const("hop", np.array(float(HOP), dtype=np.float32))])
    enc_nodes = [
        helper.make_node("Pad", ["melspectrogram_features", "pads"], ["padded"]),
        helper.make_node("Reshape", ["padded", "split_shape"], ["split"]),
        helper.make_node("Transpose", ["split"], ["grouped"], perm=[0, 2, 1, 3]),
        helper.make_node("Reshape", ["grouped", "stack_shape"], ["stacked"]),
        helper.make_node("MatMul", ["stacked", "w1"], ["hidden_mm"]),
        helper.make_node("Add", ["hidden_mm", "b1"], ["hidden_pre"]),
        helper.make_node("Tanh", ["hidden_pre"], ["hidden"]),
        helper.make_node("MatMul", ["hidden", "w2"], ["logits_mm"]),
        helper.make_node("Cast", ["mel_length"], ["mel_length_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["mel_length_f", "zero"], ["no_shift"]),
        helper.make_node("Add", ["b2", "no_shift"], ["bias"]),
        helper.make_node("Add", ["logits_mm", "bias"], ["ctc_head_raw_output"]),
    ]
    padded = FRAMES * SUB
    enc_graph = helper.make_graph(
        enc_nodes, "encoder",
        [helper.make_tensor_value_info("melspectrogram_features", TensorProto.FLOAT, [1, BANDS, MEL_FRAMES]),
         helper.make_tensor_value_info("mel_length", TensorProto.INT32, [1])],
        [helper.make_tensor_value_info("ctc_head_raw_output", TensorProto.FLOAT, [1, FRAMES, CLASSES])],
        [const("pads", np.array([0, 0, 0, 0, 0, padded - MEL_FRAMES], dtype=np.int64)),
         const("split_shape", np.array([1, BANDS, FRAMES, SUB], dtype=np.int64)),
         const("stack_shape", np.array([1, FRAMES, BANDS * SUB], dtype=np.int64)),
         const("w1", w1), const("b1", b1), const("w2", w2), const("b2", b2),
         const("zero", np.array(0.0, dtype=np.float32))])
    ctc = os.path.join(folder, "ctc")
    os.makedirs(ctc, exist_ok=True)
    for name, graph in [("MelSpectrogram", mel_graph), ("AudioEncoder", enc_graph)]:
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, os.path.join(ctc, name + ".onnx"))

    pieces = ["<unk>", MARK] + [chr(ord("a") + i) for i in range(26)] + [MARK + "k", "ub", "er", MARK + "t"]
    with open(os.path.join(ctc, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump({str(i): p for i, p in enumerate(pieces)}, out, ensure_ascii=False)
    tokenizer = {"model": {"type": "BPE", "vocab": {p: i for i, p in enumerate(pieces)},
                           "merges": [MARK + " k", "u b", "e r", MARK + " t"]},
                 "added_tokens": [{"id": 0, "content": "<unk>", "special": True}]}
    with open(os.path.join(ctc, "tokenizer.json"), "w", encoding="utf-8") as out:
        json.dump(tokenizer, out, ensure_ascii=False)

    def window_rows(samples):
        """One model window: zero-padded mel and encoder, log-softmax, frames past the audio cut off."""
        audio = np.zeros(WINDOW, dtype=np.float32)
        n = min(len(samples), WINDOW)
        audio[:n] = samples[:n]
        mel = np.log(np.abs(audio.reshape(MEL_FRAMES, HOP) @ w_mel) + np.float32(0.01))  # frames × bands
        mel = np.concatenate([mel, np.zeros((padded - MEL_FRAMES, BANDS), dtype=np.float32)])
        stacked = mel.reshape(FRAMES, SUB, BANDS).transpose(0, 2, 1).reshape(FRAMES, BANDS * SUB)
        logits = np.tanh(stacked @ w1 + b1) @ w2 + b2
        logits = logits - logits.max(axis=1, keepdims=True)
        logp = logits - np.log(np.exp(logits).sum(axis=1, keepdims=True))
        if n < WINDOW:
            per_frame = WINDOW / FRAMES
            kept = max(1, min(FRAMES, math.ceil(n / per_frame)))
            logp = logp[:kept]
        return logp.astype(np.float32), n / len(logp) / 16000.0

    def chunked(samples):
        stride, starts = WINDOW - 32000, [0]
        while starts[-1] + WINDOW < len(samples):
            starts.append(starts[-1] + stride)
        results = [window_rows(samples[s:min(len(samples), s + WINDOW)]) for s in starts]
        fd0 = results[0][1]
        overlap = int(32000 / 16000 / fd0)
        rows = [r.astype(np.float64) for r in results[0][0]]
        for logp, _ in results[1:]:
            k = min(len(logp), min(len(rows), overlap))
            for j in range(k):
                a, b = rows[len(rows) - k + j], logp[j].astype(np.float64)
                rows[len(rows) - k + j] = np.logaddexp(a, b) - math.log(2.0)
            rows.extend(r.astype(np.float64) for r in logp[k:])
        return np.array(rows, dtype=np.float32), fd0, starts

    expected = []
    signal_rng = np.random.default_rng(3)
    for name, count in [("one_second", 16000), ("full_window", WINDOW), ("long", 500000)]:
        t = np.arange(count) / 16000.0
        samples = (0.3 * np.sin(2 * np.pi * (220 + 80 * np.sin(t)) * t) +
                   0.05 * signal_rng.normal(size=count)).astype(np.float32)
        samples.tofile(os.path.join(ctc, name + ".f32"))
        if count > WINDOW:
            rows, fd, starts = chunked(samples)
        else:
            rows, fd = window_rows(samples)
            starts = [0]
        rows.tofile(os.path.join(ctc, name + ".logprobs.f32"))
        expected.append({"name": name, "samples": count, "frames": int(rows.shape[0]), "classes": CLASSES,
                         "frameDuration": fd, "chunkStarts": starts})
    with open(os.path.join(ctc, "expected.json"), "w") as out:
        json.dump(expected, out)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "make":
        sys.exit("usage: make_references.py make FOLDER")
    target = sys.argv[2]
    os.makedirs(target, exist_ok=True)
    make_bpe(target)
    make_decoding(target)
    make_ctc(target)
