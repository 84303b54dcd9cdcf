#!/usr/bin/python3
"""A tiny token-and-duration transducer with fixed random weights, for the recogniser's tests, and an
example of the model folder Quillo loads.

  tiny_tdt.py make OUT            writes Encoder.onnx, Decoder.onnx, JointDecisionv3.onnx and weights.npz
  tiny_tdt.py reference OUT MEL L runs the greedy decoding in NumPy on the float32 mel (80 x 1501, raw)
                                  of L real samples and prints the emitted tokens as JSON
  tiny_tdt.py folder OUT          writes a whole model folder in the form Quillo loads: the compiled
                                  folders Preprocessor.mlmodelc (a log-mel front end), Encoder.mlmodelc,
                                  Decoder.mlmodelc and JointDecisionv3.mlmodelc, each a JSON manifest
                                  "coremldata.bin" beside its graph "model.onnx", and the vocabulary
                                  parakeet_vocab.json
  tiny_tdt.py site OUT            the same folder laid out as a hub that a plain static HTTP server serves:
                                  serve OUT with `python3 -m http.server 8000 --bind 127.0.0.1` and start
                                  Quillo with REGISTRY_URL=http://127.0.0.1:8000

Needs NumPy and the onnx package (Debian: python3-numpy, python3-onnx). The weights are random: the model
has the form of Quillo's recogniser, not its knowledge, so what it writes is made of its placeholder words.
The NumPy decoding is written from the decoding rules, independently of the C++ decoder.
"""
import json
import sys

import numpy as np

MELS, MEL_FRAMES, WIDTH, STATE, JOINT, BLANK = 80, 1501, 1024, 640, 320, 8192
DURATIONS = [0, 1, 2, 3, 4]
MAX_SYMBOLS, BLANK_LIMIT = 10, 5


def weights():
    rng = np.random.default_rng(20261212)
    w = {
        "conv_w": rng.normal(0, 0.05, (WIDTH, MELS, 8)),
        "conv_b": rng.normal(0, 0.1, (WIDTH,)),
        "embed": rng.normal(0, 0.5, (BLANK + 1, STATE)),
        "joint_enc": rng.normal(0, 0.04, (WIDTH, JOINT)),
        "joint_dec": rng.normal(0, 0.05, (STATE, JOINT)),
        "joint_b": rng.normal(0, 0.1, (JOINT,)),
        "joint_out": rng.normal(0, 0.4, (JOINT, BLANK + 1 + len(DURATIONS))),
        "joint_out_b": np.zeros(BLANK + 1 + len(DURATIONS)),
    }
    w["joint_out_b"][BLANK] = 2.5  # blanks are common, as in speech
    for layer in range(2):
        w[f"lstm{layer}_W"] = rng.normal(0, 0.05, (1, 4 * STATE, STATE))
        w[f"lstm{layer}_R"] = rng.normal(0, 0.05, (1, 4 * STATE, STATE))
        w[f"lstm{layer}_B"] = rng.normal(0, 0.05, (1, 8 * STATE))
    return {k: v.astype(np.float32) for k, v in w.items()}


def make(out):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    w = weights()
    np.savez(f"{out}/weights.npz", **w)
    f32, i32, i64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64

    def const(name, array):
        return numpy_helper.from_array(np.asarray(array), name)

    def save(nodes, name, inputs, outputs, inits):
        graph = helper.make_graph(nodes, name, inputs, outputs, inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, f"{out}/{name}.onnx")

    # Encoder: one strided convolution pooling 8 mel frames into one encoder frame, then tanh.
    save([helper.make_node("Conv", ["mel", "conv_w", "conv_b"], ["conv"], strides=[8], pads=[0, 7]),
          helper.make_node("Tanh", ["conv"], ["encoder"]),
          helper.make_node("Cast", ["mel_length"], ["len64"], to=i64),
          helper.make_node("Add", ["len64", "seven"], ["len_plus"]),
          helper.make_node("Div", ["len_plus", "eight"], ["len_div"]),
          helper.make_node("Cast", ["len_div"], ["encoder_length"], to=i32)],
         "Encoder",
         [helper.make_tensor_value_info("mel", f32, [1, MELS, MEL_FRAMES]),
          helper.make_tensor_value_info("mel_length", i32, [1])],
         [helper.make_tensor_value_info("encoder", f32, [1, WIDTH, 188]),
          helper.make_tensor_value_info("encoder_length", i32, [1])],
         [const("conv_w", w["conv_w"]), const("conv_b", w["conv_b"]),
          const("seven", np.array([7], np.int64)), const("eight", np.array([8], np.int64))])

    # Prediction network: embedding and two LSTM layers.
    nodes = [helper.make_node("Gather", ["embed", "targets"], ["emb"], axis=0)]  # [1, 1, 640]
    inits = [const("embed", w["embed"])]
    layer_input = "emb"
    for layer in range(2):
        nodes += [helper.make_node("Slice", ["h_in", f"s{layer}", f"e{layer}", "axis0"], [f"h{layer}"]),
                  helper.make_node("Slice", ["c_in", f"s{layer}", f"e{layer}", "axis0"], [f"c{layer}"]),
                  helper.make_node("LSTM", [layer_input, f"W{layer}", f"R{layer}", f"B{layer}", "", f"h{layer}", f"c{layer}"],
                                   [f"Y{layer}", f"Yh{layer}", f"Yc{layer}"], hidden_size=STATE),
                  helper.make_node("Squeeze", [f"Y{layer}", "axis1"], [f"out{layer}"])]
        inits += [const(f"W{layer}", w[f"lstm{layer}_W"]), const(f"R{layer}", w[f"lstm{layer}_R"]),
                  const(f"B{layer}", w[f"lstm{layer}_B"]), const(f"s{layer}", np.array([layer], np.int64)),
                  const(f"e{layer}", np.array([layer + 1], np.int64))]
        layer_input = f"out{layer}"
    nodes += [helper.make_node("Concat", ["Yh0", "Yh1"], ["h_out"], axis=0),
              helper.make_node("Concat", ["Yc0", "Yc1"], ["c_out"], axis=0),
              helper.make_node("Transpose", ["out1"], ["decoder"], perm=[1, 2, 0])]
    inits += [const("axis0", np.array([0], np.int64)), const("axis1", np.array([1], np.int64))]
    save(nodes, "Decoder",
         [helper.make_tensor_value_info("targets", i32, [1, 1]),
          helper.make_tensor_value_info("h_in", f32, [2, 1, STATE]),
          helper.make_tensor_value_info("c_in", f32, [2, 1, STATE])],
         [helper.make_tensor_value_info("decoder", f32, [1, STATE, 1]),
          helper.make_tensor_value_info("h_out", f32, [2, 1, STATE]),
          helper.make_tensor_value_info("c_out", f32, [2, 1, STATE])], inits)

    # Joint: both steps projected, added, tanh, then token and duration logits.
    save([helper.make_node("Reshape", ["encoder_step", "enc_shape"], ["enc"]),
          helper.make_node("Reshape", ["decoder_step", "dec_shape"], ["dec"]),
          helper.make_node("MatMul", ["enc", "Je"], ["pe"]),
          helper.make_node("MatMul", ["dec", "Jd"], ["pd"]),
          helper.make_node("Add", ["pe", "pd"], ["s0"]),
          helper.make_node("Add", ["s0", "Jb"], ["s1"]),
          helper.make_node("Tanh", ["s1"], ["hidden"]),
          helper.make_node("MatMul", ["hidden", "Jo"], ["o0"]),
          helper.make_node("Add", ["o0", "Job"], ["logits"]),
          helper.make_node("Slice", ["logits", "zero", "tokens_end", "one"], ["token_logits"]),
          helper.make_node("Slice", ["logits", "tokens_end", "all_end", "one"], ["duration_logits"]),
          helper.make_node("ArgMax", ["token_logits"], ["tid"], axis=1, keepdims=1),
          helper.make_node("Softmax", ["token_logits"], ["probs"], axis=1),
          helper.make_node("ReduceMax", ["probs"], ["tprob"], axes=[1], keepdims=1),
          helper.make_node("ArgMax", ["duration_logits"], ["did"], axis=1, keepdims=1),
          helper.make_node("Reshape", ["tid", "one_shape"], ["tid3"]),
          helper.make_node("Cast", ["tid3"], ["token_id"], to=i32),
          helper.make_node("Reshape", ["tprob", "one_shape"], ["token_prob"]),
          helper.make_node("Reshape", ["did", "one_shape"], ["did3"]),
          helper.make_node("Cast", ["did3"], ["duration"], to=i32)],
         "JointDecisionv3",
         [helper.make_tensor_value_info("encoder_step", f32, [1, WIDTH, 1]),
          helper.make_tensor_value_info("decoder_step", f32, [1, STATE, 1])],
         [helper.make_tensor_value_info("token_id", i32, [1, 1, 1]),
          helper.make_tensor_value_info("token_prob", f32, [1, 1, 1]),
          helper.make_tensor_value_info("duration", i32, [1, 1, 1])],
         [const("enc_shape", np.array([1, WIDTH], np.int64)), const("dec_shape", np.array([1, STATE], np.int64)),
          const("Je", w["joint_enc"]), const("Jd", w["joint_dec"]), const("Jb", w["joint_b"]),
          const("Jo", w["joint_out"]), const("Job", w["joint_out_b"]),
          const("zero", np.array([0], np.int64)), const("one", np.array([1], np.int64)),
          const("tokens_end", np.array([BLANK + 1], np.int64)),
          const("all_end", np.array([BLANK + 1 + len(DURATIONS)], np.int64)),
          const("one_shape", np.array([1, 1, 1], np.int64))])


def sigmoid(x):
    return 1 / (1 + np.exp(-x))


def reference(out, mel_file, real_samples):
    w = {k: v.astype(np.float64) for k, v in np.load(f"{out}/weights.npz").items()}
    mel = np.fromfile(mel_file, dtype=np.float32).astype(np.float64).reshape(MELS, MEL_FRAMES)
    mel_length = int(np.fromfile(mel_file + ".length", dtype=np.int32)[0])
    padded = np.concatenate([mel, np.zeros((MELS, 7))], axis=1)
    frames = 188
    enc = np.empty((frames, WIDTH))
    for f in range(frames):
        enc[f] = np.tanh(np.einsum("omk,mk->o", w["conv_w"], padded[:, 8 * f:8 * f + 8]) + w["conv_b"])
    enc_length = (mel_length + 7) // 8
    frame_limit = min(-(-real_samples // 1280), enc_length)
    last = frame_limit - 1

    h = np.zeros((2, STATE))
    c = np.zeros((2, STATE))

    def predict(token):
        x = w["embed"][token]
        for layer in range(2):
            gates = w[f"lstm{layer}_W"][0] @ x + w[f"lstm{layer}_R"][0] @ h[layer]
            gates += w[f"lstm{layer}_B"][0][:4 * STATE] + w[f"lstm{layer}_B"][0][4 * STATE:]
            i, o, f_, g = np.split(gates, 4)  # ONNX order: input, output, forget, cell
            c[layer] = sigmoid(f_) * c[layer] + sigmoid(i) * np.tanh(g)
            h[layer] = sigmoid(o) * np.tanh(c[layer])
            x = h[layer].copy()
        return x

    def joint(frame, dec):
        hidden = np.tanh(enc[frame] @ w["joint_enc"] + dec @ w["joint_dec"] + w["joint_b"])
        logits = hidden @ w["joint_out"] + w["joint_out_b"]
        tok = logits[:BLANK + 1]
        p = np.exp(tok - tok.max())
        p /= p.sum()
        return int(np.argmax(tok)), float(p.max()), DURATIONS[int(np.argmax(logits[BLANK + 1:]))]

    emitted = []
    if frame_limit < 1 or enc_length < 2:
        print(json.dumps(emitted))
        return
    dec = predict(BLANK)
    label = None
    t, j, hpos = 0, 0, 0
    symbols, emission_frame = 0, -1
    while t < frame_limit:
        token, prob, duration = joint(j, dec)
        if token == BLANK:
            duration = max(duration, 1)
        elif duration == 0 and t == emission_frame and symbols > 0:
            duration = 1
        hpos = t + duration
        j = min(last, hpos)
        ended = hpos >= frame_limit
        while not ended and token == BLANK:
            t = hpos
            token, prob, duration = joint(j, dec)
            if token == BLANK:
                duration = max(duration, 1)
            hpos = t + duration
            j = min(last, hpos)
            ended = hpos >= frame_limit
        if ended:
            t = hpos
            break
        emitted.append(token)
        dec = predict(token)
        force = False
        if t == emission_frame:
            symbols += 1
            force = symbols >= MAX_SYMBOLS
        else:
            symbols, emission_frame = 1, t
        if force:
            symbols, emission_frame = 0, -1
            hpos = min(last, hpos + 1)
            j = hpos
        label = token
        t = hpos
    # The last window's flush: the current frame, the last frame and the one before it, in turn.
    probes = [0, last, max(0, frame_limit - 2)]
    current, blanks = hpos, 0
    for step in range(MAX_SYMBOLS):
        if blanks >= BLANK_LIMIT:
            break
        view_last = min(frames, enc_length) - 1
        frame = min(view_last, current) if step % 3 == 0 else min(view_last, probes[step % 3])
        token, prob, duration = joint(frame, dec)
        if token == BLANK:
            blanks += 1
        else:
            emitted.append(token)
            dec = predict(token)
            blanks = 0
        current = min(frame_limit, current + max(duration, 1))
    print(json.dumps(emitted))


# What Quillo's recogniser asks of a hub: this repository at this revision.
REPOSITORY, REVISION = "Tidewell/parakeet-ultra-coreml", "main"
SAMPLES, HOP, FFT, WINDOW = 240000, 160, 512, 400  # 15 s at 16 kHz; 10 ms hop; 25 ms Hann window


def preprocessor(out):
    """A log-mel front end: 80 triangular mel bands of the power spectrum of 25 ms Hann windows every
    10 ms (centred, zero-padded), natural log of the power plus 2^-24."""
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    bins = FFT // 2 + 1
    window = np.zeros(FFT)
    start = (FFT - WINDOW) // 2
    window[start:start + WINDOW] = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(WINDOW) / WINDOW)
    n = np.arange(FFT)
    k = np.arange(bins)[:, None]
    cos = np.cos(2 * np.pi * k * n / FFT) * window
    sin = -np.sin(2 * np.pi * k * n / FFT) * window
    dft = np.concatenate([cos, sin])[:, None, :]  # [2 * bins, 1, FFT]

    def mel(f):
        return 2595 * np.log10(1 + f / 700)

    edges = 700 * (10 ** (np.linspace(mel(0), mel(8000), MELS + 2) / 2595) - 1)
    frequencies = np.arange(bins) * 16000 / FFT
    bank = np.zeros((MELS, bins))
    for b in range(MELS):
        low, centre, high = edges[b], edges[b + 1], edges[b + 2]
        rising = (frequencies - low) / (centre - low)
        falling = (high - frequencies) / (high - centre)
        bank[b] = np.maximum(0, np.minimum(rising, falling))

    def const(name, array):
        return numpy_helper.from_array(np.asarray(array), name)

    f32, i32, i64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
    nodes = [helper.make_node("Unsqueeze", ["audio_signal", "axis1"], ["audio3"]),
             helper.make_node("Pad", ["audio3", "pads"], ["padded"], mode="constant"),
             helper.make_node("Conv", ["padded", "dft"], ["spectrum"], strides=[HOP]),
             helper.make_node("Mul", ["spectrum", "spectrum"], ["squares"]),
             helper.make_node("Slice", ["squares", "zero", "bins", "axis1"], ["real2"]),
             helper.make_node("Slice", ["squares", "bins", "all_bins", "axis1"], ["imag2"]),
             helper.make_node("Add", ["real2", "imag2"], ["power"]),
             helper.make_node("Conv", ["power", "bank"], ["bands"]),
             helper.make_node("Add", ["bands", "floor"], ["floored"]),
             helper.make_node("Log", ["floored"], ["mel"]),
             helper.make_node("Cast", ["audio_length"], ["length64"], to=i64),
             helper.make_node("Div", ["length64", "hop"], ["hops"]),
             helper.make_node("Add", ["hops", "one"], ["frames"]),
             helper.make_node("Cast", ["frames"], ["mel_length"], to=i32)]
    inits = [const("axis1", np.array([1], np.int64)),
             const("pads", np.array([0, 0, FFT // 2, 0, 0, FFT // 2], np.int64)),
             const("dft", dft.astype(np.float32)),
             const("zero", np.array([0], np.int64)), const("bins", np.array([bins], np.int64)),
             const("all_bins", np.array([2 * bins], np.int64)),
             const("bank", bank[:, :, None].astype(np.float32)),
             const("floor", np.array(2.0 ** -24, np.float32)),
             const("hop", np.array([HOP], np.int64)), const("one", np.array([1], np.int64))]
    graph = helper.make_graph(nodes, "Preprocessor",
                              [helper.make_tensor_value_info("audio_signal", f32, [1, SAMPLES]),
                               helper.make_tensor_value_info("audio_length", i32, [1])],
                              [helper.make_tensor_value_info("mel", f32, [1, MELS, MEL_FRAMES]),
                               helper.make_tensor_value_info("mel_length", i32, [1])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, f"{out}/Preprocessor.onnx")


def manifest(onnx_file):
    """The manifest "coremldata.bin" of a compiled folder that runs `onnx_file`: its inputs and outputs
    with their element types and shapes, as the graph declares them."""
    import onnx
    from onnx import TensorProto

    types = {TensorProto.FLOAT: "Float32", TensorProto.INT32: "Int32", TensorProto.FLOAT16: "Float16",
             TensorProto.DOUBLE: "Double"}
    graph = onnx.load(onnx_file, load_external_data=False).graph
    stored = {initializer.name for initializer in graph.initializer}

    def features(values):
        return [{"name": v.name, "type": "multiArray", "dataType": types[v.type.tensor_type.elem_type],
                 "shape": [d.dim_value for d in v.type.tensor_type.shape.dim]} for v in values if v.name not in stored]

    return {"formatVersion": 1, "kind": "onnx", "parameters": {"file": "model.onnx"},
            "description": {"inputs": features(graph.input), "outputs": features(graph.output), "states": [],
                            "metadata": {}}}


def folder(out):
    """The model folder: four compiled folders and the vocabulary."""
    import os
    import shutil
    import tempfile

    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as graphs:
        make(graphs)
        preprocessor(graphs)
        for name in ["Preprocessor", "Encoder", "Decoder", "JointDecisionv3"]:
            compiled = os.path.join(out, name + ".mlmodelc")
            os.makedirs(compiled, exist_ok=True)
            shutil.copyfile(os.path.join(graphs, name + ".onnx"), os.path.join(compiled, "model.onnx"))
            with open(os.path.join(compiled, "coremldata.bin"), "w", encoding="utf-8") as f:
                json.dump(manifest(os.path.join(graphs, name + ".onnx")), f, indent=2)
    # Token id -> SentencePiece piece, for every id below the blank (8192); "▁" starts a word.
    vocabulary = ["<unk>"] + [f"\u2581w{i}" for i in range(1, BLANK)]
    with open(os.path.join(out, "parakeet_vocab.json"), "w", encoding="utf-8") as f:
        json.dump(vocabulary, f, ensure_ascii=False)


def site(out):
    """The model folder as a hub under a plain static HTTP server: the files under
    <repository>/resolve/<revision>/, and each folder's file list as index.html under
    api/models/<repository>/tree/<revision>/ (the server redirects the list's address to that folder)."""
    import os

    files = os.path.join(out, REPOSITORY, "resolve", REVISION)
    folder(files)
    for here, directories, names in os.walk(files):
        relative = os.path.relpath(here, files)
        entries = []
        for name in sorted(directories):
            entries.append({"type": "directory", "path": os.path.normpath(os.path.join(relative, name))})
        for name in sorted(names):
            path = os.path.normpath(os.path.join(relative, name))
            entries.append({"type": "file", "path": path, "size": os.path.getsize(os.path.join(here, name))})
        listing = os.path.normpath(os.path.join(out, "api", "models", REPOSITORY, "tree", REVISION, relative))
        os.makedirs(listing, exist_ok=True)
        with open(os.path.join(listing, "index.html"), "w", encoding="utf-8") as f:
            json.dump(entries, f)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "folder":
        folder(sys.argv[2])
    elif sys.argv[1] == "site":
        site(sys.argv[2])
    else:
        reference(sys.argv[2], sys.argv[3], int(sys.argv[4]))
