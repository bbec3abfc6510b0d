#!/usr/bin/python3
"""Derives the 16 kHz, fixed-shape voice-activity model from the shipped one.

The shipped graph chooses between its 8 kHz and 16 kHz networks with a
top-level If on the sample rate and leaves every dimension open, so the
runtime evaluates that If and many small shape computations on each window.
This copy keeps only the 16 kHz network, drops the rate input and fixes the
shapes (input [1, 576], state [2, 1, 128]); the runtime can then fold the
shape computations when it loads the model.

Usage: specialise_vad_model.py SHIPPED.onnx DERIVED.onnx
"""
import sys

import onnx
from onnx import helper, numpy_helper

WINDOW_SAMPLES = 576  # 64 samples of context, then 512 new ones
STATE_SHAPE = [2, 1, 128]
RATE = 16000


def fail(message):
    sys.exit(f"specialise_vad_model: {message}")


def rate_branch(graph):
    """The branch of the top-level If that runs for a rate of 16 kHz."""
    constants = {n.output[0]: numpy_helper.to_array(n.attribute[0].t) for n in graph.node if n.op_type == "Constant"}
    equal = [n for n in graph.node if n.op_type == "Equal" and "sr" in n.input]
    choices = [n for n in graph.node if n.op_type == "If"]
    if len(equal) != 1 or len(choices) != 1 or choices[0].input[0] != equal[0].output[0]:
        fail("the model does not choose its network with one If on sr == constant")
    other = [name for name in equal[0].input if name != "sr"]
    if len(other) != 1 or other[0] not in constants or int(constants[other[0]]) != RATE:
        fail(f"the If does not compare sr with {RATE}")
    branches = {a.name: a.g for a in choices[0].attribute}
    return choices[0], branches["then_branch"]


def specialise(model):
    graph = model.graph
    choice, branch = rate_branch(graph)
    # The If's outputs are renamed to the branch's, everything after it kept.
    renamed = dict(zip(choice.output, (o.name for o in branch.output)))
    after = False
    tail = []
    for node in graph.node:
        if node is choice:
            after = True
            continue
        if after:
            copy = onnx.NodeProto()
            copy.CopyFrom(node)
            for i, name in enumerate(copy.input):
                copy.input[i] = renamed.get(name, name)
            tail.append(copy)

    inputs = [
        helper.make_tensor_value_info("input", onnx.TensorProto.FLOAT, [1, WINDOW_SAMPLES]),
        helper.make_tensor_value_info("state", onnx.TensorProto.FLOAT, STATE_SHAPE),
    ]
    outputs = [
        helper.make_tensor_value_info("output", onnx.TensorProto.FLOAT, [1, 1]),
        helper.make_tensor_value_info("stateN", onnx.TensorProto.FLOAT, STATE_SHAPE),
    ]
    if sorted(o.name for o in graph.output) != ["output", "stateN"]:
        fail("unexpected outputs " + ", ".join(o.name for o in graph.output))
    derived = helper.make_graph(
        list(branch.node) + tail, graph.name, inputs, outputs,
        initializer=list(graph.initializer) + list(branch.initializer))
    derived.value_info.extend(branch.value_info)
    result = helper.make_model(derived, opset_imports=list(model.opset_import), producer_name="briva-vad-specialise")
    result.ir_version = model.ir_version
    onnx.checker.check_model(result, full_check=True)
    return result


def main():
    if len(sys.argv) != 3:
        fail("usage: specialise_vad_model.py SHIPPED.onnx DERIVED.onnx")
    derived = specialise(onnx.load(sys.argv[1]))
    with open(sys.argv[2], "wb") as out:
        out.write(derived.SerializeToString(deterministic=True))


if __name__ == "__main__":
    main()
