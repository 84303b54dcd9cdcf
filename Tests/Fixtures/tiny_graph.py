"""What the tiny-model generator scripts share: an ONNX graph put together node by node, and the safetensors
file layout. The scripts import it from the folder above their own; a fixture's version covers this file
too, so a change here makes every fixture that uses it again."""
import json
import os
import struct

import numpy as np


class Graph:
    """Nodes and initialisers of one graph; constants are named c1, c2 ... and results t1, t2 ... unless a
    result is given a name of its own."""

    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def const(self, array, dtype=np.float32):
        from onnx import numpy_helper
        self.count += 1
        name = f"c{self.count}"
        self.inits.append(numpy_helper.from_array(np.asarray(array, dtype=dtype), name))
        return name

    def op(self, kind, inputs, out=None, **attrs):
        from onnx import helper
        self.count += 1
        name = out or f"t{self.count}"
        self.nodes.append(helper.make_node(kind, inputs, [name], **attrs))
        return name

    def reshape(self, x, dims, out=None):
        return self.op("Reshape", [x, self.const(dims, np.int64)], out)

    def save(self, path, name, inputs, outputs):
        """Writes the graph as a checked opset-17 model to `path`, making its folder."""
        import onnx
        from onnx import helper
        model = helper.make_model(helper.make_graph(self.nodes, name, inputs, outputs, self.inits),
                                  opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        onnx.save(model, path)


def safetensors_bytes(tensors, metadata=None):
    """tensors: (name, dtype string, shape, raw bytes) in file order; metadata, when given, comes first."""
    header, data = {}, b""
    if metadata:
        header["__metadata__"] = metadata
    for name, dtype, shape, raw in tensors:
        header[name] = {"dtype": dtype, "shape": list(shape), "data_offsets": [len(data), len(data) + len(raw)]}
        data += raw
    text = json.dumps(header).encode("utf-8")
    return struct.pack("<Q", len(text)) + text + data
