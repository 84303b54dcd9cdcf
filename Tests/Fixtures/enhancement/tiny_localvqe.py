#!/usr/bin/python3
"""A tiny stateful speech-enhancement graph with the tensors of the enhancement stream, and a NumPy
reference of the same computation.

Per call of n samples: the graph delays mic and ref by 256 samples (the delay lines are the states
"in_delay_mic"/"in_delay_ref" -> "out_delay_mic"/"out_delay_ref"), runs a small recurrent layer over the
call's mic and ref ("in_hidden" -> "out_hidden") and returns
    enhanced = delayed_mic * (0.5 + g) - 0.3 * g * delayed_ref,   g = sigmoid(h V),
    h = tanh([mic, ref] W + hidden U + b).
So the output lags the input by exactly 256 samples, and the result depends on the carried state.

  tiny_localvqe.py make FOLDER            writes FOLDER/localvqe-16ms.onnx and localvqe-256ms.onnx
  tiny_localvqe.py reference N IN OUT     enhances IN (float32 mic then ref, equal halves) in calls of N
                                          samples from zero state, writes the raw output (float32)
"""
import sys

import numpy as np

DELAY = 256
HIDDEN = 8


def weights(n):
    rng = np.random.default_rng(21 + n)
    w = (rng.standard_normal((2 * n, HIDDEN)) / np.sqrt(2 * n)).astype(np.float32)
    u = (rng.standard_normal((HIDDEN, HIDDEN)) * 0.5).astype(np.float32)
    b = (rng.standard_normal((1, HIDDEN)) * 0.1).astype(np.float32)
    v = rng.standard_normal((HIDDEN, 1)).astype(np.float32)
    return w, u, b, v


def make(folder):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    for n, name in ((256, "16ms"), (4096, "256ms")):
        w, u, b, v = weights(n)
        f = TensorProto.FLOAT
        inputs = [helper.make_tensor_value_info("mic", f, [1, n]), helper.make_tensor_value_info("ref", f, [1, n]),
                  helper.make_tensor_value_info("in_delay_mic", f, [1, DELAY]),
                  helper.make_tensor_value_info("in_delay_ref", f, [1, DELAY]),
                  helper.make_tensor_value_info("in_hidden", f, [1, HIDDEN])]
        outputs = [helper.make_tensor_value_info("enhanced", f, [1, n]),
                   helper.make_tensor_value_info("out_delay_mic", f, [1, DELAY]),
                   helper.make_tensor_value_info("out_delay_ref", f, [1, DELAY]),
                   helper.make_tensor_value_info("out_hidden", f, [1, HIDDEN])]
        ints = lambda nm, vals: numpy_helper.from_array(np.array(vals, dtype=np.int64), nm)
        init = [numpy_helper.from_array(w, "W"), numpy_helper.from_array(u, "U"), numpy_helper.from_array(b, "B"),
                numpy_helper.from_array(v, "V"), ints("axis1", [1]), ints("zero", [0]), ints("n", [n]),
                ints("nd", [n + DELAY]), numpy_helper.from_array(np.array([0.5], np.float32), "half"),
                numpy_helper.from_array(np.array([0.3], np.float32), "leak")]
        node = helper.make_node
        nodes = [
            node("Concat", ["in_delay_mic", "mic"], ["xm"], axis=1),
            node("Concat", ["in_delay_ref", "ref"], ["xr"], axis=1),
            node("Slice", ["xm", "zero", "n", "axis1"], ["dm"]),
            node("Slice", ["xm", "n", "nd", "axis1"], ["out_delay_mic"]),
            node("Slice", ["xr", "zero", "n", "axis1"], ["dr"]),
            node("Slice", ["xr", "n", "nd", "axis1"], ["out_delay_ref"]),
            node("Concat", ["mic", "ref"], ["feat"], axis=1),
            node("MatMul", ["feat", "W"], ["fw"]),
            node("MatMul", ["in_hidden", "U"], ["hu"]),
            node("Add", ["fw", "hu"], ["s1"]),
            node("Add", ["s1", "B"], ["s2"]),
            node("Tanh", ["s2"], ["out_hidden"]),
            node("MatMul", ["out_hidden", "V"], ["gv"]),
            node("Sigmoid", ["gv"], ["g"]),
            node("Add", ["g", "half"], ["gain"]),
            node("Mul", ["dm", "gain"], ["m1"]),
            node("Mul", ["g", "leak"], ["gl"]),
            node("Mul", ["dr", "gl"], ["r1"]),
            node("Sub", ["m1", "r1"], ["enhanced"]),
        ]
        graph = helper.make_graph(nodes, "tiny_localvqe_" + name, inputs, outputs, init)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, f"{folder}/localvqe-{name}.onnx")


def reference(n, mic, ref):
    w, u, b, v = weights(n)
    count = len(mic)
    remaining = count
    padded = -(-(count + DELAY) // n) * n
    mic = np.concatenate([mic, np.zeros(padded - count, np.float32)])
    ref = np.concatenate([ref, np.zeros(padded - count, np.float32)])
    dmic = np.zeros(DELAY, np.float32)
    dref = np.zeros(DELAY, np.float32)
    hidden = np.zeros((1, HIDDEN), np.float32)
    out = []
    for p in range(0, padded, n):
        m, r = mic[p:p + n], ref[p:p + n]
        xm, xr = np.concatenate([dmic, m]), np.concatenate([dref, r])
        hidden = np.tanh(np.concatenate([m, r])[None, :] @ w + hidden @ u + b)
        g = 1.0 / (1.0 + np.exp(-(hidden @ v)[0, 0]))
        out.append(xm[:n] * (0.5 + g) - xr[:n] * (g * 0.3))
        dmic, dref = xm[n:], xr[n:]
    return np.concatenate(out)[DELAY:DELAY + remaining].astype(np.float32)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "reference":
        n = int(sys.argv[2])
        data = np.fromfile(sys.argv[3], dtype=np.float32)
        half = len(data) // 2
        reference(n, data[:half], data[half:]).tofile(sys.argv[4])
    else:
        sys.exit("usage: tiny_localvqe.py make FOLDER | reference N IN OUT")
