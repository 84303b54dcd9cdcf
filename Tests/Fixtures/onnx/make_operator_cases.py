#!/usr/bin/python3
"""Builds the operator test cases of the graph engine: small ONNX graphs, their inputs and the outputs a
NumPy reference computes for them, plus graphs the engine must refuse.

Usage: make_operator_cases.py OUTPUT_FOLDER
Writes OUTPUT_FOLDER/<case>.onnx for every case and OUTPUT_FOLDER/cases.json describing them all:
  {"cases": [{"name", "group", "model", "inputs": {name: array}, "outputs": {name: array}, "tolerance"}],
   "failures": [{"name", "model", "phase": "load" | "predict", "message", "inputs"}]}
with arrays as {"type": "float32" | "float16" | "int64" | "int32" | "bool", "shape": [...], "data": [...]}.
Runs with Debian's python3-onnx and python3-numpy.
"""
import json
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

CODES = {np.dtype("float32"): TensorProto.FLOAT, np.dtype("float16"): TensorProto.FLOAT16,
         np.dtype("int64"): TensorProto.INT64, np.dtype("int32"): TensorProto.INT32, np.dtype("bool"): TensorProto.BOOL}

OUT = sys.argv[1]
cases = []
failures = []


def rng(seed):
    return np.random.RandomState(seed)


def f32(*shape, seed=0, low=-1.0, high=1.0):
    return rng(seed).uniform(low, high, size=shape).astype(np.float32)


def encode(array):
    array = np.asarray(array)
    kind = str(array.dtype)
    data = array.astype(np.float64 if array.dtype.kind == "f" else np.int64).reshape(-1).tolist()
    return {"type": kind, "shape": list(array.shape), "data": data}


def value_info(name, array):
    array = np.asarray(array)
    return helper.make_tensor_value_info(name, CODES[array.dtype], list(array.shape))


def save_model(name, nodes, inputs, outputs, initializers=(), opset=17, output_infos=None, extra_opsets=()):
    graph = helper.make_graph(
        nodes, name,
        [value_info(n, a) for n, a in inputs],
        output_infos if output_infos is not None else [value_info(n, a) for n, a in outputs],
        [numpy_helper.from_array(np.asarray(a), n) for n, a in initializers])
    opsets = [helper.make_opsetid("", opset)] + [helper.make_opsetid(d, v) for d, v in extra_opsets]
    model = helper.make_model(graph, opset_imports=opsets, producer_name="quillo-tests")
    model.ir_version = 8
    onnx.save(model, os.path.join(OUT, name + ".onnx"))


def case(group, name, nodes, inputs, outputs, initializers=(), opset=17, tolerance=1e-5, output_infos=None):
    assert not any(c["name"] == name for c in cases), name
    save_model(name, nodes, inputs, outputs, initializers, opset, output_infos)
    cases.append({"name": name, "group": group, "model": name + ".onnx",
                  "inputs": {n: encode(a) for n, a in inputs},
                  "outputs": {n: encode(a) for n, a in outputs}, "tolerance": tolerance})


def failure(name, nodes, inputs, outputs, message, phase="load", initializers=(), opset=17, feed=None,
            extra_opsets=(), output_infos=None):
    save_model(name, nodes, inputs, outputs, initializers, opset, output_infos, extra_opsets)
    failures.append({"name": name, "model": name + ".onnx", "phase": phase, "message": message,
                     "inputs": {n: encode(a) for n, a in (feed if feed is not None else inputs)}})


def node(op, inputs, outputs, **attributes):
    return helper.make_node(op, inputs, outputs, **attributes)


def unary(group, op, x, expected, tolerance=1e-5, **attributes):
    case(group, op + "_" + str(len(cases)), [node(op, ["x"], ["y"], **attributes)], [("x", x)], [("y", expected)],
         tolerance=tolerance)


def binary(group, name, op, a, b, expected, **attributes):
    case(group, name, [node(op, ["a", "b"], ["y"], **attributes)], [("a", a), ("b", b)], [("y", expected)])


# ---------------------------------------------------------------- elementwise
E = "elementwise"
a = f32(2, 3, 4, seed=1)
for op, fn in [("Add", np.add), ("Sub", np.subtract), ("Mul", np.multiply), ("Div", np.divide)]:
    binary(E, op + "_same", op, a, f32(2, 3, 4, seed=2, low=0.5, high=2), fn(a, f32(2, 3, 4, seed=2, low=0.5, high=2)))
    b = f32(4, seed=3, low=0.5, high=2)
    binary(E, op + "_row", op, a, b, fn(a, b))
    b = f32(3, 1, seed=4, low=0.5, high=2)
    binary(E, op + "_column", op, a, b, fn(a, b))
    b = np.array(1.5, dtype=np.float32)
    binary(E, op + "_scalar", op, a, b, fn(a, b))
    binary(E, op + "_scalar_first", op, b, a + 3, fn(b, a + 3))
b = f32(2, 1, 4, seed=5)
binary(E, "Add_middle_broadcast", "Add", a, b, a + b)
c = f32(1, 3, 1, seed=6)
d = f32(2, 1, 5, seed=7)
binary(E, "Mul_both_broadcast", "Mul", c, d, c * d)
ia = np.array([[7, -7, 9], [100, -3, 0]], dtype=np.int64)
ib = np.array([2, 2, -4], dtype=np.int64)
binary(E, "Add_int64", "Add", ia, ib, ia + ib)
binary(E, "Div_int64_truncates", "Div", ia, ib, np.trunc(ia / ib).astype(np.int64))
binary(E, "Sub_int32", "Sub", ia.astype(np.int32), ib.astype(np.int32), (ia - ib).astype(np.int32))
# A chain of values computed at run time, each node the last to read the value before it, so that its
# output is written over that value's memory: element-wise ops over either operand, broadcast against
# the other; a softmax across the middle axis and along the rows; a view of a value read last through
# it; and, kept apart, a log-softmax (which reads its input again after writing), and an operand read
# twice.
def numpy_softmax(v, axis):
    e = np.exp(v - v.max(axis=axis, keepdims=True))
    return e / e.sum(axis=axis, keepdims=True)


ipx = f32(3, 40, 50, seed=1720, low=-2.0, high=2.0)
ip_two = np.array(2.0, dtype=np.float32)
ip_row = f32(50, seed=1721, low=0.5, high=1.5)
ip_a = ipx * ip_two
ip_b = 1.0 / (1.0 + np.exp(-ip_a))
ip_c = ip_b - ipx
ip_xb = np.abs(ipx) + ip_row
ip_d = ip_xb / (ip_c + 3.0)
ip_e = numpy_softmax(ip_d, 1)
ip_f = np.where(ip_e >= 0, ip_e, 0.01 * ip_e)
ip_g = numpy_softmax(ip_f * 50.0, -1)
ip_h = np.log(numpy_softmax(ip_g, 1))
ip_j = np.exp(ip_h.reshape(3, 2000))
case(E, "In_place_chain",
     [node("Mul", ["x", "two"], ["a"]), node("Sigmoid", ["a"], ["b"]), node("Sub", ["b", "x"], ["c"]),
      node("Abs", ["x"], ["ax"]), node("Add", ["ax", "row"], ["xb"]), node("Add", ["c", "three"], ["c3"]),
      node("Div", ["xb", "c3"], ["d"]), node("Softmax", ["d"], ["e"], axis=1), node("LeakyRelu", ["e"], ["f"]),
      node("Mul", ["f", "fifty"], ["f50"]), node("Softmax", ["f50"], ["g"], axis=-1), node("LogSoftmax", ["g"], ["h"], axis=1),
      node("Reshape", ["h", "flat"], ["v"]), node("Exp", ["v"], ["j"]), node("Mul", ["j", "j"], ["y"])],
     [("x", ipx)], [("y", (ip_j * ip_j).astype(np.float32))],
     initializers=[("two", ip_two), ("row", ip_row), ("three", np.array(3.0, dtype=np.float32)),
                   ("fifty", np.array(50.0, dtype=np.float32)), ("flat", np.array([3, 2000], dtype=np.int64))], tolerance=1e-4)
p = f32(3, 4, seed=8, low=0.1, high=3)
binary(E, "Pow_elementwise", "Pow", p, f32(3, 4, seed=9, low=-2, high=2), np.power(p, f32(3, 4, seed=9, low=-2, high=2)))
binary(E, "Pow_square", "Pow", a, np.array(2.0, dtype=np.float32), a * a)
binary(E, "Pow_half", "Pow", p, np.array(0.5, dtype=np.float32), np.sqrt(p))
binary(E, "Pow_int_exponent", "Pow", a, np.array([3], dtype=np.int64), a ** 3)
pos = f32(2, 5, seed=10, low=0.1, high=4)
x = f32(2, 5, seed=11, low=-3, high=3)
unary(E, "Sqrt", pos, np.sqrt(pos))
unary(E, "Exp", x, np.exp(x))
unary(E, "Log", pos, np.log(pos))
unary(E, "Neg", x, -x)
unary(E, "Abs", x, np.abs(x))
unary(E, "Relu", x, np.maximum(x, 0))
unary(E, "Sigmoid", x, 1 / (1 + np.exp(-x)))
unary(E, "Tanh", x, np.tanh(x))
unary(E, "Erf", x, np.array([math.erf(v) for v in x.reshape(-1)], dtype=np.float32).reshape(x.shape), tolerance=2e-6)
unary(E, "Neg", ia, -ia)
unary(E, "Abs", ia.astype(np.int32), np.abs(ia).astype(np.int32))
unary(E, "Identity", x, x)
for op, fn in [("Equal", np.equal), ("Less", np.less), ("Greater", np.greater)]:
    u = np.array([[1, 2, 3], [4, 5, 6]], dtype=np.float32)
    v = np.array([2, 2, 7], dtype=np.float32)
    binary(E, op + "_float", op, u, v, fn(u, v))
    binary(E, op + "_int64", op, ia, ib, fn(ia, ib))
binary(E, "Equal_bool", "Equal", np.array([True, False, True]), np.array([True, True, False]),
       np.array([True, False, False]))
binary(E, "And_broadcast", "And", np.array([[True, False], [True, True]]), np.array([True, False]),
       np.array([[True, False], [True, False]]))
unary(E, "Not", np.array([True, False, True]), np.array([False, True, False]))
cond = np.array([[True, False, True]])
wx = f32(2, 3, seed=12)
wy = f32(2, 1, seed=13)
case(E, "Where_broadcast", [node("Where", ["c", "x", "y"], ["z"])], [("c", cond), ("x", wx), ("y", wy)],
     [("z", np.where(cond, wx, wy))])
# Rows longer than a vector, each input either running along them or broadcast across them (a mask
# over attention scores, a per-row condition, a scalar branch).
for name, cshape, xshape, yshape, seed in [("Where_mask_over_rows", (1, 1, 37), (), (2, 5, 37), 20),
                                           ("Where_condition_per_row", (2, 5, 1), (2, 5, 37), (1, 1, 37), 23),
                                           ("Where_scalar_other_branch", (2, 5, 37), (2, 5, 37), (), 26)]:
    wc = np.random.default_rng(seed).random(cshape) < 0.5
    wa = f32(*xshape, seed=seed + 1) if xshape else np.array(-1e9, dtype=np.float32)
    wb = f32(*yshape, seed=seed + 2) if yshape else np.array(7.5, dtype=np.float32)
    case(E, name, [node("Where", ["c", "x", "y"], ["z"])], [("c", wc), ("x", wa), ("y", wb)], [("z", np.where(wc, wa, wb))])
case(E, "Where_int64", [node("Where", ["c", "x", "y"], ["z"])],
     [("c", np.array([True, False])), ("x", np.array([1, 2], dtype=np.int64)), ("y", np.array([9, 9], dtype=np.int64))],
     [("z", np.array([1, 9], dtype=np.int64))])
cf = np.array([-2.7, -0.5, 0.0, 0.4, 3.9, 1e6], dtype=np.float32)
unary(E, "Cast", cf, cf.astype(np.int64), to=TensorProto.INT64)
unary(E, "Cast", cf, cf.astype(np.int32), to=TensorProto.INT32)
unary(E, "Cast", cf, cf != 0, to=TensorProto.BOOL)
unary(E, "Cast", cf[:-1], cf[:-1].astype(np.float16), tolerance=1e-3, to=TensorProto.FLOAT16)
unary(E, "Cast", np.array([3, -4, 0], dtype=np.int64), np.array([3.0, -4.0, 0.0], dtype=np.float32), to=TensorProto.FLOAT)
unary(E, "Cast", np.array([True, False]), np.array([1, 0], dtype=np.int64), to=TensorProto.INT64)
unary(E, "Cast", np.array([1.5, -2.25], dtype=np.float16), np.array([1.5, -2.25], dtype=np.float32), to=TensorProto.FLOAT)
# CastLike (what newer exporters write for a scalar meeting a tensor): the type is the second input's, its
# values unused; float to integer truncates toward zero, as NumPy's astype does.
for like, expected, tolerance in [(np.array([7], dtype=np.int64), cf.astype(np.int64), 1e-5),
                                  (np.zeros((2, 2), dtype=np.int32), cf.astype(np.int32), 1e-5),
                                  (np.array([0.5], dtype=np.float16), cf[:-1].astype(np.float16), 1e-3)]:
    source = cf if expected.shape == cf.shape else cf[:-1]
    case(E, "CastLike_to_" + str(like.dtype), [node("CastLike", ["x", "like"], ["y"])], [("x", source), ("like", like)],
         [("y", expected)], tolerance=tolerance, opset=19)
case(E, "CastLike_int64_to_float", [node("CastLike", ["x", "like"], ["y"])],
     [("x", np.array([3, -4, 0], dtype=np.int64)), ("like", np.array(2.5, dtype=np.float32))],
     [("y", np.array([3.0, -4.0, 0.0], dtype=np.float32))], opset=15)
case(E, "Clip_attributes_opset10", [node("Clip", ["x"], ["y"], min=-0.5, max=0.75)], [("x", x)],
     [("y", np.clip(x, -0.5, 0.75))], opset=10)
case(E, "Clip_inputs", [node("Clip", ["x", "lo", "hi"], ["y"])], [("x", x)], [("y", np.clip(x, -1.0, 2.0))],
     initializers=[("lo", np.array(-1.0, dtype=np.float32)), ("hi", np.array(2.0, dtype=np.float32))])
case(E, "Clip_max_only", [node("Clip", ["x", "", "hi"], ["y"])], [("x", x)], [("y", np.minimum(x, 0.5))],
     initializers=[("hi", np.array(0.5, dtype=np.float32))])
case(E, "Clip_int64", [node("Clip", ["x", "lo", "hi"], ["y"])], [("x", ia)], [("y", np.clip(ia, -5, 8))],
     initializers=[("lo", np.array(-5, dtype=np.int64)), ("hi", np.array(8, dtype=np.int64))])

# ---------------------------------------------------------------- Float16 through the Float32 kernels
H = "float16"
ha = f32(2, 3, seed=20).astype(np.float16)
hb = f32(3, seed=21).astype(np.float16)
binary(H, "Add_half", "Add", ha, hb, (ha.astype(np.float32) + hb.astype(np.float32)).astype(np.float16))
hm = f32(3, 4, seed=22).astype(np.float16)
binary(H, "MatMul_half", "MatMul", ha, hm, (ha.astype(np.float32) @ hm.astype(np.float32)).astype(np.float16))
for item in cases[-2:]:
    item["tolerance"] = 2e-3
case(H, "Transpose_half", [node("Transpose", ["x"], ["y"])], [("x", ha)], [("y", ha.T)])
case(H, "Cast_then_Add", [node("Cast", ["x"], ["h"], to=TensorProto.FLOAT16), node("Add", ["h", "h"], ["y"])],
     [("x", np.array([0.5, 1.25, -3.0], dtype=np.float32))], [("y", np.array([1.0, 2.5, -6.0], dtype=np.float16))])

# ---------------------------------------------------------------- matrix products
M = "matrix"
def matmul(name, sa, sb, seed):
    a = f32(*sa, seed=seed)
    b = f32(*sb, seed=seed + 1)
    case(M, name, [node("MatMul", ["a", "b"], ["y"])], [("a", a), ("b", b)], [("y", np.matmul(a, b))], tolerance=1e-5)
matmul("MatMul_2d", (3, 4), (4, 5), 30)
matmul("MatMul_batched", (2, 3, 4), (2, 4, 5), 32)
matmul("MatMul_batch_times_matrix", (2, 3, 3, 4), (4, 6), 34)
matmul("MatMul_matrix_times_batch", (3, 4), (2, 4, 5), 36)
matmul("MatMul_broadcast_batches", (2, 1, 3, 4), (1, 5, 4, 2), 38)
matmul("MatMul_vector_left", (4,), (2, 4, 3), 40)
matmul("MatMul_vector_right", (2, 3, 4), (4,), 42)
matmul("MatMul_vectors", (5,), (5,), 44)
matmul("MatMul_empty_inner", (3, 0), (0, 2), 46)
ga = f32(3, 4, seed=50)
gb = f32(4, 5, seed=51)
gc = f32(5, seed=52)
case(M, "Gemm_plain", [node("Gemm", ["a", "b", "c"], ["y"])], [("a", ga), ("b", gb), ("c", gc)], [("y", ga @ gb + gc)])
case(M, "Gemm_transposed_scaled", [node("Gemm", ["a", "b", "c"], ["y"], transA=1, transB=1, alpha=0.5, beta=2.0)],
     [("a", ga.T.copy()), ("b", gb.T.copy()), ("c", f32(3, 1, seed=53))],
     [("y", 0.5 * ga @ gb + 2.0 * f32(3, 1, seed=53))])
case(M, "Gemm_scalar_c", [node("Gemm", ["a", "b", "c"], ["y"])], [("a", ga), ("b", gb)],
     [("y", ga @ gb + 0.25)], initializers=[("c", np.array(0.25, dtype=np.float32))])
# Narrow products go through matrix-vector kernels: every transposition on that path.
na = f32(4, 3, seed=54)
nb = f32(2, 4, seed=55)
case(M, "Gemm_narrow_transposed", [node("Gemm", ["a", "b", "c"], ["y"], transA=1, transB=1, beta=0.5)],
     [("a", na), ("b", nb), ("c", f32(3, 2, seed=56))], [("y", na.T @ nb.T + 0.5 * f32(3, 2, seed=56))])
case(M, "Gemm_narrow_plain", [node("Gemm", ["a", "b"], ["y"])], [("a", na.T.copy()), ("b", nb.T.copy())], [("y", na.T @ nb.T)])
ra = f32(5, 1, seed=57)
rb = f32(6, 5, seed=58)
case(M, "Gemm_single_row_transposed", [node("Gemm", ["a", "b"], ["y"], transA=1, transB=1, alpha=2.0)],
     [("a", ra), ("b", rb)], [("y", 2.0 * ra.T @ rb.T)])
case(M, "Gemm_single_row_plain", [node("Gemm", ["a", "b"], ["y"])], [("a", ra.T.copy()), ("b", rb.T.copy())], [("y", ra.T @ rb.T)])
case(M, "Gemm_no_c", [node("Gemm", ["a", "b"], ["y"], alpha=-1.0)], [("a", ga), ("b", gb)], [("y", -(ga @ gb))])
# Rows of B taken four at a time against a few rows of A, with rows left over and sums longer than
# one block of lanes.
fa = f32(3, 70, seed=59)
fb = f32(11, 70, seed=60)
fc = f32(3, 11, seed=61)
case(M, "Gemm_few_rows_transposed_long", [node("Gemm", ["a", "b", "c"], ["y"], transB=1, alpha=1.5, beta=0.5)],
     [("a", fa), ("b", fb), ("c", fc)], [("y", 1.5 * fa @ fb.T + 0.5 * fc)])


# ---------------------------------------------------------------- convolutions
def conv_ref(x, w, b, strides, pads, dilations, group):
    spatial = x.ndim - 2
    if spatial == 1:
        y = conv_ref(x[:, :, None, :], w[:, :, None, :], b, (1,) + tuple(strides), (0, pads[0], 0, pads[1]),
                     (1,) + tuple(dilations), group)
        return y[:, :, 0, :]
    n, c, hh, ww = x.shape
    m, cg, kh, kw = w.shape
    xp = np.pad(x, ((0, 0), (0, 0), (pads[0], pads[2]), (pads[1], pads[3])))
    oh = (hh + pads[0] + pads[2] - (kh - 1) * dilations[0] - 1) // strides[0] + 1
    ow = (ww + pads[1] + pads[3] - (kw - 1) * dilations[1] - 1) // strides[1] + 1
    y = np.zeros((n, m, oh, ow), dtype=np.float64)
    mg = m // group
    for g in range(group):
        for f in range(g * mg, (g + 1) * mg):
            for i in range(oh):
                for j in range(ow):
                    patch = xp[:, g * cg:(g + 1) * cg,
                               i * strides[0]:i * strides[0] + (kh - 1) * dilations[0] + 1:dilations[0],
                               j * strides[1]:j * strides[1] + (kw - 1) * dilations[1] + 1:dilations[1]]
                    y[:, f, i, j] = np.sum(patch * w[f], axis=(1, 2, 3))
    if b is not None:
        y += b.reshape(1, -1, 1, 1)
    return y.astype(np.float32)


C = "convolution"
def conv(name, xs, ws, strides=None, pads=None, dilations=None, group=1, bias=True, auto_pad=None, seed=60):
    x = f32(*xs, seed=seed)
    w = f32(*ws, seed=seed + 1)
    b = f32(ws[0], seed=seed + 2) if bias else None
    spatial = len(xs) - 2
    attributes = {"group": group}
    if strides: attributes["strides"] = strides
    if pads: attributes["pads"] = pads
    if dilations: attributes["dilations"] = dilations
    if auto_pad: attributes["auto_pad"] = auto_pad
    s = strides or [1] * spatial
    dl = dilations or [1] * spatial
    p = pads or [0] * (2 * spatial)
    if auto_pad in ("SAME_UPPER", "SAME_LOWER"):
        p = [0] * (2 * spatial)
        for d in range(spatial):
            out = -(-xs[2 + d] // s[d])
            total = max(0, (out - 1) * s[d] + (ws[2 + d] - 1) * dl[d] + 1 - xs[2 + d])
            p[d] = total // 2 if auto_pad == "SAME_UPPER" else total - total // 2
            p[d + spatial] = total - p[d]
    expected = conv_ref(x, w, b, s, p, dl, group)
    inputs = ["x", "w"] + (["b"] if bias else [])
    initializers = [("w", w)] + ([("b", b)] if bias else [])
    case(C, name, [node("Conv", inputs, ["y"], **attributes)], [("x", x)], [("y", expected)],
         initializers=initializers, tolerance=1e-4)
conv("Conv1d_plain", (1, 3, 10), (4, 3, 3))
# A long 1-D input of many channels and few filters, copied in pieces on the pool's threads (each piece
# of columns larger than the output), for the test of an allocation that fails inside a kernel; the
# input tiled in the graph from two samples a channel.
lx = f32(1, 1024, 2, seed=1733)
lw = f32(4, 1024, 3, seed=1734, low=-0.05, high=0.05)
case(C, "Conv1d_long_in_pieces", [node("Tile", ["x", "repeats"], ["long"]), node("Conv", ["long", "w"], ["y"], name="long_conv")],
     [("x", lx)], [("y", conv_ref(np.tile(lx, (1, 1, 200)), lw, None, [1], [0, 0], [1], 1))],
     initializers=[("repeats", np.array([1, 1, 200], dtype=np.int64)), ("w", lw)], tolerance=1e-4)



def conv2d_windows(x, w, b, stride):
    """A 2-D convolution with padding of one, from sliding windows: every output is the sum over channels
    and taps of the window times the filter."""
    kh, kw = w.shape[2], w.shape[3]
    xp = np.pad(x.astype(np.float64), ((0, 0), (0, 0), (kh // 2, kh // 2), (kw // 2, kw // 2)))
    windows = np.lib.stride_tricks.sliding_window_view(xp, (kh, kw), axis=(2, 3))[:, :, ::stride, ::stride]
    return np.tensordot(windows, w.astype(np.float64), axes=([1, 4, 5], [1, 2, 3])).transpose(0, 3, 1, 2) + b.reshape(1, -1, 1, 1)


# Images large enough that the copied input goes in bands of output rows (made in the graph by tiling a
# small input, summed over the filters after a Relu, so that the case stays small): a strided filter
# through the plain product (few weights), and a filter through packed weights.
for name, channels, filters, side, stride in [("Conv2d_in_bands", 16, 8, 500, 2), ("Conv2d_in_bands_packed_weights", 128, 64, 90, 1)]:
    tiles = 10
    bx = f32(1, channels, side // tiles, side // tiles, seed=1730)
    bw = f32(filters, channels, 3, 3, seed=1731, low=-0.1, high=0.1)
    bb = f32(filters, seed=1732)
    big = np.tile(bx, (1, 1, tiles, tiles))
    expected = np.maximum(conv2d_windows(big, bw, bb, stride), 0.0).sum(axis=1, keepdims=True).astype(np.float32)
    case(C, name, [node("Tile", ["x", "repeats"], ["big"]), node("Conv", ["big", "w", "b"], ["c"], pads=[1, 1, 1, 1], strides=[stride, stride]),
                   node("Relu", ["c"], ["r"]), node("ReduceSum", ["r", "axes"], ["y"], keepdims=1)],
         [("x", bx)], [("y", expected)],
         initializers=[("repeats", np.array([1, 1, tiles, tiles], dtype=np.int64)), ("w", bw), ("b", bb),
                       ("axes", np.array([1], dtype=np.int64))], opset=17, tolerance=1e-4)
# A long 1-D input through packed weights (tap-major), turned time-major a band of pieces at a time:
# several bands, padded at both ends, a stride, the filters summed after a Relu.
tx = f32(1, 128, 7, seed=1735)
tw = f32(128, 128, 5, seed=1736, low=-0.05, high=0.05)
tb = f32(128, seed=1737)
tlong = np.tile(tx, (1, 1, 10000))
tconv = conv2d_windows(tlong[:, :, None, :], tw[:, :, None, :], tb, 1)[:, :, 0, :]  # a 1 x 5 kernel: padding of two in time
texpected = np.maximum(tconv[:, :, ::2], 0.0).sum(axis=1, keepdims=True).astype(np.float32)
case(C, "Conv1d_time_major_in_bands",
     [node("Tile", ["x", "repeats"], ["long"]), node("Conv", ["long", "w", "b"], ["c"], pads=[2, 2], strides=[2]),
      node("Relu", ["c"], ["r"]), node("ReduceSum", ["r", "axes"], ["y"], keepdims=1)],
     [("x", tx)], [("y", texpected)],
     initializers=[("repeats", np.array([1, 1, 10000], dtype=np.int64)), ("w", tw), ("b", tb),
                   ("axes", np.array([1], dtype=np.int64))], tolerance=1e-4)
conv("Conv1d_padded_strided", (2, 3, 11), (4, 3, 3), strides=[2], pads=[1, 2])
conv("Conv1d_dilated", (1, 2, 12), (3, 2, 3), dilations=[2], pads=[2, 2])
conv("Conv1d_groups", (1, 4, 9), (6, 2, 3), group=2, pads=[1, 1])
conv("Conv1d_depthwise", (2, 4, 9), (4, 1, 5), group=4, pads=[2, 2], strides=[2])
conv("Conv1d_pointwise", (1, 5, 7), (3, 5, 1))
conv("Conv1d_large_stride_kernel", (1, 1, 640), (6, 1, 256), strides=[128], bias=False)
conv("Conv2d_plain", (1, 2, 5, 6), (3, 2, 3, 3))
conv("Conv2d_padded_strided", (2, 3, 7, 8), (4, 3, 3, 2), strides=[2, 3], pads=[1, 0, 2, 1])
conv("Conv2d_dilated_groups", (1, 4, 9, 9), (4, 2, 3, 3), dilations=[2, 1], group=2, pads=[1, 1, 1, 1])
conv("Conv2d_depthwise", (1, 3, 6, 7), (3, 1, 3, 3), group=3, pads=[1, 1, 1, 1], dilations=[1, 2])
conv("Conv2d_same_upper", (1, 2, 7, 6), (2, 2, 4, 3), strides=[2, 2], auto_pad="SAME_UPPER")
conv("Conv2d_same_lower", (1, 2, 7, 6), (2, 2, 4, 3), strides=[2, 1], auto_pad="SAME_LOWER")
conv("Conv2d_valid_no_bias", (1, 2, 6, 6), (2, 2, 3, 3), auto_pad="VALID", bias=False)
# Rows of more than 64 outputs (the direct loops' register blocks and their rest) with every column
# phase: odd and even left pads, strides 2 and 3, a first layer over one channel, 1-D depthwise.
conv("Conv2d_first_layer_wide_rows", (1, 1, 9, 301), (5, 1, 3, 3), strides=[2, 2], pads=[1, 1, 1, 1], seed=1200)
conv("Conv2d_first_layer_even_pad", (1, 2, 6, 270), (3, 2, 2, 4), strides=[1, 2], pads=[0, 2, 1, 1], seed=1203)
conv("Conv1d_depthwise_wide_stride3", (1, 3, 400), (3, 1, 5), group=3, strides=[3], pads=[3, 0], dilations=[2], seed=1206)
conv("Conv1d_depthwise_kernel9", (2, 4, 133), (4, 1, 9), group=4, pads=[4, 4], seed=1209)

# Products whose bias and activation are fused into the product (applied in one pass as each block of
# it is finished): a pointwise convolution with a bias per output row, then Relu; a MatMul by a constant
# with a bias per column, then x * sigmoid(x). Values of both signs around the Relu's edge.
px = f32(1, 6, 5, 70, seed=1220)
pw = f32(8, 6, 1, 1, seed=1221)
pb = f32(8, seed=1222, low=-0.5, high=0.5)
case(C, "Conv_pointwise_bias_relu_fused", [node("Conv", ["x", "w", "b"], ["c"]), node("Relu", ["c"], ["y"])], [("x", px)],
     [("y", np.maximum(conv_ref(px, pw, pb, [1, 1], [0, 0, 0, 0], [1, 1], 1), 0))],
     initializers=[("w", pw), ("b", pb)], tolerance=1e-4)
# Convolutions whose constant weights are large enough to be packed, the output positions then being
# the rows of the product: 1-D strided over a batch of two (padding at both ends), and 2-D with unequal
# strides, dilations and pads, its bias and Relu fused into the product.
conv("Conv1d_packed_weights", (2, 64, 37), (256, 64, 5), strides=[2], pads=[2, 3], seed=1230)
# Dilated 1-D filters read the time-major input as one run of channels per tap: a residual stack's
# dilations 3 and 5 with "same" padding, and a strided one whose last taps reach past the input.
conv("Conv1d_packed_weights_dilated_same", (1, 64, 29), (160, 64, 7), dilations=[3], pads=[9, 9], seed=1236)
conv("Conv1d_packed_weights_dilated_strided", (2, 96, 33), (144, 96, 5), strides=[2], dilations=[5], pads=[4, 7], seed=1239)
# Small 2-D filters over many channels (a keyword net's) run channels-last where the wide vector unit
# is: blocks of 12 positions with a ragged last one, filters in blocks of 32 and 16 with padding lanes,
# uneven pads, a batch of two, and a bias and Relu fused.
conv("Conv2d_channels_last_keyword", (1, 20, 9, 30), (24, 20, 3, 3), pads=[1, 1, 1, 1], seed=1241)
# 1-D filters over many channels: short rows (a keyword net's frames) channels-last, in a band of 32
# filters and one of 16; long rows through the product.
conv("Conv1d_channels_last_short_rows", (1, 20, 24), (40, 20, 3), pads=[1, 1], seed=1251)
conv("Conv1d_many_channels_long_rows", (1, 20, 100), (24, 20, 3), pads=[1, 1], seed=1255)
conv("Conv2d_channels_last_uneven", (2, 5, 7, 13), (40, 5, 3, 5), pads=[1, 2, 0, 1], seed=1244)
clx = f32(1, 12, 6, 25, seed=1247)
clw, clb = f32(17, 12, 2, 3, seed=1248), f32(17, seed=1249)
case(C, "Conv2d_channels_last_bias_relu_fused", [node("Conv", ["x", "w", "b"], ["c"], pads=[0, 1, 1, 1]), node("Relu", ["c"], ["y"])],
     [("x", clx)], [("y", np.maximum(conv_ref(clx, clw, clb, [1, 1], [0, 1, 1, 1], [1, 1], 1), 0))],
     initializers=[("w", clw), ("b", clb)], tolerance=1e-4)
kx = f32(1, 64, 9, 8, seed=1233)
kw = f32(128, 64, 3, 3, seed=1234, low=-0.2, high=0.2)
kb = f32(128, seed=1235, low=-0.5, high=0.5)
case(C, "Conv2d_packed_weights_bias_relu_fused", [node("Conv", ["x", "w", "b"], ["c"], strides=[2, 1], dilations=[1, 2],
                                                    pads=[1, 2, 0, 1]), node("Relu", ["c"], ["y"])], [("x", kx)],
     [("y", np.maximum(conv_ref(kx, kw, kb, [2, 1], [1, 2, 0, 1], [1, 2], 1), 0))],
     initializers=[("w", kw), ("b", kb)], tolerance=1e-4)
mx = f32(37, 24, seed=1223, low=-2, high=2)
mw = f32(24, 40, seed=1224)
mb = f32(40, seed=1225)
mz = (mx.astype(np.float64) @ mw + mb)
case(C, "MatMul_bias_swish_fused", [node("MatMul", ["x", "w"], ["p"]), node("Add", ["p", "b"], ["q"]),
                                    node("Sigmoid", ["q"], ["s"]), node("Mul", ["q", "s"], ["y"])], [("x", mx)],
     [("y", (mz / (1 + np.exp(-mz))).astype(np.float32))], initializers=[("w", mw), ("b", mb)], tolerance=1e-4)

# Attention's scores, queries times the keys with their last two axes swapped: the product reads the
# keys as they are stored. One query row per head (a decoding step; 37 keys of 40 values, a vector of
# 32 and a remainder), nine rows per head, and keys shared by every batch of queries.
def scores(name, q_shape, k_shape, perm, seed):
    q, k = f32(*q_shape, seed=seed), f32(*k_shape, seed=seed + 1)
    expected = np.matmul(q.astype(np.float64), np.transpose(k, perm).astype(np.float64)).astype(np.float32)
    case(M, name, [node("Transpose", ["k"], ["kt"], perm=perm), node("MatMul", ["q", "kt"], ["y"])], [("q", q), ("k", k)],
         [("y", expected)], tolerance=1e-5)
scores("MatMul_transposed_keys_one_query", (1, 2, 1, 40), (1, 2, 37, 40), [0, 1, 3, 2], 1260)
scores("MatMul_transposed_keys_nine_queries", (2, 3, 9, 16), (2, 3, 21, 16), [0, 1, 3, 2], 1262)
scores("MatMul_transposed_keys_shared", (3, 5, 8), (1, 11, 8), [0, 2, 1], 1264)
# Weights a Constant node makes, transposed for the product (an output layer reading the embedding): the
# transpose is fused before the node is folded, and the product packs the weights as they are stored.
tw = f32(48, 64, seed=1266)
tx = f32(5, 64, seed=1267)
case(M, "MatMul_transposed_constant_weights", [node("Constant", [], ["w"], value=numpy_helper.from_array(tw)),
                                                node("Transpose", ["w"], ["wt"], perm=[1, 0]), node("MatMul", ["x", "wt"], ["y"])],
     [("x", tx)], [("y", (tx.astype(np.float64) @ tw.T.astype(np.float64)).astype(np.float32))], tolerance=1e-5)

# Sigmoid and x * sigmoid(x) in sixteen-lane vectors: rows of 37 (two whole vectors and a remainder),
# both signs, and values far out where e^-|x| underflows or the result rounds to 0 or 1.
sx = f32(3, 37, seed=1226, low=-12, high=12)
sx[0, :8] = [-100, -90, -87.5, -30, 0, 30, 90, 100]
sx64 = sx.astype(np.float64)
case(E, "Sigmoid_rows_wide_range", [node("Sigmoid", ["x"], ["y"])], [("x", sx)],
     [("y", (1 / (1 + np.exp(-sx64))).astype(np.float32))], tolerance=1e-6)
case(E, "Sigmoid_then_Mul_wide_range", [node("Sigmoid", ["x"], ["s"]), node("Mul", ["x", "s"], ["y"])], [("x", sx)],
     [("y", (sx64 / (1 + np.exp(-sx64))).astype(np.float32))], tolerance=1e-6)

# A first convolution over a spectrogram of `width` bands (3x3, stride 2, pad 1, one input), Relu, then a
# depthwise one of `kernel` and `pads2` at stride 2 (fused into one kernel); data from seeds seed..seed+4.
def first_then_depthwise(name, rows, width, filters, kernel, pads2, seed):
    x = f32(1, 1, rows, width, seed=seed)
    w1 = f32(filters, 1, 3, 3, seed=seed + 1)
    b1 = f32(filters, seed=seed + 2)
    w2 = f32(filters, 1, *kernel, seed=seed + 3)
    b2 = f32(filters, seed=seed + 4)
    middle = np.maximum(conv_ref(x, w1, b1, [2, 2], [1, 1, 1, 1], [1, 1], 1), 0)
    case(C, name, [
        node("Conv", ["x", "w1", "b1"], ["c1"], strides=[2, 2], pads=[1, 1, 1, 1]),
        node("Relu", ["c1"], ["r1"]),
        node("Conv", ["r1", "w2", "b2"], ["y"], strides=[2, 2], pads=pads2, group=filters)], [("x", x)],
        [("y", conv_ref(middle, w2, b2, [2, 2], pads2, [1, 1], filters))],
        initializers=[("w1", w1), ("b1", b1), ("w2", w2), ("b2", b2)], tolerance=1e-4)


first_then_depthwise("Conv2d_then_depthwise", 11, 150, 6, (3, 3), [1, 1, 1, 1], seed=1212)
dx = f32(2, 2, 200, seed=1217)
dw1 = f32(4, 2, 3, seed=1218)
dw2 = f32(4, 1, 5, seed=1219)
case(C, "Conv1d_then_depthwise_no_bias", [
    node("Conv", ["x", "w1"], ["c1"], strides=[3], pads=[2, 1]),
    node("Conv", ["c1", "w2"], ["y"], dilations=[2], pads=[3, 4], group=4)], [("x", dx)],
    [("y", conv_ref(conv_ref(dx, dw1, None, [3], [2, 1], [1], 1), dw2, None, [1], [3, 4], [2], 4))],
    initializers=[("w1", dw1), ("w2", dw2)], tolerance=1e-4)
# Stride 2 in the depthwise one, whose padded planes the first one fills directly: several groups of
# filters, an even left pad, rows ending inside a block (even and odd counts), a batch of two, a first
# one without an activation.
first_then_depthwise("Conv2d_then_depthwise_stride2_groups", 13, 300, 14, (3, 5), [1, 2, 0, 1], seed=1240)
# Enough filters that every thread's piece takes several whole groups of them, and first-convolution
# rows of whole blocks of columns that are split into even and odd in registers.
first_then_depthwise("Conv2d_then_depthwise_stride2_many_filters", 7, 290, 48, (3, 3), [1, 1, 1, 1], seed=1250)
# Rows of 40 and 39 columns after the first convolution (a spectrogram of 80 or 77 bands): blocks
# that reach past the row, whose even and odd columns are partly whole vectors, partly single lanes;
# an even and an odd left pad in the depthwise one.
first_then_depthwise("Conv2d_then_depthwise_stride2_rows_of_40", 9, 80, 13, (3, 3), [1, 1, 1, 1], seed=1260)
first_then_depthwise("Conv2d_then_depthwise_stride2_rows_of_39", 9, 77, 13, (3, 3), [0, 2, 1, 0], seed=1265)
# A strided depthwise convolution alone whose output rows fit one vector, read straight from its input:
# rows of 20 (the second subsampling step) in groups of four and a last row alone; an even left pad,
# a kernel 4 wide reaching past the row into the right padding, a batch of two; a row of 32 columns
# whose first tap lies in the left padding while its last one reaches column 31, the furthest that
# such a row takes.
conv("Conv2d_depthwise_stride2_rows_of_20", (1, 3, 9, 20), (3, 1, 3, 3), group=3, strides=[2, 2], pads=[1, 1, 1, 1], seed=1270)
conv("Conv2d_depthwise_stride2_even_pad", (2, 2, 17, 23), (2, 1, 3, 4), group=2, strides=[2, 2], pads=[0, 2, 1, 3], seed=1273)
conv("Conv2d_depthwise_stride2_row_of_32", (1, 2, 10, 32), (2, 1, 2, 3), group=2, strides=[2, 2], pads=[1, 1, 2, 0],
     dilations=[1, 2], seed=1276)
# A strided depthwise convolution alone whose output rows are wider than a vector, its planes split
# into even and odd columns one after another in the same memory: a left pad of 2 (both halves of a
# row start one column in, behind a zero), rows of 75 columns (whole vectors of pairs, then an odd
# count), rows above and below the input; no left pad, rows of 66 with a kernel 4 wide reaching into
# the right padding.
conv("Conv2d_depthwise_stride2_wide_rows_pad2", (2, 3, 7, 75), (3, 1, 3, 3), group=3, strides=[2, 2], pads=[2, 2, 1, 1],
     seed=1280)
conv("Conv2d_depthwise_stride2_wide_rows_no_pad", (1, 4, 6, 66), (4, 1, 2, 4), group=4, strides=[2, 2], pads=[0, 0, 1, 3],
     seed=1283)
fx = f32(2, 3, 261, seed=1245)
fw1 = f32(8, 3, 3, seed=1246)
fw2 = f32(8, 1, 4, seed=1247)
case(C, "Conv1d_then_depthwise_stride2_batch", [
    node("Conv", ["x", "w1"], ["c1"], pads=[1, 1]),
    node("Conv", ["c1", "w2"], ["y"], strides=[2], pads=[1, 2], group=8)], [("x", fx)],
    [("y", conv_ref(conv_ref(fx, fw1, None, [1], [1, 1], [1], 1), fw2, None, [2], [1, 2], [1], 8))],
    initializers=[("w1", fw1), ("w2", fw2)], tolerance=1e-4)


def conv_transpose_ref(x, w, b, strides, pads, dilations, group, out_size):
    spatial = x.ndim - 2
    if spatial == 1:
        y = conv_transpose_ref(x[:, :, None, :], w[:, :, None, :], b, (1,) + tuple(strides), (0, pads[0], 0, pads[1]),
                               (1,) + tuple(dilations), group, (1,) + tuple(out_size))
        return y[:, :, 0, :]
    n, c, hh, ww = x.shape
    _, mg, kh, kw = w.shape
    m = mg * group
    cg = c // group
    y = np.zeros((n, m) + tuple(out_size), dtype=np.float64)
    for g in range(group):
        for ch in range(g * cg, (g + 1) * cg):
            for f in range(mg):
                for h in range(hh):
                    for q in range(ww):
                        for i in range(kh):
                            for j in range(kw):
                                oh = h * strides[0] - pads[0] + i * dilations[0]
                                oq = q * strides[1] - pads[1] + j * dilations[1]
                                if 0 <= oh < out_size[0] and 0 <= oq < out_size[1]:
                                    y[:, g * mg + f, oh, oq] += x[:, ch, h, q] * w[ch, f, i, j]
    if b is not None:
        y += b.reshape((1, -1) + (1,) * 2)
    return y.astype(np.float32)


def conv_transpose(name, xs, ws, strides=None, pads=None, dilations=None, group=1, output_padding=None,
                   output_shape=None, auto_pad=None, bias=True, seed=80):
    x = f32(*xs, seed=seed)
    w = f32(*ws, seed=seed + 1)
    m = ws[1] * group
    b = f32(m, seed=seed + 2) if bias else None
    spatial = len(xs) - 2
    s = strides or [1] * spatial
    dl = dilations or [1] * spatial
    op = output_padding or [0] * spatial
    p = list(pads or [0] * (2 * spatial))
    out = []
    for d in range(spatial):
        full = s[d] * (xs[2 + d] - 1) + op[d] + (ws[2 + d] - 1) * dl[d] + 1
        if output_shape or auto_pad in ("SAME_UPPER", "SAME_LOWER"):
            size = output_shape[d] if output_shape else xs[2 + d] * s[d]
            total = full - size
            p[d] = total // 2 if auto_pad == "SAME_UPPER" else total - total // 2
            p[d + spatial] = total - p[d]
        out.append(full - p[d] - p[d + spatial])
    attributes = {"group": group}
    if strides: attributes["strides"] = strides
    if pads: attributes["pads"] = pads
    if dilations: attributes["dilations"] = dilations
    if output_padding: attributes["output_padding"] = output_padding
    if output_shape: attributes["output_shape"] = output_shape
    if auto_pad: attributes["auto_pad"] = auto_pad
    expected = conv_transpose_ref(x, w, b, s, p, dl, group, out)
    inputs = ["x", "w"] + (["b"] if bias else [])
    case(C, name, [node("ConvTranspose", inputs, ["y"], **attributes)], [("x", x)], [("y", expected)],
         initializers=[("w", w)] + ([("b", b)] if bias else []), tolerance=1e-4)
conv_transpose("ConvTranspose1d_plain", (1, 3, 5), (3, 2, 3))
conv_transpose("ConvTranspose1d_strided_padded", (2, 2, 6), (2, 3, 4), strides=[2], pads=[1, 1])
conv_transpose("ConvTranspose1d_output_padding_dilated", (1, 2, 5), (2, 2, 3), strides=[3], dilations=[2],
               output_padding=[1], pads=[0, 1])
conv_transpose("ConvTranspose1d_groups", (1, 4, 5), (4, 1, 3), group=2, strides=[2])
conv_transpose("ConvTranspose2d_plain", (1, 2, 3, 4), (2, 3, 3, 2))
conv_transpose("ConvTranspose2d_strided", (1, 2, 4, 3), (2, 2, 3, 3), strides=[2, 3], pads=[1, 0, 1, 1], bias=False)
conv_transpose("ConvTranspose2d_output_shape", (1, 1, 3, 3), (1, 2, 3, 3), strides=[2, 2], output_shape=[6, 7])
conv_transpose("ConvTranspose2d_same_upper", (1, 2, 3, 3), (2, 1, 4, 4), strides=[2, 2], auto_pad="SAME_UPPER")


# ---------------------------------------------------------------- recurrent layers
def sig(v):
    return 1 / (1 + np.exp(-v))


def lstm_ref(X, W, R, B=None, lens=None, h0=None, c0=None, P=None, direction="forward", clip=None,
             input_forget=0, layout=0):
    X = X.astype(np.float64)
    if layout == 1:
        X = X.transpose(1, 0, 2)
        h0 = None if h0 is None else h0.transpose(1, 0, 2)
        c0 = None if c0 is None else c0.transpose(1, 0, 2)
    T, N, _ = X.shape
    D, G, _ = W.shape
    Hs = G // 4
    Y = np.zeros((T, D, N, Hs))
    Yh = np.zeros((D, N, Hs))
    Yc = np.zeros((D, N, Hs))
    cl = (lambda v: np.clip(v, -clip, clip)) if clip else (lambda v: v)
    for d in range(D):
        reverse = direction == "reverse" or d == 1
        bias = (B[d][:G] + B[d][G:]) if B is not None else np.zeros(G)
        pi, po, pf = (P[d][:Hs], P[d][Hs:2 * Hs], P[d][2 * Hs:]) if P is not None else (0, 0, 0)
        for n in range(N):
            h = h0[d, n].astype(np.float64) if h0 is not None else np.zeros(Hs)
            c = c0[d, n].astype(np.float64) if c0 is not None else np.zeros(Hs)
            L = lens[n] if lens is not None else T
            for t in (range(L - 1, -1, -1) if reverse else range(L)):
                g = X[t, n] @ W[d].T + h @ R[d].T + bias
                gi, go, gf, gc = g[:Hs], g[Hs:2 * Hs], g[2 * Hs:3 * Hs], g[3 * Hs:]
                i = sig(cl(gi + pi * c))
                f = 1 - i if input_forget else sig(cl(gf + pf * c))
                c = f * c + i * np.tanh(cl(gc))
                o = sig(cl(go + po * c))
                h = o * np.tanh(c)
                Y[t, d, n] = h
            Yh[d, n] = h
            Yc[d, n] = c
    if layout == 1:
        Y = Y.transpose(2, 0, 1, 3)
        Yh = Yh.transpose(1, 0, 2)
        Yc = Yc.transpose(1, 0, 2)
    return [v.astype(np.float32) for v in (Y, Yh, Yc)]


def gru_ref(X, W, R, B=None, lens=None, h0=None, direction="forward", linear_before_reset=0, layout=0, clip=None):
    X = X.astype(np.float64)
    if layout == 1:
        X = X.transpose(1, 0, 2)
        h0 = None if h0 is None else h0.transpose(1, 0, 2)
    T, N, _ = X.shape
    D, G, _ = W.shape
    Hs = G // 3
    Y = np.zeros((T, D, N, Hs))
    Yh = np.zeros((D, N, Hs))
    cl = (lambda v: np.clip(v, -clip, clip)) if clip else (lambda v: v)
    for d in range(D):
        reverse = direction == "reverse" or d == 1
        wb = B[d][:G] if B is not None else np.zeros(G)
        rb = B[d][G:] if B is not None else np.zeros(G)
        for n in range(N):
            h = h0[d, n].astype(np.float64) if h0 is not None else np.zeros(Hs)
            L = lens[n] if lens is not None else T
            for t in (range(L - 1, -1, -1) if reverse else range(L)):
                xw = X[t, n] @ W[d].T + wb
                hr = h @ R[d].T
                z = sig(cl(xw[:Hs] + hr[:Hs] + rb[:Hs]))
                r = sig(cl(xw[Hs:2 * Hs] + hr[Hs:2 * Hs] + rb[Hs:2 * Hs]))
                Rh = R[d][2 * Hs:]
                if linear_before_reset:
                    ht = np.tanh(cl(xw[2 * Hs:] + r * (h @ Rh.T + rb[2 * Hs:])))
                else:
                    ht = np.tanh(cl(xw[2 * Hs:] + (r * h) @ Rh.T + rb[2 * Hs:]))
                h = (1 - z) * ht + z * h
                Y[t, d, n] = h
            Yh[d, n] = h
    if layout == 1:
        Y = Y.transpose(2, 0, 1, 3)
        Yh = Yh.transpose(1, 0, 2)
    return [v.astype(np.float32) for v in (Y, Yh)]


RN = "recurrent"
def lstm(name, T=4, N=2, I=3, Hs=5, direction="forward", bias=True, lens=None, initial=False, peepholes=False,
         clip=None, input_forget=0, layout=0, seed=100):
    D = 2 if direction == "bidirectional" else 1
    X = f32(*((T, N, I) if layout == 0 else (N, T, I)), seed=seed)
    W = f32(D, 4 * Hs, I, seed=seed + 1)
    R = f32(D, 4 * Hs, Hs, seed=seed + 2)
    B = f32(D, 8 * Hs, seed=seed + 3) if bias else None
    state_shape = (D, N, Hs) if layout == 0 else (N, D, Hs)
    h0 = f32(*state_shape, seed=seed + 4) if initial else None
    c0 = f32(*state_shape, seed=seed + 5) if initial else None
    P = f32(D, 3 * Hs, seed=seed + 6) if peepholes else None
    seq = np.array(lens, dtype=np.int32) if lens is not None else None
    Y, Yh, Yc = lstm_ref(X, W, R, B, lens, h0, c0, P, direction, clip, input_forget, layout)
    names = ["x", "w", "r", "b" if bias else "", "lens" if lens is not None else "", "h0" if initial else "",
             "c0" if initial else "", "p" if peepholes else ""]
    while names and names[-1] == "":
        names.pop()
    attributes = {"hidden_size": Hs, "direction": direction}
    if clip: attributes["clip"] = clip
    if input_forget: attributes["input_forget"] = input_forget
    if layout: attributes["layout"] = layout
    inputs = [("x", X)] + ([("h0", h0), ("c0", c0)] if initial else [])
    initializers = [("w", W), ("r", R)] + ([("b", B)] if bias else []) + ([("lens", seq)] if lens is not None else []) + \
                   ([("p", P)] if peepholes else [])
    case(RN, name, [node("LSTM", names, ["y", "yh", "yc"], **attributes)], inputs, [("y", Y), ("yh", Yh), ("yc", Yc)],
         initializers=initializers, opset=14 if layout else 13, tolerance=1e-5)
lstm("LSTM_forward")
lstm("LSTM_reverse_initial_states", direction="reverse", initial=True)
lstm("LSTM_bidirectional_peepholes", direction="bidirectional", peepholes=True, initial=True)
lstm("LSTM_sequence_lengths", direction="bidirectional", lens=[4, 2], N=2)
lstm("LSTM_no_bias_clip", bias=False, clip=0.3)
lstm("LSTM_input_forget", input_forget=1)
lstm("LSTM_layout_batch_first", layout=1, initial=True, direction="bidirectional")
lstm("LSTM_one_step", T=1, N=1, I=8, Hs=6, initial=True)
lstm("LSTM_wide_steps", T=3, N=1, I=70, Hs=21, initial=True)
# Sizes whose W and R fill whole panels, so that they are packed at load: one decoding step, and a
# batch of sequences of several lengths in both directions (products of more than a few rows).
lstm("LSTM_packed_one_step", T=1, N=1, I=48, Hs=16, initial=True, seed=110)
lstm("LSTM_packed_one_step_both_directions", T=1, N=3, I=48, Hs=16, direction="bidirectional", lens=[1, 0, 1],
     initial=True, seed=130)
lstm("LSTM_packed_sequences", T=6, N=5, I=48, Hs=32, direction="bidirectional", lens=[6, 3, 6, 1, 5], initial=True,
     seed=120)


def gru(name, T=4, N=2, I=3, Hs=5, direction="forward", bias=True, lens=None, initial=False, lbr=0, layout=0, clip=None,
        seed=200):
    D = 2 if direction == "bidirectional" else 1
    X = f32(*((T, N, I) if layout == 0 else (N, T, I)), seed=seed)
    W = f32(D, 3 * Hs, I, seed=seed + 1)
    R = f32(D, 3 * Hs, Hs, seed=seed + 2)
    B = f32(D, 6 * Hs, seed=seed + 3) if bias else None
    h0 = f32(*((D, N, Hs) if layout == 0 else (N, D, Hs)), seed=seed + 4) if initial else None
    Y, Yh = gru_ref(X, W, R, B, lens, h0, direction, lbr, layout, clip)
    names = ["x", "w", "r", "b" if bias else "", "lens" if lens is not None else "", "h0" if initial else ""]
    while names and names[-1] == "":
        names.pop()
    attributes = {"hidden_size": Hs, "direction": direction, "linear_before_reset": lbr}
    if layout: attributes["layout"] = layout
    if clip: attributes["clip"] = clip
    initializers = [("w", W), ("r", R)] + ([("b", B)] if bias else []) + \
                   ([("lens", np.array(lens, dtype=np.int32))] if lens is not None else [])
    case(RN, name, [node("GRU", names, ["y", "yh"], **attributes)], [("x", X)] + ([("h0", h0)] if initial else []),
         [("y", Y), ("yh", Yh)], initializers=initializers, opset=14 if layout else 13, tolerance=1e-5)
gru("GRU_forward")
gru("GRU_linear_before_reset", lbr=1, initial=True)
gru("GRU_bidirectional_lengths", direction="bidirectional", lens=[3, 4], initial=True)
gru("GRU_reverse_no_bias", direction="reverse", bias=False)
gru("GRU_layout_batch_first_clip", layout=1, initial=True, clip=0.5)

# ---------------------------------------------------------------- shapes and data movement
T_ = "tensor"
t = f32(2, 3, 4, seed=300)
case(T_, "Transpose_default", [node("Transpose", ["x"], ["y"])], [("x", t)], [("y", t.transpose())])
case(T_, "Transpose_perm", [node("Transpose", ["x"], ["y"], perm=[1, 0, 2])], [("x", t)], [("y", t.transpose(1, 0, 2))])
t4 = f32(2, 3, 4, 5, seed=301)
case(T_, "Transpose_4d", [node("Transpose", ["x"], ["y"], perm=[0, 2, 3, 1])], [("x", t4)],
     [("y", t4.transpose(0, 2, 3, 1))])
case(T_, "Transpose_int64", [node("Transpose", ["x"], ["y"])], [("x", ia)], [("y", ia.T)])
# Matrices larger than one tile with ragged edges, batched, and an encoder's (b, c, f, t) -> (b, t, c, f).
t5 = f32(3, 37, 50, seed=302)
case(T_, "Transpose_tiled_batches", [node("Transpose", ["x"], ["y"], perm=[0, 2, 1])], [("x", t5)], [("y", t5.transpose(0, 2, 1))])
t6 = f32(1, 5, 3, 41, seed=303)
case(T_, "Transpose_channels_to_time", [node("Transpose", ["x"], ["y"], perm=[0, 3, 1, 2])], [("x", t6)],
     [("y", t6.transpose(0, 3, 1, 2))])


def with_shape(name, op, x, shape, expected, opset=17, **attributes):
    case(T_, name, [node(op, ["x", "s"], ["y"], **attributes)], [("x", x)], [("y", expected)],
         initializers=[("s", np.array(shape, dtype=np.int64))], opset=opset)
with_shape("Reshape_infer", "Reshape", t, [0, -1], t.reshape(2, 12))
with_shape("Reshape_full", "Reshape", t, [4, 3, 2], t.reshape(4, 3, 2))
case(T_, "Reshape_shape_input", [node("Reshape", ["x", "s"], ["y"])],
     [("x", t), ("s", np.array([6, 4], dtype=np.int64))], [("y", t.reshape(6, 4))])
with_shape("Reshape_allowzero_empty", "Reshape", np.zeros((0, 3), dtype=np.float32), [3, 0],
           np.zeros((3, 0), dtype=np.float32), allowzero=1)
case(T_, "Reshape_then_Add", [node("Reshape", ["x", "s"], ["r"]), node("Add", ["r", "r"], ["y"])], [("x", t)],
     [("y", 2 * t.reshape(12, 2))], initializers=[("s", np.array([12, 2], dtype=np.int64))])
for axis in [0, 1, 2, -1]:
    case(T_, "Flatten_axis_%d" % (axis + 10), [node("Flatten", ["x"], ["y"], axis=axis)], [("x", t)],
         [("y", t.reshape(int(np.prod(t.shape[:axis])) if axis != 0 else 1, -1))])
s1 = f32(1, 3, 1, 2, seed=302)
case(T_, "Squeeze_axes", [node("Squeeze", ["x", "a"], ["y"])], [("x", s1)], [("y", s1.reshape(3, 1, 2))],
     initializers=[("a", np.array([0], dtype=np.int64))])
case(T_, "Squeeze_all", [node("Squeeze", ["x"], ["y"])], [("x", s1)], [("y", s1.reshape(3, 2))])
case(T_, "Squeeze_attribute_opset11", [node("Squeeze", ["x"], ["y"], axes=[-2])], [("x", s1)],
     [("y", s1.reshape(1, 3, 2))], opset=11)
case(T_, "Unsqueeze_axes", [node("Unsqueeze", ["x", "a"], ["y"])], [("x", t)], [("y", t.reshape(1, 2, 3, 1, 4))],
     initializers=[("a", np.array([0, -2], dtype=np.int64))])
case(T_, "Unsqueeze_attribute_opset11", [node("Unsqueeze", ["x"], ["y"], axes=[1])], [("x", t)],
     [("y", t.reshape(2, 1, 3, 4))], opset=11)
c1 = f32(2, 1, 4, seed=303)
c2 = f32(2, 5, 4, seed=304)
case(T_, "Concat_middle", [node("Concat", ["a", "b", "a"], ["y"], axis=1)], [("a", c1), ("b", c2)],
     [("y", np.concatenate([c1, c2, c1], axis=1))])
case(T_, "Concat_last_negative", [node("Concat", ["a", "b"], ["y"], axis=-1)], [("a", t), ("b", t + 1)],
     [("y", np.concatenate([t, t + 1], axis=-1))])
case(T_, "Concat_int64_with_empty", [node("Concat", ["a", "b"], ["y"], axis=0)],
     [("a", np.array([1, 2], dtype=np.int64)), ("b", np.zeros((0,), dtype=np.int64))],
     [("y", np.array([1, 2], dtype=np.int64))])
sp = f32(2, 6, seed=305)
case(T_, "Split_equal", [node("Split", ["x"], ["a", "b", "c"], axis=1)], [("x", sp)],
     [("a", sp[:, :2]), ("b", sp[:, 2:4]), ("c", sp[:, 4:])])
case(T_, "Split_sizes", [node("Split", ["x", "s"], ["a", "b"], axis=-1)], [("x", sp)], [("a", sp[:, :1]), ("b", sp[:, 1:])],
     initializers=[("s", np.array([1, 5], dtype=np.int64))])
case(T_, "Split_attribute_opset11", [node("Split", ["x"], ["a", "b"], axis=0, split=[1, 1])], [("x", sp)],
     [("a", sp[:1]), ("b", sp[1:])], opset=11)
case(T_, "Split_num_outputs_opset18", [node("Split", ["x"], ["a", "b", "c"], axis=1, num_outputs=3)],
     [("x", f32(2, 7, seed=306))],
     [("a", f32(2, 7, seed=306)[:, :3]), ("b", f32(2, 7, seed=306)[:, 3:6]), ("c", f32(2, 7, seed=306)[:, 6:])], opset=18)
sl = f32(4, 5, 6, seed=307)


def slice_case(name, starts, ends, axes=None, steps=None, expected=None, data=sl):
    inputs = ["x", "st", "en"] + (["ax"] if axes is not None else []) + (["sp"] if steps is not None else [])
    initializers = [("st", np.array(starts, dtype=np.int64)), ("en", np.array(ends, dtype=np.int64))]
    if axes is not None:
        initializers.append(("ax", np.array(axes, dtype=np.int64)))
    if steps is not None:
        if axes is None:
            inputs.insert(3, "")
        initializers.append(("sp", np.array(steps, dtype=np.int64)))
    case(T_, name, [node("Slice", inputs, ["y"])], [("x", data)], [("y", expected)], initializers=initializers)
slice_case("Slice_basic", [1, 0], [3, 4], expected=sl[1:3, 0:4])
slice_case("Slice_axes_negative", [-4], [-1], axes=[-1], expected=sl[:, :, -4:-1])
slice_case("Slice_steps", [0, 5], [5, 0], axes=[1, 2], steps=[2, -2], expected=sl[:, 0:5:2, 5:0:-2])
slice_case("Slice_reverse_all", [-1], [-(2 ** 63) + 1], axes=[0], steps=[-1], expected=sl[::-1])
slice_case("Slice_clamped", [-100, 2], [100, 1000], axes=[0, 2], expected=sl[:, :, 2:])
slice_case("Slice_empty", [3], [1], axes=[0], expected=sl[3:1])
slice_case("Slice_steps_no_axes", [0], [4], steps=[3], expected=sl[0:4:3])
case(T_, "Slice_attributes_opset9", [node("Slice", ["x"], ["y"], starts=[1], ends=[4], axes=[2])], [("x", sl)],
     [("y", sl[:, :, 1:4])], opset=9)
case(T_, "Slice_runtime_bounds", [node("Slice", ["x", "st", "en"], ["y"])],
     [("x", sl), ("st", np.array([1], dtype=np.int64)), ("en", np.array([3], dtype=np.int64))], [("y", sl[1:3])])
gd = f32(5, 4, seed=308)
for axis, idx in [(0, np.array([0, 4, -1, 2], dtype=np.int64)), (1, np.array([[3, 0], [-4, 1]], dtype=np.int64)),
                  (0, np.array(2, dtype=np.int64)), (1, np.array([1, 1], dtype=np.int32))]:
    case(T_, "Gather_%d" % len(cases), [node("Gather", ["x", "i"], ["y"], axis=axis)], [("x", gd), ("i", idx)],
         [("y", np.take(gd, idx.astype(np.int64) % gd.shape[axis], axis=axis))])
pd = f32(2, 3, 4, seed=309)
for mode, np_mode in [("constant", "constant"), ("reflect", "reflect"), ("edge", "edge")]:
    pads = np.array([0, 1, 2, 1, 0, 3], dtype=np.int64)
    width = [(0, 1), (1, 0), (2, 3)]
    expected = np.pad(pd, width, mode=np_mode, **({"constant_values": 0.5} if mode == "constant" else {}))
    inputs = ["x", "p"] + (["v"] if mode == "constant" else [])
    case(T_, "Pad_" + mode, [node("Pad", inputs, ["y"], mode=mode)], [("x", pd)], [("y", expected)],
         initializers=[("p", pads)] + ([("v", np.array(0.5, dtype=np.float32))] if mode == "constant" else []))
case(T_, "Pad_negative_crops", [node("Pad", ["x", "p"], ["y"])], [("x", pd)], [("y", np.pad(pd[:, 1:, :], [(1, 0), (0, 0), (0, 2)]))],
     initializers=[("p", np.array([1, -1, 0, 0, 0, 2], dtype=np.int64))])
case(T_, "Pad_attributes_opset10", [node("Pad", ["x"], ["y"], pads=[0, 2, 0, 1], mode="reflect")], [("x", gd)],
     [("y", np.pad(gd, [(0, 0), (2, 1)], mode="reflect"))], opset=10)
case(T_, "Pad_reflect_one_sided_1d", [node("Pad", ["x", "p"], ["y"], mode="reflect")], [("x", f32(1, 10, seed=310))],
     [("y", np.pad(f32(1, 10, seed=310), [(0, 0), (0, 3)], mode="reflect"))],
     initializers=[("p", np.array([0, 0, 0, 3], dtype=np.int64))])
case(T_, "Pad_int64", [node("Pad", ["x", "p", "v"], ["y"])], [("x", ia)], [("y", np.pad(ia, [(1, 0), (0, 1)], constant_values=-7))],
     initializers=[("p", np.array([1, 0, 0, 1], dtype=np.int64)), ("v", np.array(-7, dtype=np.int64))])
ex = f32(3, 1, seed=311)
with_shape("Expand_grow", "Expand", ex, [2, 3, 4], np.broadcast_to(ex, (2, 3, 4)).copy())
with_shape("Expand_keep_larger", "Expand", ex, [1, 1], ex.copy())
with_shape("Tile_repeats", "Tile", f32(2, 3, seed=312), [2, 3], np.tile(f32(2, 3, seed=312), (2, 3)))
with_shape("Tile_bool", "Tile", np.array([[True, False]]), [3, 1], np.tile(np.array([[True, False]]), (3, 1)))
case(T_, "Shape_whole", [node("Shape", ["x"], ["y"])], [("x", t)], [("y", np.array(t.shape, dtype=np.int64))])
case(T_, "Shape_start_end_opset15", [node("Shape", ["x"], ["y"], start=1, end=-1)], [("x", t4)],
     [("y", np.array([3, 4], dtype=np.int64))], opset=15)
case(T_, "Size", [node("Size", ["x"], ["y"])], [("x", t)], [("y", np.array(24, dtype=np.int64))])
case(T_, "ConstantOfShape_default", [node("ConstantOfShape", ["s"], ["y"])], [("s", np.array([2, 3], dtype=np.int64))],
     [("y", np.zeros((2, 3), dtype=np.float32))])
case(T_, "ConstantOfShape_int64", [node("ConstantOfShape", ["s"], ["y"],
                                        value=numpy_helper.from_array(np.array([7], dtype=np.int64)))],
     [("s", np.array([3], dtype=np.int64))], [("y", np.full((3,), 7, dtype=np.int64))])
case(T_, "Range_float", [node("Range", ["a", "b", "c"], ["y"])],
     [("a", np.array(1.0, dtype=np.float32)), ("b", np.array(2.6, dtype=np.float32)), ("c", np.array(0.5, dtype=np.float32))],
     [("y", np.arange(1.0, 2.6, 0.5, dtype=np.float32))])
case(T_, "Range_int64_descending", [node("Range", ["a", "b", "c"], ["y"])],
     [("a", np.array(10, dtype=np.int64)), ("b", np.array(1, dtype=np.int64)), ("c", np.array(-3, dtype=np.int64))],
     [("y", np.arange(10, 1, -3, dtype=np.int64))])
case(T_, "Shape_Gather_chain", [node("Shape", ["x"], ["s"]), node("Gather", ["s", "i"], ["g"], axis=0),
                                node("Unsqueeze", ["g", "z"], ["u"]), node("Concat", ["u", "u"], ["y"], axis=0)],
     [("x", t)], [("y", np.array([4, 4], dtype=np.int64))],
     initializers=[("i", np.array(2, dtype=np.int64)), ("z", np.array([0], dtype=np.int64))])

# ---------------------------------------------------------------- reductions and softmax
RD = "reduction"
r = f32(2, 3, 4, seed=400)
for op, fn in [("ReduceMean", np.mean), ("ReduceSum", np.sum), ("ReduceMax", np.max)]:
    for axes, keep in [([1], 1), ([0, 2], 0), ([-1], 0), (None, 1)]:
        attributes = {"keepdims": keep}
        inputs = ["x"]
        initializers = []
        if axes is not None:
            if op == "ReduceSum":
                inputs.append("a")
                initializers.append(("a", np.array(axes, dtype=np.int64)))
            else:
                attributes["axes"] = axes
        expected = fn(r, axis=tuple(axes) if axes is not None else None, keepdims=bool(keep))
        case(RD, "%s_%s_%d" % (op, "all" if axes is None else "_".join(str(v) for v in axes).replace("-", "m"), keep),
             [node(op, inputs, ["y"], **attributes)], [("x", r)], [("y", np.asarray(expected, dtype=np.float32))],
             initializers=initializers)
case(RD, "ReduceMean_axes_input_opset18", [node("ReduceMean", ["x", "a"], ["y"], keepdims=0)], [("x", r)],
     [("y", r.mean(axis=1))], initializers=[("a", np.array([1], dtype=np.int64))], opset=18)
case(RD, "ReduceSum_noop_empty_axes", [node("ReduceSum", ["x"], ["y"], noop_with_empty_axes=1)], [("x", r)], [("y", r)])
case(RD, "ReduceSum_int64", [node("ReduceSum", ["x", "a"], ["y"], keepdims=0)], [("x", ia)], [("y", ia.sum(axis=0))],
     initializers=[("a", np.array([0], dtype=np.int64))])
case(RD, "ReduceMax_int32", [node("ReduceMax", ["x"], ["y"], axes=[1], keepdims=1)], [("x", ia.astype(np.int32))],
     [("y", ia.astype(np.int32).max(axis=1, keepdims=True))])
# Whole rows reduced: rows longer than the kernels' vectors with a remainder, rows shorter than one,
# rows merged from two axes, and enough values that the rows are spread over the threads.
for name, op, shape, axes, reference in [
        ("ReduceSum_long_rows_threaded", "ReduceSum", (33, 1003), [1], lambda v: v.sum(axis=1, dtype=np.float64)),
        ("ReduceMean_merged_row_axes", "ReduceMean", (2, 3, 37), [1, 2], lambda v: v.mean(axis=(1, 2), dtype=np.float64)),
        ("ReduceL2_rows_with_remainder", "ReduceL2", (5, 37), [1], lambda v: np.sqrt((v.astype(np.float64) ** 2).sum(axis=1))),
        ("ReduceSum_row_shorter_than_vector", "ReduceSum", (4, 11), [1], lambda v: v.sum(axis=1, dtype=np.float64)),
        ("ReduceMax_long_rows_threaded", "ReduceMax", (40, 1001), [1], lambda v: v.max(axis=1))]:
    rows = f32(*shape, seed=404, low=-2, high=3)
    if op == "ReduceMax":
        rows[7, 1000] = 50.0
    attributes = {"keepdims": 0}
    inputs, initializers = ["x"], []
    if op == "ReduceSum":
        inputs.append("a")
        initializers.append(("a", np.array(axes, dtype=np.int64)))
    else:
        attributes["axes"] = axes
    case(RD, name, [node(op, inputs, ["y"], **attributes)], [("x", rows)], [("y", reference(rows).astype(np.float32))],
         initializers=initializers)
am = np.array([[1, 5, 5, 2], [7, 0, 7, 3]], dtype=np.float32)
case(RD, "ArgMax_first", [node("ArgMax", ["x"], ["y"], axis=1)], [("x", am)], [("y", np.array([[1], [0]], dtype=np.int64))])
case(RD, "ArgMax_last_no_keepdims", [node("ArgMax", ["x"], ["y"], axis=-1, keepdims=0, select_last_index=1)], [("x", am)],
     [("y", np.array([2, 2], dtype=np.int64))])
case(RD, "ArgMax_axis0_3d", [node("ArgMax", ["x"], ["y"], axis=0)], [("x", r)], [("y", np.argmax(r, axis=0)[None].astype(np.int64))])
sm = f32(2, 3, 5, seed=401, low=-4, high=4)


def softmax(v, axis):
    e = np.exp(v - v.max(axis=axis, keepdims=True))
    return e / e.sum(axis=axis, keepdims=True)
case(RD, "Softmax_last", [node("Softmax", ["x"], ["y"])], [("x", sm)], [("y", softmax(sm, -1))])
case(RD, "Softmax_middle", [node("Softmax", ["x"], ["y"], axis=1)], [("x", sm)], [("y", softmax(sm, 1))])
case(RD, "Softmax_legacy_flattens_opset11", [node("Softmax", ["x"], ["y"], axis=1)], [("x", sm)],
     [("y", softmax(sm.reshape(2, 15), 1).reshape(sm.shape))], opset=11)
# Rows longer than the kernels' vectors, with a remainder: the largest value in the remainder, in both
# parts, in the vector part; rows shorter than a vector. The largest values are so far above the rest
# that a row maximum that missed them would overflow e^x (a NaN row) instead of only shifting it.
long_rows = f32(4, 37, seed=402, low=-8, high=8)
long_rows[1, 33] = 100.0
long_rows[2, 5] = 95.0
long_rows[2, 36] = 95.0
long_rows[3, 10] = 100.0
case(RD, "Softmax_rows_past_vector_width", [node("Softmax", ["x"], ["y"])], [("x", long_rows)], [("y", softmax(long_rows, -1))])
short_rows = f32(3, 11, seed=403, low=-8, high=8)
short_rows[1, 7] = 100.0
case(RD, "Softmax_rows_shorter_than_vector", [node("Softmax", ["x"], ["y"])], [("x", short_rows)], [("y", softmax(short_rows, -1))])
# Rows of whole vectors (no remainder: the padded lanes must add nothing) and one past a whole vector
# (a remainder of one value, the largest of its row).
for length in (16, 17, 32):
    rows = f32(2, length, seed=405 + length, low=-8, high=8)
    rows[1, length - 1] = 100.0
    case(RD, "Softmax_rows_of_%d" % length, [node("Softmax", ["x"], ["y"])], [("x", rows)], [("y", softmax(rows, -1))])
# Sums along rows past the kernels' vectors (two of sixteen lanes) with a remainder, and of a remainder
# alone: values of one sign around 1, so that a lost or doubled piece of a row moves the result by far
# more than rounding; over the last axis, and over the last and the first (rows added into a sum).
reduce_rows = f32(3, 4, 77, seed=404, low=0.5, high=1.5)
for op, fn in [("ReduceSum", np.sum), ("ReduceMean", np.mean),
               ("ReduceL2", lambda v, axis, keepdims: np.sqrt(np.sum(v.astype(np.float64) ** 2, axis=axis, keepdims=keepdims)))]:
    for axes in ([-1], [0, 2]):
        for length in (77, 21):
            part = reduce_rows[:, :, :length]
            by_input = op == "ReduceSum"  # its axes are an input since opset 13
            case(RD, "%s_rows_of_%d_axes_%s" % (op, length, "_".join(str(v) for v in axes).replace("-", "m")),
                 [node(op, ["x", "a"] if by_input else ["x"], ["y"], keepdims=0, **({} if by_input else {"axes": axes}))],
                 [("x", part)], [("y", np.asarray(fn(part, axis=tuple(axes), keepdims=False), dtype=np.float32))],
                 initializers=[("a", np.array(axes, dtype=np.int64))] if by_input else [])
case(RD, "LogSoftmax_last", [node("LogSoftmax", ["x"], ["y"])], [("x", sm)], [("y", np.log(softmax(sm, -1)))])
case(RD, "LogSoftmax_axis0", [node("LogSoftmax", ["x"], ["y"], axis=0)], [("x", sm)], [("y", np.log(softmax(sm, 0)))])

# ---------------------------------------------------------------- normalisation
N_ = "normalization"
ln = f32(2, 3, 8, seed=500, low=-2, high=3)
gamma = f32(8, seed=501)
beta = f32(8, seed=502)


def layer_norm(v, axis, g, b, eps=1e-5):
    axes = tuple(range(axis, v.ndim))
    mean = v.mean(axis=axes, keepdims=True)
    var = ((v - mean) ** 2).mean(axis=axes, keepdims=True)
    inv = 1 / np.sqrt(var + eps)
    y = (v - mean) * inv * g + (b if b is not None else 0)
    return y.astype(np.float32), mean.astype(np.float32), inv.astype(np.float32)
y, mean, inv = layer_norm(ln, 2, gamma, beta)
case(N_, "LayerNormalization_last_axis", [node("LayerNormalization", ["x", "g", "b"], ["y", "m", "i"])], [("x", ln)],
     [("y", y), ("m", mean), ("i", inv)], initializers=[("g", gamma), ("b", beta)], tolerance=1e-5)
g2 = f32(3, 8, seed=503)
y, _, _ = layer_norm(ln, 1, g2, None, eps=1e-3)
case(N_, "LayerNormalization_two_axes_no_bias", [node("LayerNormalization", ["x", "g"], ["y"], axis=-2, epsilon=1e-3)],
     [("x", ln)], [("y", y)], initializers=[("g", g2)], tolerance=1e-5)
y, _, _ = layer_norm(ln, 1, gamma, None)
case(N_, "LayerNormalization_broadcast_scale", [node("LayerNormalization", ["x", "g"], ["y"], axis=1)],
     [("x", ln)], [("y", y)], initializers=[("g", gamma)], tolerance=1e-5)
bn = f32(2, 3, 4, 2, seed=504)
sc, bi, mu, va = f32(3, seed=505), f32(3, seed=506), f32(3, seed=507), f32(3, seed=508, low=0.1, high=2)
shape4 = (1, 3, 1, 1)
case(N_, "BatchNormalization", [node("BatchNormalization", ["x", "s", "b", "m", "v"], ["y"], epsilon=1e-3)], [("x", bn)],
     [("y", ((bn - mu.reshape(shape4)) / np.sqrt(va.reshape(shape4) + 1e-3) * sc.reshape(shape4) + bi.reshape(shape4)).astype(np.float32))],
     initializers=[("s", sc), ("b", bi), ("m", mu), ("v", va)], tolerance=1e-5)

# ---------------------------------------------------------------- control flow and constants
CF = "control"
xo = f32(2, 3, seed=600)
then_graph = helper.make_graph([node("Add", ["x", "one"], ["t"])], "then", [], [helper.make_tensor_value_info("t", TensorProto.FLOAT, None)],
                               [numpy_helper.from_array(np.array(1.0, dtype=np.float32), "one")])
else_graph = helper.make_graph([node("Mul", ["x", "x"], ["e"])], "else", [], [helper.make_tensor_value_info("e", TensorProto.FLOAT, None)])
for flag in [True, False]:
    case(CF, "If_%s" % ("then" if flag else "else"), [node("If", ["c"], ["y"], then_branch=then_graph, else_branch=else_graph)],
         [("c", np.array(flag)), ("x", xo)], [("y", xo + 1 if flag else xo * xo)])
inner_then = helper.make_graph([node("Neg", ["x"], ["n"])], "inner_then", [], [helper.make_tensor_value_info("n", TensorProto.FLOAT, None)])
inner_else = helper.make_graph([node("Identity", ["x"], ["i"])], "inner_else", [], [helper.make_tensor_value_info("i", TensorProto.FLOAT, None)])
outer_then = helper.make_graph(
    [node("Greater", ["k", "zero"], ["g"]), node("If", ["g"], ["r"], then_branch=inner_then, else_branch=inner_else),
     node("Mul", ["r", "two"], ["o"])], "outer_then", [], [helper.make_tensor_value_info("o", TensorProto.FLOAT, None)],
    [numpy_helper.from_array(np.array(0, dtype=np.int64), "zero")])
outer_else = helper.make_graph([node("Identity", ["x"], ["z"])], "outer_else", [], [helper.make_tensor_value_info("z", TensorProto.FLOAT, None)])
for k in [3, -3]:
    case(CF, "If_nested_%s" % ("negated" if k > 0 else "kept"),
         [node("Equal", ["k", "k"], ["c"]), node("If", ["c"], ["y"], then_branch=outer_then, else_branch=outer_else)],
         [("k", np.array(k, dtype=np.int64)), ("x", xo)], [("y", (-xo if k > 0 else xo) * 2)],
         initializers=[("two", np.array(2.0, dtype=np.float32))])
case(CF, "Constant_forms", [node("Constant", [], ["a"], value_float=2.5), node("Constant", [], ["b"], value_ints=[1, 2, 3]),
                            node("Cast", ["b"], ["bf"], to=TensorProto.FLOAT), node("Mul", ["bf", "a"], ["m"]),
                            node("Add", ["m", "x"], ["y"])],
     [("x", np.array([1, 1, 1], dtype=np.float32))], [("y", np.array([3.5, 6.0, 8.5], dtype=np.float32))])
case(CF, "Constant_subgraph_folded", [node("Constant", [], ["w"], value=numpy_helper.from_array(np.full((3, 2), 0.5, dtype=np.float32))),
                                      node("Transpose", ["w"], ["wt"]), node("MatMul", ["x", "wt"], ["y"])],
     [("x", f32(4, 2, seed=601))], [("y", f32(4, 2, seed=601) @ np.full((2, 3), 0.5, dtype=np.float32))])

# ---------------------------------------------------------------- comparisons, logic and arithmetic
E = "elementwise"
u = np.array([[1, 2, 3], [4, 5, 6]], dtype=np.float32)
v = np.array([2, 5, 7], dtype=np.float32)
for op, fn in [("GreaterOrEqual", np.greater_equal), ("LessOrEqual", np.less_equal)]:
    binary(E, op + "_float", op, u, v, fn(u, v))
    binary(E, op + "_int64", op, ia, ib, fn(ia, ib))
ba = np.array([[True, False], [True, True], [False, False]])
bb = np.array([True, False])
binary(E, "Or_broadcast", "Or", ba, bb, np.logical_or(ba, bb))
binary(E, "Xor_broadcast", "Xor", ba, bb, np.logical_xor(ba, bb))
md = np.array([[7, -7, 9, 0], [-100, 3, -1, 13]], dtype=np.int64)
ms = np.array([3, 3, -4, 5], dtype=np.int64)
binary(E, "Mod_int64_floor", "Mod", md, ms, np.mod(md, ms))
binary(E, "Mod_int32_fmod", "Mod", md.astype(np.int32), ms.astype(np.int32), np.fmod(md, ms).astype(np.int32), fmod=1)
mf = f32(3, 4, seed=1000, low=-5, high=5)
mg = np.array([1.5, -2.0, 0.75, 3.0], dtype=np.float32)
binary(E, "Mod_float_fmod", "Mod", mf, mg, np.fmod(mf, mg), fmod=1)
# The length arithmetic of torch's floor division: (length - 1) // 2 + 1 with Div, Mod, Sub, Equal/Xor.
lengths = np.array([7, 16, 1, 250], dtype=np.int64)
two = np.array(2, dtype=np.int64)
case(E, "floor_division_idiom", [node("Div", ["n", "two"], ["q"]), node("Mod", ["n", "two"], ["r"]),
                                 node("Sub", ["n", "r"], ["nr"]), node("Div", ["nr", "two"], ["y"])],
     [("n", lengths - 1)], [("y", (lengths - 1) // 2)], initializers=[("two", two)])
rx = np.array([-2.5, -1.5, -0.5, 0.5, 1.5, 2.5, -1.7, 1.2, 0.0, 3.49], dtype=np.float32)
unary(E, "Floor", rx, np.floor(rx))
unary(E, "Ceil", rx, np.ceil(rx))
unary(E, "Round", rx, np.round(rx))
unary(E, "Sign", rx, np.sign(rx))
unary(E, "Sign", md, np.sign(md))
unary(E, "Reciprocal", pos, np.reciprocal(pos))
m1 = f32(2, 3, 4, seed=1001)
m2 = f32(3, 1, seed=1002)
m3 = f32(4, seed=1003)
case(E, "Max_three_broadcast", [node("Max", ["a", "b", "c"], ["y"])], [("a", m1), ("b", m2), ("c", m3)],
     [("y", np.maximum(np.maximum(m1, m2), m3))])
case(E, "Min_three_broadcast", [node("Min", ["a", "b", "c"], ["y"])], [("a", m1), ("b", m2), ("c", m3)],
     [("y", np.minimum(np.minimum(m1, m2), m3))])
case(E, "Max_single", [node("Max", ["a"], ["y"])], [("a", m1)], [("y", m1)])
case(E, "Min_int64", [node("Min", ["a", "b"], ["y"])], [("a", ia), ("b", ib)], [("y", np.minimum(ia, ib))])
# Float operands of the output's shape or single values: the vector passes, large enough to be cut
# over the threads in the first case; three inputs accumulate in place.
mo1, mo2 = f32(4, 128, 130, seed=1004), f32(4, 128, 130, seed=1005)
mo2[0, 0, :7] = mo1[0, 0, :7]  # ties
case(E, "Max_maxout_pair_large", [node("Max", ["a", "b"], ["y"])], [("a", mo1), ("b", mo2)], [("y", np.maximum(mo1, mo2))])
mf = [f32(3, 37, seed=1006 + i) for i in range(3)]
case(E, "Min_three_same_shape", [node("Min", ["a", "b", "c"], ["y"])], [("a", mf[0]), ("b", mf[1]), ("c", mf[2])],
     [("y", np.minimum(np.minimum(mf[0], mf[1]), mf[2]))])
case(E, "Max_float_floor_value", [node("Max", ["a", "b"], ["y"])], [("a", mf[0])], [("y", np.maximum(mf[0], np.float32(0.25)))],
     initializers=[("b", np.array(0.25, dtype=np.float32))])
case(E, "Min_single_value_first", [node("Min", ["b", "a"], ["y"])], [("a", mf[1])], [("y", np.minimum(np.float32(-0.5), mf[1]))],
     initializers=[("b", np.array([-0.5], dtype=np.float32))])
case(E, "Max_int32_length_clamp", [node("Max", ["a", "b"], ["y"])], [("a", ia.astype(np.int32))], [("y", np.maximum(ia, 1).astype(np.int32))],
     initializers=[("b", np.array(1, dtype=np.int32))])

# ---------------------------------------------------------------- activations
AC = "activation"
ax = f32(2, 3, 5, seed=1010, low=-4, high=4)
unary(AC, "LeakyRelu", ax, np.where(ax >= 0, ax, 0.01 * ax))
unary(AC, "LeakyRelu", ax, np.where(ax >= 0, ax, 0.2 * ax).astype(np.float32), alpha=0.2)
unary(AC, "Elu", ax, np.where(ax >= 0, ax, np.expm1(ax)).astype(np.float32))
unary(AC, "Elu", ax, np.where(ax >= 0, ax, 0.5 * np.expm1(ax)).astype(np.float32), alpha=0.5)
big = np.array([-100.0, -20.0, -1.0, 0.0, 1.0, 20.0, 100.0], dtype=np.float32)
unary(AC, "Softplus", np.concatenate([ax.reshape(-1), big]), np.logaddexp(0, np.concatenate([ax.reshape(-1), big]).astype(np.float64)).astype(np.float32))
erf = np.vectorize(math.erf)
gx = ax.astype(np.float64)
case(AC, "Gelu_exact_opset20", [node("Gelu", ["x"], ["y"])], [("x", ax)], [("y", (0.5 * gx * (1 + erf(gx / math.sqrt(2)))).astype(np.float32))], opset=20)
case(AC, "Gelu_tanh_opset20", [node("Gelu", ["x"], ["y"], approximate="tanh")], [("x", ax)],
     [("y", (0.5 * gx * (1 + np.tanh(math.sqrt(2 / math.pi) * (gx + 0.044715 * gx ** 3)))).astype(np.float32))], opset=20)
slope = f32(3, 1, seed=1011, low=0, high=0.5)
binary(AC, "PRelu_channel_slope", "PRelu", ax, slope, np.where(ax >= 0, ax, slope * ax).astype(np.float32))
binary(AC, "PRelu_scalar_slope", "PRelu", ax, np.array([0.25], dtype=np.float32), np.where(ax >= 0, ax, 0.25 * ax).astype(np.float32))
hx = ax.astype(np.float16)
unary(AC, "LeakyRelu", hx, np.where(hx >= 0, hx, np.float16(0.01) * hx).astype(np.float16), tolerance=2e-3)

# ---------------------------------------------------------------- pooling
PL = "pooling"


def pool_ref(x, kernel, strides, pads, dilations, ceil_mode, kind, count_include_pad=0):
    spatial = len(kernel)
    ins = x.shape[2:]
    outs = []
    for d in range(spatial):
        span = (kernel[d] - 1) * dilations[d] + 1
        room = ins[d] + pads[d] + pads[d + spatial] - span
        o = room // strides[d] + 1
        if ceil_mode and room % strides[d] != 0:
            o += 1
            if (o - 1) * strides[d] >= ins[d] + pads[d]:
                o -= 1
        outs.append(o)
    y = np.zeros(x.shape[:2] + tuple(outs), dtype=np.float64)
    idx = np.zeros(y.shape, dtype=np.int64)
    for pos in np.ndindex(*outs):
        values = []
        flat = []
        counted = 0
        for k in np.ndindex(*kernel):
            at = [pos[d] * strides[d] - pads[d] + k[d] * dilations[d] for d in range(spatial)]
            inside = all(0 <= at[d] < ins[d] for d in range(spatial))
            in_pad = all(-pads[d] <= at[d] < ins[d] + pads[d + spatial] for d in range(spatial))
            if inside:
                values.append(x[(slice(None), slice(None)) + tuple(at)])
                flat.append(int(np.ravel_multi_index(tuple(at), ins)))
            if (in_pad if count_include_pad else inside):
                counted += 1
        stack = np.stack(values, axis=-1)
        if kind == "max":
            y[(slice(None), slice(None)) + pos] = stack.max(axis=-1)
            best = stack.argmax(axis=-1)
            idx[(slice(None), slice(None)) + pos] = np.array(flat)[best]
        else:
            y[(slice(None), slice(None)) + pos] = stack.sum(axis=-1) / counted
    n, c = x.shape[:2]
    plane = int(np.prod(ins))
    idx += (np.arange(n * c).reshape(n, c) * plane).reshape((n, c) + (1,) * spatial)
    return y.astype(np.float32), idx


def pool(name, op, xs, kernel, strides=None, pads=None, dilations=None, ceil_mode=0, count_include_pad=0,
         indices=False, seed=1020, opset=17):
    x = f32(*xs, seed=seed)
    spatial = len(kernel)
    attributes = {"kernel_shape": kernel}
    if strides: attributes["strides"] = strides
    if pads: attributes["pads"] = pads
    if dilations: attributes["dilations"] = dilations
    if ceil_mode: attributes["ceil_mode"] = 1
    if count_include_pad: attributes["count_include_pad"] = 1
    y, idx = pool_ref(x, kernel, strides or [1] * spatial, pads or [0] * (2 * spatial), dilations or [1] * spatial,
                      ceil_mode, "max" if op == "MaxPool" else "avg", count_include_pad)
    outputs = [("y", y)] + ([("i", idx)] if indices else [])
    case(PL, name, [node(op, ["x"], [n for n, _ in outputs], **attributes)], [("x", x)], outputs, opset=opset)
pool("MaxPool1d_plain", "MaxPool", (2, 3, 11), [3])
pool("MaxPool1d_strided_padded_ceil", "MaxPool", (1, 2, 10), [3], strides=[2], pads=[1, 1], ceil_mode=1)
pool("MaxPool2d_indices", "MaxPool", (2, 2, 6, 7), [2, 3], strides=[2, 2], pads=[0, 1, 1, 1], indices=True)
pool("MaxPool2d_dilated", "MaxPool", (1, 2, 7, 7), [2, 2], dilations=[2, 3])
# Windows wholly inside the input go a row at a time, those reaching into the padding one by one:
# strides 1, 2 and 3, dilations, rows with a ragged end, and enough planes to be cut over the threads.
pool("MaxPool2d_keyword_halving", "MaxPool", (1, 3, 10, 40), [2, 2], strides=[2, 2])
pool("MaxPool2d_padded_rows_of_37", "MaxPool", (2, 3, 9, 37), [3, 3], pads=[1, 1, 1, 1])
pool("MaxPool2d_stride3_dilated_padded", "MaxPool", (1, 2, 11, 40), [2, 3], strides=[3, 3], dilations=[2, 2], pads=[1, 0, 1, 2])
pool("MaxPool1d_same_length_padded", "MaxPool", (1, 4, 100), [3], pads=[1, 1])
pool("MaxPool1d_stride2_dilated", "MaxPool", (2, 2, 45), [4], strides=[2], dilations=[3], pads=[2, 3])
pool("MaxPool2d_many_planes", "MaxPool", (1, 24, 32, 32), [3, 3], pads=[1, 1, 1, 1])
# Rows of fewer than 16 outputs and rows one past a whole vector: their ends go through masked loads.
pool("MaxPool2d_keyword_second_halving", "MaxPool", (1, 3, 49, 20), [2, 2], strides=[2, 2])
pool("MaxPool2d_tall_pairs_odd_width", "MaxPool", (1, 2, 9, 35), [3, 2], strides=[2, 2])
pool("MaxPool2d_stride2_three_columns_short_rows", "MaxPool", (2, 2, 7, 13), [2, 3], strides=[1, 2])
pool("MaxPool1d_stride1_rows_of_17", "MaxPool", (1, 3, 19), [3])
pool("AveragePool1d_exclude_pad", "AveragePool", (2, 3, 9), [4], strides=[2], pads=[2, 1])
pool("AveragePool1d_include_pad_ceil", "AveragePool", (1, 2, 10), [3], strides=[2], pads=[1, 1], ceil_mode=1, count_include_pad=1)
pool("AveragePool2d", "AveragePool", (1, 3, 6, 8), [3, 2], strides=[1, 2], pads=[1, 0, 1, 1])
pool("AveragePool2d_ceil_exclude_pad", "AveragePool", (1, 1, 7, 7), [3, 3], strides=[2, 2], ceil_mode=1)
case(PL, "MaxPool2d_same_upper", [node("MaxPool", ["x"], ["y"], kernel_shape=[3, 3], strides=[2, 2], auto_pad="SAME_UPPER")],
     [("x", f32(1, 1, 5, 6, seed=1021))], [("y", pool_ref(f32(1, 1, 5, 6, seed=1021), [3, 3], [2, 2], [1, 0, 1, 1], [1, 1], 0, "max")[0])])
# A 2-D convolution with Relu, then a 2 x 2 max pooling of stride 2, runs as one kernel: pooled from the
# registers of the direct loops (a first layer over one channel: rows of one, two, three and several
# vector blocks, odd heights and widths whose last row and column drop out, filters past a group of six,
# a batch of two), or from the whole output where another kernel makes it (many inputs per output, a
# plane too small for the direct loops). Pools left apart: padded, ceil mode, after no Relu, and a Relu
# output that is a graph output too.
def conv_relu_pool(name, xs, ws, pads, pool_attributes=None, relu=True, relu_output=False, seed=1300):
    x = f32(*xs, seed=seed)
    w = f32(*ws, seed=seed + 1)
    b = f32(ws[0], seed=seed + 2, low=-0.3, high=0.3)
    c = conv_ref(x, w, b, [1, 1], pads, [1, 1], 1)
    r = np.maximum(c, 0) if relu else c
    attributes = {"kernel_shape": [2, 2], "strides": [2, 2], **(pool_attributes or {})}
    y, _ = pool_ref(r, [2, 2], [2, 2], attributes.get("pads", [0, 0, 0, 0]), [1, 1], attributes.get("ceil_mode", 0), "max")
    nodes = [node("Conv", ["x", "w", "b"], ["c"], pads=pads)]
    if relu:
        nodes.append(node("Relu", ["c"], ["r"]))
    nodes.append(node("MaxPool", ["r" if relu else "c"], ["y"], **attributes))
    outputs = [("y", y)] + ([("r", r)] if relu_output else [])
    case(C, name, nodes, [("x", x)], outputs, initializers=[("w", w), ("b", b)], tolerance=1e-4)
conv_relu_pool("Conv2d_relu_maxpool_first_layer", (1, 1, 13, 41), (7, 1, 3, 3), [1, 1, 1, 1])
conv_relu_pool("Conv2d_relu_maxpool_wide_rows_batch", (2, 1, 6, 141), (8, 1, 3, 3), [1, 1, 1, 1], seed=1303)
conv_relu_pool("Conv2d_relu_maxpool_rows_of_18", (1, 1, 9, 19), (6, 1, 3, 2), [0, 0, 0, 0], seed=1306)
conv_relu_pool("Conv2d_relu_maxpool_rows_of_14", (1, 1, 9, 14), (13, 1, 3, 3), [1, 1, 1, 1], seed=1309)
conv_relu_pool("Conv2d_relu_maxpool_two_channels", (1, 2, 11, 60), (5, 2, 2, 3), [1, 0, 0, 2], seed=1312)
conv_relu_pool("Conv2d_relu_maxpool_many_inputs", (2, 3, 8, 20), (5, 3, 3, 3), [1, 1, 1, 1], seed=1315)
conv_relu_pool("Conv2d_relu_maxpool_small_plane", (1, 1, 5, 9), (4, 1, 3, 3), [1, 1, 1, 1], seed=1318)
conv_relu_pool("Conv2d_relu_maxpool_padded_apart", (1, 1, 9, 20), (4, 1, 3, 3), [1, 1, 1, 1], pool_attributes={"pads": [0, 0, 1, 1]}, seed=1321)
conv_relu_pool("Conv2d_relu_maxpool_ceil_apart", (1, 1, 9, 21), (4, 1, 3, 3), [1, 1, 1, 1], pool_attributes={"ceil_mode": 1}, seed=1324)
conv_relu_pool("Conv2d_maxpool_without_relu_apart", (1, 1, 9, 20), (4, 1, 3, 3), [1, 1, 1, 1], relu=False, seed=1327)
conv_relu_pool("Conv2d_relu_maxpool_relu_output_apart", (1, 1, 9, 20), (4, 1, 3, 3), [1, 1, 1, 1], relu_output=True, seed=1330)

gp = f32(2, 3, 4, 5, seed=1022)
case(PL, "GlobalAveragePool_2d", [node("GlobalAveragePool", ["x"], ["y"])], [("x", gp)], [("y", gp.mean(axis=(2, 3), keepdims=True))])
case(PL, "GlobalAveragePool_1d", [node("GlobalAveragePool", ["x"], ["y"])], [("x", gp[0])], [("y", gp[0].mean(axis=2, keepdims=True))])

# ---------------------------------------------------------------- resize
RS = "resize"


def resize_taps(o, n_in, n_out, scale, mode, coord, nearest_mode="round_prefer_floor", a=-0.75, exclude=0):
    if coord == "half_pixel":
        x = (o + 0.5) / scale - 0.5
    elif coord == "pytorch_half_pixel":
        x = (o + 0.5) / scale - 0.5 if n_out > 1 else 0.0
    elif coord == "align_corners":
        x = 0.0 if n_out == 1 else o * (n_in - 1) / (n_out - 1)
    else:
        x = o / scale
    if mode == "nearest":
        if nearest_mode == "round_prefer_floor":
            r = math.floor(x) if x == math.floor(x) + 0.5 else round(x)
        elif nearest_mode == "round_prefer_ceil":
            r = math.ceil(x) if x == math.floor(x) + 0.5 else round(x)
        elif nearest_mode == "floor":
            r = math.floor(x)
        else:
            r = math.ceil(x)
        return [(min(max(int(r), 0), n_in - 1), 1.0)]
    if mode == "linear":
        x = min(max(x, 0.0), n_in - 1.0)
        b = math.floor(x)
        return [(b, 1 - (x - b)), (min(b + 1, n_in - 1), x - b)]
    b = math.floor(x)
    r = x - b
    def w(t):
        t = abs(t)
        if t <= 1:
            return ((a + 2) * t - (a + 3)) * t * t + 1
        if t < 2:
            return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a
        return 0.0
    taps = [(b - 1 + k, w(r + 1 - k)) for k in range(4)]
    if exclude:
        taps = [(i, wt if 0 <= i < n_in else 0.0) for i, wt in taps]
        total = sum(wt for _, wt in taps)
        taps = [(i, wt / total) for i, wt in taps]
    return [(min(max(i, 0), n_in - 1), wt) for i, wt in taps]


def resize_ref(x, out_shape, scales, **kw):
    y = x.astype(np.float64)
    for axis, (n_out, scale) in enumerate(zip(out_shape, scales)):
        n_in = y.shape[axis]
        if n_out == n_in and scale == 1.0:
            continue
        matrix = np.zeros((n_out, n_in))
        for o in range(n_out):
            for i, wt in resize_taps(o, n_in, n_out, scale, **kw):
                matrix[o, i] += wt
        y = np.moveaxis(np.tensordot(matrix, np.moveaxis(y, axis, 0), axes=(1, 0)), 0, axis)
    return y.astype(np.float32)


def resize(name, xs, mode, coord, scales=None, sizes=None, seed=1030, opset=17, **attributes):
    x = f32(*xs, seed=seed)
    if sizes is None:
        sizes_used = [int(math.floor(n * s)) for n, s in zip(xs, scales)]
        scales_used = list(scales)
    else:
        sizes_used = list(sizes)
        scales_used = [o / n for o, n in zip(sizes, xs)]
    kw = {k: v for k, v in attributes.items() if k in ("nearest_mode",)}
    if "cubic_coeff_a" in attributes: kw["a"] = attributes["cubic_coeff_a"]
    if "exclude_outside" in attributes: kw["exclude"] = attributes["exclude_outside"]
    expected = resize_ref(x, sizes_used, scales_used, mode=mode, coord=coord, **kw)
    inits = [("roi", np.zeros(0, dtype=np.float32))]
    if sizes is None:
        inputs = ["x", "roi", "s"]
        inits.append(("s", np.array(scales, dtype=np.float32)))
    else:
        inputs = ["x", "roi", "", "z"]
        inits.append(("z", np.array(sizes, dtype=np.int64)))
    case(RS, name, [node("Resize", inputs, ["y"], mode=mode, coordinate_transformation_mode=coord, **attributes)],
         [("x", x)], [("y", expected)], initializers=inits, tolerance=1e-5, opset=opset)
resize("Resize_nearest_asymmetric_floor_x2", (1, 2, 5), "nearest", "asymmetric", scales=[1, 1, 2], nearest_mode="floor")
resize("Resize_nearest_half_pixel_2d", (1, 1, 3, 4), "nearest", "half_pixel", scales=[1, 1, 2.5, 1.5])
resize("Resize_nearest_round_prefer_ceil_down", (1, 1, 9), "nearest", "asymmetric", scales=[1, 1, 0.5], nearest_mode="round_prefer_ceil")
resize("Resize_linear_half_pixel_x2", (1, 2, 4, 5), "linear", "half_pixel", scales=[1, 1, 2, 2])
resize("Resize_linear_align_corners_sizes", (1, 2, 6), "linear", "align_corners", sizes=[1, 2, 11])
resize("Resize_linear_pytorch_half_pixel_down", (2, 1, 10), "linear", "pytorch_half_pixel", sizes=[2, 1, 4])
resize("Resize_cubic_half_pixel", (1, 1, 5, 4), "cubic", "half_pixel", scales=[1, 1, 1.6, 2])
resize("Resize_cubic_exclude_outside", (1, 1, 6), "cubic", "half_pixel", scales=[1, 1, 1.5], cubic_coeff_a=-0.5, exclude_outside=1)
# Antialiasing changes only what shrinks: growing with it is the plain filter, and shrinking with it is refused
# (below) rather than computed with the plain filter.
resize("Resize_linear_antialias_growing", (1, 2, 5), "linear", "half_pixel", scales=[1, 1, 2.5], opset=18, antialias=1)
resize("Resize_nearest_antialias_shrinking", (1, 1, 9), "nearest", "asymmetric", scales=[1, 1, 0.5], opset=18, antialias=1,
       nearest_mode="floor")

# ---------------------------------------------------------------- indexing, scatter, gather, sorting
IX = "indexing"
ge = f32(3, 4, seed=1040)
gi = np.array([[0, 2, 1, -1], [2, 0, 0, 1]], dtype=np.int64)
case(IX, "GatherElements_axis0", [node("GatherElements", ["x", "i"], ["y"], axis=0)], [("x", ge), ("i", gi)],
     [("y", np.take_along_axis(ge, gi % 3, axis=0))])
gi1 = np.array([[3, 0], [1, 1], [-4, 2]], dtype=np.int32)
case(IX, "GatherElements_axis1_int32", [node("GatherElements", ["x", "i"], ["y"], axis=1)], [("x", ge), ("i", gi1)],
     [("y", np.take_along_axis(ge, gi1.astype(np.int64) % 4, axis=1))])
su = f32(2, 4, seed=1041)
si = np.array([[1, 2, 0, 2], [0, 0, 2, 1]], dtype=np.int64)
for reduction in ["none", "add", "mul", "max", "min"]:
    expected = ge.copy()
    for row in range(2):
        for c in range(4):
            target = (si[row, c], c)
            if reduction == "none":
                expected[target] = su[row, c]
            elif reduction == "add":
                expected[target] += su[row, c]
            elif reduction == "mul":
                expected[target] *= su[row, c]
            elif reduction == "max":
                expected[target] = max(expected[target], su[row, c])
            else:
                expected[target] = min(expected[target], su[row, c])
    if reduction == "none":
        # Duplicate positions are unspecified without a reduction: write each position once.
        si_once = np.array([[1, 2, 0, 2], [0, 1, 2, 0]], dtype=np.int64)
        expected = ge.copy()
        for row in range(2):
            for c in range(4):
                expected[si_once[row, c], c] = su[row, c]
        case(IX, "ScatterElements_none", [node("ScatterElements", ["x", "i", "u"], ["y"], axis=0)],
             [("x", ge), ("i", si_once), ("u", su)], [("y", expected)])
        continue
    case(IX, "ScatterElements_" + reduction, [node("ScatterElements", ["x", "i", "u"], ["y"], axis=0, reduction=reduction)],
         [("x", ge), ("i", si), ("u", su)], [("y", expected)], opset=18)
sd = f32(4, 3, 2, seed=1042)
snd_i = np.array([[2], [0]], dtype=np.int64)
snd_u = f32(2, 3, 2, seed=1043)
expected = sd.copy()
expected[[2, 0]] = snd_u
case(IX, "ScatterND_slices", [node("ScatterND", ["x", "i", "u"], ["y"])], [("x", sd), ("i", snd_i), ("u", snd_u)], [("y", expected)])
snd_i2 = np.array([[1, 2], [3, 0], [1, 2]], dtype=np.int64)
snd_u2 = f32(3, 2, seed=1044)
expected = sd.copy()
for k in range(3):
    expected[snd_i2[k, 0], snd_i2[k, 1]] += snd_u2[k]
case(IX, "ScatterND_add_repeated", [node("ScatterND", ["x", "i", "u"], ["y"], reduction="add")], [("x", sd), ("i", snd_i2), ("u", snd_u2)],
     [("y", expected)], opset=16)
nz = np.array([[0, 1.5, 0], [-2, 0, 3], [0, 0, 0]], dtype=np.float32)
case(IX, "NonZero_float", [node("NonZero", ["x"], ["y"])], [("x", nz)], [("y", np.array(np.nonzero(nz), dtype=np.int64))])
nzb = np.array([True, False, True, True])
case(IX, "NonZero_bool", [node("NonZero", ["x"], ["y"])], [("x", nzb)], [("y", np.array(np.nonzero(nzb), dtype=np.int64))])
oh = np.array([[0, 3, -1], [2, 5, 1]], dtype=np.int64)


def one_hot(indices, depth, off, on, axis):
    idx = np.where(indices < 0, indices + depth, indices)
    eye = (np.arange(depth) == idx[..., None])
    result = np.where(eye, on, off).astype(np.float32)
    return np.moveaxis(result, -1, axis if axis >= 0 else result.ndim + axis)
case(IX, "OneHot_last_axis", [node("OneHot", ["i", "d", "v"], ["y"])], [("i", oh)], [("y", one_hot(oh, 4, 0.0, 1.0, -1))],
     initializers=[("d", np.array(4, dtype=np.int64)), ("v", np.array([0.0, 1.0], dtype=np.float32))])
case(IX, "OneHot_axis1_values", [node("OneHot", ["i", "d", "v"], ["y"], axis=1)], [("i", oh)],
     [("y", one_hot(oh, 5, -2.0, 3.0, 1))],
     initializers=[("d", np.array([5], dtype=np.int64)), ("v", np.array([-2.0, 3.0], dtype=np.float32))])
tr = f32(2, 4, 5, seed=1045)
for upper in [0, 1]:
    for k in [None, -1, 2]:
        inputs = ["x"] + (["k"] if k is not None else [])
        kk = 0 if k is None else k
        expected = np.triu(tr, kk) if upper else np.tril(tr, kk)
        case(IX, "Trilu_%s_%s" % ("upper" if upper else "lower", "none" if k is None else str(k).replace("-", "m")),
             [node("Trilu", inputs, ["y"], upper=upper)], [("x", tr)], [("y", expected)],
             initializers=[("k", np.array(k, dtype=np.int64))] if k is not None else [])
case(IX, "Trilu_causal_mask_bool", [node("Trilu", ["x"], ["y"], upper=0)], [("x", np.ones((4, 4), dtype=bool))], [("y", np.tril(np.ones((4, 4), dtype=bool)))])
tk = np.array([[3, 1, 4, 1, 5, 9, 2, 6], [5, 3, 5, 8, 9, 7, 9, 3]], dtype=np.float32)


def topk(x, k, axis, largest):
    keys = -x if largest else x
    order = np.argsort(keys, axis=axis, kind="stable")
    idx = np.take(order, np.arange(k), axis=axis)
    return np.take_along_axis(x, idx, axis=axis), idx.astype(np.int64)
for k, largest in [(3, 1), (4, 0)]:
    values, indices = topk(tk, k, 1, largest)
    case(IX, "TopK_%d_%s" % (k, "largest" if largest else "smallest"), [node("TopK", ["x", "k"], ["v", "i"], axis=-1, largest=largest)],
         [("x", tk)], [("v", values), ("i", indices)], initializers=[("k", np.array([k], dtype=np.int64))])
tk3 = f32(3, 5, 2, seed=1046)
values, indices = topk(tk3, 2, 1, 1)
case(IX, "TopK_middle_axis", [node("TopK", ["x", "k"], ["v", "i"], axis=1)], [("x", tk3)], [("v", values), ("i", indices)],
     initializers=[("k", np.array([2], dtype=np.int64))])
cs = f32(2, 3, 4, seed=1047)
for exclusive in [0, 1]:
    for reverse in [0, 1]:
        ref = np.flip(np.cumsum(np.flip(cs, 1), 1), 1) if reverse else np.cumsum(cs, 1)
        if exclusive:
            ref = ref - cs
        case(IX, "CumSum_%d_%d" % (exclusive, reverse), [node("CumSum", ["x", "a"], ["y"], exclusive=exclusive, reverse=reverse)],
             [("x", cs)], [("y", ref.astype(np.float32))], initializers=[("a", np.array(1, dtype=np.int64))])
case(IX, "CumSum_int64_positions", [node("CumSum", ["x", "a"], ["y"])], [("x", np.array([[1, 1, 0, 1], [0, 1, 1, 1]], dtype=np.int64))],
     [("y", np.cumsum(np.array([[1, 1, 0, 1], [0, 1, 1, 1]], dtype=np.int64), axis=-1))],
     initializers=[("a", np.array(-1, dtype=np.int32))])


def einsum(name, equation, *shapes, seed=1050, dtype=np.float32):
    operands = [f32(*s, seed=seed + i) if dtype == np.float32 else rng(seed + i).randint(-3, 4, size=s).astype(dtype)
                for i, s in enumerate(shapes)]
    names = ["a%d" % i for i in range(len(shapes))]
    case(IX, name, [node("Einsum", names, ["y"], equation=equation)], list(zip(names, operands)),
         [("y", np.asarray(np.einsum(equation, *[o.astype(np.float64) if dtype == np.float32 else o for o in operands])).astype(dtype))],
         tolerance=1e-5, opset=12)
einsum("Einsum_matmul", "ij,jk->ik", (3, 4), (4, 5))
einsum("Einsum_attention_scores", "bhqd,bhkd->bhqk", (2, 3, 4, 5), (2, 3, 6, 5))
einsum("Einsum_relative_position", "bnid,jnd->bnij", (2, 3, 4, 5), (6, 3, 5))
einsum("Einsum_output_reordered", "ik,kj->ji", (3, 4), (4, 2))
einsum("Einsum_ellipsis_batch", "...ij,...jk->...ik", (2, 3, 4), (2, 4, 5))
einsum("Einsum_broadcast_ellipsis", "...ij,jk", (2, 1, 3, 4), (4, 5))
einsum("Einsum_transpose", "ijk->kji", (2, 3, 4))
einsum("Einsum_trace", "ii", (4, 4))
einsum("Einsum_sum_one_operand_label", "ij,jk->k", (3, 4), (4, 5))
einsum("Einsum_three_operands", "ij,jk,kl->il", (2, 3), (3, 4), (4, 2))
einsum("Einsum_outer_int64", "i,j->ij", (3,), (4,), dtype=np.int64)
einsum("Einsum_implicit_dot", "i,i", (6,), (6,))

# ---------------------------------------------------------------- more reductions
RD = "reduction"
for op, fn in [("ReduceMin", np.min), ("ReduceProd", np.prod), ("ReduceL2", lambda v, axis=None, keepdims=False: np.sqrt(np.sum(v.astype(np.float64) ** 2, axis=axis, keepdims=keepdims)))]:
    for axes, keep in [([1], 1), ([0, 2], 0), (None, 1)]:
        attributes = {"keepdims": keep}
        if axes is not None:
            attributes["axes"] = axes
        expected = fn(r, axis=tuple(axes) if axes is not None else None, keepdims=bool(keep))
        case(RD, "%s_%s_%d" % (op, "all" if axes is None else "_".join(str(v) for v in axes), keep),
             [node(op, ["x"], ["y"], **attributes)], [("x", r)], [("y", np.asarray(expected, dtype=np.float32))])
case(RD, "ReduceMin_axes_input_opset18", [node("ReduceMin", ["x", "a"], ["y"], keepdims=0)], [("x", ia)],
     [("y", ia.min(axis=1))], initializers=[("a", np.array([1], dtype=np.int64))], opset=18)
case(RD, "ReduceProd_empty_is_one", [node("ReduceProd", ["x", "a"], ["y"], keepdims=0)], [("x", np.zeros((0, 3), dtype=np.float32))],
     [("y", np.ones(3, dtype=np.float32))], initializers=[("a", np.array([0], dtype=np.int64))], opset=18)
case(RD, "ArgMin_first", [node("ArgMin", ["x"], ["y"], axis=1)], [("x", am)], [("y", np.array([[0], [1]], dtype=np.int64))])
case(RD, "ArgMin_last_no_keepdims", [node("ArgMin", ["x"], ["y"], axis=0, keepdims=0, select_last_index=1)],
     [("x", np.array([[1, 0, 3], [1, 2, 0]], dtype=np.float32))], [("y", np.array([1, 0, 1], dtype=np.int64))])
case(RD, "ArgMin_axis2_3d", [node("ArgMin", ["x"], ["y"], axis=2)], [("x", r)], [("y", np.argmin(r, axis=2)[..., None].astype(np.int64))])

# ---------------------------------------------------------------- instance normalisation
N_ = "normalization"
inx = f32(2, 3, 7, seed=1060, low=-2, high=3)
isc = f32(3, seed=1061)
ibi = f32(3, seed=1062)
im = inx.mean(axis=2, keepdims=True)
iv = inx.var(axis=2, keepdims=True)
case(N_, "InstanceNormalization_1d", [node("InstanceNormalization", ["x", "s", "b"], ["y"], epsilon=1e-4)], [("x", inx)],
     [("y", ((inx - im) / np.sqrt(iv + 1e-4) * isc[:, None] + ibi[:, None]).astype(np.float32))],
     initializers=[("s", isc), ("b", ibi)], tolerance=1e-5)
inx2 = f32(1, 3, 4, 5, seed=1063)
im2 = inx2.mean(axis=(2, 3), keepdims=True)
iv2 = inx2.var(axis=(2, 3), keepdims=True)
case(N_, "InstanceNormalization_2d", [node("InstanceNormalization", ["x", "s", "b"], ["y"])], [("x", inx2)],
     [("y", ((inx2 - im2) / np.sqrt(iv2 + 1e-5) * isc[:, None, None] + ibi[:, None, None]).astype(np.float32))],
     initializers=[("s", isc), ("b", ibi)], tolerance=1e-5)

# ---------------------------------------------------------------- 1-D upsampling as vocoders stack it
C = "convolution"
conv_transpose("ConvTranspose1d_vocoder_x8", (1, 8, 12), (8, 4, 16), strides=[8], pads=[4, 4], seed=1070)
conv_transpose("ConvTranspose1d_vocoder_x2_odd_kernel", (2, 6, 9), (6, 3, 5), strides=[2], pads=[2, 2], output_padding=[1], seed=1073)
conv_transpose("ConvTranspose1d_vocoder_depthwise", (1, 4, 7), (4, 1, 4), strides=[2], pads=[1, 1], group=4, seed=1076)
# Filters of each group in two pieces on two or more threads, each zeroing its planes and adding its bias.
conv_transpose("ConvTranspose1d_groups_bias_threaded", (1, 8, 64), (8, 64, 32), group=2, seed=1086)
vx = f32(1, 8, 10, seed=1080)
vw1 = f32(8, 4, 8, seed=1081) * 0.5
vb1 = f32(4, seed=1082)
vw2 = f32(4, 2, 4, seed=1083) * 0.5
vb2 = f32(2, seed=1084)
vc = f32(1, 2, 3, seed=1085)
h1 = conv_transpose_ref(np.where(vx >= 0, vx, 0.1 * vx), vw1, vb1, [4], [2, 2], [1], 1, [4 * 9 + 8 - 4])
h2 = conv_transpose_ref(np.where(h1 >= 0, h1, 0.1 * h1), vw2, vb2, [2], [1, 1], [1], 1, [2 * (h1.shape[2] - 1) + 4 - 2])
hy = np.tanh(conv_ref(np.where(h2 >= 0, h2, 0.1 * h2), vc, None, [1], [1, 1], [1], 1))
case(C, "Vocoder_upsampling_stack", [
    node("LeakyRelu", ["x"], ["a1"], alpha=0.1),
    node("ConvTranspose", ["a1", "w1", "b1"], ["h1"], strides=[4], pads=[2, 2]),
    node("LeakyRelu", ["h1"], ["a2"], alpha=0.1),
    node("ConvTranspose", ["a2", "w2", "b2"], ["h2"], strides=[2], pads=[1, 1]),
    node("LeakyRelu", ["h2"], ["a3"], alpha=0.1),
    node("Conv", ["a3", "wc"], ["c"], pads=[1, 1]),
    node("Tanh", ["c"], ["y"])], [("x", vx)], [("y", hy.astype(np.float32))],
    initializers=[("w1", vw1), ("b1", vb1), ("w2", vw2), ("b2", vb2), ("wc", vc)], tolerance=1e-4)

# ---------------------------------------------------------------- a recurrent node that leaves out optional outputs
Xl = f32(3, 1, 2, seed=1090)
Wl = f32(1, 8, 2, seed=1091)
Rl = f32(1, 8, 2, seed=1092)
Yl, Yhl, _ = lstm_ref(Xl, Wl, Rl)
case("recurrent", "LSTM_without_cell_output", [node("LSTM", ["x", "w", "r"], ["y", "yh"], hidden_size=2)], [("x", Xl)],
     [("y", Yl), ("yh", Yhl)], initializers=[("w", Wl), ("r", Rl)], opset=13)
case("recurrent", "LSTM_hidden_output_only", [node("LSTM", ["x", "w", "r"], ["", "yh"], hidden_size=2)], [("x", Xl)],
     [("yh", Yhl)], initializers=[("w", Wl), ("r", Rl)], opset=13)
case("recurrent", "GRU_sequence_only", [node("GRU", ["x", "w", "r"], ["y"], hidden_size=2)], [("x", Xl)],
     [("y", gru_ref(Xl, f32(1, 6, 2, seed=1093), f32(1, 6, 2, seed=1094))[0])],
     initializers=[("w", f32(1, 6, 2, seed=1093)), ("r", f32(1, 6, 2, seed=1094))], opset=13)


# ---------------------------------------------------------------- graphs the engine refuses
xf = f32(2, 3, seed=700)
failure("unsupported_operator", [node("Celu", ["x"], ["y"])], [("x", xf)], [("y", xf)], "unsupported operator Celu")
failure("fused_kernel_named_in_file", [node("ConvThenDepthwise", ["x"], ["y"])], [("x", xf)], [("y", xf)],
        "unsupported operator ConvThenDepthwise")
failure("unsupported_domain", [node("FusedConv", ["x"], ["y"], domain="com.microsoft")], [("x", xf)], [("y", xf)],
        "unsupported operator com.microsoft.FusedConv", extra_opsets=[("com.microsoft", 1)])
failure("opset_too_new", [node("Relu", ["x"], ["y"])], [("x", xf)], [("y", xf)],
        "opset 22 of the default ONNX domain is not supported", opset=22)
failure("opset_too_old", [node("Relu", ["x"], ["y"])], [("x", xf)], [("y", xf)],
        "opset 6 of the default ONNX domain is not supported", opset=6)
failure("unknown_value", [node("Add", ["x", "nowhere"], ["y"])], [("x", xf)], [("y", xf)],
        "reads 'nowhere', which no node, input or initialiser provides")
failure("bad_attribute", [node("Transpose", ["x"], ["y"], perm=[0, 0])], [("x", xf)], [("y", xf)],
        "(Transpose): perm must list every axis once", phase="predict")
failure("transposed_operand_of_another_rank", [node("Transpose", ["k"], ["kt"], perm=[0, 2, 1]), node("MatMul", ["q", "kt"], ["y"])],
        [("q", f32(2, 3, seed=704)), ("k", f32(4, 3, seed=705))], [("y", f32(2, 4, seed=704))],
        "must have 3 axes, got [4, 3]", phase="predict")
failure("unsupported_lstm_activation", [node("LSTM", ["x", "w", "r"], ["y"], hidden_size=2, activations=["Relu", "Tanh", "Tanh"])],
        [("x", f32(1, 1, 2, seed=701))], [("y", f32(1, 1, 1, 2, seed=701))],
        "activation 'Relu' is not supported", initializers=[("w", f32(1, 8, 2, seed=702)), ("r", f32(1, 8, 2, seed=703))])
failure("mismatched_types", [node("Add", ["x", "i"], ["y"], name="adder")], [("x", xf), ("i", np.array([1], dtype=np.int64))],
        [("y", xf)], "node 'adder' (Add): both operands must share one element type, got Float32 and Int64", phase="predict")
failure("bad_broadcast", [node("Mul", ["x", "z"], ["y"], name="product")], [("x", xf), ("z", f32(4, seed=704))], [("y", xf)],
        "node 'product' (Mul): shapes [2, 3] and [4] cannot be broadcast", phase="predict")
failure("gather_out_of_range", [node("Gather", ["x", "i"], ["y"])], [("x", xf), ("i", np.array([5], dtype=np.int64))],
        [("y", xf)], "index 5 is out of range for axis of size 2", phase="predict")
failure("integer_division_by_zero", [node("Div", ["a", "b"], ["y"])],
        [("a", np.array([4], dtype=np.int64)), ("b", np.array([0], dtype=np.int64))], [("y", np.array([0], dtype=np.int64))],
        "integer division by zero", phase="predict")
failure("double_input", [node("Relu", ["x"], ["y"])], [("x", xf)], [("y", xf)],
        "input 'x' has element type Double, which the engine does not support",
        output_infos=None)
# The last graph declares a Double input: rewrite its type.
model = onnx.load(os.path.join(OUT, "double_input.onnx"))
model.graph.input[0].type.tensor_type.elem_type = TensorProto.DOUBLE
onnx.save(model, os.path.join(OUT, "double_input.onnx"))

# External initialisers: one graph whose weight lies in a file beside it, and one whose reference
# tries to leave the model's folder.
ext = f32(3, 3, seed=800)
ext_model = helper.make_model(helper.make_graph([node("MatMul", ["x", "w"], ["y"])], "external", [value_info("x", xf)],
                                                [value_info("y", xf @ ext)], [numpy_helper.from_array(ext, "w")]),
                              opset_imports=[helper.make_opsetid("", 17)])
ext_model.ir_version = 8
onnx.save_model(ext_model, os.path.join(OUT, "external_weights.onnx"), save_as_external_data=True,
                all_tensors_to_one_file=True, location="external_weights.bin", size_threshold=0)
cases.append({"name": "external_weights", "group": "external", "model": "external_weights.onnx",
              "inputs": {"x": encode(xf)}, "outputs": {"y": encode(xf @ ext)}, "tolerance": 1e-5})
escape = onnx.load(os.path.join(OUT, "external_weights.onnx"), load_external_data=False)
for entry in escape.graph.initializer[0].external_data:
    if entry.key == "location":
        entry.value = "../external_weights.bin"
onnx.save(escape, os.path.join(OUT, "external_escape.onnx"))
failures.append({"name": "external_escape", "model": "external_escape.onnx", "phase": "load",
                 "message": "external data of tensor 'w' may not leave the model's folder", "inputs": {"x": encode(xf)}})

# ---------------------------------------------------------------- hostile files: each the smallest graph that shows one fault
def save_graph(name, nodes, inputs, outputs, initializers, opset=17):
    """Saves a graph whose initialisers are TensorProtos as given, unchecked."""
    graph = helper.make_graph(nodes, name, inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)], producer_name="quillo-tests")
    model.ir_version = 8
    onnx.save(model, os.path.join(OUT, name + ".onnx"))


def hostile(name, nodes, inputs, outputs, initializers, message, phase="load", feed=None):
    save_graph(name, nodes, inputs, outputs, initializers)
    failures.append({"name": name, "model": name + ".onnx", "phase": phase, "message": message,
                     "inputs": {n: encode(a) for n, a in (feed or [])}})


def stored(name, dims, data_type=TensorProto.FLOAT, raw=b""):
    tensor = TensorProto()
    tensor.name = name
    tensor.data_type = data_type
    tensor.dims.extend(dims)
    tensor.raw_data = raw
    return tensor


float_out = helper.make_tensor_value_info("y", TensorProto.FLOAT, None)
# A node listing more outputs than its operator writes.
failure("hostile_more_outputs_than_written", [node("Relu", ["x"], ["y", "z"])], [("x", xf)], [("y", xf), ("z", xf)],
        "lists 2 outputs, but the operator has at most 1")
# A stored tensor whose element count overflows to 0, read through a folded Slice.
hostile("hostile_stored_dims_overflow", [node("Slice", ["big", "s", "e"], ["y"])], [], [float_out],
        [stored("big", [2 ** 32, 2 ** 32]), numpy_helper.from_array(np.array([0], dtype=np.int64), "s"),
         numpy_helper.from_array(np.array([1], dtype=np.int64), "e")],
        "larger than the engine allows")
# A Reshape whose product wraps back to the input's size, then a Transpose of the result.
hostile("hostile_reshape_product_wraps", [node("Reshape", ["x", "s"], ["r"]), node("Transpose", ["r"], ["y"])], [], [float_out],
        [numpy_helper.from_array(np.arange(4, dtype=np.float32), "x"),
         numpy_helper.from_array(np.array([2 ** 62 + 1, 4], dtype=np.int64), "s")],
        "larger than the engine allows")
# The same product at prediction time, from an input.
hostile("hostile_reshape_product_wraps_at_predict", [node("Reshape", ["x", "s"], ["y"])],
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [4])], [float_out],
        [numpy_helper.from_array(np.array([2 ** 62 + 1, 4], dtype=np.int64), "s")],
        "larger than the engine allows", phase="predict", feed=[("x", np.arange(4, dtype=np.float32))])
# Output sizes from constants without a bound: Pad, Tile and Expand.
hostile("hostile_pad_huge", [node("Pad", ["x", "p"], ["y"])], [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1])], [float_out],
        [numpy_helper.from_array(np.array([0, 2 ** 40], dtype=np.int64), "p")],
        "larger than the engine allows", phase="predict", feed=[("x", np.ones(1, dtype=np.float32))])
hostile("hostile_pad_wraps", [node("Pad", ["x", "p"], ["y"])], [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1])], [float_out],
        [numpy_helper.from_array(np.array([2 ** 62, 2 ** 62], dtype=np.int64), "p")],
        "larger than the engine allows", phase="predict", feed=[("x", np.ones(1, dtype=np.float32))])
hostile("hostile_tile_huge", [node("Tile", ["x", "t"], ["y"])], [], [float_out],
        [numpy_helper.from_array(np.ones(2, dtype=np.float32), "x"), numpy_helper.from_array(np.array([2 ** 40], dtype=np.int64), "t")],
        "larger than the engine allows")
hostile("hostile_expand_huge", [node("Expand", ["x", "s"], ["y"])], [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1])], [float_out],
        [numpy_helper.from_array(np.array([2 ** 20, 2 ** 20, 2 ** 10], dtype=np.int64), "s")],
        "larger than the engine allows", phase="predict", feed=[("x", np.ones(1, dtype=np.float32))])
hostile("hostile_constant_of_shape_huge", [node("ConstantOfShape", ["s"], ["y"])], [], [float_out],
        [numpy_helper.from_array(np.array([2 ** 31, 2 ** 31], dtype=np.int64), "s")], "larger than the engine allows")
# Files of about a hundred bytes whose outputs fit the engine's size bound but would take 4 GiB and many
# seconds: refused, under the bound the tests give what a model may hold at once, before the memory is
# taken (at prediction, or at load for nodes evaluated ahead).
held = "more than this model may hold at once"
beyond = held
one_x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1])
one_feed = [("x", np.ones(1, dtype=np.float32))]
hostile("hostile_expand_beyond_allowance", [node("Expand", ["x", "s"], ["y"])], [one_x], [float_out],
        [numpy_helper.from_array(np.array([2 ** 30], dtype=np.int64), "s")], beyond, phase="predict", feed=one_feed)
hostile("hostile_pad_beyond_allowance", [node("Pad", ["x", "p"], ["y"])], [one_x], [float_out],
        [numpy_helper.from_array(np.array([0, 2 ** 30 - 1], dtype=np.int64), "p")], beyond, phase="predict", feed=one_feed)
hostile("hostile_tile_beyond_allowance", [node("Tile", ["x", "t"], ["y"])], [one_x], [float_out],
        [numpy_helper.from_array(np.array([2 ** 30], dtype=np.int64), "t")], beyond, phase="predict", feed=one_feed)
hostile("hostile_constant_of_shape_beyond_allowance", [node("ConstantOfShape", ["s"], ["y"])], [], [float_out],
        [numpy_helper.from_array(np.array([2 ** 30], dtype=np.int64), "s")], beyond)
hostile("hostile_range_beyond_allowance", [node("Range", ["a", "b", "c"], ["y"])], [],
        [helper.make_tensor_value_info("y", TensorProto.INT64, None)],
        [numpy_helper.from_array(np.array(0, dtype=np.int64), "a"), numpy_helper.from_array(np.array(5 * 10 ** 8, dtype=np.int64), "b"),
         numpy_helper.from_array(np.array(1, dtype=np.int64), "c")], beyond)
# Outputs larger than anything their node reads, sized by the run's values: files of a few hundred bytes
# whose one prediction (or load) would take 1 to 4 GiB through broadcasting, products, concatenation,
# resizing, a transposed convolution's stride or a one-hot depth; refused likewise. A vector v of 32768
# values (a folded Range times the input x) serves as column [n, 1] and row [1, n].
grown = held
outer_n = 32768
outer_stored = [numpy_helper.from_array(np.array(0, dtype=np.float32), "zero"),
                numpy_helper.from_array(np.array(outer_n, dtype=np.float32), "n"),
                numpy_helper.from_array(np.array(1, dtype=np.float32), "one"),
                numpy_helper.from_array(np.array([1], dtype=np.int64), "axis1"),
                numpy_helper.from_array(np.array([0], dtype=np.int64), "axis0")]
outer_vector = [node("Range", ["zero", "n", "one"], ["r"]), node("Mul", ["r", "x"], ["v"]),
                node("Unsqueeze", ["v", "axis1"], ["col"]), node("Unsqueeze", ["v", "axis0"], ["row"])]
for grows, last in [("hostile_add_outer_grows", [node("Add", ["col", "row"], ["y"])]),
                    ("hostile_matmul_outer_grows", [node("MatMul", ["col", "row"], ["y"])]),
                    ("hostile_einsum_outer_grows", [node("Einsum", ["v", "v"], ["y"], equation="i,j->ij")]),
                    ("hostile_where_grows", [node("Greater", ["col", "zero"], ["c"]), node("Where", ["c", "row", "zero"], ["y"])])]:
    hostile(grows, outer_vector + last, [one_x], [float_out], outer_stored, grown, phase="predict", feed=one_feed)
hostile("hostile_concat_grows",
        [node("Range", ["zero", "n", "one"], ["r"]), node("Mul", ["r", "x"], ["v"]), node("Concat", ["v"] * 64, ["y"], axis=0)],
        [one_x], [float_out],
        [numpy_helper.from_array(np.array(0, dtype=np.float32), "zero"),
         numpy_helper.from_array(np.array(2 ** 22, dtype=np.float32), "n"),
         numpy_helper.from_array(np.array(1, dtype=np.float32), "one")], grown, phase="predict", feed=one_feed)
hostile("hostile_resize_grows", [node("Resize", ["x", "", "scales"], ["y"], mode="nearest")],
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, 1, 1])], [float_out],
        [numpy_helper.from_array(np.array([1, 1, outer_n, outer_n], dtype=np.float32), "scales")], grown, phase="predict",
        feed=[("x", np.ones((1, 1, 1, 1), dtype=np.float32))])
hostile("hostile_conv_transpose_grows", [node("ConvTranspose", ["x", "w"], ["y"], strides=[2 ** 30])],
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, 2])], [float_out],
        [numpy_helper.from_array(np.ones((1, 1, 1), dtype=np.float32), "w")], grown, phase="predict",
        feed=[("x", np.ones((1, 1, 2), dtype=np.float32))])
hostile("hostile_one_hot_grows_at_load", [node("OneHot", ["i", "depth", "values"], ["y"])], [], [float_out],
        [numpy_helper.from_array(np.array([0], dtype=np.int64), "i"), numpy_helper.from_array(np.array(2 ** 29, dtype=np.int64), "depth"),
         numpy_helper.from_array(np.array([0, 1], dtype=np.float32), "values")], grown)
# Values alive together: a file of a few kilobytes that makes one 16 MiB tensor, then 48 element-wise
# copies of it, all read by one node at the end (their largest), so that in any order the copies are alive
# together (800 MB);
# and the same graph of constants, which loading evaluates ahead. Under a bound of 128 MiB, refused at the
# copy that passes it (the tensor and seven copies fit).
alive_n = 1 << 22
alive_copies = 48
alive_scales = [numpy_helper.from_array(np.array(i + 1, dtype=np.float32), "k%d" % i) for i in range(alive_copies)]
alive_shape = numpy_helper.from_array(np.array([alive_n], dtype=np.int64), "shape")
alive_half = helper.make_tensor("half", TensorProto.FLOAT, [1], [0.5])


def copies_summed(source, count=alive_copies):
    copies = [node("Mul", [source, "k%d" % i], ["c%d" % i], name="copy%d" % i) for i in range(count)]
    largest = node("Max", ["c%d" % i for i in range(count)], ["m"], name="largest")
    return copies + [largest, node("ReduceSum", ["m"], ["y"], keepdims=0)]


hostile("hostile_copies_alive_together", [node("Expand", ["x", "shape"], ["big"])] + copies_summed("big"), [one_x], [float_out],
        [alive_shape] + alive_scales, held, phase="predict", feed=one_feed)
hostile("hostile_folded_copies_alive_together", [node("ConstantOfShape", ["shape"], ["big"], value=alive_half)] + copies_summed("big"),
        [], [float_out], [alive_shape] + alive_scales, held)
# The same at a size no process under an address-space limit of 3 GiB can hold: a 48 MiB tensor and 64
# copies of it alive together (3.1 GiB), made at prediction and evaluated ahead at load.
beyond_n = 12 << 20
beyond_copies = 64
beyond_shape = numpy_helper.from_array(np.array([beyond_n], dtype=np.int64), "shape")
beyond_scales = [numpy_helper.from_array(np.array(i + 1, dtype=np.float32), "k%d" % i) for i in range(beyond_copies)]


hostile("hostile_copies_beyond_three_gib", [node("Expand", ["x", "shape"], ["big"])] + copies_summed("big", beyond_copies), [one_x],
        [float_out], [beyond_shape] + beyond_scales, held, phase="predict", feed=one_feed)
hostile("hostile_folded_copies_beyond_three_gib",
        [node("ConstantOfShape", ["shape"], ["big"], value=alive_half)] + copies_summed("big", beyond_copies), [], [float_out],
        [beyond_shape] + beyond_scales, held)


# The same copies each reduced as soon as it is made: 768 MiB made in all, but never more than the tensor
# and one copy alive, so they run; and loading evaluates them ahead letting each copy go once reduced.
def copies_reduced(source):
    nodes = []
    for i in range(alive_copies):
        nodes += [node("Mul", [source, "k%d" % i], ["c%d" % i], name="copy%d" % i),
                  node("ReduceSum", ["c%d" % i], ["r%d" % i], keepdims=0, name="reduce%d" % i)]
    nodes.append(node("Add", ["r0", "r1"], ["a1"]))
    nodes += [node("Add", ["a%d" % (i - 1), "r%d" % i], ["a%d" % i]) for i in range(2, alive_copies)]
    return nodes + [node("Add", ["a%d" % (alive_copies - 1), "x"], ["y"])]


reduced_total = np.array([0.5 * alive_n * sum(range(1, alive_copies + 1))], dtype=np.float32)
save_graph("Copies_freed_after_use", [node("Expand", ["half_input", "shape"], ["big"]), *copies_reduced("big")],
           [helper.make_tensor_value_info("half_input", TensorProto.FLOAT, [1]), one_x],
           [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1])], [alive_shape] + alive_scales)
cases.append({"name": "Copies_freed_after_use", "group": "held", "model": "Copies_freed_after_use.onnx",
              "inputs": {"half_input": encode(np.array([0.5], dtype=np.float32)), "x": encode(np.zeros(1, dtype=np.float32))},
              "outputs": {"y": encode(reduced_total)}, "tolerance": 1e-3})
save_graph("Folded_copies_freed_after_use", [node("ConstantOfShape", ["shape"], ["big"], value=alive_half), *copies_reduced("big")],
           [one_x], [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1])], [alive_shape] + alive_scales)
cases.append({"name": "Folded_copies_freed_after_use", "group": "held", "model": "Folded_copies_freed_after_use.onnx",
              "inputs": {"x": encode(np.zeros(1, dtype=np.float32))}, "outputs": {"y": encode(reduced_total)}, "tolerance": 1e-3})


# Large values made in turn, each in the buffer a small value let go just before, while the buffers of
# the earlier ones go on to hold small values that stay alive: 32 buffers would each keep 16 MiB for
# values that are never alive together, unless buffers give back what no live value needs.
def large_values_in_turn(count):
    nodes = [node("Expand", ["x", "shape"], ["big"])]
    nodes += [node("Mul", ["x", "k%d" % i], ["s%d" % i]) for i in range(count)]
    for i in range(count):
        if i > 0:
            nodes.append(node("ReduceSum", ["b%d" % (i - 1)], ["r%d" % (i - 1)], keepdims=0))
        nodes += [node("Neg", ["s%d" % i], ["t%d" % i]), node("Mul", ["big", "t%d" % i], ["b%d" % i])]
    nodes.append(node("ReduceSum", ["b%d" % (count - 1)], ["r%d" % (count - 1)], keepdims=0))
    nodes.append(node("Add", ["r0", "r1"], ["a1"]))
    nodes += [node("Add", ["a%d" % (i - 1), "r%d" % i], ["a%d" % i]) for i in range(2, count)]
    return nodes + [node("Add", ["a%d" % (count - 1), "x"], ["y"])]


in_turn = 32
save_graph("Large_values_in_turn", large_values_in_turn(in_turn), [one_x], [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1])],
           [alive_shape] + alive_scales[:in_turn])
cases.append({"name": "Large_values_in_turn", "group": "held", "model": "Large_values_in_turn.onnx",
              "inputs": {"x": encode(np.array([0.5], dtype=np.float32))},
              "outputs": {"y": encode(np.array([-0.25 * alive_n * sum(range(1, in_turn + 1)) + 0.5], dtype=np.float32))},
              "tolerance": 1e-3})
# Convolution attributes whose size arithmetic wraps: a stride that made the phase split of a strided
# filter wrap to no memory, a dilation whose span wraps, pads that overflow the padded size, and a
# transposed convolution whose full output or padded size wraps.
conv_x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, 64])
conv_w = numpy_helper.from_array(np.ones((1, 1, 3), dtype=np.float32), "w")
conv_feed = [("x", np.ones((1, 1, 64), dtype=np.float32))]
for name, op, attributes, message in [
        ("hostile_conv_stride_wraps", "Conv", dict(strides=[2 ** 62]), "larger than the engine allows"),
        ("hostile_conv_dilation_wraps", "Conv", dict(dilations=[2 ** 62 + 1]), "larger than the engine allows"),
        ("hostile_conv_pads_wrap", "Conv", dict(pads=[2 ** 62, 2 ** 62]), "larger than the engine allows"),
        ("hostile_conv_negative_pads", "Conv", dict(pads=[-4, 0]), "pads must not be negative"),
        ("hostile_conv_transpose_stride_wraps", "ConvTranspose", dict(strides=[2 ** 61]), "larger than the engine allows"),
        ("hostile_conv_transpose_pads_wrap", "ConvTranspose", dict(pads=[2 ** 62, 2 ** 62]), "larger than the engine allows")]:
    hostile(name, [node(op, ["x", "w"], ["y"], **attributes)], [conv_x], [float_out], [conv_w], message, phase="predict", feed=conv_feed)
# The same sizes in the second convolution of a fused first-then-depthwise pair, and a pair whose
# depthwise weights do not fit the first one's output.
for name, attributes, second, message in [
        ("hostile_fused_depthwise_pads_wrap", dict(pads=[2 ** 62, 2 ** 62]), (1, 1, 3), "larger than the engine allows"),
        ("hostile_fused_depthwise_stride_wraps", dict(strides=[2 ** 62]), (1, 1, 3), "larger than the engine allows"),
        ("hostile_fused_depthwise_dilation_wraps", dict(dilations=[2 ** 62 + 1]), (1, 1, 3), "larger than the engine allows")]:
    hostile(name, [node("Conv", ["x", "w"], ["c"]), node("Conv", ["c", "w2"], ["y"], group=1, **attributes)], [conv_x],
            [float_out], [conv_w, numpy_helper.from_array(np.ones(second, dtype=np.float32), "w2")], message, phase="predict",
            feed=conv_feed)
# A 2-D transposed convolution given one output size for two axes (read before its start).
hostile("hostile_conv_transpose_output_shape_short", [node("ConvTranspose", ["x", "w"], ["y"], output_shape=[5])],
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, 4, 4])], [float_out],
        [numpy_helper.from_array(np.ones((1, 1, 3, 3), dtype=np.float32), "w")], "output_shape must give every spatial size",
        phase="predict", feed=[("x", np.ones((1, 1, 4, 4), dtype=np.float32))])
# A Slice step at the integer limits.
case("tensor", "Slice_extreme_steps", [node("Slice", ["x", "st", "en", "ax", "sp"], ["y"])], [("x", sl)], [("y", sl[1::2 ** 62, :, ::-(2 ** 62)])],
     initializers=[("st", np.array([1, -1], dtype=np.int64)), ("en", np.array([2 ** 63 - 1, -(2 ** 63)], dtype=np.int64)),
                   ("ax", np.array([0, 2], dtype=np.int64)), ("sp", np.array([2 ** 62, -(2 ** 62)], dtype=np.int64))])
case("tensor", "Slice_most_negative_step", [node("Slice", ["x", "st", "en", "ax", "sp"], ["y"])], [("x", sl)], [("y", sl[:, :, ::-(2 ** 62)])],
     initializers=[("st", np.array([5], dtype=np.int64)), ("en", np.array([-(2 ** 63)], dtype=np.int64)),
                   ("ax", np.array([2], dtype=np.int64)), ("sp", np.array([-(2 ** 63)], dtype=np.int64))])
# Empty tensors everywhere: inputs, stored values in typed fields, outputs.
empty_typed = helper.make_tensor("e", TensorProto.FLOAT, [0, 3], vals=[])
save_graph("empty_stored_typed", [node("Concat", ["x", "e"], ["y"], axis=0)], [helper.make_tensor_value_info("x", TensorProto.FLOAT, [2, 3])],
           [helper.make_tensor_value_info("y", TensorProto.FLOAT, [2, 3])], [empty_typed])
cases.append({"name": "empty_stored_typed", "group": "tensor", "model": "empty_stored_typed.onnx", "inputs": {"x": encode(xf)},
              "outputs": {"y": encode(xf)}, "tolerance": 1e-6})
case("tensor", "Identity_empty", [node("Identity", ["x"], ["y"])], [("x", np.zeros((0, 3), dtype=np.float32))],
     [("y", np.zeros((0, 3), dtype=np.float32))])
case("tensor", "Transpose_empty", [node("Transpose", ["x"], ["y"])], [("x", np.zeros((2, 0), dtype=np.float32))],
     [("y", np.zeros((0, 2), dtype=np.float32))])
# Several operators the engine lacks are named together.
failure("unsupported_operators_all_named", [node("Celu", ["x"], ["a"]), node("Relu", ["a"], ["b"]), node("Hardmax", ["b"], ["c"]),
                                            node("Celu", ["c"], ["y"])], [("x", xf)], [("y", xf)],
        "unsupported operators: Celu (2 nodes), Hardmax (1 node)")

# ---------------------------------------------------------------- graphs for the tests of the model kind
v3 = f32(1, 3, seed=900)
save_model("accumulator", [node("Add", ["x", "s"], ["y"]), node("Identity", ["y"], ["s_next"])],
           [("x", v3), ("s", v3)], [("y", v3), ("s_next", v3)])
save_model("double", [node("Add", ["x", "x"], ["y"])], [("x", f32(4, seed=901))], [("y", f32(4, seed=901))])
save_model("square", [node("Mul", ["x", "x"], ["y"])], [("x", f32(4, seed=902))], [("y", f32(4, seed=902))])
scaled = helper.make_graph([node("Mul", ["x", "scale"], ["y"])], "scaled",
                           [value_info("x", f32(3, seed=903)), value_info("scale", np.array([2.0], dtype=np.float32))],
                           [value_info("y", f32(3, seed=903))],
                           [numpy_helper.from_array(np.array([2.0], dtype=np.float32), "scale")])
scaled_model = helper.make_model(scaled, opset_imports=[helper.make_opsetid("", 17)])
scaled_model.ir_version = 8
onnx.save(scaled_model, os.path.join(OUT, "scaled_default.onnx"))

# ---------------------------------------------------------------- large operands spread over the threads
# Enough values that the kernels cut them into slices for the pool: broadcast operands sliced alongside
# the output or kept whole, a concatenation cut in byte ranges that end inside rows, planes of a batch
# normalisation. Values with few digits (small integers over eight) keep the case file small; a slice
# that read the wrong rows or a range copied to the wrong place still gives other values.
def grid(*shape, seed):
    return (rng(seed).randint(-40, 40, size=shape) / 8.0).astype(np.float32)
big = grid(1, 264, 250, seed=1300)
per_row = grid(1, 264, 1, seed=1301)
case(E, "Sub_broadcast_threaded", [node("Sub", ["x", "m"], ["y"])], [("x", big), ("m", per_row)], [("y", big - per_row)])
case(E, "Pow_square_threaded", [node("Pow", ["x", "e"], ["y"])], [("x", big)], [("y", big * big)],
     initializers=[("e", np.array(2.0, dtype=np.float32))])
case(E, "Div_int64_broadcast_threaded", [node("Div", ["x", "d"], ["y"])],
     [("x", (big * 8).astype(np.int64)), ("d", np.array([[3], [5]] * 132, dtype=np.int64).reshape(1, 264, 1))],
     [("y", np.trunc((big * 8).astype(np.int64) / np.array([[3], [5]] * 132).reshape(1, 264, 1)).astype(np.int64))])
case(T_, "Expand_rows_threaded", [node("Expand", ["x", "s"], ["y"])], [("x", per_row)],
     [("y", np.broadcast_to(per_row, (1, 264, 250)).copy())], initializers=[("s", np.array([1, 264, 250], dtype=np.int64))])
left, right = grid(3, 201, 100, seed=1302), grid(3, 201, 131, seed=1303)
case(T_, "Concat_threaded_ranges_end_inside_rows", [node("Concat", ["a", "b"], ["y"], axis=2)], [("a", left), ("b", right)],
     [("y", np.concatenate([left, right], axis=2))])
blocks = grid(1, 41, 199, 10, seed=1308)  # runs of 10 moved whole: the row-gathering path, not the tiled one
case(T_, "Transpose_runs_threaded", [node("Transpose", ["x"], ["y"], perm=[0, 2, 1, 3])], [("x", blocks)],
     [("y", blocks.transpose(0, 2, 1, 3).copy())])
bn_scale, bn_bias = grid(264, seed=1304), grid(264, seed=1305)
bn_mean, bn_var = grid(264, seed=1306), (np.abs(grid(264, seed=1307)) + 0.5).astype(np.float32)
bn_expected = ((big - bn_mean.reshape(1, 264, 1)) / np.sqrt(bn_var.reshape(1, 264, 1).astype(np.float64) + 1e-5)
               * bn_scale.reshape(1, 264, 1) + bn_bias.reshape(1, 264, 1))
case(N_, "BatchNormalization_threaded", [node("BatchNormalization", ["x", "s", "b", "m", "v"], ["y"])], [("x", big)],
     [("y", bn_expected.astype(np.float32))],
     initializers=[("s", bn_scale), ("b", bn_bias), ("m", bn_mean), ("v", bn_var)], tolerance=1e-5)
wide = grid(1, 264, 500, seed=1309)  # four slices on four threads
case(AC, "LeakyRelu_threaded", [node("LeakyRelu", ["x"], ["y"], alpha=0.1)], [("x", wide)],
     [("y", np.where(wide >= 0, wide, np.float32(0.1) * wide))])

# ---------------------------------------------------------------- products with one column
# A product whose result has a single column (a squeeze-excitation's convolution over one position, a
# matrix times a vector) runs as its transpose through the single-row kernels: rows of the matrix
# taken four at a time with some left over, sums longer than one block of lanes, and the bias per
# output row, the Relu, alpha and beta carried over to the transposed result.
sx = f32(2, 45, 1, seed=1400)
sw = f32(23, 45, 1, seed=1401)
sb = f32(23, seed=1402, low=-0.5, high=0.5)
case(C, "Conv1d_one_position_bias_relu", [node("Conv", ["x", "w", "b"], ["c"]), node("Relu", ["c"], ["y"])], [("x", sx)],
     [("y", np.maximum(conv_ref(sx, sw, sb, [1], [0, 0], [1], 1), 0))], initializers=[("w", sw), ("b", sb)], tolerance=1e-4)
ca, cb, cc = f32(9, 70, seed=1403), f32(1, 70, seed=1404), f32(9, 1, seed=1405)
case(M, "Gemm_single_column_transposed_scaled", [node("Gemm", ["a", "b", "c"], ["y"], transB=1, alpha=1.5, beta=0.5)],
     [("a", ca), ("b", cb), ("c", cc)], [("y", 1.5 * ca @ cb.T + 0.5 * cc)])
matmul("MatMul_single_column", (2, 7, 37), (37, 1), 1406)
# A bias per output row and then x * sigmoid(x), fused into the product: each row's own bias before
# the activation.
wx = f32(1, 6, 70, seed=1407, low=-3, high=3)
ww = f32(9, 6, 1, seed=1408)
wb = f32(9, seed=1409, low=-2, high=2)
wc = conv_ref(wx, ww, wb, [1], [0, 0], [1], 1).astype(np.float64)
case(C, "Conv1d_bias_swish_fused", [node("Conv", ["x", "w", "b"], ["c"]), node("Sigmoid", ["c"], ["s"]), node("Mul", ["c", "s"], ["y"])],
     [("x", wx)], [("y", (wc / (1 + np.exp(-wc))).astype(np.float32))], initializers=[("w", ww), ("b", wb)], tolerance=1e-4)

# ---------------------------------------------------------------- batch normalisation after a 1-D convolution's Relu
# Conv -> Relu -> BatchNormalization with constant statistics runs as one convolution that scales and
# shifts each filter's output after the Relu, through each of the convolution's paths: a pointwise
# product, a dilated one over copied input, the packed weights (at least 65536 of them, more than one
# tap), the direct loops (few inputs per output), groups with a batch, and one filter per channel.
# Scales of both signs and non-zero means tell a normalisation before the Relu, or a shift left out,
# from the right one. Where the Relu's result is read by another node too, nothing may be folded.
def batch_normalized(x, m, epsilon, seed):
    scale = f32(m, seed=seed, low=-1.5, high=1.5)
    bias, mean = f32(m, seed=seed + 1), f32(m, seed=seed + 2, low=-0.5, high=0.5)
    var = f32(m, seed=seed + 3, low=0.05, high=2.0)
    wide = lambda v: v.astype(np.float64).reshape(1, m, 1)
    y = (x.astype(np.float64) - wide(mean)) / np.sqrt(wide(var) + epsilon) * wide(scale) + wide(bias)
    return y.astype(np.float32), [("s", scale), ("bb", bias), ("m", mean), ("v", var)]

for name, xs, ws, pads, dilation, group, bias, epsilon in [
        ("pointwise_batch", (2, 24, 30), (20, 24, 1), [0, 0], 1, 1, True, 1e-5),
        ("dilated", (1, 16, 40), (16, 16, 3), [2, 2], 2, 1, True, 1e-2),
        ("packed_weights", (1, 80, 37), (164, 80, 5), [2, 2], 1, 1, True, 1e-5),
        ("direct_no_bias", (1, 2, 70), (6, 2, 3), [1, 1], 1, 1, False, 1e-5),
        ("groups_batch", (2, 8, 30), (8, 4, 3), [1, 1], 1, 2, True, 1e-3),
        ("depthwise", (1, 6, 50), (6, 1, 3), [1, 1], 1, 6, True, 1e-5)]:
    seed = 1500 + 10 * len(cases)
    bx, bw = f32(*xs, seed=seed), f32(*ws, seed=seed + 1)
    bb = f32(ws[0], seed=seed + 2, low=-0.5, high=0.5) if bias else None
    relu = np.maximum(conv_ref(bx, bw, bb, [1], pads, [dilation], group), 0)
    expected, statistics = batch_normalized(relu, ws[0], epsilon, seed + 3)
    case(C, "Conv1d_relu_batchnorm_" + name,
         [node("Conv", ["x", "w"] + (["b"] if bias else []), ["c"], pads=pads, dilations=[dilation], group=group),
          node("Relu", ["c"], ["r"]), node("BatchNormalization", ["r", "s", "bb", "m", "v"], ["y"], epsilon=epsilon)],
         [("x", bx)], [("y", expected)], initializers=[("w", bw)] + ([("b", bb)] if bias else []) + statistics,
         tolerance=1e-4)
# 1-D convolutions with packed weights (at least 65536, more than one tap) read their positions' inputs
# as runs of the input turned time-major (strides, uneven pads, a batch; a run per tap when dilated).
for name, xs, ws, strides, pads, dilation in [("stride2_uneven_pads_batch", (2, 70, 41), (192, 70, 5), [2], [3, 1], 1),
                                               ("dilated", (1, 70, 40), (192, 70, 5), [1], [4, 4], 2)]:
    seed = 1600 + 10 * len(cases)
    px, pw, pb = f32(*xs, seed=seed), f32(*ws, seed=seed + 1), f32(ws[0], seed=seed + 2)
    case(C, "Conv1d_packed_weights_" + name,
         [node("Conv", ["x", "w", "b"], ["y"], strides=strides, pads=pads, dilations=[dilation])], [("x", px)],
         [("y", conv_ref(px, pw, pb, strides, pads, [dilation], 1))], initializers=[("w", pw), ("b", pb)], tolerance=1e-4)
nx, nw = f32(1, 24, 30, seed=1590), f32(20, 24, 3, seed=1591)
nrelu = np.maximum(conv_ref(nx, nw, None, [1], [1, 1], [1], 1), 0)
nexpected, nstatistics = batch_normalized(nrelu, 20, 1e-5, 1592)
case(C, "Conv1d_relu_batchnorm_relu_also_read",
     [node("Conv", ["x", "w"], ["c"], pads=[1, 1]), node("Relu", ["c"], ["r"]),
      node("BatchNormalization", ["r", "s", "bb", "m", "v"], ["y"]), node("Add", ["r", "y"], ["z"])],
     [("x", nx)], [("y", nexpected), ("z", nrelu + nexpected)], initializers=[("w", nw)] + nstatistics, tolerance=1e-4)

# ---------------------------------------------------------------- outputs handed to the caller
# Graph outputs are handed over in the engine's own buffers: two outputs that are one value (a Reshape
# of the other) and an input passed through; and a cache that grows by one position a call, fed back.
H = "handover"
hx = f32(2, 3, seed=1700)
case(H, "Handover_outputs_share_a_value",
     [node("Add", ["x", "one"], ["y"]), node("Reshape", ["y", "shape"], ["z"]), node("Identity", ["x"], ["w"])],
     [("x", hx)], [("y", hx + 1), ("z", (hx + 1).reshape(3, 2)), ("w", hx)],
     initializers=[("one", np.array(1, dtype=np.float32)), ("shape", np.array([3, 2], dtype=np.int64))])
cache_past, cache_step = f32(1, 2, 3, 4, seed=1701), f32(1, 2, 1, 4, seed=1702)
cache_graph = helper.make_graph(
    [node("Mul", ["step", "two"], ["scaled"]), node("Concat", ["past", "scaled"], ["present"], axis=2),
     node("Add", ["step", "one"], ["next"])], "growing_cache",
    [helper.make_tensor_value_info("past", TensorProto.FLOAT, [1, 2, "positions", 4]),
     helper.make_tensor_value_info("step", TensorProto.FLOAT, [1, 2, 1, 4])],
    [helper.make_tensor_value_info("present", TensorProto.FLOAT, [1, 2, "longer", 4]),
     helper.make_tensor_value_info("next", TensorProto.FLOAT, [1, 2, 1, 4])],
    [numpy_helper.from_array(np.array(2, dtype=np.float32), "two"), numpy_helper.from_array(np.array(1, dtype=np.float32), "one")])
cache_model = helper.make_model(cache_graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="quillo-tests")
cache_model.ir_version = 8
onnx.save(cache_model, os.path.join(OUT, "Handover_growing_cache.onnx"))
cases.append({"name": "Handover_growing_cache", "group": H, "model": "Handover_growing_cache.onnx",
              "inputs": {"past": encode(cache_past), "step": encode(cache_step)},
              "outputs": {"present": encode(np.concatenate([cache_past, 2 * cache_step], axis=2)), "next": encode(cache_step + 1)},
              "tolerance": 0})

# A product by 4 MiB of weights: its load makes a quarter of them ready in huge pages for later calls.
mw, mx_ = f32(1024, 1024, seed=1900, low=-0.05, high=0.05), f32(1, 1024, seed=1901)
case("memory", "Memory_weights_of_4MiB", [node("MatMul", ["x", "w"], ["y"])], [("x", mx_)],
     [("y", (mx_.astype(np.float64) @ mw.astype(np.float64)).astype(np.float32))], initializers=[("w", mw)], tolerance=1e-5)

# What a run (or the load) holds at once, for the test of its configurable bound: graphs of element-wise
# nodes whose every value NumPy computes, and the most their values hold at once, counted from what the
# engine promises: a value is held from the node that makes it until its last reader has run (a graph
# output to the end), beside the inputs of the node making it; graph inputs and stored tensors are the
# caller's and the file's. Nodes whose inputs are all stored are evaluated at load, where the same holds.
HELD_OPS = {"Neg": lambda v, a: -v[0], "Abs": lambda v, a: np.abs(v[0]), "Add": lambda v, a: v[0] + v[1],
            "Mul": lambda v, a: v[0] * v[1], "Sqrt": lambda v, a: np.sqrt(v[0]),
            "ReduceSum": lambda v, a: np.sum(v[0], keepdims=bool(a.get("keepdims", 1))).astype(v[0].dtype),
            "ConstantOfShape": lambda v, a: np.full(tuple(v[0]), a["value"], dtype=np.float32),
            "Expand": lambda v, a: np.broadcast_to(v[0], tuple(v[1])).copy(), "MatMul": lambda v, a: v[0] @ v[1],
            "Softmax": lambda v, a: np.exp(v[0] - v[0].max(axis=-1, keepdims=True)) /
                                    np.exp(v[0] - v[0].max(axis=-1, keepdims=True)).sum(axis=-1, keepdims=True)}
# Nodes whose output takes the memory of an input of its shape and type that it reads last (through that
# input alone), as the engine promises for element-wise nodes and softmax while a run computes.
HELD_IN_PLACE = {"Neg", "Abs", "Sqrt", "Add", "Mul", "Softmax"}


def run_order(nodes, output):
    """The order the engine promises to run `nodes` in: depth first from the node making `output`, each node
    right after what it reads, and of the nodes a node reads from, first the one that needs the most nodes
    not yet run (itself included), then the earlier in the file."""
    made_by = {o: k for k, n in enumerate(nodes) for o in n.output}
    reads = [[made_by[i] for i in n.input if i in made_by] for n in nodes]
    done, order = set(), []

    def weight(k):
        seen, pending = {k}, [k]
        while pending:
            for d in reads[pending.pop()]:
                if d not in done and d not in seen:
                    seen.add(d)
                    pending.append(d)
        return len(seen)

    def visit(k):
        if k in done:
            return
        for d in sorted({d for d in reads[k] if d not in done}, key=lambda d: (-weight(d), d)):
            visit(d)
        done.add(k)
        order.append(k)

    visit(made_by[output])
    return [nodes[k] for k in order]


def held_case(name, nodes, inputs, initializers, output):
    """Saves a "held" case: its outputs from NumPy, and under "held" the bytes its run and its load hold at
    once at their most (the nodes running in the engine's order), with the node at which each first gets
    there."""
    file_nodes = nodes
    nodes = run_order(nodes, output)
    values = dict(inputs)
    values.update(initializers)
    constant = {n for n, _ in initializers}
    readers = {}
    for n in nodes:
        for i in n.input:
            readers.setdefault(i, []).append(n)
    last = {name_: max(k for k, n in enumerate(nodes) if name_ in n.input) for name_ in readers}
    phases = {"load": {"alive": {}, "peak": 0, "node": None}, "predict": {"alive": {}, "peak": 0, "node": None}}
    for k, n in enumerate(nodes):
        attributes = {a.name: helper.get_attribute_value(a) for a in n.attribute}
        if "value" in attributes:
            attributes["value"] = numpy_helper.to_array(attributes["value"]).reshape(-1)[0]
        result = HELD_OPS[n.op_type]([values[i] for i in n.input], attributes)
        values[n.output[0]] = np.asarray(result)
        folded = all(i in constant for i in n.input)
        phase = phases["load" if folded else "predict"]
        if folded:
            constant.add(n.output[0])
        over = None
        if not folded and n.op_type in HELD_IN_PLACE:
            over = next((i for i in n.input if i in phase["alive"] and last[i] == k and list(n.input).count(i) == 1 and
                         values[i].shape == values[n.output[0]].shape and values[i].dtype == values[n.output[0]].dtype), None)
        if over is not None:
            del phase["alive"][over]
        now = sum(phase["alive"].values()) + values[n.output[0]].nbytes
        if now > phase["peak"]:
            phase["peak"], phase["node"] = now, n.name
        if n.output[0] != output:
            phase["alive"][n.output[0]] = values[n.output[0]].nbytes
        for i in n.input:
            # A constant evaluated ahead goes once its last reader evaluated ahead has run and nothing that
            # runs later reads it; a run's value once its last reader has run.
            if i in phase["alive"] and last[i] == k:
                del phase["alive"][i]
            if folded is False and i in phases["load"]["alive"] and last[i] == k:
                del phases["load"]["alive"][i]
    save_graph(name, file_nodes, [value_info(n, a) for n, a in inputs], [value_info(output, values[output])],
               [numpy_helper.from_array(a, n) for n, a in initializers])
    cases.append({"name": name, "group": "held", "model": name + ".onnx", "inputs": {n: encode(a) for n, a in inputs},
                  "outputs": {output: encode(values[output])}, "tolerance": 1e-4,
                  "held": {p: {"bytes": int(v["peak"]), "node": v["node"]} for p, v in phases.items() if v["node"]}})


held_n = 1 << 18  # a megabyte of Float32
hx = f32(held_n, seed=1710)
one = np.array([1.5], dtype=np.float32)
# Each value read once and let go at once: a chain of forty nodes whose outputs add up to forty times what
# it holds at once (a node's input beside its output).
held_case("Held_deep_chain",
          [node(("Neg", "Abs", "Sqrt")[i % 3], ["x" if i == 0 else "v%d" % (i - 1)], ["v%d" % i], name="step%d" % i) for i in range(40)]
          + [node("ReduceSum", ["v39"], ["y"], keepdims=0, name="sum")],
          [("x", hx)], [], "y")
# Outputs read early and let go before larger ones are made: each is held only while it lives.
held_case("Held_outputs_freed_early",
          [node("Mul", ["x", "k"], ["a"], name="scale"), node("ReduceSum", ["a"], ["ra"], keepdims=0, name="sum_a"),
           node("Neg", ["x"], ["b"], name="negate"), node("Add", ["b", "x"], ["c"], name="add_b"),
           node("Mul", ["c", "b"], ["d"], name="product"), node("ReduceSum", ["d"], ["rd"], keepdims=0, name="sum_d"),
           node("Add", ["ra", "rd"], ["y"], name="total")],
          [("x", hx)], [("k", one)], "y")
# Values fanned out, each read by two nodes: several alive at once in any order.
held_case("Held_fan_out",
          [node("Neg", ["x"], ["a"], name="a"), node("Abs", ["x"], ["b"], name="b"), node("Mul", ["x", "k"], ["c"], name="c"),
           node("Add", ["a", "b"], ["ab"], name="ab"), node("Mul", ["b", "c"], ["bc"], name="bc"),
           node("Add", ["c", "a"], ["ca"], name="ca"), node("Add", ["ab", "bc"], ["s"], name="s"),
           node("Add", ["s", "ca"], ["abc"], name="abc"), node("ReduceSum", ["abc"], ["y"], keepdims=0, name="sum")],
          [("x", hx)], [("k", one)], "y")
# A matrix of scores scaled and normalised as attention does: each step takes the memory of the last,
# so that one matrix is held, not two.
hw1 = f32(64, 256, seed=1711, low=-0.1, high=0.1)
hw2 = f32(256, 64, seed=1712)
held_case("Held_scores_scaled_and_normalised",
          [node("MatMul", ["x", "w1"], ["s"], name="scores"), node("Mul", ["s", "k"], ["t"], name="scale"),
           node("Softmax", ["t"], ["p"], axis=-1, name="softmax"), node("MatMul", ["p", "w2"], ["o"], name="weighted"),
           node("ReduceSum", ["o"], ["y"], keepdims=0, name="sum")],
          [("x", f32(256, 64, seed=1713))], [("w1", hw1), ("k", np.array([0.125], dtype=np.float32)), ("w2", hw2)], "y")
# The same kinds at load: a chain of constants evaluated ahead, each let go once the next is made, and a
# run left with one small node.
held_case("Held_folded_chain",
          [node("ConstantOfShape", ["shape"], ["c0"], value=helper.make_tensor("v", TensorProto.FLOAT, [1], [0.25]), name="fill")]
          + [node(("Neg", "Abs")[i % 2], ["c%d" % i], ["c%d" % (i + 1)], name="fold%d" % i) for i in range(12)]
          + [node("ReduceSum", ["c12"], ["r"], keepdims=1, name="fold_sum"), node("Add", ["r", "x"], ["y"], name="add_input")],
          [("x", one)], [("shape", np.array([held_n], dtype=np.int64))], "y")

# ---------------------------------------------------------------- operators of synthesis graphs
# Time embeddings and rotary angles (Sin, Cos: arguments up to a thousand radians, as t * 1000 makes),
# phases (Atan), masks of non-finite values (IsNaN, IsInf), Mish, GroupNormalization, GatherND (boolean
# masks and advanced indexing), and the spectral operators of vocoders and codecs.
E = "elementwise"
angles = np.concatenate([f32(40, seed=1800, low=-7, high=7), f32(24, seed=1801, low=-1000, high=1000)]).reshape(4, 16)
for op, fn in [("Sin", np.sin), ("Cos", np.cos), ("Atan", np.arctan)]:
    # The reference in double precision, rounded once.
    unary(E, op, angles, fn(angles.astype(np.float64)).astype(np.float32), tolerance=1e-6)
# The cases' files hold finite numbers only: the NaNs and infinities come from a division in the graph
# (0 / 0, +-1 / 0, and 1e38 / 1e-38 overflowing).
dividend = np.array([[0.0, -1.5, 0.0, 1.0], [-1.0, 3.0, -0.0, 1e38]], dtype=np.float32)
divisor = np.array([[1.0, 2.0, 0.0, 0.0], [0.0, 1.0, 0.0, 1e-38]], dtype=np.float32)
with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
    special = dividend / divisor
for name, attributes, expected in [("IsNaN", {}, np.isnan(special)), ("IsInf", {}, np.isinf(special)),
                                   ("IsInf_negative", dict(detect_positive=0), np.isneginf(special)),
                                   ("IsInf_positive", dict(detect_negative=0), np.isposinf(special))]:
    case(E, name, [node("Div", ["a", "b"], ["q"]), node(name.split("_")[0], ["q"], ["y"], **attributes)],
         [("a", dividend), ("b", divisor)], [("y", expected)])
A_ = "activation"
mx = f32(3, 37, seed=1802, low=-12, high=12)
case(A_, "Mish", [node("Mish", ["x"], ["y"])], [("x", mx)],
     [("y", (mx.astype(np.float64) * np.tanh(np.log1p(np.exp(mx.astype(np.float64))))).astype(np.float32))], opset=18,
     tolerance=2e-6)

N_ = "normalization"


def group_norm(v, groups, scale, bias, eps, per_channel):
    n, c = v.shape[:2]
    grouped = v.astype(np.float64).reshape(n, groups, -1)
    mean = grouped.mean(axis=2, keepdims=True)
    var = grouped.var(axis=2, keepdims=True)
    normed = ((grouped - mean) / np.sqrt(var + eps)).reshape(v.shape)
    shape = (1, c) + (1,) * (v.ndim - 2)
    if per_channel:
        return (normed * scale.reshape(shape) + bias.reshape(shape)).astype(np.float32)
    repeat = lambda p: np.repeat(p, c // groups).reshape(shape)
    return (normed * repeat(scale) + repeat(bias)).astype(np.float32)
gx = f32(2, 12, 5, 3, seed=1803, low=-2, high=3)
gs, gb = f32(4, seed=1804), f32(4, seed=1805)
case(N_, "GroupNormalization_scale_per_group_opset18", [node("GroupNormalization", ["x", "s", "b"], ["y"], num_groups=4)],
     [("x", gx)], [("y", group_norm(gx, 4, gs, gb, 1e-5, False))], initializers=[("s", gs), ("b", gb)], opset=18, tolerance=1e-5)
gc, gd = f32(12, seed=1806), f32(12, seed=1807)
gx1 = f32(1, 12, 40, seed=1808)
case(N_, "GroupNormalization_scale_per_channel_opset21",
     [node("GroupNormalization", ["x", "s", "b"], ["y"], num_groups=3, epsilon=1e-3)],
     [("x", gx1)], [("y", group_norm(gx1, 3, gc, gd, 1e-3, True))], initializers=[("s", gc), ("b", gd)], opset=21, tolerance=1e-5)

I_ = "indexing"


def gather_nd(data, indices, batch_dims):
    batch_shape = data.shape[:batch_dims]
    flat_data = data.reshape((-1,) + data.shape[batch_dims:])
    flat_indices = indices.reshape((-1,) + indices.shape[batch_dims:])
    out = []
    for b in range(flat_data.shape[0]):
        tuples = flat_indices[b].reshape(-1, indices.shape[-1])
        out.append(np.stack([flat_data[b][tuple(t)] for t in tuples]))
    depth = indices.shape[-1]
    return np.stack(out).reshape(indices.shape[:-1] + data.shape[batch_dims + depth:])
gdata = f32(3, 4, 5, seed=1809)
for name, indices, batch_dims in [
        ("GatherND_rows", np.array([[2], [0], [-1]], dtype=np.int64), 0),
        ("GatherND_elements", np.array([[[0, 1, 2], [2, 3, 4]], [[1, 0, -1], [0, 0, 0]]], dtype=np.int64), 0),
        ("GatherND_batch_dims", np.array([[[1, 2]], [[3, 0]], [[0, 4]]], dtype=np.int64), 1)]:
    positive = np.where(indices < 0, indices + np.array(gdata.shape[batch_dims:batch_dims + indices.shape[-1]]), indices)
    case(I_, name, [node("GatherND", ["x", "i"], ["y"], batch_dims=batch_dims)], [("x", gdata), ("i", indices)],
         [("y", gather_nd(gdata, positive, batch_dims))])
case(I_, "GatherND_int64_data", [node("GatherND", ["x", "i"], ["y"])],
     [("x", np.arange(12, dtype=np.int64).reshape(3, 4)), ("i", np.array([[1, 3], [2, 0]], dtype=np.int64))],
     [("y", np.array([7, 8], dtype=np.int64))])

S_ = "spectral"


def complex_stacked(z):
    return np.stack([z.real, z.imag], axis=-1).astype(np.float32)
sig = f32(2, 12, 3, 1, seed=1810)
case(S_, "DFT_real_axis1", [node("DFT", ["x"], ["y"])], [("x", sig)], [("y", complex_stacked(np.fft.fft(sig[..., 0], axis=1)))],
     tolerance=1e-5)
csig = f32(2, 5, 16, 2, seed=1811)
cz = csig[..., 0].astype(np.float64) + 1j * csig[..., 1]
case(S_, "DFT_complex_inverse_axis2", [node("DFT", ["x"], ["y"], axis=2, inverse=1)], [("x", csig)],
     [("y", complex_stacked(np.fft.ifft(cz, axis=2)))], tolerance=1e-5)
case(S_, "DFT_onesided_padded_length", [node("DFT", ["x", "n"], ["y"], onesided=1)],
     [("x", sig)], [("y", complex_stacked(np.fft.rfft(sig[..., 0].astype(np.float64), n=20, axis=1)))],
     initializers=[("n", np.array(20, dtype=np.int64))], tolerance=1e-5)
case(S_, "DFT_cut_length_Bluestein", [node("DFT", ["x", "n"], ["y"])],
     [("x", sig)], [("y", complex_stacked(np.fft.fft(sig[..., 0].astype(np.float64), n=7, axis=1)))],
     initializers=[("n", np.array(7, dtype=np.int64))], tolerance=1e-5)
# Opset 20 takes the axis as an input (default -2, the last signal axis).
case(S_, "DFT_opset20_axis_input", [node("DFT", ["x", "", "a"], ["y"], inverse=1)], [("x", csig)],
     [("y", complex_stacked(np.fft.ifft(cz, axis=1)))], initializers=[("a", np.array(1, dtype=np.int64))], opset=20,
     tolerance=1e-5)
case(S_, "DFT_opset20_default_axis", [node("DFT", ["x"], ["y"])], [("x", csig)],
     [("y", complex_stacked(np.fft.fft(cz, axis=2)))], opset=20, tolerance=1e-5)
# A long signal spread over the threads: 64 frames of 1024.
lsig = f32(1, 1024, 64, 1, seed=1812)
case(S_, "DFT_many_signals", [node("DFT", ["x"], ["y"], onesided=1)], [("x", lsig)],
     [("y", complex_stacked(np.fft.rfft(lsig[..., 0].astype(np.float64), axis=1)))], tolerance=2e-5)


def stft_ref(signal, step, window, length, onesided):
    frames = (signal.shape[1] - length) // step + 1
    z = signal[..., 0].astype(np.float64) + (1j * signal[..., 1] if signal.shape[2] == 2 else 0)
    w = np.ones(length) if window is None else window.astype(np.float64)
    rows = np.stack([z[:, f * step:f * step + length] * w for f in range(frames)], axis=1)
    return complex_stacked(np.fft.rfft(rows.real, axis=2) if onesided else np.fft.fft(rows, axis=2))
ssig = f32(2, 200, 1, seed=1813)
hann = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(20) / 20)).astype(np.float32)
case(S_, "STFT_hann_onesided", [node("STFT", ["x", "step", "w"], ["y"])], [("x", ssig)],
     [("y", stft_ref(ssig, 5, hann, 20, True))], initializers=[("step", np.array(5, dtype=np.int64)), ("w", hann)], tolerance=1e-5)
cs = f32(1, 64, 2, seed=1814)
case(S_, "STFT_complex_frame_length", [node("STFT", ["x", "step", "", "n"], ["y"], onesided=0)], [("x", cs)],
     [("y", stft_ref(cs, 12, None, 16, False))],
     initializers=[("step", np.array(12, dtype=np.int64)), ("n", np.array(16, dtype=np.int64))], tolerance=1e-5)
# Windows as the reference functions of SciPy define them (Hamming with ONNX's 25/46), periodic and
# symmetric, their size given at run time.
import scipy.signal.windows as windows
for op, make in [("HannWindow", lambda n, sym: windows.hann(n, sym=sym)),
                 ("HammingWindow", lambda n, sym: windows.general_hamming(n, 25 / 46, sym=sym)),
                 ("BlackmanWindow", lambda n, sym: windows.blackman(n, sym=sym))]:
    for periodic in (1, 0):
        case(S_, f"{op}_{'periodic' if periodic else 'symmetric'}", [node(op, ["n"], ["y"], periodic=periodic)],
             [("n", np.array(25, dtype=np.int64))], [("y", make(25, not periodic).astype(np.float32))], tolerance=1e-6)
case(S_, "HannWindow_float16", [node("HannWindow", ["n"], ["y"], output_datatype=TensorProto.FLOAT16)],
     [("n", np.array(8, dtype=np.int64))], [("y", windows.hann(8, sym=False).astype(np.float16))], tolerance=1e-3)

# Col2Im: overlap-add of columns into an image, from its definition: column l of block element b lands
# at l * stride - pad_begin + b * dilation on every spatial axis (dropped outside the image).
def col2im_ref(x, image, block, strides, pads, dilations):
    n = len(image)
    counts = [(image[d] + pads[d] + pads[d + n] - dilations[d] * (block[d] - 1) - 1) // strides[d] + 1 for d in range(n)]
    channels = x.shape[1] // int(np.prod(block))
    y = np.zeros((x.shape[0], channels) + tuple(image), dtype=np.float64)
    columns = x.astype(np.float64).reshape(x.shape[0], channels, int(np.prod(block)), int(np.prod(counts)))
    for e, b in enumerate(np.ndindex(*block)):
        for p, l in enumerate(np.ndindex(*counts)):
            at = tuple(l[d] * strides[d] - pads[d] + b[d] * dilations[d] for d in range(n))
            if all(0 <= at[d] < image[d] for d in range(n)):
                y[(slice(None), slice(None)) + at] += columns[:, :, e, p]
    return y.astype(np.float32)
for name, n, c, image, block, strides, pads, dilations in [
        # An inverse STFT's overlap-add as exported: frames of 8 every 2 samples along the second axis.
        ("Col2Im_overlap_add_frames", 1, 1, [1, 38], [1, 8], [1, 2], [0, 0, 0, 0], [1, 1]),
        ("Col2Im_2d_strides_pads_dilations", 2, 2, [5, 6], [2, 3], [2, 1], [1, 0, 0, 1], [1, 2]),
        ("Col2Im_1d_edges_cut_by_pads", 1, 3, [10], [4], [3], [2, 1], [1]),
        ("Col2Im_3d", 1, 2, [3, 4, 3], [2, 2, 1], [1, 2, 1], [0, 1, 0, 0, 0, 1], [1, 1, 2])]:
    k = len(image)
    counts = [(image[d] + pads[d] + pads[d + k] - dilations[d] * (block[d] - 1) - 1) // strides[d] + 1 for d in range(k)]
    cx = f32(n, c * int(np.prod(block)), int(np.prod(counts)), seed=1820 + len(cases))
    case(S_, name, [node("Col2Im", ["x", "i", "b"], ["y"], strides=strides, pads=pads, dilations=dilations)], [("x", cx)],
         [("y", col2im_ref(cx, image, block, strides, pads, dilations))],
         initializers=[("i", np.array(image, dtype=np.int64)), ("b", np.array(block, dtype=np.int64))], opset=18)

# Random values: no fixed outputs to compare; the test checks their distribution against its formula.
R_ = "random"
rx = np.zeros((64, 1024), dtype=np.float32)
for name, op, attributes, distribution in [
        ("RandomNormalLike_seeded", "RandomNormalLike", dict(mean=2.0, scale=0.5, seed=7.0), dict(kind="normal", a=2.0, b=0.5)),
        ("RandomUniformLike_seeded", "RandomUniformLike", dict(low=-3.0, high=1.0, seed=11.0), dict(kind="uniform", a=-3.0, b=1.0)),
        ("RandomNormalLike_unseeded", "RandomNormalLike", dict(), dict(kind="normal", a=0.0, b=1.0))]:
    save_model(name, [node(op, ["x"], ["y"], **attributes)], [("x", rx)], [("y", rx)])
    cases.append({"name": name, "group": R_, "model": name + ".onnx", "inputs": {"x": encode(rx)}, "outputs": {},
                  "tolerance": 0, "distribution": dict(distribution, seeded="seed" in attributes, shape=list(rx.shape))})
save_model("RandomNormal_shape_float16", [node("RandomNormal", [], ["y"], shape=[3, 5], dtype=TensorProto.FLOAT16, seed=1.0)],
           [], [("y", np.zeros((3, 5), dtype=np.float16))])
cases.append({"name": "RandomNormal_shape_float16", "group": R_, "model": "RandomNormal_shape_float16.onnx", "inputs": {},
              "outputs": {}, "tolerance": 0, "distribution": dict(kind="normal", a=0.0, b=1.0, seeded=True, shape=[3, 5])})

failure("dft_inverse_onesided", [node("DFT", ["x"], ["y"], inverse=1, onesided=1)], [("x", sig)], [("y", sig)],
        "an inverse transform cannot be one-sided")
failure("dft_over_components", [node("DFT", ["x"], ["y"], axis=3)], [("x", sig)], [("y", sig)],
        "cannot be the components' axis", phase="predict")
# A transform longer than the longest the engine makes: whatever the kernel throws reaches the caller as the
# model's error naming the node, at prediction, inside a branch, and when loading evaluates it ahead.
longest_dft = np.array(2 ** 24 + 1, dtype=np.int64)
failure("dft_longer_than_the_longest", [node("DFT", ["x", "n"], ["y"], onesided=1, name="long_dft")], [("x", sig)], [("y", sig)],
        "node 'long_dft' (DFT): ", phase="predict", initializers=[("n", longest_dft)])
long_branch = helper.make_graph([node("DFT", ["x", "n"], ["t"], onesided=1, name="branch_dft")], "long", [],
                                [helper.make_tensor_value_info("t", TensorProto.FLOAT, None)])
failure("dft_longer_than_the_longest_in_a_branch", [node("If", ["c"], ["y"], then_branch=long_branch, else_branch=long_branch)],
        [("c", np.array(True)), ("x", sig)], [("y", sig)], "node 'branch_dft' (DFT): ", phase="predict",
        initializers=[("n", longest_dft)])
failure("dft_longer_than_the_longest_ahead", [node("DFT", ["k", "n"], ["y"], onesided=1, name="folded_dft")], [], [("y", sig)],
        "node 'folded_dft' (DFT): ", initializers=[("k", f32(1, 4, 1, seed=1816)), ("n", longest_dft)])
failure("stft_frame_longer_than_signal", [node("STFT", ["x", "step", "w"], ["y"])], [("x", f32(1, 10, 1, seed=1815))],
        [("y", sig)], "is shorter than a frame", phase="predict",
        initializers=[("step", np.array(2, dtype=np.int64)), ("w", hann)])
failure("group_normalization_uneven_groups", [node("GroupNormalization", ["x", "s", "b"], ["y"], num_groups=5)], [("x", gx)],
        [("y", gx)], "12 channels cannot be cut into 5 groups", phase="predict", initializers=[("s", f32(5)), ("b", f32(5))],
        opset=18)
failure("group_normalization_scale_per_group_in_opset21", [node("GroupNormalization", ["x", "s", "b"], ["y"], num_groups=4)],
        [("x", gx)], [("y", gx)], "one value per channel (12)", phase="predict", initializers=[("s", gs), ("b", gb)], opset=21)
failure("gather_nd_index_out_of_range", [node("GatherND", ["x", "i"], ["y"])],
        [("x", gdata), ("i", np.array([[3, 0]], dtype=np.int64))], [("y", gdata)], "index 3 is out of range for axis of size 3",
        phase="predict")
failure("random_integer_type", [node("RandomUniformLike", ["x"], ["y"], dtype=TensorProto.INT64)], [("x", xf)], [("y", xf)],
        "random values of type Int64 are not supported")
failure("resize_antialiased_shrinking", [node("Resize", ["x", "roi", "s"], ["y"], mode="linear", antialias=1)],
        [("x", f32(1, 1, 8, seed=1832))], [("y", xf)], "antialiased downscaling", phase="predict",
        initializers=[("roi", np.zeros(0, dtype=np.float32)), ("s", np.array([1, 1, 0.5], dtype=np.float32))], opset=18)
failure("col2im_columns_not_matching_the_image", [node("Col2Im", ["x", "i", "b"], ["y"], strides=[2])],
        [("x", f32(1, 4, 5, seed=1830))], [("y", xf)], "block values at the 4 block positions", phase="predict",
        initializers=[("i", np.array([10], dtype=np.int64)), ("b", np.array([4], dtype=np.int64))], opset=18)
# One value spread by strides as long as the image over an image of 2^31 values.
failure("hostile_col2im_image_beyond_allowance", [node("Col2Im", ["x", "i", "b"], ["y"], strides=[1 << 16, 1 << 15])],
        [("x", f32(1, 1, 1, seed=1831))], [("y", xf)], held, phase="predict",
        initializers=[("i", np.array([1 << 16, 1 << 15], dtype=np.int64)), ("b", np.array([1, 1], dtype=np.int64))], opset=18)
failure("hostile_window_beyond_allowance", [node("HannWindow", ["n"], ["y"])], [("n", np.array(1 << 31, dtype=np.int64))],
        [("y", xf)], held, phase="predict")
failure("hostile_random_shape_beyond_allowance", [node("RandomNormal", [], ["y"], shape=[1 << 16, 1 << 15])], [], [("y", xf)],
        held, phase="predict")

# Counts a file or a run gives beyond the engine's element bound, or below their least, are named with
# the value and the bound: a one-hot depth (Int64, or Float and shown as such), a resize's sizes and
# scales, a transposed convolution's output_shape, and a random shape with a negative size.
beyond_bound = ", larger than the engine allows (at most 4294967296)"
for name, depth, message in [("hostile_one_hot_depth_beyond_bound", np.array(2 ** 33, dtype=np.int64), "depth is 8589934592" + beyond_bound),
                             ("hostile_one_hot_float_depth_beyond_bound", np.array(1e30, dtype=np.float32), "depth is 1e+30" + beyond_bound),
                             ("one_hot_depth_zero", np.array(0, dtype=np.int64), "depth must be at least 1, got 0"),
                             ("one_hot_depth_below_one", np.array(0.5, dtype=np.float32), "depth must be at least 1, got 0.5")]:
    failure(name, [node("OneHot", ["i", "depth", "values"], ["y"])], [("i", np.array([0], dtype=np.int64))], [("y", xf)], message,
            phase="predict", initializers=[("depth", depth), ("values", np.array([0, 1], dtype=np.float32))])
resize_x = np.ones((1, 1, 2, 2), dtype=np.float32)
for name, sizes, message in [("hostile_resize_sizes_beyond_bound", [1, 1, 2, 2 ** 33], "the size of axis 3 in sizes is 8589934592" + beyond_bound),
                             ("resize_sizes_negative", [1, 1, 2, -1], "the size of axis 3 in sizes must be at least 0, got -1")]:
    failure(name, [node("Resize", ["x", "", "", "sizes"], ["y"], mode="nearest")], [("x", resize_x)], [("y", resize_x)], message,
            phase="predict", initializers=[("sizes", np.array(sizes, dtype=np.int64))])
failure("hostile_resize_scales_beyond_bound", [node("Resize", ["x", "", "scales"], ["y"], mode="nearest")], [("x", resize_x)],
        [("y", resize_x)], "the resized size of axis 3 is 17179869184" + beyond_bound, phase="predict",
        initializers=[("scales", np.array([1, 1, 1, 2.0 ** 33], dtype=np.float32))])
failure("hostile_conv_transpose_output_shape_beyond_bound", [node("ConvTranspose", ["x", "w"], ["y"], output_shape=[2 ** 33])],
        [("x", np.ones((1, 1, 4), dtype=np.float32))], [("y", xf)], "output_shape's size of spatial axis 0 is 8589934592" + beyond_bound,
        phase="predict", initializers=[("w", np.ones((1, 1, 3), dtype=np.float32))])
failure("random_shape_negative", [node("RandomNormal", [], ["y"], shape=[-1, 4])], [], [("y", xf)],
        "a tensor of shape [-1, 4] has a negative size")

# ---------------------------------------------------------------- views and values computed over their inputs
# A Slice that is one run of most of its input, and every Reshape, look into their input's memory; a
# Slice or Concat whose input is read last computes in that input's memory. Each case reads its views
# where the engine could get them wrong: after another node read the value they look into last (and
# could have written over it), as outputs (of a computed value, of a caller's input, views of views),
# from inside the branches of an If, and slices and concatenations computed in place.
V = "views"
vx = f32(6, 5, 8, seed=2400)
va = -vx
v_rows = [("starts", np.array([1], dtype=np.int64)), ("ends", np.array([6], dtype=np.int64)), ("axes", np.array([0], dtype=np.int64))]
for kind, view_node, view_of_a in [("slice", node("Slice", ["a", "starts", "ends", "axes"], ["s"]), va[1:]),
                                   ("reshape", node("Reshape", ["a", "flat"], ["s"]), va.reshape(30, 8))]:
    # The view's other reader (a sum) runs before the Abs that reads `a` last, and the view is read again
    # after it: the Abs may not write over `a`.
    absolute = np.abs(va)
    absolute_view = absolute[1:] if kind == "slice" else absolute.reshape(30, 8)
    case(V, "View_%s_read_after_its_base_was_read_last" % kind,
         [node("Neg", ["x"], ["a"]), view_node, node("ReduceSum", ["s"], ["e"], keepdims=0),
          node("Abs", ["a"], ["b"]), (node("Slice", ["b", "starts", "ends", "axes"], ["z"]) if kind == "slice" else node("Reshape", ["b", "flat"], ["z"])),
          node("Add", ["z", "e"], ["u"]), node("Add", ["u", "s"], ["y"])],
         [("x", vx)], [("y", (absolute_view + view_of_a.sum()) + view_of_a)],
         initializers=v_rows + [("flat", np.array([30, 8], dtype=np.int64))], tolerance=1e-5)
case(V, "View_outputs",
     [node("Neg", ["x"], ["a"]), node("Slice", ["a", "starts", "ends", "axes"], ["rows"]), node("Identity", ["a"], ["whole"]),
      node("Slice", ["x", "starts", "ends", "axes"], ["input_rows"]), node("Reshape", ["rows", "flat"], ["rows_flat"])],
     [("x", vx)], [("rows", va[1:]), ("whole", va), ("input_rows", vx[1:]), ("rows_flat", va[1:].reshape(25, 8))],
     initializers=v_rows + [("flat", np.array([25, 8], dtype=np.int64))])
branch_rows = helper.make_graph([node("Slice", ["a", "starts", "ends", "axes"], ["t"]), node("Neg", ["t"], ["n"])], "then_rows", [],
                                [helper.make_tensor_value_info("n", TensorProto.FLOAT, None)])
branch_view = helper.make_graph([node("Slice", ["a", "starts", "ends", "axes"], ["w"])], "else_view", [],
                                [helper.make_tensor_value_info("w", TensorProto.FLOAT, None)])
for flag in [True, False]:
    # The branches look into `a`, which the Abs after the If reads last.
    taken = -va[1:] if flag else va[1:]
    case(V, "View_in_if_branch_%s" % ("then" if flag else "else"),
         [node("Neg", ["x"], ["a"]), node("If", ["c"], ["r"], then_branch=branch_rows, else_branch=branch_view),
          node("Abs", ["a"], ["b"]), node("Slice", ["b", "starts", "ends", "axes"], ["z"]), node("Add", ["r", "z"], ["y"])],
         [("c", np.array(flag)), ("x", vx)], [("y", taken + np.abs(va)[1:])], initializers=v_rows)
# Slices computed in the memory of the value they read last: forward steps compacted in place; a
# reversed slice of the same shape, and a slice of a view that starts inside its memory, copied.
case(V, "Slice_compacted_over_its_input",
     [node("Neg", ["x"], ["a"]), node("Slice", ["a", "st", "en", "ax", "sp"], ["s"]), node("Mul", ["s", "two"], ["y"])],
     [("x", vx)], [("y", va[1:6:2, :, 1:8:3] * 2)],
     initializers=[("st", np.array([1, 1], dtype=np.int64)), ("en", np.array([6, 8], dtype=np.int64)), ("ax", np.array([0, 2], dtype=np.int64)),
                   ("sp", np.array([2, 3], dtype=np.int64)), ("two", np.array(2, dtype=np.float32))])
case(V, "Slice_reversed_beside_its_input",
     [node("Neg", ["x"], ["a"]), node("Slice", ["a", "st", "en", "ax", "sp"], ["s"]), node("Mul", ["s", "two"], ["y"])],
     [("x", vx)], [("y", va[::-1, :, ::-1] * 2)],
     initializers=[("st", np.array([-1, -1], dtype=np.int64)), ("en", np.array([-100, -100], dtype=np.int64)),
                   ("ax", np.array([0, 2], dtype=np.int64)), ("sp", np.array([-1, -1], dtype=np.int64)), ("two", np.array(2, dtype=np.float32))])
case(V, "Slice_of_a_view_inside_its_memory",
     [node("Neg", ["x"], ["a"]), node("Slice", ["a", "starts", "ends", "axes"], ["s"]), node("Slice", ["s", "st", "en", "ax", "sp"], ["t"]),
      node("Mul", ["t", "two"], ["y"])],
     [("x", vx)], [("y", va[1:][:, :, 0:8:2] * 2)],
     initializers=v_rows + [("st", np.array([0], dtype=np.int64)), ("en", np.array([8], dtype=np.int64)), ("ax", np.array([2], dtype=np.int64)),
                            ("sp", np.array([2], dtype=np.int64)), ("two", np.array(2, dtype=np.float32))])
# Concatenations computed in the memory of their largest part (a value of 1.4 MB, made in the graph, whose
# memory has room for the result): a zero column before the part and two after it, and a row before it
# along the first axis; rows from the start, the middle and the end checked.
cn = 2 * 300 * 599
c_big = np.sin(np.arange(cn, dtype=np.float32) * np.float32(0.001)).reshape(2, 300, 599)
c_before, c_after = f32(2, 300, 1, seed=2401), f32(2, 300, 2, seed=2402)
c_cat = np.concatenate([c_before, c_big, c_after], axis=2)
c_row = f32(1, 300, 599, seed=2403)
c_rows = np.concatenate([c_row, c_big], axis=0)
row_picks = [("r%d" % i, np.array([a], dtype=np.int64), np.array([a + 3], dtype=np.int64)) for i, a in enumerate([0, 150, 297])]
case(V, "Concat_over_its_largest_part",
     [node("Range", ["zero", "count", "one"], ["r"]), node("Mul", ["r", "milli"], ["m"]), node("Sin", ["m"], ["sm"]),
      node("Reshape", ["sm", "shape"], ["big"]), node("Concat", ["before", "big", "after"], ["cat"], axis=2),
      node("Concat", ["row", "big_again"], ["rows"], axis=0), node("Identity", ["big"], ["big_again"])]
     + [node("Slice", ["cat", n + "_a", n + "_b", "axis1"], ["cat_" + n]) for n, _, _ in row_picks]
     + [node("Slice", ["rows", n + "_a", n + "_b", "axis1"], ["rows_" + n]) for n, _, _ in row_picks],
     [("zero", np.array(0, dtype=np.float32))],
     [("cat_" + n, c_cat[:, a[0]:b[0]]) for n, a, b in row_picks] + [("rows_" + n, c_rows[:, a[0]:b[0]]) for n, a, b in row_picks],
     initializers=[("count", np.array(cn, dtype=np.float32)), ("one", np.array(1, dtype=np.float32)),
                   ("milli", np.array(0.001, dtype=np.float32)), ("shape", np.array([2, 300, 599], dtype=np.int64)),
                   ("before", c_before), ("after", c_after), ("row", c_row), ("axis1", np.array([1], dtype=np.int64))]
     + [(n + "_a", a) for n, a, _ in row_picks] + [(n + "_b", b) for n, _, b in row_picks], tolerance=1e-5)

# Relative-position scores shifted into place as exporters write it (a zero column before the 2T - 1
# columns, the rows refolded T wide, the first dropped, folded back, the first T columns kept) beside
# the content scores, then scaled, normalised and applied: run under a bound of 2.2 times the position
# scores (what their shift needs at once), where the content scores made first, the file's order, and
# held through the shift's copies would need 2.5 times and more.
shift_t, shift_heads, shift_dk = 300, 2, 8
sq = f32(1, shift_heads, shift_t, shift_dk, seed=2410)
skt = f32(1, shift_heads, shift_dk, shift_t, seed=2411)
spt = f32(1, shift_heads, shift_dk, 2 * shift_t - 1, seed=2412)
sv = f32(1, shift_heads, shift_t, shift_dk, seed=2413)
s_ac = sq @ skt
s_bd = sq @ spt
s_padded = np.concatenate([np.zeros((1, shift_heads, shift_t, 1), dtype=np.float32), s_bd], axis=3)
s_shifted = s_padded.reshape(1, shift_heads, 2 * shift_t, shift_t)[:, :, 1:].reshape(1, shift_heads, shift_t, 2 * shift_t - 1)[..., :shift_t]
s_out = numpy_softmax((s_ac + s_shifted) * np.float32(shift_dk ** -0.5), -1) @ sv
case("shift", "Shifted_position_scores",
     [node("MatMul", ["q", "kt"], ["ac"]), node("MatMul", ["q", "pt"], ["bd"]), node("Concat", ["zeros", "bd"], ["padded"], axis=3),
      node("Reshape", ["padded", "refold"], ["refolded"]), node("Slice", ["refolded", "one", "end", "two"], ["dropped"]),
      node("Reshape", ["dropped", "fold"], ["folded"]), node("Slice", ["folded", "zero", "t", "three"], ["shifted"]),
      node("Add", ["ac", "shifted"], ["scores"]), node("Mul", ["scores", "scale"], ["scaled"]),
      node("Softmax", ["scaled"], ["attention"], axis=-1), node("MatMul", ["attention", "v"], ["y"])],
     [("q", sq), ("kt", skt), ("pt", spt), ("v", sv)], [("y", s_out.astype(np.float32))],
     initializers=[("zeros", np.zeros((1, shift_heads, shift_t, 1), dtype=np.float32)),
                   ("refold", np.array([1, shift_heads, 2 * shift_t, shift_t], dtype=np.int64)),
                   ("fold", np.array([1, shift_heads, shift_t, 2 * shift_t - 1], dtype=np.int64)),
                   ("one", np.array([1], dtype=np.int64)), ("end", np.array([2 * shift_t], dtype=np.int64)),
                   ("two", np.array([2], dtype=np.int64)), ("zero", np.array([0], dtype=np.int64)),
                   ("t", np.array([shift_t], dtype=np.int64)), ("three", np.array([3], dtype=np.int64)),
                   ("scale", np.array(shift_dk ** -0.5, dtype=np.float32))], tolerance=1e-5)
cases[-1]["bound"] = int(2.2 * s_bd.nbytes)

# A DFT of 2^18 points of 16 values: its output (2 MiB) and the transform's working memory (its twiddles,
# over a megabyte) count against what a run may hold. Its bins are checked against the definition by the
# test, so the case keeps none.
dft_long = f32(1, 16, 1, seed=2420)
save_model("Dft_long_in_row", [node("DFT", ["x", "n"], ["y"])], [("x", dft_long)], [("y", np.zeros((1, 1 << 18, 2), dtype=np.float32))],
           [("n", np.array(1 << 18, dtype=np.int64))])
cases.append({"name": "Dft_long_in_row", "group": "transform_memory", "model": "Dft_long_in_row.onnx",
              "inputs": {"x": encode(dft_long)}, "outputs": {}, "tolerance": 1e-4})

with open(os.path.join(OUT, "cases.json"), "w") as stream:
    json.dump({"cases": cases, "failures": failures}, stream)
