#!/usr/bin/python3
"""Builds the 256 ms voice-activity model that VadManager loads from the real Silero v5 network.

    /usr/bin/python3 make_silero_unified.py SILERO_V5.onnx OUTPUT.onnx

The v5 network takes 512 new samples behind 64 samples of context and carries a [2, 1, 128] LSTM
state. The model written here takes one 256 ms window at a time:

    audio_input  [1, 4160]  64 samples of context, then 4096 new samples
    hidden_state [1, 128]   cell_state [1, 128]

and runs the network over the window's eight 512-sample steps in order, each step seeing the 64
samples before it, carrying the state from step to step. It returns

    vad_output        [1, 1]   the mean of the eight step probabilities
    new_hidden_state  [1, 128] new_cell_state [1, 128]   the state after the eighth step

The 16 kHz branch of the network is inlined eight times; its weight constants are shared.
"""
import copy
import sys

import onnx
from onnx import TensorProto, helper

STEPS = 8
STEP = 512
CONTEXT = 64
WINDOW = STEPS * STEP + CONTEXT


def sixteen_kilohertz_branch(model):
    for node in model.graph.node:
        if node.op_type == "If":
            for attribute in node.attribute:
                if attribute.name == "then_branch":
                    return attribute.g
    raise SystemExit("the model has no sample-rate branch")


def defined_names(graph, into):
    for node in graph.node:
        into.update(name for name in node.output if name)
        for attribute in node.attribute:
            if attribute.type == onnx.AttributeProto.GRAPH:
                defined_names(attribute.g, into)
    return into


def rename(graph, mapping):
    for node in graph.node:
        node.input[:] = [mapping.get(name, name) for name in node.input]
        node.output[:] = [mapping.get(name, name) for name in node.output]
        node.name = mapping.get("#node", "") + node.name
        for attribute in node.attribute:
            if attribute.type == onnx.AttributeProto.GRAPH:
                rename(attribute.g, mapping)
                for output in attribute.g.output:
                    output.name = mapping.get(output.name, output.name)


def main(source, target):
    v5 = onnx.load(source)
    branch = sixteen_kilohertz_branch(v5)
    shared = [node for node in branch.node if node.op_type == "Constant"]
    shared_names = {name for node in shared for name in node.output}
    steps = defined_names(branch, set()) - shared_names
    probability_name, state_name = branch.output[0].name, branch.output[1].name

    nodes = list(shared)
    initializers = [
        helper.make_tensor("zero_axis", TensorProto.INT64, [1], [0]),
        helper.make_tensor("one", TensorProto.INT64, [1], [1]),
        helper.make_tensor("zero", TensorProto.INT64, [], [0]),
        helper.make_tensor("first", TensorProto.INT64, [], [1]),
    ]
    nodes.append(helper.make_node("Unsqueeze", ["hidden_state", "zero_axis"], ["h0"]))
    nodes.append(helper.make_node("Unsqueeze", ["cell_state", "zero_axis"], ["c0"]))
    nodes.append(helper.make_node("Concat", ["h0", "c0"], ["step0/state"], axis=0))
    probabilities = []
    for step in range(STEPS):
        prefix = f"step{step}/"
        initializers.append(helper.make_tensor(prefix + "begin", TensorProto.INT64, [1], [step * STEP]))
        initializers.append(helper.make_tensor(prefix + "end", TensorProto.INT64, [1], [step * STEP + STEP + CONTEXT]))
        nodes.append(helper.make_node("Slice", ["audio_input", prefix + "begin", prefix + "end", "one"], [prefix + "input"]))
        mapping = {name: prefix + name for name in steps}
        mapping["input"] = prefix + "input"
        mapping["state"] = prefix + "state"
        mapping["#node"] = prefix
        body = copy.deepcopy(branch)
        del body.node[:]
        body.node.extend(copy.deepcopy(node) for node in branch.node if node.op_type != "Constant")
        rename(body, mapping)
        nodes.extend(body.node)
        nodes.append(helper.make_node("Identity", [prefix + probability_name], [prefix + "probability"]))
        nodes.append(helper.make_node("Identity", [prefix + state_name], [f"step{step + 1}/state"]))
        probabilities.append(prefix + "probability")
    nodes.append(helper.make_node("Concat", probabilities, ["probabilities"], axis=1))
    nodes.append(helper.make_node("ReduceMean", ["probabilities"], ["vad_output"], axes=[1], keepdims=1))
    nodes.append(helper.make_node("Gather", [f"step{STEPS}/state", "zero"], ["new_hidden_state"], axis=0))
    nodes.append(helper.make_node("Gather", [f"step{STEPS}/state", "first"], ["new_cell_state"], axis=0))

    graph = helper.make_graph(
        nodes,
        "silero_vad_unified_256ms",
        [
            helper.make_tensor_value_info("audio_input", TensorProto.FLOAT, [1, WINDOW]),
            helper.make_tensor_value_info("hidden_state", TensorProto.FLOAT, [1, 128]),
            helper.make_tensor_value_info("cell_state", TensorProto.FLOAT, [1, 128]),
        ],
        [
            helper.make_tensor_value_info("vad_output", TensorProto.FLOAT, [1, 1]),
            helper.make_tensor_value_info("new_hidden_state", TensorProto.FLOAT, [1, 128]),
            helper.make_tensor_value_info("new_cell_state", TensorProto.FLOAT, [1, 128]),
        ],
        initializers,
    )
    model = helper.make_model(graph, opset_imports=list(v5.opset_import), producer_name="quillo-tests")
    model.ir_version = v5.ir_version
    onnx.checker.check_model(model)
    onnx.save(model, target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2])
