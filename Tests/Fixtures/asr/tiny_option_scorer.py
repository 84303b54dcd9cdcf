#!/usr/bin/python3
"""A tiny option scorer with fixed random weights, and a NumPy reference of scoring written from the
scorer's rules (byte tokens, cuts, masked slots, the probabilities recomputed from the live logits).

    tiny_option_scorer.py make OUT                  OptionScorer.onnx in OUT
    tiny_option_scorer.py reference REQUEST.json     REQUEST {"context": ..., "options": [...]}; prints the
                                                     logits, the model's probabilities, the probabilities
                                                     from the logits and the chosen index

Model: "context_ids" [1, 224], "option_ids" [1, 32, 96], "option_mask" [1, 32] (Int32) -> "logits"
[1, 32] = (sum of the option's byte embeddings) . (sum of the context's byte embeddings) W / 10, and
"probabilities" [1, 32] = softmax over the slots of the mask (0 elsewhere).
"""
import json
import os
import sys

import numpy as np

D = 16


def weights():
    rng = np.random.default_rng(20261215)
    embedding = rng.normal(0, 1.0, (257, D))
    embedding[0] = 0.0  # an empty place adds nothing
    return embedding.astype(np.float32), rng.normal(0, 1.0 / np.sqrt(D), (D, D)).astype(np.float32)


def make(out):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    embedding, mix = weights()
    f32, i32 = TensorProto.FLOAT, TensorProto.INT32
    nodes = [
        helper.make_node("Gather", ["E", "context_ids"], ["context_embedded"], axis=0),   # [1, 224, D]
        helper.make_node("ReduceSum", ["context_embedded", "axis1"], ["context"], keepdims=0),  # [1, D]
        helper.make_node("MatMul", ["context", "W"], ["query"]),
        helper.make_node("Unsqueeze", ["query", "axis2"], ["query3"]),                     # [1, D, 1]
        helper.make_node("Gather", ["E", "option_ids"], ["options_embedded"], axis=0),    # [1, 32, 96, D]
        helper.make_node("ReduceSum", ["options_embedded", "axis2"], ["options"], keepdims=0),  # [1, 32, D]
        helper.make_node("MatMul", ["options", "query3"], ["scores3"]),                    # [1, 32, 1]
        helper.make_node("Reshape", ["scores3", "shape"], ["scores"]),
        helper.make_node("Mul", ["scores", "tenth"], ["logits"]),
        helper.make_node("Cast", ["option_mask"], ["mask"], to=f32),
        helper.make_node("Sub", ["one", "mask"], ["off"]),
        helper.make_node("Mul", ["off", "minus"], ["bias"]),
        helper.make_node("Add", ["logits", "bias"], ["masked"]),
        helper.make_node("Softmax", ["masked"], ["probabilities"], axis=-1),
    ]
    graph = helper.make_graph(
        nodes, "OptionScorer",
        [helper.make_tensor_value_info("context_ids", i32, [1, 224]), helper.make_tensor_value_info("option_ids", i32, [1, 32, 96]),
         helper.make_tensor_value_info("option_mask", i32, [1, 32])],
        [helper.make_tensor_value_info("logits", f32, [1, 32]), helper.make_tensor_value_info("probabilities", f32, [1, 32])],
        [numpy_helper.from_array(embedding, "E"), numpy_helper.from_array(mix, "W"),
         numpy_helper.from_array(np.array([1], np.int64), "axis1"), numpy_helper.from_array(np.array([2], np.int64), "axis2"),
         numpy_helper.from_array(np.array([1, 32], np.int64), "shape"), numpy_helper.from_array(np.float32(0.1), "tenth"),
         numpy_helper.from_array(np.float32(1.0), "one"), numpy_helper.from_array(np.float32(-1e9), "minus")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out, "OptionScorer.onnx"))


def reference(request_path):
    with open(request_path, encoding="utf-8") as stream:
        request = json.load(stream)
    embedding, mix = (a.astype(np.float64) for a in weights())
    context = np.zeros(224, np.int64)
    data = request["context"].encode("utf-8")[:224]
    context[:len(data)] = np.frombuffer(data, np.uint8).astype(np.int64) + 1
    query = embedding[context].sum(axis=0) @ mix
    logits = np.zeros(32)
    for k, option in enumerate(request["options"]):
        ids = np.zeros(96, np.int64)
        data = option.encode("utf-8")[:96]
        ids[:len(data)] = np.frombuffer(data, np.uint8).astype(np.int64) + 1
        logits[k] = embedding[ids].sum(axis=0) @ query * 0.1
    n = len(request["options"])
    live = logits[:n].astype(np.float32).astype(np.float64)
    e = np.exp(live - live.max())
    probabilities = (e / e.sum()).astype(np.float32)
    raw = np.exp(logits[:n] - logits[:n].max())
    raw /= raw.sum()
    ordered = np.sort(probabilities)
    print(json.dumps({"logits": logits.tolist(), "raw": raw.tolist(), "probabilities": probabilities.tolist(),
                      "selected": int(np.argmax(probabilities)),
                      "margin": float(ordered[-1] - ordered[-2])}))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "reference":
        reference(sys.argv[2])
    else:
        raise SystemExit(__doc__)
