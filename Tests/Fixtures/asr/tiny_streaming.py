#!/usr/bin/python3
"""Tiny cache-aware streaming transducers with fixed random weights, for the streaming recognisers' tests.

  tiny_streaming.py make OUT                  writes the ONNX graphs and vocabularies of every family
  tiny_streaming.py reference FAMILY OUT WAV  runs the family's chunk pipeline in NumPy on WAV (raw
                                              float32 samples at 16 kHz) and prints JSON: the encoder
                                              output of every chunk or window and the emitted tokens

Families: eou160 and eou1280 (end-of-utterance models), nemotron (English Nemotron, with metadata.json),
unified (one streaming encoder and the offline encoder of the unified family), multilingual (the
prompt-conditioned multilingual Nemotron with every decoder arrangement and the batched joint, random
weights) and multilingual-words (the same contract with weights set by hand: a tone of a word's pitch in
one encoder frame sounds that word, unless the word was the last token). A multilingual family name may
carry options as JSON after "@": {"prompt": id, "terms": [[text, boost], ...]} (the vocabulary bias).

The encoders are causal and cache-aware: a subsampling convolution over the mel frames (the mel
pre-cache or the carried mel frames in front), a depthwise causal convolution over time whose last 8
input frames are the time cache, and an averaging attention over the last 70 frames whose sum lives in
the channel cache and whose valid length in the length cache. The NumPy reference never uses caches: it
runs those layers over the whole history of each chunk at once, so a recogniser that streams its caches
correctly gives the same encoder outputs. The log-mel front end, the normalisation and the greedy
decoders are written here from their definitions, independently of the C++ code.
"""
import json
import os
import sys

# One thread: the reference's arrays are small, and the machine is shared.
for _variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_variable, "1")

import numpy as np  # noqa: E402

SEED = 20261213
LOG_FLOOR = 2.0 ** -24
CHANNEL_FRAMES = 70

# The end-of-utterance models: fixed cache shapes, vocabulary 1024 pieces, EOU 1024, blank 1026.
EOU_VOCAB, EOU_ID, EOU_BLANK, EOU_HIDDEN, EOU_LAYERS = 1027, 1024, 1026, 640, 1
EOU_WIDTH = 512
EOU_VARIANTS = {
    # name: (chunk samples, shift samples, mel frames, valid frames, pre-cache frames, subsampling)
    "eou160": (2560, 1280, 17, 2, 16, 4),
    "eou1280": (20480, 20480, 129, 16, 16, 8),
}

# The small English Nemotron geometry (served through metadata.json).
NEMO = dict(mel=128, chunk_mel=56, chunk_ms=560, pre=9, total=65, vocab=256, blank=256, width=256,
            hidden=640, layers=2, cache_layers=2)

# The unified family: small streaming geometry; offline windows are 15 s.
UNI = dict(left=10, chunk=4, right=2, frame=1280, mel=128, layers=2, vocab=1024, blank=1024)
UNI_PITCHES = [600.0, 1200.0, 2000.0, 3000.0, 4500.0]
UNI_WORDS = ["alpha", "bravo", "charlie", "delta", "echo"]
UNI_FIRST_WORD, UNI_THRESHOLD = 100, 1.5
UNI_OFFLINE_SAMPLES = 240000


def rng_for(name):
    return np.random.default_rng([SEED, sum(ord(c) * 31 ** i for i, c in enumerate(name)) % (2 ** 31)])


def pieces(count, name):
    rng = rng_for("pieces-" + name)
    syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "pe", "do", "ga", "zu"]
    out = {}
    for i in range(count):
        word = "".join(rng.choice(syllables) for _ in range(1 + i % 2))
        out[str(i)] = ("\u2581" if i % 3 != 2 else "") + word + str(i)
    return out


# ---------------------------------------------------------------- weights

def encoder_weights(name, mels, width, kernel, stride):
    rng = rng_for("encoder-" + name)
    return {
        "sub_w": rng.normal(0, 0.004, (width, mels, kernel)),
        "sub_b": rng.normal(0, 0.05, (width,)),
        "dw_w": rng.normal(0, 0.25, (width, 1, 9)),
        "dw_b": rng.normal(0, 0.05, (width,)),
        "att_w": rng.normal(0, 0.6 / np.sqrt(width), (width, width)),
        "stride": stride,
    }


def lstm_weights(name, vocab, hidden, layers):
    rng = rng_for("decoder-" + name)
    return {"embed": rng.normal(0, 0.8, (vocab, hidden)),
            "rec": rng.normal(0, 0.4 / np.sqrt(hidden), (layers, hidden, hidden)),
            "cell": rng.normal(0, 0.3, (layers, hidden))}


def joint_weights(name, width, hidden, vocab, blank, blank_bias):
    rng = rng_for("joint-" + name)
    w = {"enc": rng.normal(0, 1.0 / np.sqrt(width), (width, 64)),
         "dec": rng.normal(0, 1.0 / np.sqrt(hidden), (hidden, 64)),
         "b": rng.normal(0, 0.1, (64,)),
         "out": rng.normal(0, 0.25, (64, vocab)),
         "out_b": np.zeros(vocab)}
    w["out_b"][blank] = blank_bias
    return w


def f32(d):
    return {k: (v.astype(np.float32) if isinstance(v, np.ndarray) else v) for k, v in d.items()}


# ---------------------------------------------------------------- ONNX graphs

class Graph:
    def __init__(self):
        import onnx  # noqa: F401
        from onnx import helper, numpy_helper, TensorProto
        self.helper, self.numpy_helper, self.tp = helper, numpy_helper, TensorProto
        self.nodes, self.inits, self.inputs, self.outputs, self.count = [], [], [], [], 0

    def const(self, array, dtype=np.float32):
        self.count += 1
        name = f"c{self.count}"
        self.inits.append(self.numpy_helper.from_array(np.asarray(array, dtype=dtype), name))
        return name

    def i64(self, values):
        return self.const(np.array(values, np.int64), np.int64)

    def op(self, kind, inputs, outputs=None, **attrs):
        self.count += 1
        outs = outputs or [f"t{self.count}"]
        self.nodes.append(self.helper.make_node(kind, inputs, outs, **attrs))
        return outs[0] if len(outs) == 1 else outs

    def slice(self, x, axis, start, end):
        return self.op("Slice", [x, self.i64([start]), self.i64([end]), self.i64([axis])])

    def input(self, name, dtype, shape):
        self.inputs.append(self.helper.make_tensor_value_info(name, dtype, shape))

    def output(self, name, dtype, shape):
        self.outputs.append(self.helper.make_tensor_value_info(name, dtype, shape))

    def save(self, path, name):
        import onnx
        graph = self.helper.make_graph(self.nodes, name, self.inputs, self.outputs, self.inits)
        model = self.helper.make_model(graph, opset_imports=[self.helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, path)


def cache_layers(g, x, first_axis_layers, layer_shape):
    """Layer 0 of a cache as `layer_shape`; the cache's layer axis is 0 or 1."""
    axis = 0 if first_axis_layers else 1
    return g.op("Reshape", [g.slice(x, axis, 0, 1), g.i64(layer_shape)])


def replace_layer0(g, cache, layer, first_axis_layers, full_layer_shape, output):
    axis = 0 if first_axis_layers else 1
    rest = g.slice(cache, axis, 1, 1 << 30)
    g.op("Concat", [g.op("Reshape", [layer, g.i64(full_layer_shape)]), rest], [output], axis=axis)


def encoder_core(g, w, x, time_cache, channel_cache, cache_len, valid, width, layers_first, names, prompt=None):
    """The shared cache-aware layers. x: the mel sequence [1, M, F] with its history in front; `prompt`,
    an int32 [1] input whose row of w["prompt"] is added to every subsampled frame."""
    f = lambda a: g.const(a)
    u = g.op("Conv", [x, f(w["sub_w"]), f(w["sub_b"])], strides=[w["stride"]])          # [1, D, T]
    if prompt is not None:
        row = g.op("Gather", [f(w["prompt"]), prompt], axis=0)                            # [1, D]
        u = g.op("Add", [u, g.op("Reshape", [row, g.i64([1, width, 1])])])
    tc = cache_layers(g, time_cache, layers_first, [1, width, 8])
    z = g.op("Concat", [tc, u], axis=2)
    v = g.op("Tanh", [g.op("Conv", [z, f(w["dw_w"]), f(w["dw_b"])], group=width)])      # [1, D, T]
    u_valid = u if valid is None else g.slice(u, 2, 0, valid)
    new_tc = g.slice(g.op("Concat", [tc, u_valid], axis=2), 2, -8, 1 << 30)
    cc = cache_layers(g, channel_cache, layers_first, [CHANNEL_FRAMES, width])
    vt = g.op("Squeeze", [g.op("Transpose", [v], perm=[0, 2, 1]), g.i64([0])])           # [T, D]
    hist = g.op("Concat", [cc, vt], axis=0)
    cs = g.op("CumSum", [hist, g.const(np.array(0, np.int64), np.int64)], exclusive=1)
    frames = g.op("Shape", [vt])
    t_count = g.op("Slice", [frames, g.i64([0]), g.i64([1])])
    t_scalar = g.op("Squeeze", [t_count, g.i64([0])])
    upper = g.op("Slice", [cs, g.i64([CHANNEL_FRAMES]), g.op("Add", [t_count, g.i64([CHANNEL_FRAMES])]), g.i64([0])])
    lower = g.op("Slice", [cs, g.i64([0]), t_count, g.i64([0])])
    window = g.op("Sub", [upper, lower])
    steps = g.op("Cast", [g.op("Range", [g.const(np.array(0, np.int64), np.int64), t_scalar,
                                          g.const(np.array(1, np.int64), np.int64)])], to=g.tp.FLOAT)
    length = g.op("Cast", [cache_len], to=g.tp.FLOAT)
    count = g.op("Max", [g.op("Min", [g.op("Add", [steps, length]), f(np.array(CHANNEL_FRAMES, np.float32))]),
                         f(np.array(1.0, np.float32))])
    attended = g.op("Div", [window, g.op("Unsqueeze", [count, g.i64([1])])])
    y = g.op("Tanh", [g.op("Add", [vt, g.op("MatMul", [attended, f(w["att_w"])])])])     # [T, D]
    g.op("Unsqueeze", [g.op("Transpose", [y], perm=[1, 0]), g.i64([0])], [names["encoded"]])
    vt_valid = vt if valid is None else g.slice(vt, 0, 0, valid)
    new_cc = g.slice(g.op("Concat", [cc, vt_valid], axis=0), 0, -CHANNEL_FRAMES, 1 << 30)
    used = t_count if valid is None else g.i64([valid])
    new_len = g.op("Min", [g.op("Add", [g.op("Cast", [cache_len], to=g.tp.INT64), used]), g.i64([CHANNEL_FRAMES])])
    g.op("Cast", [new_len], [names["len_out"]], to=g.tp.INT32)
    return new_tc, new_cc


def decoder_graph(g, w, token_name, h_name, c_name, layers, hidden):
    """One recurrent step per layer: h' = tanh(E[token] + h R + c * q), c' = (c + h') / 2."""
    f = lambda a: g.const(a)
    x = g.op("Reshape", [g.op("Gather", [f(w["embed"]), token_name], axis=0), g.i64([1, hidden])])
    hs, cs = [], []
    for layer in range(layers):
        h = g.op("Reshape", [g.slice(h_name, 0, layer, layer + 1), g.i64([1, hidden])])
        c = g.op("Reshape", [g.slice(c_name, 0, layer, layer + 1), g.i64([1, hidden])])
        pre = g.op("Add", [g.op("Add", [x, g.op("MatMul", [h, f(w["rec"][layer])])]),
                           g.op("Mul", [c, f(w["cell"][layer])])])
        h2 = g.op("Tanh", [pre])
        c2 = g.op("Mul", [g.op("Add", [c, h2]), f(np.array(0.5, np.float32))])
        hs.append(h2)
        cs.append(c2)
        x = h2
    stack = lambda items: g.op("Reshape", [g.op("Concat", items, axis=0) if len(items) > 1 else items[0],
                                           g.i64([layers, 1, hidden])])
    return x, stack(hs), stack(cs)


def joint_logits(g, w, enc_step, dec_vec, width, hidden):
    f = lambda a: g.const(a)
    e = g.op("Reshape", [enc_step, g.i64([1, width])])
    d = g.op("Reshape", [dec_vec, g.i64([1, hidden])])
    s = g.op("Tanh", [g.op("Add", [g.op("Add", [g.op("MatMul", [e, f(w["enc"])]), g.op("MatMul", [d, f(w["dec"])])]),
                                   f(w["b"])])])
    return g.op("Add", [g.op("MatMul", [s, f(w["out"])]), f(w["out_b"])])                  # [1, V]


def make_eou(out, name):
    chunk, shift, mel_frames, valid, pre, sub = EOU_VARIANTS[name]
    w = f32(encoder_weights(name, 128, EOU_WIDTH, pre + sub, sub))
    F, I = 1, 6
    g = Graph()
    g.input("audio_signal", F, [1, 128, mel_frames])
    g.input("audio_length", I, [1])
    g.input("pre_cache", F, [1, 128, pre])
    g.input("cache_last_channel", F, [17, 1, CHANNEL_FRAMES, EOU_WIDTH])
    g.input("cache_last_time", F, [17, 1, EOU_WIDTH, 8])
    g.input("cache_last_channel_len", I, [1])
    x = g.op("Concat", ["pre_cache", "audio_signal"], axis=2)
    g.op("Identity", [g.slice(x, 2, shift // 160, shift // 160 + pre)], ["new_pre_cache"])
    new_tc, new_cc = encoder_core(g, w, x, "cache_last_time", "cache_last_channel", "cache_last_channel_len", valid,
                                  EOU_WIDTH, True, {"encoded": "encoded_output", "len_out": "new_cache_last_channel_len"})
    replace_layer0(g, "cache_last_time", new_tc, True, [1, 1, EOU_WIDTH, 8], "new_cache_last_time")
    replace_layer0(g, "cache_last_channel", new_cc, True, [1, 1, CHANNEL_FRAMES, EOU_WIDTH], "new_cache_last_channel")
    frames = mel_frames // sub
    g.output("encoded_output", F, [1, EOU_WIDTH, frames])
    g.output("new_pre_cache", F, [1, 128, pre])
    g.output("new_cache_last_channel", F, [17, 1, CHANNEL_FRAMES, EOU_WIDTH])
    g.output("new_cache_last_time", F, [17, 1, EOU_WIDTH, 8])
    g.output("new_cache_last_channel_len", I, [1])
    g.save(f"{out}/{name}/streaming_encoder.onnx", "StreamingEncoder")

    dw = f32(lstm_weights("eou", EOU_VOCAB, EOU_HIDDEN, EOU_LAYERS))
    jw = f32(joint_weights("eou", EOU_WIDTH, EOU_HIDDEN, EOU_VOCAB, EOU_BLANK, 3.0))
    jw["out_b"][EOU_ID] = 1.1

    g = Graph()
    g.input("targets", I, [1, 1])
    g.input("target_length", I, [1])
    g.input("h_in", F, [1, 1, EOU_HIDDEN])
    g.input("c_in", F, [1, 1, EOU_HIDDEN])
    y, h, c = decoder_graph(g, dw, "targets", "h_in", "c_in", EOU_LAYERS, EOU_HIDDEN)
    g.op("Unsqueeze", [y, g.i64([2])], ["decoder"])
    g.op("Identity", [h], ["h_out"])
    g.op("Identity", [c], ["c_out"])
    g.output("decoder", F, [1, EOU_HIDDEN, 1])
    g.output("h_out", F, [1, 1, EOU_HIDDEN])
    g.output("c_out", F, [1, 1, EOU_HIDDEN])
    g.save(f"{out}/{name}/decoder.onnx", "Decoder")

    g = Graph()
    g.input("encoder_step", F, [1, EOU_WIDTH, 1])
    g.input("decoder_step", F, [1, EOU_HIDDEN, 1])
    logits = joint_logits(g, jw, "encoder_step", "decoder_step", EOU_WIDTH, EOU_HIDDEN)
    g.op("Cast", [g.op("ArgMax", [logits], axis=1, keepdims=1)], ["token_id"], to=I)
    g.output("token_id", I, [1, 1])
    g.save(f"{out}/{name}/joint_decision.onnx", "JointDecision")

    g = Graph()
    g.input("targets", I, [1, 1])
    g.input("h_in", F, [1, 1, EOU_HIDDEN])
    g.input("c_in", F, [1, 1, EOU_HIDDEN])
    g.input("encoder_step", F, [1, EOU_WIDTH, 1])
    y, h, c = decoder_graph(g, dw, "targets", "h_in", "c_in", EOU_LAYERS, EOU_HIDDEN)
    logits = joint_logits(g, jw, "encoder_step", y, EOU_WIDTH, EOU_HIDDEN)
    g.op("Cast", [g.op("ArgMax", [logits], axis=1, keepdims=1)], ["token_id"], to=I)
    g.op("Identity", [h], ["h_out"])
    g.op("Identity", [c], ["c_out"])
    g.output("token_id", I, [1, 1])
    g.output("h_out", F, [1, 1, EOU_HIDDEN])
    g.output("c_out", F, [1, 1, EOU_HIDDEN])
    g.save(f"{out}/{name}/decoder_joint_decision_fused.onnx", "Fused")

    vocab = pieces(1024, "eou")
    vocab["1024"] = "<EOU>"
    vocab["1025"] = "<pad>"
    with open(f"{out}/{name}/vocab.json", "w", encoding="utf-8") as fh:
        json.dump(vocab, fh, ensure_ascii=False)


def make_nemotron(out):
    n = NEMO
    w = f32(encoder_weights("nemotron", n["mel"], n["width"], n["pre"] + 8, 8))
    F, I = 1, 6
    ch_shape = [1, n["cache_layers"], CHANNEL_FRAMES, n["width"]]
    t_shape = [1, n["cache_layers"], n["width"], 8]
    g = Graph()
    g.input("mel", F, [1, n["mel"], n["total"]])
    g.input("mel_length", I, [1])
    g.input("cache_channel", F, ch_shape)
    g.input("cache_time", F, t_shape)
    g.input("cache_len", I, [1])
    new_tc, new_cc = encoder_core(g, w, "mel", "cache_time", "cache_channel", "cache_len", None, n["width"], False,
                                  {"encoded": "encoded", "len_out": "cache_len_out"})
    replace_layer0(g, "cache_time", new_tc, False, [1, 1, n["width"], 8], "cache_time_out")
    replace_layer0(g, "cache_channel", new_cc, False, [1, 1, CHANNEL_FRAMES, n["width"]], "cache_channel_out")
    g.output("encoded", F, [1, n["width"], n["chunk_mel"] // 8])
    g.output("cache_channel_out", F, ch_shape)
    g.output("cache_time_out", F, t_shape)
    g.output("cache_len_out", I, [1])
    g.save(f"{out}/nemotron/encoder.onnx", "Encoder")

    dw = f32(lstm_weights("nemotron", n["vocab"] + 1, n["hidden"], n["layers"]))
    jw = f32(joint_weights("nemotron", n["width"], n["hidden"], n["vocab"] + 1, n["blank"], 2.2))
    state = [n["layers"], 1, n["hidden"]]

    def decoder_inputs(g):
        g.input("token", I, [1, 1])
        g.input("token_length", I, [1])
        g.input("h_in", F, state)
        g.input("c_in", F, state)

    g = Graph()
    decoder_inputs(g)
    y, h, c = decoder_graph(g, dw, "token", "h_in", "c_in", n["layers"], n["hidden"])
    # Two positions on the last axis: only position 0 is the decoder output.
    y3 = g.op("Unsqueeze", [y, g.i64([2])])
    g.op("Concat", [y3, g.op("Neg", [y3])], ["decoder_out"], axis=2)
    g.op("Identity", [h], ["h_out"])
    g.op("Identity", [c], ["c_out"])
    g.output("decoder_out", F, [1, n["hidden"], 2])
    g.output("h_out", F, state)
    g.output("c_out", F, state)
    g.save(f"{out}/nemotron/decoder.onnx", "Decoder")

    g = Graph()
    g.input("encoder", F, [1, n["width"], 1])
    g.input("decoder", F, [1, n["hidden"], 1])
    g.op("Identity", [joint_logits(g, jw, "encoder", "decoder", n["width"], n["hidden"])], ["logits"])
    g.output("logits", F, [1, n["vocab"] + 1])
    g.save(f"{out}/nemotron/joint.onnx", "Joint")

    g = Graph()
    decoder_inputs(g)
    g.input("encoder", F, [1, n["width"], 1])
    y, h, c = decoder_graph(g, dw, "token", "h_in", "c_in", n["layers"], n["hidden"])
    g.op("Identity", [joint_logits(g, jw, "encoder", y, n["width"], n["hidden"])], ["logits"])
    g.op("Identity", [h], ["h_out"])
    g.op("Identity", [c], ["c_out"])
    g.output("logits", F, [1, n["vocab"] + 1])
    g.output("h_out", F, state)
    g.output("c_out", F, state)
    g.save(f"{out}/nemotron/decoder_joint.onnx", "DecoderJoint")

    with open(f"{out}/nemotron/tokenizer.json", "w", encoding="utf-8") as fh:
        json.dump(pieces(n["vocab"], "nemotron"), fh, ensure_ascii=False)
    meta = {"sample_rate": 16000, "mel_features": n["mel"], "chunk_mel_frames": n["chunk_mel"],
            "chunk_ms": n["chunk_ms"], "pre_encode_cache": n["pre"], "total_mel_frames": n["total"],
            "vocab_size": n["vocab"], "blank_idx": n["blank"], "encoder_dim": n["width"],
            "decoder_hidden": n["hidden"], "decoder_layers": n["layers"],
            "cache_channel_shape": [1, n["cache_layers"], CHANNEL_FRAMES, n["width"]],
            "cache_time_shape": [1, n["cache_layers"], n["width"], 8]}
    with open(f"{out}/nemotron/metadata.json", "w") as fh:
        json.dump(meta, fh)


def unified_window_frames():
    return (UNI["left"] + UNI["chunk"] + UNI["right"]) * UNI["frame"] // 160 + 1


def unified_bands():
    """The mel band where each word's tone is loudest."""
    bank = slaney_bank(16000, UNI["mel"], 512)
    return [int(np.argmax(bank[:, int(round(p * 512 / 16000))])) for p in UNI_PITCHES]


def unified_weights():
    """Set by hand, not random: detector k averages band b_k over the 8 mel frames of an encoder frame
    and fires when its normalised level is high; the joint emits word k when detector k fires and word k
    was not the last token, so a word is read the same from a 1 s streaming window or a 15 s one."""
    k = len(UNI_PITCHES)
    sub = np.zeros((k, UNI["mel"], 8))
    for i, band in enumerate(unified_bands()):
        sub[i, band, :] = 1 / 8
    vocab = UNI["vocab"] + 1
    joint_det = np.zeros((k, vocab))
    joint_last = np.zeros((k, vocab))
    bias = np.full(vocab, -10.0)
    bias[UNI["blank"]] = 4.0
    for i in range(k):
        joint_det[i, UNI_FIRST_WORD + i] = 10.0
        joint_last[i, UNI_FIRST_WORD + i] = -25.0
        bias[UNI_FIRST_WORD + i] = 0.0
    embed = np.zeros((vocab, k))
    for i in range(k):
        embed[UNI_FIRST_WORD + i, i] = 1.0
    return {"sub": sub, "det": joint_det, "last": joint_last, "bias": bias, "embed": embed}


def make_unified(out):
    u = UNI
    F, I = 1, 6
    w = f32(unified_weights())
    k = len(UNI_PITCHES)
    for file, frames in (("streaming_encoder", unified_window_frames()), ("offline_encoder", UNI_OFFLINE_SAMPLES // 160 + 1)):
        g = Graph()
        g.input("mel", F, [1, u["mel"], frames])
        g.input("mel_length", I, [1])
        level = g.op("Conv", ["mel", g.const(w["sub"])], strides=[8])
        shifted = g.op("Sub", [level, g.const(np.array(UNI_THRESHOLD, np.float32))])
        g.op("Tanh", [g.op("Mul", [g.op("Relu", [shifted]), g.const(np.array(4.0, np.float32))])], ["encoder"])
        length = g.op("Div", [g.op("Add", [g.op("Cast", ["mel_length"], to=g.tp.INT64), g.i64([7])]), g.i64([8])])
        g.op("Cast", [length], ["encoder_length"], to=I)
        g.output("encoder", F, [1, k, (frames - 8) // 8 + 1])
        g.output("encoder_length", I, [1])
        g.save(f"{out}/unified/{file}.onnx", "UnifiedEncoder")

    state = [u["layers"], 1, k]
    g = Graph()
    g.input("targets", I, [1, 1])
    g.input("target_length", I, [1])
    g.input("h_in", F, state)
    g.input("c_in", F, state)
    onehot = g.op("Reshape", [g.op("Gather", [g.const(w["embed"]), "targets"], axis=0), g.i64([1, 1, k])])
    g.op("Reshape", [onehot, g.i64([1, k, 1])], ["decoder"])
    g.op("Concat", [onehot] * u["layers"], ["h_out"], axis=0)
    g.op("Add", [g.op("Mul", ["c_in", g.const(np.array(0.5, np.float32))]), "h_out"], ["c_out"])
    g.output("decoder", F, [1, k, 1])
    g.output("h_out", F, state)
    g.output("c_out", F, state)
    g.save(f"{out}/unified/decoder.onnx", "Decoder")

    g = Graph()
    g.input("encoder_step", F, [1, k, 1])
    g.input("decoder_step", F, [1, k, 1])
    e = g.op("Reshape", ["encoder_step", g.i64([1, k])])
    d = g.op("Reshape", ["decoder_step", g.i64([1, k])])
    logits = g.op("Add", [g.op("Add", [g.op("MatMul", [e, g.const(w["det"])]), g.op("MatMul", [d, g.const(w["last"])])]),
                          g.const(w["bias"])])
    g.op("Cast", [g.op("ArgMax", [logits], axis=1, keepdims=1)], ["token_id"], to=I)
    g.op("ReduceMax", [g.op("Softmax", [logits], axis=1)], ["token_prob"], axes=[1], keepdims=1)
    g.output("token_id", I, [1, 1])
    g.output("token_prob", F, [1, 1])
    g.save(f"{out}/unified/joint_decision.onnx", "JointDecision")

    vocab = pieces(u["vocab"], "unified")
    for i, word in enumerate(UNI_WORDS):
        vocab[str(UNI_FIRST_WORD + i)] = "\u2581" + word
    with open(f"{out}/unified/vocab.json", "w", encoding="utf-8") as fh:
        json.dump(vocab, fh, ensure_ascii=False)


# ---------------------------------------------------------------- multilingual Nemotron

# 560 ms chunks of 56 mel frames, 7 encoder frames each; the joint's hidden width is the 640 the
# projected-encoder contract fixes; 48 tokens (44..47 language tags) and the blank 48.
ML = dict(mel=128, chunk_mel=56, chunk_ms=560, pre=9, total=65, vocab=48, blank=48, width=64, hidden=640, layers=2,
          cache_layers=2, prompts=4, k=4, proj=640)
ML_TAGS = {44: "<en>", 45: "<de>", 46: "<fr>", 47: "<ja>"}
ML_PROMPTS = {"auto": 0, "en": 1, "de": 2, "fr": 3}
ML_WORDS = ["alpha", "bravo", "charlie", "delta", "echo"]
ML_PITCHES = [600.0, 1200.0, 2000.0, 3000.0, 4500.0, 3800.0]   # the last one sounds the tag <de>
ML_FIRST_WORD, ML_WORD_WIDTH = 20, 8


def ml_vocab(words):
    vocab = pieces(ML["vocab"], "multilingual")
    if words:
        for i, word in enumerate(ML_WORDS):
            vocab[str(ML_FIRST_WORD + i)] = "\u2581" + word
    for i, tag in ML_TAGS.items():
        vocab[str(i)] = tag
    vocab[str(ML["blank"])] = "<blank>"
    return vocab


def ml_random_weights():
    n = ML
    w = encoder_weights("multilingual", n["mel"], n["width"], n["pre"] + 8, 8)
    w["prompt"] = rng_for("prompt").normal(0, 0.3, (n["prompts"], n["width"]))
    dw = lstm_weights("multilingual", n["vocab"] + 1, n["hidden"], n["layers"])
    rng = rng_for("joint-multilingual")
    jw = {"enc": rng.normal(0, 1.5 / np.sqrt(n["width"]), (n["width"], n["proj"])),
          "dec": rng.normal(0, 1.0 / np.sqrt(n["hidden"]), (n["hidden"], n["proj"])),
          "b": rng.normal(0, 0.1, (n["proj"],)),
          "out": rng.normal(0, 0.12, (n["proj"], n["vocab"] + 1)),
          "out_b": np.zeros(n["vocab"] + 1)}
    jw["out_b"][n["blank"]] = 6.0
    # Token k has a hidden unit of its own that the decoder closes right after k was emitted, so a
    # token does not repeat at once and most frames decode to the blank.
    for k in range(n["vocab"]):
        dw["embed"][k, 100 + k] = 3.0
        jw["dec"][100 + k, k] = -8.0
        jw["out"][k, k] += 4.0
    return w, dw, jw


def ml_word_bands():
    bank = slaney_bank(16000, ML["mel"], 512)
    return [int(np.argmax(bank[:, int(round(p * 512 / 16000))])) for p in ML_PITCHES]


ML_WORD_THRESHOLD = -6.0


def ml_words_weights():
    """Set by hand: detector k averages its pitch's mel band over the 8 mel frames of an encoder frame
    and fires above a level far over faint noise; the joint emits word k (the tag <de> for the sixth)
    when detector k fires and that token was not the last one."""
    n = ML
    count = len(ML_PITCHES)
    tokens = [ML_FIRST_WORD + i for i in range(len(ML_WORDS))] + [45]
    det = np.zeros((ML_WORD_WIDTH, n["mel"], 8))
    for i, band in enumerate(ml_word_bands()):
        det[i, band, :] = 1 / 8
    dw = {"embed": np.zeros((n["vocab"] + 1, n["hidden"])),
          "rec": np.zeros((n["layers"], n["hidden"], n["hidden"])),
          "cell": np.zeros((n["layers"], n["hidden"]))}
    jw = {"enc": np.zeros((ML_WORD_WIDTH, n["proj"])), "dec": np.zeros((n["hidden"], n["proj"])),
          "b": np.zeros(n["proj"]), "out": np.zeros((n["proj"], n["vocab"] + 1)), "out_b": np.full(n["vocab"] + 1, -10.0)}
    jw["out_b"][n["blank"]] = 4.0
    for i, token in enumerate(tokens):
        dw["embed"][token, 100 + i] = 3.0
        jw["enc"][i, i] = 3.0
        jw["dec"][100 + i, i] = -8.0
        jw["b"][i] = -1.5
        jw["out"][i, token] = 10.0
        jw["out_b"][token] = 0.0
    return det, dw, jw


def ml_joint(g, jw, enc_proj, dec_vec, rows):
    """logits [rows, V] = tanh(enc_proj [rows, P] + dec [1, H] W + b) out + out_b."""
    f = lambda a: g.const(a)
    d = g.op("MatMul", [g.op("Reshape", [dec_vec, g.i64([1, ML["hidden"]])]), f(jw["dec"])])
    e = g.op("Reshape", [enc_proj, g.i64([rows, ML["proj"]])])
    s_ = g.op("Tanh", [g.op("Add", [g.op("Add", [e, d]), f(jw["b"])])])
    return g.op("Add", [g.op("MatMul", [s_, f(jw["out"])]), f(jw["out_b"])])


def make_multilingual(out, family):
    n = ML
    F, I = 1, 6
    words = family == "multilingual-words"
    if words:
        det, dw, jw = (f32(x) if isinstance(x, dict) else x.astype(np.float32) for x in ml_words_weights())
        width = ML_WORD_WIDTH
    else:
        w, dw, jw = (f32(x) for x in ml_random_weights())
        width = n["width"]
    ch_shape = [1, n["cache_layers"], CHANNEL_FRAMES, width]
    t_shape = [1, n["cache_layers"], width, 8]
    frames = n["chunk_mel"] // 8
    g = Graph()
    g.input("mel", F, [1, n["mel"], n["total"]])
    g.input("mel_length", I, [1])
    g.input("cache_channel", F, ch_shape)
    g.input("cache_time", F, t_shape)
    g.input("cache_len", I, [1])
    g.input("prompt_id", I, [1])
    if words:
        chunk = g.slice("mel", 2, n["pre"], n["total"])
        level = g.op("Conv", [chunk, g.const(det)], strides=[8])
        shifted = g.op("Sub", [level, g.const(np.array(ML_WORD_THRESHOLD, np.float32))])
        g.op("Tanh", [g.op("Mul", [g.op("Relu", [shifted]), g.const(np.array(0.5, np.float32))])], ["encoded"])
        g.op("Identity", ["cache_channel"], ["cache_channel_out"])
        g.op("Identity", ["cache_time"], ["cache_time_out"])
        length = g.op("Min", [g.op("Add", [g.op("Cast", ["cache_len"], to=g.tp.INT64), g.i64([frames])]), g.i64([CHANNEL_FRAMES])])
        g.op("Cast", [length], ["cache_len_out"], to=I)
    else:
        new_tc, new_cc = encoder_core(g, w, "mel", "cache_time", "cache_channel", "cache_len", None, width, False,
                                      {"encoded": "encoded", "len_out": "cache_len_out"}, prompt="prompt_id")
        replace_layer0(g, "cache_time", new_tc, False, [1, 1, width, 8], "cache_time_out")
        replace_layer0(g, "cache_channel", new_cc, False, [1, 1, CHANNEL_FRAMES, width], "cache_channel_out")
    enc_t = g.op("Transpose", ["encoded"], perm=[0, 2, 1])                                   # [1, T, D]
    g.op("MatMul", [enc_t, g.const(jw["enc"])], ["encoder_proj"])                            # [1, T, 640]
    g.output("encoded", F, [1, width, frames])
    g.output("encoder_proj", F, [1, frames, n["proj"]])
    g.output("cache_channel_out", F, ch_shape)
    g.output("cache_time_out", F, t_shape)
    g.output("cache_len_out", I, [1])
    g.save(f"{out}/{family}/encoder.onnx", "Encoder")

    state = [n["layers"], 1, n["hidden"]]

    def decoder_inputs(g):
        g.input("token", I, [1, 1])
        g.input("token_length", I, [1])
        g.input("h_in", F, state)
        g.input("c_in", F, state)

    def state_outputs(g, h, c):
        g.op("Identity", [h], ["h_out"])
        g.op("Identity", [c], ["c_out"])
        g.output("h_out", F, state)
        g.output("c_out", F, state)

    V = n["vocab"] + 1
    g = Graph()
    decoder_inputs(g)
    y, h, c = decoder_graph(g, dw, "token", "h_in", "c_in", n["layers"], n["hidden"])
    y3 = g.op("Unsqueeze", [y, g.i64([2])])
    g.op("Concat", [y3, g.op("Neg", [y3])], ["decoder_out"], axis=2)
    state_outputs(g, h, c)
    g.output("decoder_out", F, [1, n["hidden"], 2])
    g.save(f"{out}/{family}/decoder.onnx", "Decoder")

    g = Graph()
    g.input("encoder", F, [1, width, 1])
    g.input("decoder", F, [1, n["hidden"], 1])
    proj = g.op("MatMul", [g.op("Reshape", ["encoder", g.i64([1, width])]), g.const(jw["enc"])])
    g.op("Identity", [ml_joint(g, jw, proj, "decoder", 1)], ["logits"])
    g.output("logits", F, [1, V])
    g.save(f"{out}/{family}/joint.onnx", "Joint")

    for name, kind in (("decoder_joint", "logits"), ("decoder_joint_argmax", "argmax"), ("decoder_joint_noencproj", "proj")):
        g = Graph()
        decoder_inputs(g)
        if kind == "proj":
            g.input("encoder_proj", F, [1, 1, n["proj"]])
            proj = "encoder_proj"
        else:
            g.input("encoder", F, [1, width, 1])
            proj = g.op("MatMul", [g.op("Reshape", ["encoder", g.i64([1, width])]), g.const(jw["enc"])])
        y, h, c = decoder_graph(g, dw, "token", "h_in", "c_in", n["layers"], n["hidden"])
        logits = ml_joint(g, jw, proj, y, 1)
        if kind == "argmax":
            g.op("Cast", [g.op("ArgMax", [logits], axis=1, keepdims=1)], ["token_id"], to=I)
            g.output("token_id", I, [1, 1])
        else:
            g.op("Identity", [logits], ["logits"])
            g.output("logits", F, [1, V])
        state_outputs(g, h, c)
        g.save(f"{out}/{family}/{name}.onnx", name)

    g = Graph()
    g.input("encoder_proj", F, [1, n["k"], n["proj"]])
    g.input("decoder", F, [1, n["hidden"], 1])
    logits = ml_joint(g, jw, "encoder_proj", "decoder", n["k"])
    g.op("Reshape", [logits, g.i64([1, n["k"], 1, V])], ["logits"])
    g.output("logits", F, [1, n["k"], 1, V])
    g.save(f"{out}/{family}/joint_noencproj_batched.onnx", "JointBatched")

    with open(f"{out}/{family}/tokenizer.json", "w", encoding="utf-8") as fh:
        json.dump(ml_vocab(words), fh, ensure_ascii=False)
    meta = {"sample_rate": 16000, "mel_features": n["mel"], "chunk_mel_frames": n["chunk_mel"], "chunk_ms": n["chunk_ms"],
            "pre_encode_cache": n["pre"], "total_mel_frames": n["total"], "vocab_size": n["vocab"], "blank_idx": n["blank"],
            "encoder_dim": width, "decoder_hidden": n["hidden"], "decoder_layers": n["layers"],
            "cache_channel_shape": ch_shape, "cache_time_shape": t_shape, "num_prompts": n["prompts"],
            "default_prompt_id": 0, "prompt_dictionary": ML_PROMPTS, "lang_tag_token_ids": sorted(ML_TAGS)}
    with open(f"{out}/{family}/metadata.json", "w") as fh:
        json.dump(meta, fh)


def make(out):
    import os
    for sub in list(EOU_VARIANTS) + ["nemotron", "unified", "multilingual", "multilingual-words"]:
        os.makedirs(f"{out}/{sub}", exist_ok=True)
    for name in EOU_VARIANTS:
        make_eou(out, name)
    make_nemotron(out)
    make_multilingual(out, "multilingual")
    make_multilingual(out, "multilingual-words")
    make_unified(out)


# ---------------------------------------------------------------- NumPy reference

def slaney_bank(sr, nmels, nfft):
    def mel(f):
        return f / 66.666664 if f < 1000 else 15.000001 + np.log(f / 1000) / 0.068751775

    def hz(m):
        return m * 66.666664 if m < 15.000001 else 1000 * np.exp((m - 15.000001) * 0.068751775)
    lo, hi = mel(0.0), mel(sr / 2)
    points = [hz(lo + (hi - lo) * i / (nmels + 1)) for i in range(nmels + 2)]
    freqs = sr * np.arange(nfft // 2 + 1) / nfft
    bank = np.zeros((nmels, nfft // 2 + 1))
    for b in range(nmels):
        left, centre, right = points[b], points[b + 1], points[b + 2]
        up = (freqs >= left) & (freqs < centre)
        down = (freqs >= centre) & (freqs <= right)
        bank[b, up] = (2 / (right - left)) * (freqs[up] - left) / (centre - left)
        bank[b, down] = (2 / (right - left)) * (right - freqs[down]) / (right - centre)
    return bank


def log_mel(x, nmels=128, frames=None):
    """Pre-emphasis from silence, nFFT/2 zeros each side, symmetric 400-sample Hann window centred in
    512, power spectrum, Slaney mel bank, log(power + 2^-24). Returns [frames, nmels]."""
    nfft, hop, win = 512, 160, 400
    x = np.asarray(x, np.float64)
    y = x.copy()
    if len(x):
        y[1:] = x[1:] - 0.97 * x[:-1]
    sig = np.concatenate([np.zeros(nfft // 2), y, np.zeros(nfft // 2)])
    count = (len(x) + 2 * (nfft // 2) - win) // hop + 1 if frames is None else frames
    window = 0.5 * (1 - np.cos(2 * np.pi * np.arange(win) / (win - 1)))
    off = (nfft - win) // 2
    bank = slaney_bank(16000, nmels, nfft)
    out = np.zeros((count, nmels))
    for t in range(count):
        z = np.zeros(nfft)
        seg = sig[t * hop + off:t * hop + off + win]
        z[off:off + len(seg)] = seg * window[:len(seg)]
        spec = np.fft.rfft(z)
        out[t] = np.log(bank @ (spec.real ** 2 + spec.imag ** 2) + LOG_FLOOR)
    return out


def subsample(w, x):
    """The subsampling convolution over x [M, F] -> [T, D]."""
    kernel, stride = w["sub_w"].shape[2], w["stride"]
    frames = (x.shape[1] - kernel) // stride + 1
    return np.stack([np.einsum("dmk,mk->d", w["sub_w"], x[:, j * stride:j * stride + kernel]) + w["sub_b"]
                     for j in range(frames)]) if frames > 0 else np.zeros((0, w["sub_w"].shape[0]))


def local_layers(w, u_history, u_new, history_v, leading_zero_frames):
    """The causal depthwise convolution and the averaging attention over the whole history at once.
    u_history/history_v: the earlier frames' convolution inputs and outputs (no caches involved)."""
    u_all = np.concatenate([np.zeros((8, u_new.shape[1])), u_history, u_new])
    first = 8 + len(u_history)
    v_new = np.stack([np.tanh(np.einsum("dk,kd->d", w["dw_w"][:, 0, :], u_all[p - 8:p + 1]) + w["dw_b"])
                      for p in range(first, first + len(u_new))])
    v_all = np.concatenate([np.zeros((leading_zero_frames, u_new.shape[1])), history_v, v_new])
    out = []
    for t in range(len(u_new)):
        p = leading_zero_frames + len(history_v) + t
        window = v_all[max(0, p - CHANNEL_FRAMES):p]
        mean = window.sum(axis=0) / max(min(p, CHANNEL_FRAMES), 1)
        out.append(np.tanh(v_new[t] + mean @ w["att_w"]))
    return np.stack(out), v_new


def decoder_step(dw, token, h, c):
    x = dw["embed"][token]
    hs, cs = [], []
    for layer in range(h.shape[0]):
        h2 = np.tanh(x + h[layer] @ dw["rec"][layer] + c[layer] * dw["cell"][layer])
        cs.append((c[layer] + h2) / 2)
        hs.append(h2)
        x = h2
    return x, np.stack(hs), np.stack(cs)


def joint(jw, enc, dec):
    return np.tanh(enc @ jw["enc"] + dec @ jw["dec"] + jw["b"]) @ jw["out"] + jw["out_b"]


class Margin:
    smallest = np.inf

    @classmethod
    def argmax(cls, logits):
        order = np.sort(logits)
        cls.smallest = min(cls.smallest, order[-1] - order[-2])
        return int(np.argmax(logits))


def reference_eou(name, samples):
    chunk, shift, mel_frames, valid, pre, sub = EOU_VARIANTS[name]
    w = encoder_weights(name, 128, EOU_WIDTH, pre + sub, sub)
    dw = lstm_weights("eou", EOU_VOCAB, EOU_HIDDEN, EOU_LAYERS)
    jw = joint_weights("eou", EOU_WIDTH, EOU_HIDDEN, EOU_VOCAB, EOU_BLANK, 3.0)
    jw["out_b"][EOU_ID] = 1.1
    # The recogniser's chunks: every full chunk, then the tail in zero-padded chunks.
    chunks = []
    for at in range(0, len(samples), shift):
        piece = samples[at:at + chunk]
        chunks.append(np.concatenate([piece, np.zeros(chunk - len(piece))]))
    pre_cache = np.zeros((128, pre))
    u_hist, v_hist = np.zeros((0, EOU_WIDTH)), np.zeros((0, EOU_WIDTH))
    h, c, last = np.zeros((1, EOU_HIDDEN)), np.zeros((1, EOU_HIDDEN)), EOU_BLANK
    encoded, tokens, eou_chunks, counts = [], [], [], []
    for k, audio in enumerate(chunks):
        before = len(tokens)
        mel = log_mel(audio).T                                  # [128, F]
        x = np.concatenate([pre_cache, mel], axis=1)
        u = subsample(w, x)
        y, v = local_layers(w, u_hist, u, v_hist, 0)
        encoded.append(y.T.reshape(-1).tolist())                  # [H, T] row-major
        u_hist = np.concatenate([u_hist, u[:valid]])
        v_hist = np.concatenate([v_hist, v[:valid]])
        pre_cache = x[:, shift // 160:shift // 160 + pre]
        stop = False
        for t in range(min(valid, len(y))):
            for _ in range(2):
                dec, h2, c2 = decoder_step(dw, last, h, c)
                token = Margin.argmax(joint(jw, y[t], dec))
                if token == EOU_ID:
                    eou_chunks.append(k)
                    stop = True
                    break
                if token == EOU_BLANK:
                    break
                tokens.append(token)
                last, h, c = token, h2, c2
            if stop:
                break
        counts.append(len(tokens) - before)
    return {"encoded": encoded, "tokens": tokens, "eouChunks": eou_chunks, "chunkTokenCounts": counts}


def reference_nemotron(samples):
    n = NEMO
    w = encoder_weights("nemotron", n["mel"], n["width"], n["pre"] + 8, 8)
    dw = lstm_weights("nemotron", n["vocab"] + 1, n["hidden"], n["layers"])
    jw = joint_weights("nemotron", n["width"], n["hidden"], n["vocab"] + 1, n["blank"], 2.2)
    chunk = n["chunk_mel"] * 160
    chunks = [samples[at:at + chunk] for at in range(0, len(samples), chunk)]
    chunks = [np.concatenate([c_, np.zeros(chunk - len(c_))]) for c_ in chunks]
    mel_cache = None
    u_hist, v_hist = np.zeros((0, n["width"])), np.zeros((0, n["width"]))
    h, c, last = np.zeros((n["layers"], n["hidden"])), np.zeros((n["layers"], n["hidden"])), n["blank"]
    encoded, tokens, frames, base = [], [], [], 0
    for audio in chunks:
        mel = log_mel(audio, n["mel"]).T                        # [M, T]
        x = np.zeros((n["mel"], n["total"]))
        if mel_cache is not None:
            x[:, :mel_cache.shape[1]] = mel_cache
        take = min(n["total"] - n["pre"], mel.shape[1])
        x[:, n["pre"]:n["pre"] + take] = mel[:, :take]
        mel_cache = mel[:, mel.shape[1] - min(mel.shape[1], n["pre"]):]
        u = subsample(w, x)
        # The recogniser starts its length cache at 1: one zero frame of history.
        y, v = local_layers(w, u_hist, u, v_hist, 1)
        encoded.append(y.T.reshape(-1).tolist())
        u_hist, v_hist = np.concatenate([u_hist, u]), np.concatenate([v_hist, v])
        for t in range(len(y)):
            for _ in range(10):
                dec, h2, c2 = decoder_step(dw, last, h, c)
                token = Margin.argmax(joint(jw, y[t], dec))
                if token == n["blank"]:
                    break
                tokens.append(token)
                frames.append(base + t)
                last, h, c = token, h2, c2
        base += len(y)
    return {"encoded": encoded, "tokens": tokens, "frames": frames}


class Bias:
    """The vocabulary bias, from its rules: a term's piece form is its lower-cased words each led by
    "\u2581"; a token is boosted when its piece starts a term (two letters at least) or continues the
    term whose beginning the last emitted pieces spell."""
    MARK = "\u2581"

    def __init__(self, terms, vocab):
        self.forms = [(self.MARK + self.MARK.join(text.lower().split()), boost) for text, boost in terms]
        self.cap = max(len(f) for f, _ in self.forms)
        self.by_piece = {}
        self.piece_of = {}
        for key, piece in vocab.items():
            if piece.startswith("<") and piece.endswith(">"):
                continue
            self.by_piece.setdefault(piece.lower(), []).append(int(key))
            self.piece_of[int(key)] = piece.lower()
        self.tail = ""

    def observe(self, token):
        if token in self.piece_of:
            self.tail = (self.tail + self.piece_of[token])[-self.cap:]

    def boosts(self):
        out = {}

        def give(piece, boost):
            for i in self.by_piece.get(piece, []):
                out[i] = max(out.get(i, boost), boost)
        for form, boost in self.forms:
            for n in range(1, len(form) + 1):
                prefix = form[:n]
                if prefix != self.MARK and len(prefix.replace(self.MARK, "")) >= 2:
                    give(prefix, boost)
            for start in range(len(self.tail)):
                matched = self.tail[start:]
                if len(matched) < len(form) and form.startswith(matched):
                    for end in range(len(matched) + 1, len(form) + 1):
                        if form[len(matched):end] != self.MARK:
                            give(form[len(matched):end], boost)
        return out

    def choose(self, logits):
        plain = Margin.argmax(logits)
        best, score = plain, logits[plain]
        for token, boost in sorted(self.boosts().items()):
            if token < len(logits) and logits[token] + boost > score:
                best, score = token, logits[token] + boost
        return best


def reference_multilingual(samples, family, options):
    n = ML
    words = family == "multilingual-words"
    prompt = options.get("prompt", 0)
    if words:
        det, dw, jw = ml_words_weights()
    else:
        w, dw, jw = ml_random_weights()
    bias = Bias(options["terms"], ml_vocab(words)) if options.get("terms") else None
    chunk = n["chunk_mel"] * 160
    chunks = [samples[at:at + chunk] for at in range(0, len(samples), chunk)]
    chunks = [np.concatenate([c_, np.zeros(chunk - len(c_))]) for c_ in chunks]
    mel_cache = None
    u_hist, v_hist = np.zeros((0, n["width"])), np.zeros((0, n["width"]))
    h, c, last = np.zeros((n["layers"], n["hidden"])), np.zeros((n["layers"], n["hidden"])), n["blank"]
    encoded, projected, tokens, frames, base = [], [], [], [], 0
    for audio in chunks:
        mel = log_mel(audio, n["mel"]).T
        x = np.zeros((n["mel"], n["total"]))
        if mel_cache is not None:
            x[:, :mel_cache.shape[1]] = mel_cache
        take = min(n["total"] - n["pre"], mel.shape[1])
        x[:, n["pre"]:n["pre"] + take] = mel[:, :take]
        mel_cache = mel[:, mel.shape[1] - min(mel.shape[1], n["pre"]):]
        if words:
            body = x[:, n["pre"]:]
            count = body.shape[1] // 8
            level = np.stack([np.einsum("kmf,mf->k", det, body[:, 8 * j:8 * j + 8]) for j in range(count)])
            y = np.tanh(0.5 * np.maximum(level - ML_WORD_THRESHOLD, 0))
        else:
            u = subsample(w, x) + w["prompt"][prompt]
            y, v = local_layers(w, u_hist, u, v_hist, 1)
            u_hist, v_hist = np.concatenate([u_hist, u]), np.concatenate([v_hist, v])
        encoded.append(y.T.reshape(-1).tolist())
        proj = y @ jw["enc"]
        projected.append(proj.reshape(-1).tolist())
        for t in range(len(y)):
            for _ in range(10):
                dec, h2, c2 = decoder_step(dw, last, h, c)
                logits = np.tanh(proj[t] + dec @ jw["dec"] + jw["b"]) @ jw["out"] + jw["out_b"]
                token = bias.choose(logits) if bias else Margin.argmax(logits)
                if token == n["blank"]:
                    break
                tokens.append(token)
                frames.append(base + t)
                if bias:
                    bias.observe(token)
                last, h, c = token, h2, c2
        base += len(y)
    return {"encoded": encoded, "encoderProj": projected, "tokens": tokens, "frames": frames}


def unified_features(window, valid_count, total_frames, nmels):
    x = log_mel(window, nmels, frames=total_frames)              # [frames, M]
    valid = min(total_frames, valid_count // 160)
    out = np.zeros_like(x)
    if valid > 0:
        mean = x[:valid].mean(axis=0)
        var = ((x[:valid] - mean) ** 2).sum(axis=0) / (valid - 1 if valid > 1 else 1)
        out[:valid] = (x[:valid] - mean) / (np.sqrt(var) + 1e-5)
    return out.T, valid


def unified_encoder(w, mel, valid_mel):
    frames = (mel.shape[1] - 8) // 8 + 1
    level = np.stack([np.einsum("kmf,mf->k", w["sub"], mel[:, 8 * j:8 * j + 8]) for j in range(frames)])
    return np.tanh(4 * np.maximum(level - UNI_THRESHOLD, 0)), (valid_mel + 7) // 8


def unified_decode(w, state, encoded, frame_range, offset, emissions):
    h, c, last = state
    dec = w["embed"][last]
    for t in frame_range:
        for _ in range(10):
            logits = encoded[t] @ w["det"] + dec @ w["last"] + w["bias"]
            token = Margin.argmax(logits)
            if token == UNI["blank"]:
                break
            p = np.exp(logits - logits.max())
            emissions.append((token, offset + t, float(p.max() / p.sum())))
            dec = w["embed"][token]
            last = token
    return (h, c, last)


def reference_unified(samples, mode):
    u = UNI
    w = unified_weights()
    zero = (None, None, u["blank"])
    fs = u["frame"]
    emissions, encoded = [], []
    if mode == "streaming":
        window_samples = (u["left"] + u["chunk"] + u["right"]) * fs
        total_frames = window_samples // 160 + 1
        consumed, decoded, state, final = 0, 0, zero, False
        while not final:
            target = consumed + u["chunk"] * fs + (u["right"] * fs if consumed == 0 else 0)
            if target < len(samples):
                end = target
            elif consumed < len(samples) or (consumed == len(samples) and len(samples) >= 1):
                end, final = len(samples), True
            else:
                break
            start = max(0, end - window_samples)
            start = -(-start // fs) * fs
            consumed = end
            window = np.zeros(window_samples)
            window[:end - start] = samples[start:end]
            mel, valid_mel = unified_features(window, end - start, total_frames, u["mel"])
            y, valid = unified_encoder(w, mel, valid_mel)
            encoded.append(y.T.reshape(-1).tolist())
            first = decoded - start // fs
            last = min(len(y), valid) - (0 if final else u["right"])
            if 0 <= first < last:
                decoded = start // fs + last
                state = unified_decode(w, state, y, range(first, last), start // fs, emissions)
        return {"encoded": encoded, "tokens": [e[0] for e in emissions], "frames": [e[1] for e in emissions],
                "probs": [e[2] for e in emissions]}
    # Offline: 15 s windows (whole frames) overlapping by 2 s, each decoded from a fresh state.
    width = (15 * 16000 // fs) * fs
    overlap = (min(width // 2, 2 * 16000) // fs) * fs
    stride = width - overlap
    starts = [0] if len(samples) >= 1 else []
    s = stride
    while stride < len(samples) and s < len(samples):
        if s + overlap < len(samples):
            starts.append(s)
        s += stride
    windows = []
    for start in starts:
        end = min(start + width, len(samples))
        window = np.zeros(UNI_OFFLINE_SAMPLES)
        window[:end - start] = samples[start:end]
        mel, valid_mel = unified_features(window, end - start, UNI_OFFLINE_SAMPLES // 160 + 1, u["mel"])
        y, valid = unified_encoder(w, mel, valid_mel)
        found = []
        unified_decode(w, zero, y, range(0, min(valid, len(y))), start // fs, found)
        windows.append([{"token": e[0], "frame": e[1], "prob": e[2]} for e in found])
    return {"windows": windows, "starts": starts}


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2])
        return
    family, wav = sys.argv[2], sys.argv[4]
    samples = np.fromfile(wav, dtype="<f4").astype(np.float64)
    if family in EOU_VARIANTS:
        result = reference_eou(family, samples)
    elif family == "nemotron":
        result = reference_nemotron(samples)
    elif family.split("@")[0] in ("multilingual", "multilingual-words"):
        name, _, options = family.partition("@")
        result = reference_multilingual(samples, name, json.loads(options) if options else {})
    elif family in ("unified", "unified-offline"):
        result = reference_unified(samples, "streaming" if family == "unified" else "offline")
    else:
        raise SystemExit("unknown family " + family)
    result["smallestMargin"] = float(Margin.smallest)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
