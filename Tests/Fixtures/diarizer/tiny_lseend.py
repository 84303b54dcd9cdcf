#!/usr/bin/python3
"""A small LS-EEND-shaped stateful graph with fixed random weights, and a NumPy reference of the LS-EEND
feature front end (log10-mel frames with cumulative mean normalisation, chunk queues) and of a streaming
run through the graph, chunk by chunk, with its six recurrent state tensors.

Graph (inputs "features" [1, M, 23], "valid_mask" [3], the six state tensors; outputs "probs"
[1, 3, 4] and the six state tensors "<name>_new"):
    h = tanh(features W1 + b1); z = Pool h (output frame j: mean of feature frames 10j ... 10j + 14)
    m = mean(z)                      enc_scale' = 0.9 enc_scale + 1, dec_scale' = 0.9 dec_scale + 1
    enc_kv' = 0.5 enc_kv + m_h m_h^T (per head)       enc_conv_cache' = [enc_conv_cache[:, :, 1:], z[-1]]
    cnn_window' = 0.8 cnn_window + m                  dec_kv' = 0.7 dec_kv + mean_layers(enc_kv')
    probs = sigmoid(z W2 + mean(enc_conv_cache') W3 + mean(cnn_window') W4 + b2 + 0.001 sum(dec_kv')) * valid_mask

  tiny_lseend.py make FOLDER                  FOLDER/lseend.onnx and FOLDER/lseend.json (its configuration)
  tiny_lseend.py stream AUDIO OUT             the streaming run over AUDIO (float32 at 16 kHz), ended with
                                              the drain silence: per chunk its features, mask, warm-up,
                                              probabilities and state after it; OUT.json indexes OUT.f32
"""
import json
import sys

import numpy as np

from tiny_sortformer import slaney_bank

CONFIG = dict(chunk_size=3, frame_duration_seconds=0.1, max_speakers=4, sample_rate=16000, max_nspks=5,
              hop_length=160, win_length=400, n_mels=23, context_size=7, subsampling=10, conv_delay=2,
              n_units=16, n_heads=2, enc_n_layers=2, dec_n_layers=2, conv_kernel_size=3)
C = CONFIG
CHUNK, SUB, CTX, HOP, WIN, MELS = C["chunk_size"], C["subsampling"], C["context_size"], C["hop_length"], \
    C["win_length"], C["n_mels"]
NFFT = 512
MEL_FRAMES = (CHUNK - 1) * SUB + 2 * CTX + 1
UNITS, HEADS, SPK = C["n_units"], C["n_heads"], C["max_speakers"]
HD = UNITS // HEADS
STATES = [("enc_kv", (C["enc_n_layers"], 1, HEADS, HD, HD)), ("enc_scale", (C["enc_n_layers"], 1)),
          ("enc_conv_cache", (C["enc_n_layers"], 1, C["conv_kernel_size"], UNITS)),
          ("cnn_window", (1, UNITS, 2 * C["conv_delay"])),
          ("dec_kv", (C["dec_n_layers"], C["max_nspks"], HEADS, HD, HD)), ("dec_scale", (C["dec_n_layers"], 1))]


def weights():
    rng = np.random.default_rng(1234)
    w1 = (rng.standard_normal((MELS, UNITS)) * 0.3).astype(np.float32)
    b1 = (rng.standard_normal(UNITS) * 0.1).astype(np.float32)
    w2 = (rng.standard_normal((UNITS, SPK)) * 0.8).astype(np.float32)
    w3 = (rng.standard_normal((UNITS, SPK)) * 0.5).astype(np.float32)
    w4 = (rng.standard_normal((UNITS, SPK)) * 0.5).astype(np.float32)
    b2 = np.array([-0.2, -0.4, 0.1, -0.6], np.float32)
    pool = np.zeros((CHUNK, MEL_FRAMES), np.float32)
    for j in range(CHUNK):
        pool[j, j * SUB:j * SUB + 2 * CTX + 1] = 1.0 / (2 * CTX + 1)
    return w1, b1, w2, w3, w4, b2, pool


def make(path):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    w1, b1, w2, w3, w4, b2, pool = weights()
    F = TensorProto.FLOAT
    inputs = [helper.make_tensor_value_info("features", F, [1, MEL_FRAMES, MELS]),
              helper.make_tensor_value_info("valid_mask", F, [CHUNK])]
    inputs += [helper.make_tensor_value_info(n, F, list(s)) for n, s in STATES]
    outputs = [helper.make_tensor_value_info("probs", F, [1, CHUNK, SPK])]
    outputs += [helper.make_tensor_value_info(n + "_new", F, list(s)) for n, s in STATES]
    c = lambda v, nm, dt=np.int64: numpy_helper.from_array(np.array(v, dtype=dt), nm)
    f = lambda v, nm: c(v, nm, np.float32)
    init = [numpy_helper.from_array(a, nm) for a, nm in
            ((w1, "W1"), (b1, "B1"), (w2, "W2"), (w3, "W3"), (w4, "W4"), (b2, "B2"), (pool, "POOL"))]
    init += [f([0.9], "p9"), f([1.0], "one"), f([0.5], "half"), f([0.8], "p8"), f([0.7], "p7"), f([0.001], "milli"),
             c([1, 1, HEADS, HD, 1], "colShape"), c([1, 1, HEADS, 1, HD], "rowShape"), c([CHUNK - 1], "lastStart"),
             c([CHUNK], "lastEnd"), c([1], "ax1"), c([2], "ax2"), c([1, 1, 1, UNITS], "lastShape"),
             c([C["enc_n_layers"], 1, 1, UNITS], "expandShape"), c([C["conv_kernel_size"]], "kEnd"),
             c([1, CHUNK, 1], "maskShape")]
    n = helper.make_node
    nodes = [
        n("MatMul", ["features", "W1"], ["h0"]), n("Add", ["h0", "B1"], ["h1"]), n("Tanh", ["h1"], ["h"]),
        n("MatMul", ["POOL", "h"], ["z"]),
        n("ReduceMean", ["z"], ["m"], axes=[1], keepdims=1),
        n("Mul", ["enc_scale", "p9"], ["es0"]), n("Add", ["es0", "one"], ["enc_scale_new"]),
        n("Mul", ["dec_scale", "p9"], ["ds0"]), n("Add", ["ds0", "one"], ["dec_scale_new"]),
        n("Reshape", ["m", "colShape"], ["mc"]), n("Reshape", ["m", "rowShape"], ["mr"]), n("Mul", ["mc", "mr"], ["outer"]),
        n("Mul", ["enc_kv", "half"], ["ek0"]), n("Add", ["ek0", "outer"], ["enc_kv_new"]),
        n("Slice", ["z", "lastStart", "lastEnd", "ax1"], ["zl"]), n("Reshape", ["zl", "lastShape"], ["zl4"]),
        n("Expand", ["zl4", "expandShape"], ["zle"]),
        n("Slice", ["enc_conv_cache", "ax1", "kEnd", "ax2"], ["cc"]),
        n("Concat", ["cc", "zle"], ["enc_conv_cache_new"], axis=2),
        n("Transpose", ["m"], ["mt"], perm=[0, 2, 1]),
        n("Mul", ["cnn_window", "p8"], ["cw0"]), n("Add", ["cw0", "mt"], ["cnn_window_new"]),
        n("ReduceMean", ["enc_kv_new"], ["kvm"], axes=[0], keepdims=1),
        n("Mul", ["dec_kv", "p7"], ["dk0"]), n("Add", ["dk0", "kvm"], ["dec_kv_new"]),
        n("ReduceMean", ["enc_conv_cache_new"], ["cm"], axes=[0, 2], keepdims=0),
        n("ReduceMean", ["cnn_window_new"], ["wm"], axes=[2], keepdims=0),
        n("ReduceSum", ["dec_kv_new"], ["dsum"], keepdims=0),
        n("MatMul", ["z", "W2"], ["l0"]), n("MatMul", ["cm", "W3"], ["l1"]), n("MatMul", ["wm", "W4"], ["l2"]),
        n("Add", ["l0", "l1"], ["l3"]), n("Add", ["l3", "l2"], ["l4"]), n("Add", ["l4", "B2"], ["l5"]),
        n("Mul", ["dsum", "milli"], ["dm"]), n("Add", ["l5", "dm"], ["l6"]), n("Sigmoid", ["l6"], ["sg"]),
        n("Reshape", ["valid_mask", "maskShape"], ["vm"]), n("Mul", ["sg", "vm"], ["probs"]),
    ]
    graph = helper.make_graph(nodes, "tiny_lseend", inputs, outputs, init)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def model(features, mask, state):
    w1, b1, w2, w3, w4, b2, pool = weights()
    h = np.tanh(features.reshape(MEL_FRAMES, MELS).astype(np.float64) @ w1 + b1)
    z = pool.astype(np.float64) @ h
    m = z.mean(axis=0)
    s = {k: v.astype(np.float64) for k, v in state.items()}
    new = {}
    new["enc_scale"] = 0.9 * s["enc_scale"] + 1
    new["dec_scale"] = 0.9 * s["dec_scale"] + 1
    mh = m.reshape(HEADS, HD)
    new["enc_kv"] = 0.5 * s["enc_kv"] + np.einsum("hi,hj->hij", mh, mh)[None, None]
    new["enc_conv_cache"] = np.concatenate(
        [s["enc_conv_cache"][:, :, 1:], np.broadcast_to(z[-1], (C["enc_n_layers"], 1, 1, UNITS))], axis=2)
    new["cnn_window"] = 0.8 * s["cnn_window"] + m[None, :, None]
    new["dec_kv"] = 0.7 * s["dec_kv"] + new["enc_kv"].mean(axis=0, keepdims=True)
    cm = new["enc_conv_cache"].mean(axis=(0, 2)).reshape(UNITS)
    wm = new["cnn_window"].mean(axis=2).reshape(UNITS)
    logits = z @ w2 + cm @ w3 + wm @ w4 + b2 + 0.001 * new["dec_kv"].sum()
    probs = (1 / (1 + np.exp(-logits))) * mask[:, None]
    return probs.astype(np.float32), {k: v.astype(np.float32) for k, v in new.items()}


def features(audio_with_silence):
    """Normalised log10-mel frames of the audio queue: nFFT/2 zeros, then the samples; only whole audio
    chunks (with their context) become frames."""
    chunk = CHUNK * SUB * HOP
    context = NFFT // 2 + NFFT // 2 - HOP
    buffer = np.concatenate([np.zeros(NFFT // 2), audio_with_silence.astype(np.float64)])
    chunks = max(0, (len(buffer) - context) // chunk)
    count = chunks * chunk // HOP
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(WIN) / WIN)
    bank = slaney_bank(C["sample_rate"], MELS, NFFT)
    offset = (NFFT - WIN) // 2
    frames = np.zeros((count, MELS))
    for t in range(count):
        z = np.zeros(NFFT)
        z[offset:offset + WIN] = buffer[t * HOP + offset:t * HOP + offset + WIN] * window
        spectrum = np.fft.rfft(z)
        frames[t] = np.log(np.maximum(bank @ (spectrum.real ** 2 + spectrum.imag ** 2), 1e-10)) / np.log(10)
    normalised = frames - np.cumsum(frames, axis=0) / np.arange(1, count + 1)[:, None]
    return normalised.astype(np.float32)


def drained(audio):
    flush = HOP * (C["conv_delay"] * SUB + CTX) + NFFT // 2
    chunk = CHUNK * SUB * HOP
    context = NFFT // 2 + NFFT // 2 - HOP
    unread = NFFT // 2 + len(audio) + flush
    r = max(0, unread - context) % chunk
    return np.concatenate([audio, np.zeros(flush + (chunk - r if r else 0), np.float32)])


def stream(audio):
    feats = features(drained(audio))
    mel = np.concatenate([np.zeros((CTX, MELS), np.float32), feats])
    mask_all = np.concatenate([np.zeros(C["conv_delay"]), np.ones(CHUNK)]).astype(np.float32)
    state = {n: np.zeros(s, np.float32) for n, s in STATES}
    chunks, c, mask_end = [], 0, 0
    while c * CHUNK * SUB + MEL_FRAMES <= len(mel):
        window = mel[c * CHUNK * SUB:c * CHUNK * SUB + MEL_FRAMES]
        end = min(len(mask_all), mask_end + CHUNK)
        mask_end = end
        mask = mask_all[end - CHUNK:end]
        warmup = min(CHUNK, len(mask_all) - end)
        probs, state = model(window, mask, state)
        chunks.append(dict(features=window, mask=mask, warmup=warmup, probs=probs[warmup:],
                           state=np.concatenate([state[n].reshape(-1) for n, _ in STATES])))
        c += 1
    return chunks


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(f"{sys.argv[2]}/lseend.onnx")
        with open(f"{sys.argv[2]}/lseend.json", "w") as f:
            json.dump(CONFIG, f)
    elif sys.argv[1] == "stream":
        chunks = stream(np.fromfile(sys.argv[2], dtype="<f4"))
        index, blobs, offset = [], [], 0
        for ch in chunks:
            entry = dict(warmup=ch["warmup"])
            for key in ("features", "mask", "probs", "state"):
                flat = np.asarray(ch[key], np.float32).reshape(-1)
                entry[key] = [offset, len(flat)]
                blobs.append(flat)
                offset += len(flat)
            index.append(entry)
        np.concatenate(blobs).astype("<f4").tofile(sys.argv[3] + ".f32")
        with open(sys.argv[3] + ".json", "w") as f:
            json.dump(index, f)
    else:
        sys.exit("unknown command " + sys.argv[1])
