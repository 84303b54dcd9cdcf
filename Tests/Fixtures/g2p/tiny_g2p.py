#!/usr/bin/python3
"""Tiny neural G2P models with the tensors of the English and the multilingual G2P models (fixed random
weights), and a NumPy reference of the same networks and of greedy decoding as the library specifies it.

English encoder:  input_ids [1, L] int32 -> encoder_hidden_states = tanh(E[ids] W)            [1, L, H]
English decoder:  decoder_input_ids, position_ids [1, n] int32, causal_mask [1, n, n] float32,
                  encoder_hidden_states -> logits [1, n, V]:
                  x = D[ids] + P[pos]; a = softmax(x x^T / sqrt(H) + mask) x;
                  logits = tanh((a + softmax(x enc^T) enc) W1) Wout + pos * eos_bias
Multilingual encoder: input_ids, attention_mask [1, L] int32 -> last_hidden_state = tanh(E[ids] W) * mask
Multilingual decoder: decoder_input_ids [1, n], encoder_hidden_states, encoder_attention_mask ->
                  logits [1, n, 262]: x = D[ids] + Q * position (1, 2, ... n);
                  logits = tanh((x + masked_mean(enc)) W1) Wout + byte_bias + position * eos_bias

  tiny_g2p.py make FOLDER                  writes en_encoder.onnx, en_decoder.onnx, g2p_vocab.json,
                                           ml_encoder.onnx, ml_decoder.onnx
  tiny_g2p.py reference-en FOLDER WORD...  greedy decoding of each word: a JSON list of token lists
                                           (null where nothing usable comes out)
  tiny_g2p.py reference-ml FOLDER CODE WORD...   the same for the multilingual model and a language code
"""
import json
import sys

import numpy as np

H = 16
EN_IN = 40       # grapheme ids
EN_OUT = 36      # output vocabulary
ML_OUT = 262     # byte ids 0..258 and three ids beyond them
PHONEMES = ["ˈ", "ˌ", "ə", "ɪ", "i", "ɛ", "æ", "ʌ", "ɑ", "ɔ", "ʊ", "u", "ɜ", "A", "I", "O", "W", "Y",
            "p", "b", "t", "d", "k", "ɡ", "f", "v", "θ", "ð", "s", "z", "ʃ", "ʒ"]


def weights(seed):
    rng = np.random.default_rng(seed)
    return rng


def en_weights():
    rng = weights(41)
    e = rng.standard_normal((EN_IN, H)).astype(np.float32)
    w = (rng.standard_normal((H, H)) / np.sqrt(H)).astype(np.float32)
    d = rng.standard_normal((EN_OUT, H)).astype(np.float32)
    p = (rng.standard_normal((80, H)) * 0.5).astype(np.float32)
    w1 = (rng.standard_normal((H, H)) / np.sqrt(H)).astype(np.float32)
    wout = (rng.standard_normal((H, EN_OUT)) * 2.0).astype(np.float32)
    eos = np.zeros((EN_OUT,), np.float32)
    eos[2] = 0.9
    return e, w, d, p, w1, wout, eos


def ml_weights():
    rng = weights(42)
    e = rng.standard_normal((259, H)).astype(np.float32)
    w = (rng.standard_normal((H, H)) / np.sqrt(H)).astype(np.float32)
    d = rng.standard_normal((ML_OUT, H)).astype(np.float32)
    q = (rng.standard_normal((1, H)) * 0.3).astype(np.float32)
    w1 = (rng.standard_normal((H, H)) / np.sqrt(H)).astype(np.float32)
    wout = (rng.standard_normal((H, ML_OUT)) * 2.0).astype(np.float32)
    bias = np.full((ML_OUT,), -6.0, np.float32)
    for b in range(ord("a"), ord("z") + 1):
        bias[b + 3] = 5.0
    bias[ord(" ") + 3] = 4.0
    bias[2] = 3.0      # an id without a byte
    bias[260] = 3.0    # an id beyond the bytes
    eos = np.zeros((ML_OUT,), np.float32)
    eos[1] = 0.6
    return e, w, d, q, w1, wout, bias, eos


def vocab():
    graphemes = {chr(ord("a") + k): 4 + k for k in range(26)}
    graphemes["'"] = 30
    graphemes["é"] = 31
    graphemes["ab"] = 32        # not one character: ignored
    phonemes = {str(4 + k): p for k, p in enumerate(PHONEMES)}
    phonemes["x"] = "?"         # not a number: ignored
    return {"grapheme_to_id": graphemes, "id_to_phoneme": phonemes}


def make(folder):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    def save(nodes, name, inputs, outputs, init):
        graph = helper.make_graph(nodes, name, inputs, outputs, init)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, f"{folder}/{name}.onnx")

    f, i32 = TensorProto.FLOAT, TensorProto.INT32
    node = helper.make_node
    arr = numpy_helper.from_array

    e, w, d, p, w1, wout, eos = en_weights()
    save([node("Cast", ["input_ids"], ["ids64"], to=TensorProto.INT64),
          node("Gather", ["E", "ids64"], ["emb"]),
          node("MatMul", ["emb", "W"], ["ew"]),
          node("Tanh", ["ew"], ["encoder_hidden_states"])],
         "en_encoder", [helper.make_tensor_value_info("input_ids", i32, [1, "L"])],
         [helper.make_tensor_value_info("encoder_hidden_states", f, [1, "L", H])], [arr(e, "E"), arr(w, "W")])
    save([node("Cast", ["decoder_input_ids"], ["ids64"], to=TensorProto.INT64),
          node("Gather", ["D", "ids64"], ["x0"]),
          node("Cast", ["position_ids"], ["pos64"], to=TensorProto.INT64),
          node("Gather", ["P", "pos64"], ["pe"]),
          node("Add", ["x0", "pe"], ["x"]),
          node("Transpose", ["x"], ["xt"], perm=[0, 2, 1]),
          node("MatMul", ["x", "xt"], ["s0"]),
          node("Mul", ["s0", "scale"], ["s1"]),
          node("Add", ["s1", "causal_mask"], ["s2"]),
          node("Softmax", ["s2"], ["att"], axis=-1),
          node("MatMul", ["att", "x"], ["a"]),
          node("Transpose", ["encoder_hidden_states"], ["et"], perm=[0, 2, 1]),
          node("MatMul", ["x", "et"], ["cs"]),
          node("Softmax", ["cs"], ["ca"], axis=-1),
          node("MatMul", ["ca", "encoder_hidden_states"], ["c"]),
          node("Add", ["a", "c"], ["ac"]),
          node("MatMul", ["ac", "W1"], ["h0"]),
          node("Tanh", ["h0"], ["h"]),
          node("MatMul", ["h", "Wout"], ["l0"]),
          node("Cast", ["position_ids"], ["posf"], to=TensorProto.FLOAT),
          node("Unsqueeze", ["posf", "axis2"], ["pos3"]),
          node("Mul", ["pos3", "eos"], ["eb"]),
          node("Add", ["l0", "eb"], ["logits"])],
         "en_decoder",
         [helper.make_tensor_value_info("decoder_input_ids", i32, [1, "n"]),
          helper.make_tensor_value_info("encoder_hidden_states", f, [1, "L", H]),
          helper.make_tensor_value_info("position_ids", i32, [1, "n"]),
          helper.make_tensor_value_info("causal_mask", f, [1, "n", "n"])],
         [helper.make_tensor_value_info("logits", f, [1, "n", EN_OUT])],
         [arr(d, "D"), arr(p, "P"), arr(np.array([1.0 / np.sqrt(H)], np.float32), "scale"), arr(w1, "W1"),
          arr(wout, "Wout"), arr(eos, "eos"), arr(np.array([2], np.int64), "axis2")])

    e, w, d, q, w1, wout, bias, eos = ml_weights()
    save([node("Cast", ["input_ids"], ["ids64"], to=TensorProto.INT64),
          node("Gather", ["E", "ids64"], ["emb"]),
          node("MatMul", ["emb", "W"], ["ew"]),
          node("Tanh", ["ew"], ["t"]),
          node("Cast", ["attention_mask"], ["m"], to=TensorProto.FLOAT),
          node("Unsqueeze", ["m", "axis2"], ["m3"]),
          node("Mul", ["t", "m3"], ["last_hidden_state"])],
         "ml_encoder",
         [helper.make_tensor_value_info("input_ids", i32, [1, "L"]),
          helper.make_tensor_value_info("attention_mask", i32, [1, "L"])],
         [helper.make_tensor_value_info("last_hidden_state", f, [1, "L", H])],
         [arr(e, "E"), arr(w, "W"), arr(np.array([2], np.int64), "axis2")])
    save([node("Cast", ["decoder_input_ids"], ["ids64"], to=TensorProto.INT64),
          node("Gather", ["D", "ids64"], ["x0"]),
          node("Cast", ["decoder_input_ids"], ["idf"], to=TensorProto.FLOAT),
          node("Mul", ["idf", "zero"], ["z"]),
          node("Add", ["z", "one"], ["ones"]),
          node("CumSum", ["ones", "axis1"], ["pos"]),
          node("Unsqueeze", ["pos", "axis2"], ["pos3"]),
          node("Mul", ["pos3", "Q"], ["pq"]),
          node("Add", ["x0", "pq"], ["x"]),
          node("Cast", ["encoder_attention_mask"], ["m"], to=TensorProto.FLOAT),
          node("Unsqueeze", ["m", "axis2"], ["m3"]),
          node("Mul", ["encoder_hidden_states", "m3"], ["em"]),
          node("ReduceSum", ["em", "axis1"], ["es"], keepdims=1),
          node("ReduceSum", ["m3", "axis1"], ["ms"], keepdims=1),
          node("Div", ["es", "ms"], ["c"]),
          node("Add", ["x", "c"], ["xc"]),
          node("MatMul", ["xc", "W1"], ["h0"]),
          node("Tanh", ["h0"], ["h"]),
          node("MatMul", ["h", "Wout"], ["l0"]),
          node("Add", ["l0", "bias"], ["l1"]),
          node("Mul", ["pos3", "eos"], ["eb"]),
          node("Add", ["l1", "eb"], ["logits"])],
         "ml_decoder",
         [helper.make_tensor_value_info("decoder_input_ids", i32, [1, "n"]),
          helper.make_tensor_value_info("encoder_hidden_states", f, [1, "L", H]),
          helper.make_tensor_value_info("encoder_attention_mask", i32, [1, "L"])],
         [helper.make_tensor_value_info("logits", f, [1, "n", ML_OUT])],
         [arr(d, "D"), arr(q, "Q"), arr(w1, "W1"), arr(wout, "Wout"), arr(bias, "bias"), arr(eos, "eos"),
          arr(np.array([0.0], np.float32), "zero"), arr(np.array([1.0], np.float32), "one"),
          arr(np.array(1, np.int64), "axis1"), arr(np.array([2], np.int64), "axis2")])
    with open(f"{folder}/g2p_vocab.json", "w", encoding="utf-8") as out:
        json.dump(vocab(), out, ensure_ascii=False)


def softmax(x):
    x = x - x.max(axis=-1, keepdims=True)
    e = np.exp(x)
    return e / e.sum(axis=-1, keepdims=True)


def greedy(row):
    """The id with the largest value; ties keep the lower id and NaN never wins."""
    best, best_id = -np.inf, 0
    for v, value in enumerate(row):
        if value > best:
            best, best_id = value, v
    return best_id


def graphemes(word):
    """Extended grapheme clusters, good enough for the test words: a base and its combining marks."""
    import unicodedata
    out = []
    for ch in word:
        if out and unicodedata.combining(ch):
            out[-1] += ch
        else:
            out.append(ch)
    return out


def reference_en(folder, words):
    e, w, d, p, w1, wout, eos = en_weights()
    v = json.load(open(f"{folder}/g2p_vocab.json", encoding="utf-8"))
    g2i = {k: val for k, val in v["grapheme_to_id"].items() if len(graphemes(k)) == 1}
    i2p = {}
    for k, val in v["id_to_phoneme"].items():
        try:
            i2p[int(k)] = val
        except ValueError:
            pass
    bos, eos_id, unk = v.get("bos_token_id", 1), v.get("eos_token_id", 2), v.get("unk_token_id", 3)
    results = []
    for word in words:
        ids = [bos] + [g2i.get(c, unk) for c in graphemes(word)] + [eos_id]
        enc = np.tanh(e[ids] @ w)
        dec = [bos]
        for _ in range(64):
            n = len(dec)
            pos = np.arange(2, n + 2)
            x = d[dec] + p[pos]
            mask = np.where(np.arange(n)[None, :] <= np.arange(n)[:, None], 0.0, -10000.0)
            a = softmax(x @ x.T / np.sqrt(H) + mask) @ x
            c = softmax(x @ enc.T) @ enc
            logits = np.tanh((a + c) @ w1) @ wout + pos[:, None] * eos[None, :]
            best = greedy(logits[n - 1].astype(np.float32))
            if best == eos_id:
                break
            dec.append(best)
        out = [i2p[t] for t in dec if t not in (0, bos, eos_id, unk) and t in i2p]
        results.append(out or None)
    return results


def reference_ml(code, words):
    e, w, d, q, w1, wout, bias, eos = ml_weights()
    results = []
    for word in words:
        data = f"<{code}>: {word}".encode("utf-8")
        ids = [b + 3 for b in data]
        enc = np.tanh(e[ids] @ w)
        c = enc.mean(axis=0)
        generated = []
        for _ in range(128):
            dec = [0] + generated
            n = len(dec)
            pos = np.arange(1, n + 1, dtype=np.float32)[:, None]
            x = d[dec] + pos * q
            logits = np.tanh((x + c) @ w1) @ wout + bias + pos * eos
            best = greedy(logits[n - 1].astype(np.float32))
            if best == 1:
                break
            generated.append(best)
        raw = bytes(t - 3 for t in generated if 3 <= t <= 258)
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:
            results.append(None)
            continue
        if not text:
            results.append(None)
            continue
        results.append([ch for ch in graphemes(text) if ch not in (" ", "\t")])
    return results


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
    elif command == "reference-en":
        print(json.dumps(reference_en(sys.argv[2], sys.argv[3:]), ensure_ascii=False))
    elif command == "reference-ml":
        print(json.dumps(reference_ml(sys.argv[3], sys.argv[4:]), ensure_ascii=False))
    else:
        sys.exit("unknown command " + command)
