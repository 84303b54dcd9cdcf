#!/usr/bin/python3
"""Makes the models that the graph engine's memory-limit tests run, their inputs, and the outputs a torch
reference computes for them.

    /usr/bin/python3 Tests/Fixtures/onnx/make_limit_models.py OUTPUT_FOLDER

The models come from the memory benchmark's maker (Benchmarks/make_memory_models.py):
  vocoder    the HiFi-GAN V3-like generator (256 channels, 5.9 MB of weights), mel [1, 80, frames]
  attention  post-norm self-attention layers with large weights for their work (d 512, 8 heads, 4 layers,
             50 MB), x [1, time, 512]
Each has a short and a long input. Writes OUTPUT_FOLDER/<model>.onnx, OUTPUT_FOLDER/<model>.<length>.input
and OUTPUT_FOLDER/<model>.<length>.output (raw little-endian float32), and last OUTPUT_FOLDER/models.json:

    {"models": [{"name", "file", "input", "output", "lengths": [short, long],
                 "inputShapes": [[...], [...]], "outputShapes": [[...], [...]]}]}

The reference evaluates the ONNX graph node by node with torch's operators (float32, one thread), written
from the operators' definitions, not from the engine.
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "Benchmarks"))

import make_memory_models as makers  # noqa: E402
import numpy as np  # noqa: E402
import onnx  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as F  # noqa: E402
from onnx import numpy_helper  # noqa: E402

ATTENTION = dict(name="attention", d=512, heads=8, layers=4, seed=41)
MODELS = [
    dict(name="vocoder", input="mel", output="samples", lengths=[200, 900]),
    dict(name="attention", input="x", output="y", lengths=[200, 1400]),
]


def attribute(node, name, default=None):
    for item in node.attribute:
        if item.name == name:
            return onnx.helper.get_attribute_value(item)
    return default


def evaluate(model, feeds):
    """The graph's outputs for `feeds`, each node computed with torch from the operator's definition."""
    values = {t.name: torch.from_numpy(numpy_helper.to_array(t).copy()) for t in model.graph.initializer}
    values.update({name: torch.from_numpy(array) for name, array in feeds.items()})
    for node in model.graph.node:
        x = [values[name] for name in node.input]
        op = node.op_type
        if op == "Conv":
            pads = attribute(node, "pads", [0, 0])
            y = F.conv1d(F.pad(x[0], (pads[0], pads[1])), x[1], x[2] if len(x) > 2 else None,
                         stride=attribute(node, "strides", [1])[0], dilation=attribute(node, "dilations", [1])[0],
                         groups=attribute(node, "group", 1))
        elif op == "ConvTranspose":
            pads = attribute(node, "pads")
            assert pads[0] == pads[1]
            y = F.conv_transpose1d(x[0], x[1], x[2], stride=attribute(node, "strides")[0], padding=pads[0])
        elif op == "LeakyRelu":
            y = F.leaky_relu(x[0], attribute(node, "alpha"))
        elif op == "Relu":
            y = torch.relu(x[0])
        elif op == "Tanh":
            y = torch.tanh(x[0])
        elif op == "Add":
            y = x[0] + x[1]
        elif op == "Mul":
            y = x[0] * x[1]
        elif op == "MatMul":
            y = torch.matmul(x[0], x[1])
        elif op == "Reshape":
            shape = [int(s) if int(s) != 0 else x[0].shape[i] for i, s in enumerate(x[1].tolist())]
            y = x[0].reshape(shape)
        elif op == "Transpose":
            y = x[0].permute(*attribute(node, "perm")).contiguous()
        elif op == "Softmax":
            y = torch.softmax(x[0], dim=attribute(node, "axis", -1))
        elif op == "LayerNormalization":
            y = F.layer_norm(x[0], (x[0].shape[-1],), x[1], x[2], eps=attribute(node, "epsilon", 1e-5))
        elif op == "Identity":
            y = x[0]
        else:
            raise SystemExit("no reference for " + op)
        values[node.output[0]] = y
    return {output.name: values[output.name].numpy() for output in model.graph.output}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    torch.set_num_threads(1)
    files = {"vocoder": makers.hifigan(folder, "v3", 3),
             "attention": makers.attention(folder, ATTENTION["name"], ATTENTION["d"], ATTENTION["heads"],
                                           ATTENTION["layers"], ATTENTION["seed"])}
    rng = np.random.default_rng(7)
    described = []
    for spec in MODELS:
        name = spec["name"]
        model = onnx.load(os.path.join(folder, files[name]))
        entry = dict(spec, file=files[name], inputShapes=[], outputShapes=[])
        for length in spec["lengths"]:
            shape = [1, makers.MELS, length] if name == "vocoder" else [1, length, ATTENTION["d"]]
            array = rng.standard_normal(shape, dtype=np.float32)
            if name == "vocoder":
                array *= 0.5
            with torch.no_grad():
                output = evaluate(model, {spec["input"]: array})[spec["output"]]
            array.astype("<f4").tofile(os.path.join(folder, "%s.%d.input" % (name, length)))
            output.astype("<f4").tofile(os.path.join(folder, "%s.%d.output" % (name, length)))
            entry["inputShapes"].append(shape)
            entry["outputShapes"].append(list(output.shape))
        described.append(entry)
    with open(os.path.join(folder, "models.json.partial"), "w") as stream:
        json.dump({"models": described}, stream, indent=1)
    os.replace(os.path.join(folder, "models.json.partial"), os.path.join(folder, "models.json"))


if __name__ == "__main__":
    main()
