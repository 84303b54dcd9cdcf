#!/usr/bin/python3
"""Small Nemotron-3-shaped graphs (monolithic and split) with fixed random weights, their asset files,
and a NumPy reference of the Nemotron 3 mel front end, chunking, model and speaker-cache/FIFO update,
chunk by chunk. Geometry: core 4, left context 1, right context 2 encoder frames (W = 7, 56 mel
frames), FIFO 6, speaker cache 24, update period 4; 8 speakers, 512 dimensions, 128 mel bands.

Monolithic graph ("chunk" [1, 56, 128], "chunk_lengths", "spkcache" [1, 24, 512], "spkcache_lengths",
"fifo" [1, 6, 512], "fifo_lengths"):
    Z = reshape(chunk, [1, 7, 1024]);  E = [max(Z) / 8, tanh(Z W1 + b1)]         -> "chunk_pre_encode_embs"
    X = [spkcache[:S]; fifo[:F]; E[:ceil(len / 8)]], padded with zero rows to 37
    logits = X W2 + mean(valid X) W3 + b2 + 4 X[:, 0]                        -> "speaker_preds" = sigmoid
    hires[8t + u] = sigmoid(logits[t] + c[u])                                -> "speaker_preds_10ms"
Split graph ("packed" [1, 37, 512], "attn_bias" [1, 1, 1, 37], "output_mask" [1, 37, 1]): the same
with X = packed, the mean over the rows the mask keeps, plus 0.0001 attn_bias; the caller projects the
chunk with pre_encode_proj_t.bin (1024 x 512) instead of E.

  tiny_nemotron3.py make FOLDER                  nemotron3.onnx, nemotron3-split.onnx, learnable_sil_emb.bin,
                                                 pre_encode_proj_t.bin
  tiny_nemotron3.py stream GRAPH AUDIO OUT       GRAPH "monolithic" or "split": the run over AUDIO (float32,
                                                 16 kHz): per chunk its offsets, 10 ms result and the state
                                                 after it; OUT.json indexes OUT.f32
  tiny_nemotron3.py mel AUDIO OUT                the mel frames of AUDIO (float32) into OUT (float32)
  tiny_nemotron3.py make-offline FOLDER          nemotron3-offline.onnx: the monolithic graph at the geometry of
                                                 the offline preset (core 340, right context 40, FIFO 40,
                                                 cache 264)
"""
import json
import sys

import numpy as np

from tiny_sortformer import log_mel

D, MEL, N, U = 512, 128, 8, 8
CHUNK, LEFT, RIGHT, FIFO, CACHE, PERIOD = 4, 1, 2, 6, 24, 4
W = CHUNK + LEFT + RIGHT
PACKED = FIFO + CACHE + W
SIL = 1
FLOOR, BOOST_LATEST = np.float32(0.25), np.float32(0.05)
LN2 = np.float32(0.6931472)


def weights():
    rng = np.random.default_rng(303)
    w1 = (rng.standard_normal((8 * MEL, D - 1)) * 0.02).astype(np.float32)
    b1 = (rng.standard_normal(D - 1) * 0.1).astype(np.float32)
    w2 = (rng.standard_normal((D, N)) * 0.12).astype(np.float32)
    w3 = (rng.standard_normal((D, N)) * 0.3).astype(np.float32)
    b2 = np.linspace(-0.6, -1.6, N).astype(np.float32)
    c = np.linspace(-0.3, 0.3, U).astype(np.float32)
    silence = (rng.standard_normal(D) * 0.5).astype(np.float32)
    projection = (rng.standard_normal((8 * MEL, D)) * 0.002).astype(np.float32)
    return w1, b1, w2, w3, b2, c, silence, projection


def heads(nodes, helper, x, mean, extra=None):
    """Appends the probability heads over rows `x` [1, 37, 512] and `mean` [1, 1, 512]."""
    n = helper.make_node
    nodes += [n("MatMul", [x, "W2"], ["p1"]), n("MatMul", [mean, "W3"], ["p2"]), n("Add", ["p1", "p2"], ["p3"]),
              n("Add", ["p3", "B2"], ["p4"]), n("Slice", [x, "zero", "one", "axis2"], ["x0"]),
              n("Mul", ["x0", "four"], ["x4"]), n("Add", ["p4", "x4"], ["p5"])]
    last = "p5"
    if extra:
        nodes.append(n("Add", [last, extra], ["p6"]))
        last = "p6"
    nodes += [n("Sigmoid", [last], ["speaker_preds"]), n("Unsqueeze", [last, "axis2"], ["lu"]),
              n("Add", ["lu", "C"], ["lh"]), n("Reshape", ["lh", "hiresShape"], ["lr"]),
              n("Sigmoid", ["lr"], ["speaker_preds_10ms"])]


def common_init(numpy_helper):
    w1, b1, w2, w3, b2, c, _, _ = weights()
    k = lambda v, nm, dt=np.int64: numpy_helper.from_array(np.array(v, dtype=dt), nm)
    return [numpy_helper.from_array(w1, "W1"), numpy_helper.from_array(b1, "B1"), numpy_helper.from_array(w2, "W2"),
            numpy_helper.from_array(w3, "W3"), numpy_helper.from_array(b2, "B2"),
            numpy_helper.from_array(c.reshape(1, 1, U, 1), "C"), k([1, PACKED * U, N], "hiresShape"),
            k([0], "zero"), k([1], "one"), k([1], "axis1"), k([2], "axis2"), k([4.0], "four", np.float32),
            k([8.0], "eight", np.float32), k([0.125], "eighth", np.float32), k([1, W, 8 * MEL], "stack"),
            k([PACKED], "packedRows"), k([0.0001], "biasScale", np.float32)]


def save(graph_nodes, name, inputs, outputs, init, path):
    import onnx
    from onnx import helper
    graph = helper.make_graph(graph_nodes, name, inputs, outputs, init)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def make_monolithic(path):
    from onnx import TensorProto, helper, numpy_helper
    F, I = TensorProto.FLOAT, TensorProto.INT32
    inputs = [helper.make_tensor_value_info("chunk", F, [1, W * 8, MEL]),
              helper.make_tensor_value_info("chunk_lengths", I, [1]),
              helper.make_tensor_value_info("spkcache", F, [1, CACHE, D]),
              helper.make_tensor_value_info("spkcache_lengths", I, [1]),
              helper.make_tensor_value_info("fifo", F, [1, FIFO, D]),
              helper.make_tensor_value_info("fifo_lengths", I, [1])]
    outputs = [helper.make_tensor_value_info("speaker_preds", F, [1, PACKED, N]),
               helper.make_tensor_value_info("speaker_preds_10ms", F, [1, PACKED * U, N]),
               helper.make_tensor_value_info("chunk_pre_encode_embs", F, [1, W, D])]
    init = common_init(numpy_helper) + [numpy_helper.from_array(np.zeros((1, PACKED, D), np.float32), "zeros")]
    n = helper.make_node
    nodes = [
        n("Reshape", ["chunk", "stack"], ["z"]), n("MatMul", ["z", "W1"], ["e1"]), n("Add", ["e1", "B1"], ["e2"]),
        n("Tanh", ["e2"], ["e3"]), n("ReduceMax", ["z"], ["peak"], axes=[2], keepdims=1),
        n("Mul", ["peak", "eighth"], ["loud"]), n("Concat", ["loud", "e3"], ["chunk_pre_encode_embs"], axis=2),
        n("Cast", ["chunk_lengths"], ["lf"], to=TensorProto.FLOAT), n("Div", ["lf", "eight"], ["ld"]),
        n("Ceil", ["ld"], ["lc"]), n("Cast", ["lc"], ["l64"], to=TensorProto.INT64),
        n("Cast", ["spkcache_lengths"], ["s64"], to=TensorProto.INT64),
        n("Cast", ["fifo_lengths"], ["f64"], to=TensorProto.INT64),
        n("Slice", ["spkcache", "zero", "s64", "axis1"], ["cv"]), n("Slice", ["fifo", "zero", "f64", "axis1"], ["fv"]),
        n("Slice", ["chunk_pre_encode_embs", "zero", "l64", "axis1"], ["ev"]),
        n("Concat", ["cv", "fv", "ev"], ["xv"], axis=1), n("ReduceMean", ["xv"], ["mean"], axes=[1], keepdims=1),
        n("Concat", ["xv", "zeros"], ["xz"], axis=1), n("Slice", ["xz", "zero", "packedRows", "axis1"], ["x"]),
    ]
    heads(nodes, helper, "x", "mean")
    save(nodes, "tiny_nemotron3", inputs, outputs, init, path)


def make_split(path):
    from onnx import TensorProto, helper, numpy_helper
    F = TensorProto.FLOAT
    inputs = [helper.make_tensor_value_info("packed", F, [1, PACKED, D]),
              helper.make_tensor_value_info("attn_bias", F, [1, 1, 1, PACKED]),
              helper.make_tensor_value_info("output_mask", F, [1, PACKED, 1])]
    outputs = [helper.make_tensor_value_info("speaker_preds", F, [1, PACKED, N]),
               helper.make_tensor_value_info("speaker_preds_10ms", F, [1, PACKED * U, N])]
    k = lambda v, nm: numpy_helper.from_array(np.array(v, dtype=np.int64), nm)
    init = common_init(numpy_helper) + [k([1, PACKED, 1], "biasShape")]
    n = helper.make_node
    nodes = [n("Mul", ["packed", "output_mask"], ["masked"]), n("ReduceSum", ["masked", "axis1"], ["total"], keepdims=1),
             n("ReduceSum", ["output_mask", "axis1"], ["count"], keepdims=1), n("Div", ["total", "count"], ["mean"]),
             n("Reshape", ["attn_bias", "biasShape"], ["b1"]), n("Mul", ["b1", "biasScale"], ["bias"])]
    heads(nodes, helper, "packed", "mean", "bias")
    save(nodes, "tiny_nemotron3_split", inputs, outputs, init, path)


# ---- the reference ----

def model(graph, chunk, length, st):
    w1, b1, w2, w3, b2, c, _, projection = weights()
    z = np.zeros((W * 8, MEL), np.float32)
    z[:len(chunk)] = chunk[:W * 8]
    z = z.reshape(W, 8 * MEL)
    valid = -(-length // 8)
    s, f = st["cacheLength"], st["fifoLength"]
    if graph == "monolithic":
        e = np.concatenate([z.max(axis=1, keepdims=True) * np.float32(0.125), np.tanh(z @ w1 + b1)], axis=1)
    else:
        e = z.astype(np.float64) @ projection
    e = e.astype(np.float32)
    rows = np.concatenate([st["cache"][:s], st["fifo"][:f], e[:valid]]).astype(np.float64)
    x = np.zeros((PACKED, D))
    x[:len(rows)] = rows
    logits = x @ w2 + rows.mean(axis=0) @ w3 + b2 + 4 * x[:, :1]
    if graph == "split":
        logits = logits + 0.0001 * np.where(np.arange(PACKED) < len(rows), 0.0, -30000.0)[:, None]
    hires = (logits[:, None, :] + c[None, :, None]).reshape(PACKED * U, N)
    sig = lambda v: 1 / (1 + np.exp(-v))
    return sig(logits).astype(np.float32), sig(hires).astype(np.float32), e, valid


def scores_of(preds):
    p = preds.astype(np.float64)
    ln_clip = lambda v: np.log(np.clip(v, FLOOR, np.finfo(np.float32).max))
    return (ln_clip(p) - ln_clip(1 - p) + ln_clip(1 - p).sum(axis=1, keepdims=True) + LN2).astype(np.float32)


def compress(embs, preds, silence):
    m = len(preds)
    budget = np.float32(CACHE // N - SIL)
    strong, weak, min_pos = (int(budget * np.float32(r)) for r in (0.75, 1.5, 0.5))
    scores = scores_of(preds)
    positive = ((preds > 0.5) & (scores > 0)).sum(axis=0)
    scores = np.where(preds <= 0.5, -np.inf, scores)
    scores = np.where((preds > 0.5) & (scores <= 0) & (positive[None, :] >= min_pos), -np.inf, scores).astype(np.float32)
    if m > CACHE:
        scores[CACHE:] = np.where(scores[CACHE:] == -np.inf, -np.inf, scores[CACHE:] + BOOST_LATEST)
    for k, scale in ((strong, 2), (weak, 1)):
        for s in range(N):
            finite = [t for t in range(m) if scores[t, s] != -np.inf]
            for t in sorted(finite, key=lambda t: (-scores[t, s], t))[:min(k, m)]:
                scores[t, s] = np.float32(scores[t, s] + np.float32(scale) * LN2)
    scores = np.concatenate([scores, np.full((SIL, N), np.inf, np.float32)])
    frames = m + SIL
    flat = [(scores[t, s], s * frames + t) for s in range(N) for t in range(frames)]
    chosen = sorted(range(len(flat)), key=lambda i: (-flat[i][0], i))[:min(frames * N, CACHE)]
    indices = sorted([99999 if flat[i][0] == -np.inf else flat[i][1] for i in chosen] +
                     [99999] * (CACHE - len(chosen)))
    cache, cache_preds = np.zeros((CACHE, D), np.float32), np.zeros((CACHE, N), np.float32)
    for slot, index in enumerate(indices):
        if index == 99999 or index % frames >= m:
            cache[slot] = silence
        else:
            cache[slot], cache_preds[slot] = embs[index % frames], preds[index % frames]
    return cache, cache_preds


def update(st, embs, enc_length, preds, hires, lc, rc, silence):
    s, f = st["cacheLength"], st["fifoLength"]
    a = min(max(enc_length - lc, 0), W - lc - rc, CHUNK)  # a chunk without left context has no more core
    start = s + f + lc
    result = hires[U * start:U * (start + a)]
    t = f + a
    pop = f if a == 0 else (min(max(PERIOD, t - FIFO), t) if t > FIFO else 0)
    q_embs = np.concatenate([st["fifo"][:f], embs[lc:lc + a]])
    q_preds = np.concatenate([preds[s:s + f], preds[start:start + a]])
    st["fifo"] = np.zeros((FIFO, D), np.float32)
    st["fifo_preds"] = np.zeros((FIFO, N), np.float32)
    st["fifo"][:t - pop] = q_embs[pop:]
    st["fifo_preds"][:t - pop] = q_preds[pop:]
    st["fifoLength"] = t - pop
    z = s + pop
    if z > CACHE:
        cand_preds = st["cache_preds"][:s] if st["compressed"] else preds[:s]
        st["cache"], st["cache_preds"] = compress(np.concatenate([st["cache"][:s], q_embs[:pop]]),
                                                  np.concatenate([cand_preds, q_preds[:pop]]), silence)
        st["cacheLength"], st["compressed"] = CACHE, True
    elif pop > 0:
        st["cache"][s:z], st["cache_preds"][s:z] = q_embs[:pop], q_preds[:pop]
        st["cacheLength"] = z
    return result


def stream(graph, audio):
    silence = weights()[6]
    feats = log_mel(audio) if len(audio) else np.zeros((0, MEL), np.float32)
    total = len(feats)
    st = dict(cache=np.zeros((CACHE, D), np.float32), cache_preds=np.zeros((CACHE, N), np.float32), cacheLength=0,
              compressed=False, fifo=np.zeros((FIFO, D), np.float32), fifo_preds=np.zeros((FIFO, N), np.float32),
              fifoLength=0)
    chunks, start = [], 0
    while start < total:
        end = min(start + CHUNK * 8, total)
        lo, ro = min(LEFT * 8, start), min(total - end, RIGHT * 8)
        mel = feats[start - lo:end + ro]
        preds, hires, embs, valid = model(graph, mel, len(mel), st)
        result = update(st, embs, valid, preds, hires, (lo + 4) // 8, (ro + 7) // 8, silence)
        chunks.append(dict(left=lo, right=ro, result=result,
                           state={k: (v.copy() if isinstance(v, np.ndarray) else v) for k, v in st.items()}))
        start = end
    return chunks


def write(chunks, out):
    index, blobs, offset = [], [], 0

    def put(array):
        nonlocal offset
        flat = np.asarray(array, np.float32).reshape(-1)
        blobs.append(flat)
        offset += len(flat)
        return [offset - len(flat), len(flat)]

    for c in chunks:
        st = c["state"]
        index.append(dict(left=c["left"], right=c["right"], result=put(c["result"]), spkcacheLength=st["cacheLength"],
                          fifoLength=st["fifoLength"], compressed=st["compressed"], spkcache=put(st["cache"]),
                          spkcachePreds=put(st["cache_preds"]), fifo=put(st["fifo"]), fifoPreds=put(st["fifo_preds"])))
    np.concatenate(blobs if blobs else [np.zeros(0, np.float32)]).astype("<f4").tofile(out + ".f32")
    with open(out + ".json", "w") as f:
        json.dump(index, f)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        folder = sys.argv[2]
        make_monolithic(f"{folder}/nemotron3.onnx")
        make_split(f"{folder}/nemotron3-split.onnx")
        _, _, _, _, _, _, silence, projection = weights()
        silence.astype("<f4").tofile(f"{folder}/learnable_sil_emb.bin")
        projection.astype("<f4").tofile(f"{folder}/pre_encode_proj_t.bin")
    elif sys.argv[1] == "stream":
        write(stream(sys.argv[2], np.fromfile(sys.argv[3], dtype="<f4")), sys.argv[4])
    elif sys.argv[1] == "make-offline":
        CHUNK, LEFT, RIGHT, FIFO, CACHE = 340, 0, 40, 40, 264
        W = CHUNK + LEFT + RIGHT
        PACKED = FIFO + CACHE + W
        make_monolithic(f"{sys.argv[2]}/nemotron3-offline.onnx")
    elif sys.argv[1] == "mel":
        log_mel(np.fromfile(sys.argv[2], dtype="<f4")).astype("<f4").tofile(sys.argv[3])
    else:
        sys.exit("unknown command " + sys.argv[1])
