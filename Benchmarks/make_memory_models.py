#!/usr/bin/python3
"""Makes the graphs that OnnxMemoryBenchmark runs beside ONNX Runtime to compare the two engines' peak
memory: models of the shapes speech systems use whose weights are small beside what they compute, float32,
batch 1, random fixed weights, built node by node with onnx.helper at opset 17 (seconds, no torch).

    /usr/bin/python3 Benchmarks/make_memory_models.py OUTPUT_FOLDER

writes OUTPUT_FOLDER/<model>.onnx, one OUTPUT_FOLDER/<row>.inputs.json per row (the inputs to run it on,
in the form make_speech_models.py writes: {"inputs": [{"name", "type": "float32"|"int64", "shape", "data"
or "file"}]}, an input of more than 2^16 values in a raw little-endian file beside it), and last
OUTPUT_FOLDER/rows.json, the rows in order:

    {"source": SHA-256 of this script, "rows": [{"name", "model": "<model>.onnx", "inputs": "<row>.inputs.json",
     "outputs": [the graph's output names], "what": a description}]}

When rows.json already names this script's text the folder is left as it is, so the benchmark calls this
script on every run; otherwise the files a former version's rows.json names, the raw inputs beside them and
the outputs the benchmark kept for its rows (ROW.*.out, ROW.*.json) are removed first.

The models:
  hifigan_v1/v2/v3   HiFi-GAN generators with the public hyperparameters: a 7-tap input convolution from 80 mel
                     bands, then per upsampling stage leaky ReLU (0.1), a transposed convolution (stride the
                     rate, padding (kernel - rate) / 2) halving the channels and the mean of the stage's
                     multi-receptive-field blocks; leaky ReLU (0.01), a 7-tap convolution to one channel, Tanh.
                     V1: 512 channels, rates 8·8·2·2, kernels 16·16·4·4, blocks of kernels 3·7·11, each with
                     dilations 1·3·5, a pair of convolutions per dilation (leaky ReLU, dilated convolution,
                     leaky ReLU, convolution, residual). V2: the same with 128 channels. V3: 256 channels,
                     rates 8·8·4, kernels 16·16·8, blocks of kernels 3·5·7, each with dilations 1·3 and one
                     convolution per dilation (leaky ReLU, dilated convolution, residual).
  upsample_resize_C  a 7-tap convolution from 80 bands to C channels, 4 × (Resize ×4 nearest on time, a 3-tap
                     convolution C → C), a 7-tap convolution to one channel
  upsample_convt_C   the same with 4 × ConvTranspose C → C, kernel 4, stride 4 in place of each Resize + Conv
  attention_*        post-norm self-attention transformer layers on [1, T, d]: Q, K and V projections
                     (MatMul + Add), Reshape/Transpose to heads, the score MatMul scaled by 1/sqrt(d/heads),
                     Softmax, the MatMul with V, heads back, the output projection, residual + LayerNormalization,
                     then a ReLU feed-forward of 4·d, residual + LayerNormalization
  encoder_C          conv subsampling of [1, 80, frames] features (as [1, 1, frames, 80]: two 3×3 Conv stride 2
                     with C channels, each with ReLU), the channels and bands flattened and projected to d 256,
                     then four encoder layers, each a pre-norm ReLU feed-forward of 4·d and a pre-norm
                     convolution block (depthwise 15-tap Conv over time, ReLU, pointwise Conv), both residual;
                     a final LayerNormalization
  relpos_conformer   one Conformer block on [1, T, 144] (4 heads, feed-forward 576, depthwise kernel 31): a
                     half-step Swish feed-forward, self-attention with relative positions (positions sliced
                     from a sinusoidal table by the input's length, projected; content scores (q + u)·kᵀ and
                     position scores (q + v)·pᵀ of [1, 4, T, 2T - 1] shifted into place as exporters write it:
                     Concat of a zero column, Reshape to [1, 4, 2T, T], Slice off the first row, Reshape back,
                     Slice the first T columns), a convolution block (pointwise to 2·d, GLU, depthwise, batch
                     norm, Swish, pointwise), a second half-step feed-forward and a final LayerNormalization
  dft_2p24           DFT (opset 17, axis 1, full spectrum) of a [1, 16, 1] signal zero-padded to 2^24 points
  tile, range, expand  graphs of a few nodes whose output size comes from an input value: Tile of one second
                     of 16 kHz samples by an input count of repeats, then × 0.5; Range(0, n) in Int64 for an
                     input n, cast to float and scaled to seconds (× 1/16000); Expand of one second to an input
                     shape [repeats, 1, 16000], flattened, × 0.5
"""
import hashlib
import json
import os
import sys

SCRIPT = os.path.abspath(__file__)
OPSET = 17
# Inputs of more values than this are written to raw files beside ROW.inputs.json.
LARGE_INPUT = 1 << 16
MELS = 80
SAMPLE_RATE = 16000
# 10 minutes of 16 kHz samples, and of 100-frame-per-second features.
TEN_MINUTES_OF_SAMPLES = 600 * SAMPLE_RATE
TEN_MINUTES_OF_FRAMES = 600 * 100

HIFIGAN = {
    "v1": dict(channels=512, rates=[8, 8, 2, 2], kernels=[16, 16, 4, 4], block_kernels=[3, 7, 11],
               dilations=[[1, 3, 5]] * 3, pairs=True),
    "v2": dict(channels=128, rates=[8, 8, 2, 2], kernels=[16, 16, 4, 4], block_kernels=[3, 7, 11],
               dilations=[[1, 3, 5]] * 3, pairs=True),
    "v3": dict(channels=256, rates=[8, 8, 4], kernels=[16, 16, 8], block_kernels=[3, 5, 7],
               dilations=[[1, 3]] * 3, pairs=False),
}
# The output names of each model file made, in the graph's order.
OUTPUTS = {}
# (name, d, heads, layers, T)
ATTENTION = [("attention_d64_h1_l1", 64, 1, 1, 5000), ("attention_d256_h4_l1", 256, 4, 1, 3000),
             ("attention_d256_h4_l6", 256, 4, 6, 2000), ("attention_d512_h8_l12", 512, 8, 12, 1500)]


def source_hash():
    with open(SCRIPT, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


class Graph:
    """A graph under construction: nodes, weights (random, fixed by the seed) and unique value names."""

    def __init__(self, name, seed):
        import numpy as np
        self.np = np
        self.name = name
        self.rng = np.random.default_rng(seed)
        self.nodes, self.initializers, self.inputs, self.outputs = [], [], [], []
        self.count = 0

    def fresh(self, hint):
        self.count += 1
        return "%s_%d" % (hint, self.count)

    def weight(self, shape, scale, hint="w", offset=0.0):
        from onnx import numpy_helper
        value = (self.rng.standard_normal(shape, dtype=self.np.float32) * scale + offset).astype(self.np.float32)
        name = self.fresh(hint)
        self.initializers.append(numpy_helper.from_array(value, name))
        return name

    def constant(self, value, dtype=None, hint="c"):
        from onnx import numpy_helper
        array = self.np.asarray(value, dtype=dtype or self.np.float32)
        name = self.fresh(hint)
        self.initializers.append(numpy_helper.from_array(array, name))
        return name

    def op(self, op_type, inputs, hint=None, outputs=1, **attributes):
        from onnx import helper
        names = [self.fresh(hint or op_type.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op_type, inputs, names, name=self.fresh("/" + op_type), **attributes))
        return names[0] if outputs == 1 else names

    def input(self, name, elem, shape):
        from onnx import helper
        self.inputs.append(helper.make_tensor_value_info(name, elem, shape))
        return name

    def output(self, value, name, elem, shape):
        from onnx import helper
        self.nodes.append(helper.make_node("Identity", [value], [name], name=self.fresh("/Output")))
        self.outputs.append(helper.make_tensor_value_info(name, elem, shape))

    def save(self, folder):
        import onnx
        from onnx import helper
        graph = helper.make_graph(self.nodes, self.name, self.inputs, self.outputs, self.initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="make_memory_models")
        model.ir_version = 8
        onnx.checker.check_model(model)
        path = os.path.join(folder, self.name + ".onnx")
        onnx.save_model(model, path)
        OUTPUTS[os.path.basename(path)] = [output.name for output in self.outputs]
        return os.path.basename(path)

    # --- layers ---

    def conv1d(self, x, cin, cout, kernel, dilation=1, stride=1, groups=1, bias=True):
        fan = cin // groups * kernel
        w = self.weight([cout, cin // groups, kernel], fan ** -0.5)
        pad = dilation * (kernel - 1) // 2
        inputs = [x, w] + ([self.weight([cout], 0.1, "b")] if bias else [])
        return self.op("Conv", inputs, kernel_shape=[kernel], dilations=[dilation], strides=[stride], pads=[pad, pad],
                       group=groups)

    def conv_transpose1d(self, x, cin, cout, kernel, stride):
        w = self.weight([cin, cout, kernel], (cin * kernel / stride) ** -0.5)
        pad = (kernel - stride) // 2
        return self.op("ConvTranspose", [x, w, self.weight([cout], 0.1, "b")], kernel_shape=[kernel], strides=[stride],
                       pads=[pad, pad])

    def leaky(self, x, slope):
        return self.op("LeakyRelu", [x], alpha=slope)

    def linear(self, x, din, dout):
        y = self.op("MatMul", [x, self.weight([din, dout], din ** -0.5)])
        return self.op("Add", [y, self.weight([dout], 0.1, "b")])

    def layer_norm(self, x, d):
        return self.op("LayerNormalization", [x, self.weight([d], 0.1, "gamma", 1.0), self.weight([d], 0.1, "beta")],
                       axis=-1, epsilon=1e-5)


def hifigan(folder, version, seed):
    import onnx
    p = HIFIGAN[version]
    g = Graph("hifigan_" + version, seed)
    x = g.input("mel", onnx.TensorProto.FLOAT, [1, MELS, "frames"])
    channels = p["channels"]
    x = g.conv1d(x, MELS, channels, 7)
    for rate, kernel in zip(p["rates"], p["kernels"]):
        x = g.leaky(x, 0.1)
        x = g.conv_transpose1d(x, channels, channels // 2, kernel, rate)
        channels //= 2
        total = None
        for block_kernel, dilations in zip(p["block_kernels"], p["dilations"]):
            y = x
            for dilation in dilations:
                t = g.conv1d(g.leaky(y, 0.1), channels, channels, block_kernel, dilation)
                if p["pairs"]:
                    t = g.conv1d(g.leaky(t, 0.1), channels, channels, block_kernel)
                y = g.op("Add", [t, y])
            total = y if total is None else g.op("Add", [total, y])
        x = g.op("Mul", [total, g.constant(1.0 / len(p["block_kernels"]))])
    x = g.leaky(x, 0.01)
    x = g.op("Tanh", [g.conv1d(x, channels, 1, 7)])
    g.output(x, "samples", onnx.TensorProto.FLOAT, [1, 1, "samples"])
    return g.save(folder)


def upsampler(folder, kind, channels, seed):
    import onnx
    g = Graph("upsample_%s_%d" % (kind, channels), seed)
    x = g.input("mel", onnx.TensorProto.FLOAT, [1, MELS, "frames"])
    x = g.conv1d(x, MELS, channels, 7)
    for _ in range(4):
        if kind == "resize":
            x = g.op("Resize", [x, "", g.constant([1.0, 1.0, 4.0])], mode="nearest",
                     coordinate_transformation_mode="asymmetric", nearest_mode="floor")
            x = g.conv1d(x, channels, channels, 3)
        else:
            x = g.conv_transpose1d(x, channels, channels, 4, 4)
    x = g.conv1d(x, channels, 1, 7)
    g.output(x, "samples", onnx.TensorProto.FLOAT, [1, 1, "samples"])
    return g.save(folder)


def attention(folder, name, d, heads, layers, seed):
    import onnx
    np = __import__("numpy")
    g = Graph(name, seed)
    x = g.input("x", onnx.TensorProto.FLOAT, [1, "time", d])
    dh = d // heads
    split = g.constant([0, 0, heads, dh], np.int64, "shape")
    merged = g.constant([0, 0, d], np.int64, "shape")
    scale = g.constant(dh ** -0.5)
    for _ in range(layers):
        q = g.op("Transpose", [g.op("Reshape", [g.linear(x, d, d), split])], perm=[0, 2, 1, 3])
        k = g.op("Transpose", [g.op("Reshape", [g.linear(x, d, d), split])], perm=[0, 2, 3, 1])
        v = g.op("Transpose", [g.op("Reshape", [g.linear(x, d, d), split])], perm=[0, 2, 1, 3])
        scores = g.op("Mul", [g.op("MatMul", [q, k]), scale])
        context = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
        context = g.op("Reshape", [g.op("Transpose", [context], perm=[0, 2, 1, 3]), merged])
        x = g.layer_norm(g.op("Add", [x, g.linear(context, d, d)]), d)
        hidden = g.op("Relu", [g.linear(x, d, 4 * d)])
        x = g.layer_norm(g.op("Add", [x, g.linear(hidden, 4 * d, d)]), d)
    g.output(x, "y", onnx.TensorProto.FLOAT, [1, "time", d])
    return g.save(folder)


def encoder(folder, channels, seed, d=256, layers=4):
    import onnx
    np = __import__("numpy")
    g = Graph("encoder_%d" % channels, seed)
    x = g.input("features", onnx.TensorProto.FLOAT, [1, MELS, "frames"])
    x = g.op("Unsqueeze", [g.op("Transpose", [x], perm=[0, 2, 1]), g.constant([1], np.int64, "axes")])
    for cin in (1, channels):
        w = g.weight([channels, cin, 3, 3], (cin * 9) ** -0.5)
        x = g.op("Relu", [g.op("Conv", [x, w, g.weight([channels], 0.1, "b")], kernel_shape=[3, 3], strides=[2, 2],
                                pads=[1, 1, 1, 1])])
    bands = MELS // 4
    x = g.op("Transpose", [x], perm=[0, 2, 1, 3])
    x = g.op("Reshape", [x, g.constant([0, 0, channels * bands], np.int64, "shape")])
    x = g.linear(x, channels * bands, d)
    for _ in range(layers):
        hidden = g.op("Relu", [g.linear(g.layer_norm(x, d), d, 4 * d)])
        x = g.op("Add", [x, g.linear(hidden, 4 * d, d)])
        y = g.op("Transpose", [g.layer_norm(x, d)], perm=[0, 2, 1])
        y = g.op("Relu", [g.conv1d(y, d, d, 15, groups=d)])
        y = g.conv1d(y, d, d, 1)
        x = g.op("Add", [x, g.op("Transpose", [y], perm=[0, 2, 1])])
    x = g.layer_norm(x, d)
    g.output(x, "encoded", onnx.TensorProto.FLOAT, [1, "steps", d])
    return g.save(folder)


def relpos_conformer(folder, seed, d=144, heads=4, ffn=576, kernel=31, frames=5000):
    import onnx
    np = __import__("numpy")
    g = Graph("relpos_conformer", seed)
    x = g.input("x", onnx.TensorProto.FLOAT, [1, "time", d])
    dk = d // heads
    i64 = lambda values: g.constant(values, np.int64, "ints")

    def swish(y):
        return g.op("Mul", [y, g.op("Sigmoid", [y])])

    def feed_forward(y):
        hidden = swish(g.linear(g.layer_norm(y, d), d, ffn))
        return g.op("Add", [y, g.op("Mul", [g.linear(hidden, ffn, d), g.constant(0.5)])])

    x = feed_forward(x)
    # The sequence's length T, and the 2T - 1 relative positions from +(T - 1) to -(T - 1) of a table
    # centred on position `frames` - 1.
    t = g.op("Gather", [g.op("Shape", [x]), i64([1])], axis=0)
    centre = i64([frames])
    table = np.zeros((2 * frames - 1, d), np.float32)
    positions = np.arange(frames - 1, -frames, -1.0, dtype=np.float64)[:, None]
    div = np.exp(np.arange(0, d, 2, dtype=np.float64) * (-np.log(10000.0) / d))
    table[:, 0::2] = np.sin(positions * div)
    table[:, 1::2] = np.cos(positions * div)
    pos = g.op("Slice", [g.constant(table), g.op("Sub", [centre, t]), g.op("Add", [centre, g.op("Sub", [t, i64([1])])]),
                         i64([0])])
    y = g.layer_norm(x, d)
    split = i64([0, 0, heads, dk])
    q = g.op("Reshape", [g.linear(y, d, d), split])
    k = g.op("Transpose", [g.op("Reshape", [g.linear(y, d, d), split])], perm=[0, 2, 3, 1])
    v = g.op("Transpose", [g.op("Reshape", [g.linear(y, d, d), split])], perm=[0, 2, 1, 3])
    p = g.op("MatMul", [pos, g.weight([d, d], d ** -0.5)])
    p = g.op("Transpose", [g.op("Reshape", [p, i64([1, -1, heads, dk])])], perm=[0, 2, 3, 1])
    u = g.weight([heads, dk], 0.1, "u")
    bias_v = g.weight([heads, dk], 0.1, "bv")
    ac = g.op("MatMul", [g.op("Transpose", [g.op("Add", [q, u])], perm=[0, 2, 1, 3]), k])
    bd = g.op("MatMul", [g.op("Transpose", [g.op("Add", [q, bias_v])], perm=[0, 2, 1, 3]), p])
    # The shift: a zero column before the 2T - 1 columns, the rows refolded T wide, the first row
    # dropped, folded back, and the first T columns kept.
    heads_t = i64([1, heads])
    zeros = g.op("ConstantOfShape", [g.op("Concat", [heads_t, t, i64([1])], axis=0)],
                 value=onnx.helper.make_tensor("zero", onnx.TensorProto.FLOAT, [1], [0.0]))
    padded = g.op("Concat", [zeros, bd], axis=-1)
    refolded = g.op("Reshape", [padded, g.op("Concat", [heads_t, i64([-1]), t], axis=0)])
    dropped = g.op("Slice", [refolded, i64([1]), i64([np.iinfo(np.int64).max]), i64([2])])
    twice = g.op("Sub", [g.op("Mul", [t, i64([2])]), i64([1])])
    folded = g.op("Reshape", [dropped, g.op("Concat", [heads_t, t, twice], axis=0)])
    bd = g.op("Slice", [folded, i64([0]), t, i64([3])])
    scores = g.op("Div", [g.op("Add", [ac, bd]), g.constant(float(np.sqrt(dk)))])
    context = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
    context = g.op("Reshape", [g.op("Transpose", [context], perm=[0, 2, 1, 3]), i64([0, 0, d])])
    x = g.op("Add", [x, g.linear(context, d, d)])
    # The convolution block, over [1, d, T].
    y = g.op("Transpose", [g.layer_norm(x, d)], perm=[0, 2, 1])
    y = g.conv1d(y, d, 2 * d, 1)
    a, b = g.op("Split", [y, i64([d, d])], outputs=2, axis=1)
    y = g.op("Mul", [a, g.op("Sigmoid", [b])])
    y = g.conv1d(y, d, d, kernel, groups=d)
    y = g.op("BatchNormalization", [y, g.weight([d], 0.1, "scale", 1.0), g.weight([d], 0.1, "shift"),
                                    g.weight([d], 0.1, "mean"), g.constant(np.abs(g.rng.standard_normal(d)) * 0.1 + 1.0)],
             epsilon=1e-5)
    y = g.conv1d(swish(y), d, d, 1)
    x = g.op("Add", [x, g.op("Transpose", [y], perm=[0, 2, 1])])
    x = g.layer_norm(feed_forward(x), d)
    g.output(x, "y", onnx.TensorProto.FLOAT, [1, "time", d])
    return g.save(folder)


def dft(folder, points):
    import onnx
    np = __import__("numpy")
    g = Graph("dft_2p%d" % (points.bit_length() - 1), 0)
    x = g.input("signal", onnx.TensorProto.FLOAT, [1, 16, 1])
    y = g.op("DFT", [x, g.constant(points, np.int64, "length")], axis=1, onesided=0)
    g.output(y, "spectrum", onnx.TensorProto.FLOAT, [1, points, 2])
    return g.save(folder)


def sized_by_value(folder, kind):
    import onnx
    np = __import__("numpy")
    g = Graph(kind, 0)
    if kind == "tile":
        x = g.input("second", onnx.TensorProto.FLOAT, [1, SAMPLE_RATE])
        repeats = g.input("repeats", onnx.TensorProto.INT64, [2])
        y = g.op("Mul", [g.op("Tile", [x, repeats]), g.constant(0.5)])
        g.output(y, "samples", onnx.TensorProto.FLOAT, [1, "samples"])
    elif kind == "range":
        n = g.input("count", onnx.TensorProto.INT64, [])
        t = g.op("Range", [g.constant(0, np.int64), n, g.constant(1, np.int64)])
        y = g.op("Mul", [g.op("Cast", [t], to=onnx.TensorProto.FLOAT), g.constant(1.0 / SAMPLE_RATE)])
        g.output(y, "seconds", onnx.TensorProto.FLOAT, ["samples"])
    else:
        x = g.input("second", onnx.TensorProto.FLOAT, [1, SAMPLE_RATE])
        shape = g.input("shape", onnx.TensorProto.INT64, [3])
        y = g.op("Reshape", [g.op("Expand", [x, shape]), g.constant([1, -1], np.int64, "shape")])
        y = g.op("Mul", [y, g.constant(0.5)])
        g.output(y, "samples", onnx.TensorProto.FLOAT, [1, "samples"])
    return g.save(folder)


def write_inputs(folder, row, inputs):
    np = __import__("numpy")
    described = []
    for name, array in inputs:
        entry = {"name": name, "type": "int64" if array.dtype == np.int64 else "float32", "shape": list(array.shape)}
        if array.size > LARGE_INPUT:
            entry["file"] = "%s.%s.raw" % (row, name)
            array.astype(array.dtype.newbyteorder("<")).tofile(os.path.join(folder, entry["file"]))
        else:
            entry["data"] = array.reshape(-1).tolist()
        described.append(entry)
    path = row + ".inputs.json"
    with open(os.path.join(folder, path), "w") as stream:
        json.dump({"inputs": described}, stream)
    return path


def make(folder):
    np = __import__("numpy")
    rng = np.random.default_rng(2024)
    rows = []

    def row(name, model, inputs, what):
        rows.append({"name": name, "model": model, "inputs": write_inputs(folder, name, inputs),
                     "outputs": OUTPUTS[model], "what": what})

    def noise(*shape):
        return rng.standard_normal(shape, dtype=np.float32)

    for seed, version in enumerate(["v1", "v2", "v3"], 1):
        model = hifigan(folder, version, seed)
        p = HIFIGAN[version]
        for frames in (2000, 3000):
            row("hifigan_%s_%d" % (version, frames), model, [("mel", noise(1, MELS, frames))],
                "HiFi-GAN %s-like vocoder (channels %d, rates %s), mel 80 x %d" % (
                    version.upper(), p["channels"], "·".join(map(str, p["rates"])), frames))
    mel = noise(1, MELS, 2000)
    for kind, label in (("resize", "4 x (Resize x4 + Conv k3)"), ("convt", "4 x ConvTranspose stride 4")):
        for channels in (64, 128, 256):
            model = upsampler(folder, kind, channels, 10 + channels)
            row("upsample_%s_%d" % (kind, channels), model, [("mel", mel)],
                "upsampler %s, %d channels, mel 80 x 2000" % (label, channels))
    for index, (name, d, heads, layers, time) in enumerate(ATTENTION):
        model = attention(folder, name, d, heads, layers, 20 + index)
        row("%s_t%d" % (name, time), model, [("x", noise(1, time, d))],
            "attention, d %d, %d head%s, %d layer%s, T = %d" % (d, heads, "s" if heads > 1 else "", layers,
                                                                "s" if layers > 1 else "", time))
    features = noise(1, MELS, TEN_MINUTES_OF_FRAMES)
    for channels in (128, 64):
        model = encoder(folder, channels, 30 + channels)
        row("encoder_%d" % channels, model, [("features", features)],
            "conv subsampling (%d channels) + 4 conv/feed-forward layers, 10 min of 80-band features" % channels)
    model = relpos_conformer(folder, 40)
    row("relpos_conformer_t5000", model, [("x", noise(1, 5000, 144))],
        "Conformer block with relative-position attention (shifted by Concat, Reshape, Slice), d 144, 4 heads, T = 5000")
    row("dft_2p24", dft(folder, 1 << 24), [("signal", noise(1, 16, 1))], "DFT of 2^24 points of a [1, 16, 1] signal")
    second = noise(1, SAMPLE_RATE)
    repeats = TEN_MINUTES_OF_SAMPLES // SAMPLE_RATE
    row("tile", sized_by_value(folder, "tile"), [("second", second), ("repeats", np.array([1, repeats], np.int64))],
        "Tile by an input count, 10 min of 16 kHz samples")
    row("range", sized_by_value(folder, "range"), [("count", np.array(TEN_MINUTES_OF_SAMPLES, np.int64))],
        "Range to an input count, 10 min of 16 kHz samples")
    row("expand", sized_by_value(folder, "expand"), [("second", second), ("shape", np.array([repeats, 1, SAMPLE_RATE], np.int64))],
        "Expand to an input shape, 10 min of 16 kHz samples")
    return rows


def main():
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    folder = sys.argv[1]
    digest = source_hash()
    manifest = os.path.join(folder, "rows.json")
    former = []
    try:
        with open(manifest) as stream:
            described = json.load(stream)
        if described.get("source") == digest:
            return
        former = described.get("rows", [])
    except (OSError, ValueError, AttributeError):
        pass
    os.makedirs(folder, exist_ok=True)
    # What a former version made (the files its manifest names, the inputs' raw files and the reference
    # outputs kept for its rows); nothing else in the folder is touched.
    if os.path.exists(manifest):
        os.remove(manifest)
    prefixes = tuple(row["name"] + "." for row in former if isinstance(row, dict) and "name" in row)
    named = {row.get(key) for row in former if isinstance(row, dict) for key in ("model", "inputs")}
    for name in os.listdir(folder):
        if name in named or (prefixes and name.startswith(prefixes) and name.endswith((".raw", ".out", ".json"))):
            os.remove(os.path.join(folder, name))
    rows = make(folder)
    with open(manifest + ".partial", "w") as stream:
        json.dump({"source": digest, "rows": rows}, stream, indent=1)
    os.replace(manifest + ".partial", manifest)


if __name__ == "__main__":
    main()
