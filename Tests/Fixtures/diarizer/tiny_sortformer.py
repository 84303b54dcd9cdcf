#!/usr/bin/python3
"""Small Sortformer-shaped graphs with fixed random weights, and a NumPy reference of the streaming
diarizer's front end, chunk assembly, model and speaker-cache/FIFO update.

Streaming model (inputs "chunk" [1, M, 128], "chunk_lengths" [1] int32, "spkcache" [1, C, 512],
"spkcache_lengths", "fifo" [1, Q, 512], "fifo_lengths"):
    Z = reshape(chunk, [1, M/8, 1024])
    E = [max(Z) / 8, tanh(Z W1 + b1)]   (loudness first)              -> "chunk_pre_encoder_embs"
    L = ceil(chunk_lengths / 8)                                        -> "chunk_pre_encoder_lengths"
    X = [spkcache[:S]; fifo[:F]; E[:L]]   (the valid frames only, in that order)
    P = sigmoid(X W2 + mean(X) W3 + b2 + 4 X[:, 0])  (quiet frames: silence) -> "speaker_preds" [1, S+F+L, 4]
Offline model ("mel" [1, 128, 3072], "mel_length" [1]):
    P = sigmoid(reshape(transpose(mel), [1, 384, 1024]) V + c)         -> "speaker_preds" [1, 384, 4]

  tiny_sortformer.py make FOLDER                     sortformer-default.onnx (chunk 112 mel frames, FIFO 40,
                                                     cache 188), sortformer-small.onnx (FIFO 8, cache 32),
                                                     sortformer-offline.onnx
  tiny_sortformer.py stream GEOMETRY AUDIO OUT       the streaming run over AUDIO (float32, 16 kHz) with the
                                                     streaming chunks first and the flushed ones after: per
                                                     chunk its offsets, predictions and the state after it;
                                                     OUT.json indexes OUT.f32
"""
import json
import sys

import numpy as np

D = 512
MEL = 128
SPEAKERS = 4
GEOMETRIES = {
    # chunkLen, left, right, fifoLen, spkcacheLen, spkcacheUpdatePeriod, silence frames per speaker
    "default": dict(chunk=6, left=1, right=7, fifo=40, cache=188, period=31, sil=3),
    "small": dict(chunk=6, left=1, right=7, fifo=8, cache=32, period=6, sil=3),
}
SILENCE = np.float32(0.2)
FLOOR = np.float32(0.25)
BOOST_LATEST = np.float32(0.05)
LN2 = np.float32(0.6931472)


def weights(name):
    rng = np.random.default_rng(sum(map(ord, name)))
    w1 = (rng.standard_normal((8 * MEL, D - 1)) * 0.02).astype(np.float32)
    b1 = (rng.standard_normal(D - 1) * 0.1).astype(np.float32)
    w2 = (rng.standard_normal((D, SPEAKERS)) * 0.12).astype(np.float32)
    w3 = (rng.standard_normal((D, SPEAKERS)) * 0.3).astype(np.float32)
    b2 = np.array([-0.5, -0.8, -1.1, -1.4], np.float32)
    return w1, b1, w2, w3, b2


def make_streaming(path, name, geometry):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    g = GEOMETRIES[geometry]
    m = (g["chunk"] + g["left"] + g["right"]) * 8
    w1, b1, w2, w3, b2 = weights(name)
    F, I = TensorProto.FLOAT, TensorProto.INT32
    inputs = [helper.make_tensor_value_info("chunk", F, [1, m, MEL]),
              helper.make_tensor_value_info("chunk_lengths", I, [1]),
              helper.make_tensor_value_info("spkcache", F, [1, g["cache"], D]),
              helper.make_tensor_value_info("spkcache_lengths", I, [1]),
              helper.make_tensor_value_info("fifo", F, [1, g["fifo"], D]),
              helper.make_tensor_value_info("fifo_lengths", I, [1])]
    outputs = [helper.make_tensor_value_info("speaker_preds", F, [1, "frames", SPEAKERS]),
               helper.make_tensor_value_info("chunk_pre_encoder_embs", F, [1, m // 8, D]),
               helper.make_tensor_value_info("chunk_pre_encoder_lengths", I, [1])]
    c = lambda v, nm, dt=np.int64: numpy_helper.from_array(np.array(v, dtype=dt), nm)
    init = [numpy_helper.from_array(w1, "W1"), numpy_helper.from_array(b1, "B1"), numpy_helper.from_array(w2, "W2"),
            numpy_helper.from_array(w3, "W3"), numpy_helper.from_array(b2, "B2"), c([1, m // 8, 8 * MEL], "shape"),
            c([0], "zero"), c([1], "axis1"), c([2], "axis2"), c([1], "one"), c([8.0], "eight", np.float32),
            c([0.125], "eighth", np.float32), c([4.0], "loudGain", np.float32)]
    n = helper.make_node
    nodes = [
        n("Reshape", ["chunk", "shape"], ["stacked"]),
        n("MatMul", ["stacked", "W1"], ["e1"]),
        n("Add", ["e1", "B1"], ["e2"]),
        n("Tanh", ["e2"], ["e3"]),
        n("ReduceMax", ["stacked"], ["peak"], axes=[2], keepdims=1),
        n("Mul", ["peak", "eighth"], ["loud"]),
        n("Concat", ["loud", "e3"], ["chunk_pre_encoder_embs"], axis=2),
        n("Cast", ["chunk_lengths"], ["lf"], to=TensorProto.FLOAT),
        n("Div", ["lf", "eight"], ["ld"]),
        n("Ceil", ["ld"], ["lc"]),
        n("Cast", ["lc"], ["chunk_pre_encoder_lengths"], to=TensorProto.INT32),
        n("Cast", ["lc"], ["l64"], to=TensorProto.INT64),
        n("Cast", ["spkcache_lengths"], ["s64"], to=TensorProto.INT64),
        n("Cast", ["fifo_lengths"], ["f64"], to=TensorProto.INT64),
        n("Slice", ["spkcache", "zero", "s64", "axis1"], ["cv"]),
        n("Slice", ["fifo", "zero", "f64", "axis1"], ["fv"]),
        n("Slice", ["chunk_pre_encoder_embs", "zero", "l64", "axis1"], ["ev"]),
        n("Concat", ["cv", "fv", "ev"], ["x"], axis=1),
        n("ReduceMean", ["x"], ["mean"], axes=[1], keepdims=1),
        n("MatMul", ["x", "W2"], ["p1"]),
        n("MatMul", ["mean", "W3"], ["p2"]),
        n("Add", ["p1", "p2"], ["p3"]),
        n("Add", ["p3", "B2"], ["p4a"]),
        n("Slice", ["x", "zero", "one", "axis2"], ["xl"]),
        n("Mul", ["xl", "loudGain"], ["xg"]),
        n("Add", ["p4a", "xg"], ["p4"]),
        n("Sigmoid", ["p4"], ["speaker_preds"]),
    ]
    graph = helper.make_graph(nodes, name, inputs, outputs, init)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def offline_weights():
    rng = np.random.default_rng(7)
    return (rng.standard_normal((8 * MEL, SPEAKERS)) * 0.02).astype(np.float32), \
        np.array([-0.3, -0.5, -0.7, -0.9], np.float32)


def make_offline(path):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    v, c = offline_weights()
    F, I = TensorProto.FLOAT, TensorProto.INT32
    inputs = [helper.make_tensor_value_info("mel", F, [1, MEL, 3072]),
              helper.make_tensor_value_info("mel_length", I, [1])]
    outputs = [helper.make_tensor_value_info("speaker_preds", F, [1, 384, SPEAKERS])]
    init = [numpy_helper.from_array(v, "V"), numpy_helper.from_array(c, "C"),
            numpy_helper.from_array(np.array([1, 384, 8 * MEL], np.int64), "shape")]
    n = helper.make_node
    nodes = [n("Transpose", ["mel"], ["t"], perm=[0, 2, 1]), n("Reshape", ["t", "shape"], ["s"]),
             n("MatMul", ["s", "V"], ["p"]), n("Add", ["p", "C"], ["q"]), n("Sigmoid", ["q"], ["speaker_preds"])]
    graph = helper.make_graph(nodes, "tiny_sortformer_offline", inputs, outputs, init)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


# ---- the reference ----

def slaney_bank(sr=16000, nmels=MEL, nfft=512):
    def mel(f): return f / 66.666664 if f < 1000 else 15.000001 + np.log(f / 1000) / 0.068751775
    def hz(m): return m * 66.666664 if m < 15.000001 else 1000 * np.exp((m - 15.000001) * 0.068751775)
    lo, hi = mel(0.0), mel(sr / 2)
    points = [hz(lo + (hi - lo) * i / (nmels + 1)) for i in range(nmels + 2)]
    freqs = sr * np.arange(nfft // 2 + 1) / nfft
    bank = np.zeros((nmels, nfft // 2 + 1))
    for b in range(nmels):
        l, c, r = points[b], points[b + 1], points[b + 2]
        up = (freqs >= l) & (freqs < c)
        down = (freqs >= c) & (freqs <= r)
        bank[b, up] = (2 / (r - l)) * (freqs[up] - l) / (c - l)
        bank[b, down] = (2 / (r - l)) * (r - freqs[down]) / (r - c)
    return bank


def log_mel(x):
    """Centre-padded 128-band log-mel frames of 16 kHz samples (pre-emphasis 0.97, symmetric Hann 400)."""
    x = x.astype(np.float64)
    y = x.copy()
    y[1:] = x[1:] - 0.97 * x[:-1]
    sig = np.concatenate([np.zeros(256), y, np.zeros(256)])
    count = (len(x) + 512 - 400) // 160 + 1
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 399)
    bank = slaney_bank()
    frames = np.zeros((count, MEL))
    for t in range(count):
        z = np.zeros(512)
        seg = sig[t * 160 + 56:t * 160 + 456]
        z[56:56 + len(seg)] = seg * window[:len(seg)]
        spectrum = np.fft.rfft(z)
        frames[t] = np.log(bank @ (spectrum.real ** 2 + spectrum.imag ** 2) + 2.0 ** -24)
    return frames.astype(np.float32)


def model(name, geometry, chunk, chunk_length, cache, fifo):
    g = GEOMETRIES[geometry]
    m = (g["chunk"] + g["left"] + g["right"]) * 8
    w1, b1, w2, w3, b2 = weights(name)
    padded = np.zeros((m, MEL), np.float32)
    padded[:len(chunk)] = chunk[:m]
    z = padded.reshape(m // 8, 8 * MEL)
    e = np.concatenate([z.max(axis=1, keepdims=True) * np.float32(0.125),
                        np.tanh(z @ w1 + b1).astype(np.float32)], axis=1).astype(np.float32)
    length = int(np.ceil(np.float32(chunk_length) / np.float32(8)))
    x = np.concatenate([cache.reshape(-1, D), fifo.reshape(-1, D), e[:length]])
    p = 1 / (1 + np.exp(-(x @ w2 + x.mean(axis=0, dtype=np.float32) @ w3 + b2 + np.float32(4) * x[:, :1])))
    return p.astype(np.float32), e, length


class State:
    def __init__(self):
        self.cache = np.zeros((0, D), np.float32)
        self.cache_preds = None
        self.fifo = np.zeros((0, D), np.float32)
        self.fifo_preds = None
        self.mean = np.zeros(D, np.float32)
        self.silent = 0


def silence_profile(st, embs, preds):
    for i in range(len(embs)):
        total = np.float32(0)
        for s in range(SPEAKERS):
            total = np.float32(total + preds[i, s])
        if total < SILENCE:
            c = np.float32(st.silent)
            st.mean = ((st.mean * c + embs[i]) / (c + np.float32(1))).astype(np.float32)
            st.silent += 1


def compress(st, g):
    c, z = g["cache"], g["sil"]
    preds = st.cache_preds
    length = len(preds)
    quota = np.float32(c // SPEAKERS - z)
    strong, weak, min_pos = (int(np.float32(r) * quota) for r in (0.75, 1.5, 0.5))
    b = np.log1p(-np.clip(preds, np.float32(0), np.float32(1) - FLOOR)).astype(np.float32)
    a = np.log(np.clip(preds, FLOOR, np.float32(3.4028235e38))).astype(np.float32)
    total_b = np.zeros(length, np.float32)
    for s in range(SPEAKERS):
        total_b = (total_b + b[:, s]).astype(np.float32)
    scores = ((a - b + LN2) + total_b[:, None]).astype(np.float32)
    positive = ((preds > 0.5) & (scores > 0)).sum(axis=0)
    scores = np.where(preds <= 0.5, -np.inf, scores).astype(np.float32)
    scores = np.where((preds > 0.5) & (scores <= 0) & (positive[None, :] >= min_pos), -np.inf, scores).astype(np.float32)
    scores[c:] = (scores[c:] + BOOST_LATEST).astype(np.float32)
    for k, scale in ((strong, 2), (weak, 1)):
        if k <= 0:
            continue
        for s in range(SPEAKERS):
            finite = [f for f in range(length) if scores[f, s] != -np.inf]
            order = sorted(finite, key=lambda f: (-scores[f, s], f))[:min(k, length)]
            for f in order:
                scores[f, s] = np.float32(scores[f, s] + np.float32(scale) * LN2)
    scores = np.concatenate([scores, np.full((z, SPEAKERS), np.inf, np.float32)])
    frames = length + z
    flat = [(scores[f, s], s * frames + f) for s in range(SPEAKERS) for f in range(frames)]
    m = min(frames * SPEAKERS, c)
    chosen = sorted(range(len(flat)), key=lambda i: (-flat[i][0], i))[:m]
    indices = [99999] * c
    for j, i in enumerate(chosen):
        indices[j] = 99999 if flat[i][0] == -np.inf else flat[i][1]
    indices.sort()
    cache, cache_preds = [], []
    for index in indices:
        frame = index % frames if index != 99999 else None
        if frame is None or frame >= frames - z:
            cache.append(st.mean.copy())
            cache_preds.append(np.zeros(SPEAKERS, np.float32))
        else:
            cache.append(st.cache[frame])
            cache_preds.append(preds[frame])
    st.cache = np.array(cache, np.float32).reshape(-1, D)
    st.cache_preds = np.array(cache_preds, np.float32).reshape(-1, SPEAKERS)


def update(st, g, embs, preds, lc, rc):
    s, f = len(st.cache), len(st.fifo)
    if f > 0:
        st.fifo_preds = preds[s:s + f].copy()
    core = len(embs) - lc - rc
    base = s + f + lc
    confirmed = preds[base:base + core]
    tentative = preds[base + core:base + core + rc]
    st.fifo = np.concatenate([st.fifo, embs[lc:lc + core]])
    st.fifo_preds = confirmed.copy() if st.fifo_preds is None else np.concatenate([st.fifo_preds, confirmed])
    if len(st.fifo) > g["fifo"]:
        pop = min(len(st.fifo), max(g["period"], len(st.fifo) - g["fifo"]))
        popped_embs, popped_preds = st.fifo[:pop], st.fifo_preds[:pop]
        silence_profile(st, popped_embs, popped_preds)
        st.fifo, st.fifo_preds = st.fifo[pop:], st.fifo_preds[pop:]
        st.cache = np.concatenate([st.cache, popped_embs])
        if st.cache_preds is not None:
            st.cache_preds = np.concatenate([st.cache_preds, popped_preds])
        if len(st.cache) > g["cache"]:
            if st.cache_preds is None:
                st.cache_preds = np.concatenate([preds[:s], popped_preds])
            compress(st, g)
    return confirmed, tentative


def stream(name, geometry, audio):
    g = GEOMETRIES[geometry]
    feats = log_mel(audio)
    total = len(feats)
    complete = (len(audio) - 200) // 160 + 1 if len(audio) >= 200 else 0
    core, left, right = g["chunk"] * 8, g["left"] * 8, g["right"] * 8
    st = State()
    chunks, start = [], 0
    while True:
        streaming = start + core + right <= complete and start + core <= complete
        flushed = not streaming
        available = complete if streaming else total
        end = min(available, start + core)
        if start >= end:
            break
        lo, ro = min(start, left), min(available - end, right)
        mel = feats[start - lo:end + ro]
        preds, embs, length = model(name, geometry, mel, len(mel), st.cache, st.fifo)
        lc, rc = (lo + 4) // 8, (ro + 7) // 8
        confirmed, tentative = update(st, g, embs[:length], preds, lc, rc)
        chunks.append(dict(streaming=streaming, left=lo, right=ro, confirmed=confirmed, tentative=tentative,
                           state=(st.cache.copy(), None if st.cache_preds is None else st.cache_preds.copy(),
                                  st.fifo.copy(), st.fifo_preds.copy(), st.mean.copy(), st.silent)))
        start = end
    return chunks


def write_stream(chunks, out):
    index, blobs, offset = [], [], 0

    def put(array):
        nonlocal offset
        if array is None:
            return None
        flat = np.asarray(array, np.float32).reshape(-1)
        blobs.append(flat)
        offset += len(flat)
        return [offset - len(flat), len(flat)]

    for c in chunks:
        cache, cache_preds, fifo, fifo_preds, mean, silent = c["state"]
        index.append(dict(streaming=c["streaming"], left=c["left"], right=c["right"], confirmed=put(c["confirmed"]),
                          tentative=put(c["tentative"]), spkcacheLength=len(cache), spkcache=put(cache),
                          spkcachePreds=put(cache_preds), fifoLength=len(fifo), fifo=put(fifo),
                          fifoPreds=put(fifo_preds), mean=put(mean), silenceFrameCount=silent))
    np.concatenate(blobs if blobs else [np.zeros(0, np.float32)]).astype("<f4").tofile(out + ".f32")
    with open(out + ".json", "w") as f:
        json.dump(index, f)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        folder = sys.argv[2]
        make_streaming(f"{folder}/sortformer-default.onnx", "sortformer-default", "default")
        make_streaming(f"{folder}/sortformer-small.onnx", "sortformer-small", "small")
        make_offline(f"{folder}/sortformer-offline.onnx")
    elif sys.argv[1] == "stream":
        geometry = sys.argv[2]
        audio = np.fromfile(sys.argv[3], dtype="<f4")
        write_stream(stream("sortformer-" + geometry, geometry, audio), sys.argv[4])
    else:
        sys.exit("unknown command " + sys.argv[1])
