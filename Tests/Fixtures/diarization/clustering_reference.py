#!/usr/bin/python3
"""References for the offline clustering, each written from the algorithm's definition or a peer library:

  ahc IN OUT        centroid linkage of the unit-length rows by fastcluster (SciPy's fallback); the
                    tree as merges (leaf set, distance) and the labels of the top-down threshold cut
                    (heights within 1e-12 of 0 cut as 0)
  kmeans IN OUT     scikit-learn's Lloyd k-means from the initial centroids that the seeded shuffle
                    (LCG, multiply-and-reject) picks
  lloyd IN OUT      the same k-means in NumPy from its definition, where an emptied cluster is refilled
                    from the seeded generator (scikit-learn refills differently)
  lsa IN OUT        scipy.optimize.linear_sum_assignment: the optimal total of a cost or score matrix
  vbx IN OUT        VBx in NumPy: responsibilities, weights and ELBO per iteration
  der IN OUT        diarization error rate with the optimal speaker mapping (frame grid, collar)
  batch IN OUT      a list of [command, input] pairs answered in one run (the imports cost the most)

IN and OUT are JSON files.
"""
import json
import sys

import numpy as np

MASK = (1 << 64) - 1


def ahc(data):
    x = np.array(data["points"], dtype=np.float64)
    n = len(x)
    norms = np.sqrt(np.sum(x * x, axis=1))
    scale = np.where(norms > 0, 1.0 / np.where(norms > 0, norms, 1.0), 0.0)
    xn = x * scale[:, None]
    try:
        import fastcluster
        z = fastcluster.linkage_vector(xn, method="centroid")
    except ImportError:
        from scipy.cluster.hierarchy import linkage
        z = linkage(xn, method="centroid")
    members = {i: [i] for i in range(n)}
    merges = []
    for s, row in enumerate(z):
        a, b = int(row[0]), int(row[1])
        members[n + s] = sorted(members[a] + members[b])
        merges.append({"leaves": members[n + s], "distance": float(row[2])})
    # Top-down cut: the first cluster on each path from the root at or below the threshold.
    threshold = data["threshold"]
    labels = [-1] * n
    next_label = 0
    if n == 1:
        labels = [0]
    elif n > 1:
        stack = [2 * n - 2]
        while stack:
            node = stack.pop()
            if node < n:
                if labels[node] < 0:
                    labels[node] = next_label
                    next_label += 1
                continue
            row = z[node - n]
            # A height within 1e-12 of 0 is rounding noise of rows with one direction: it cuts as 0.
            height = 0.0 if abs(row[2]) <= 1e-12 else row[2]
            if height <= threshold:
                for leaf in members[node]:
                    labels[leaf] = next_label
                next_label += 1
                continue
            stack.append(int(row[0]))
            stack.append(int(row[1]))
    order = {}
    renumbered = [order.setdefault(label, len(order)) for label in labels]
    return {"merges": merges, "labels": renumbered}


def lcg_next(state):
    return (state * 6364136223846793005 + 1442695040888963407) & MASK


def uniform(state, bound):
    state = lcg_next(state)
    product = state * bound
    low = product & MASK
    if low < bound:
        threshold = ((1 << 64) - bound) % bound
        while low < threshold:
            state = lcg_next(state)
            product = state * bound
            low = product & MASK
    return state, product >> 64


def kmeans(data):
    from sklearn.cluster import KMeans
    x = np.array(data["points"], dtype=np.float64)
    norms = np.sqrt(np.sum(x * x, axis=1))
    xn = np.where((norms > 1e-10)[:, None], x / np.where(norms > 1e-10, norms, 1.0)[:, None], x)
    n, k = len(xn), data["k"]
    state = data["seed"]
    indices = list(range(n))
    for i in range(n - 1):
        state, j = uniform(state, n - i)
        indices[i], indices[i + j] = indices[i + j], indices[i]
    init = xn[indices[:k]]
    model = KMeans(n_clusters=k, init=init, n_init=1, max_iter=data["maxIter"], tol=0.0, algorithm="lloyd")
    model.fit(xn)
    return {"labels": model.labels_.tolist(), "centroids": model.cluster_centers_.tolist(),
            "initial": indices[:k], "iterations": int(model.n_iter_)}


def lloyd(data):
    """k-means by its own definition, where it differs from scikit-learn: a cluster left empty takes the
    unit row at an index drawn uniformly (same generator, clusters in increasing order)."""
    x = np.array(data["points"], dtype=np.float64)
    norms = np.sqrt(np.sum(x * x, axis=1))
    xn = np.where((norms > 1e-10)[:, None], x / np.where(norms > 1e-10, norms, 1.0)[:, None], x)
    n, k = len(xn), data["k"]
    state = data["seed"]
    indices = list(range(n))
    for i in range(n - 1):
        state, j = uniform(state, n - i)
        indices[i], indices[i + j] = indices[i + j], indices[i]
    centroids = xn[indices[:k]].copy()
    previous = np.zeros(n, dtype=np.int64)
    refills = 0
    for iteration in range(data["maxIter"]):
        distances = ((xn[:, None, :] - centroids[None, :, :]) ** 2).sum(axis=2)
        labels = distances.argmin(axis=1)  # the first of equal distances
        if np.array_equal(labels, previous):
            break
        for c in range(k):
            members = xn[labels == c]
            if len(members):
                centroids[c] = members.sum(axis=0) / len(members)
            else:
                state, index = uniform(state, n)
                centroids[c] = xn[index]
                refills += 1
        previous = labels
    return {"labels": labels.tolist(), "centroids": centroids.tolist(), "refills": refills}


def lsa(data):
    from scipy.optimize import linear_sum_assignment
    matrix = np.array(data["matrix"], dtype=np.float64)
    maximize = data.get("maximize", False)
    rows, cols = linear_sum_assignment(matrix, maximize=maximize)
    return {"rows": rows.tolist(), "cols": cols.tolist(), "total": float(matrix[rows, cols].sum())}


def vbx(data):
    x = np.array(data["features"], dtype=np.float64)
    labels = data["labels"]
    phi = np.maximum(np.array(data["phi"], dtype=np.float64), 1e-12)
    fa, fb = data["Fa"], data["Fb"]
    max_iters, epsilon, smoothing = data["maxIters"], data["epsilon"], data["smoothing"]
    t, d = x.shape
    k = max(len(set(labels)), 1)
    gamma = np.zeros((t, k))
    if labels:
        for j, label in enumerate(labels):
            gamma[j, min(max(label, 0), k - 1)] = 1.0
    else:
        gamma[:] = 1.0 / k
    if smoothing >= 0:
        s = gamma * smoothing
        e = np.exp(s - s.max(axis=1, keepdims=True))
        gamma = e / e.sum(axis=1, keepdims=True)
    gamma = gamma / gamma.sum(axis=1, keepdims=True)
    pi = np.full(k, 1.0 / k)
    rho = x * np.sqrt(phi)
    g = -0.5 * (d * np.log(2 * np.pi) + np.sum(x * x, axis=1))
    elbos = []
    previous = None
    for i in range(max_iters):
        n_k = gamma.sum(axis=0)
        inv_l = 1.0 / (1.0 + fa / fb * n_k[:, None] * phi[None, :])
        alpha = fa / fb * inv_l * (gamma.T @ rho)
        c = np.sum((alpha ** 2 + inv_l) * phi[None, :], axis=1)
        log_p = fa * (rho @ alpha.T - 0.5 * c[None, :] + g[:, None])
        q = log_p + np.log(np.maximum(pi, 1e-8))[None, :]
        m = q.max(axis=1, keepdims=True)
        e = np.exp(q - m)
        s = e.sum(axis=1, keepdims=True)
        gamma = e / s
        elbo = float(np.sum(m[:, 0] + np.log(s[:, 0])))
        pi = gamma.sum(axis=0)
        pi = pi / pi.sum()
        elbo += fb * 0.5 * float(np.sum(np.log(inv_l)) - np.sum(inv_l) - np.sum(alpha ** 2) + k * d)
        elbos.append(elbo)
        if i > 0 and abs(elbo - previous) < epsilon:
            break
        previous = elbo
    return {"gamma": gamma.tolist(), "pi": pi.tolist(), "elbos": elbos}


def der(data):
    from scipy.optimize import linear_sum_assignment
    step, collar = data["frameStep"], data["collar"]
    ref, hyp = data["reference"], data["hypothesis"]
    end = max([s["end"] for s in ref + hyp] + [0.0])
    frames = int(np.ceil(end / step)) + 1

    def raster(segments):
        labels = []
        for s in segments:
            if s["speaker"] not in labels:
                labels.append(s["speaker"])
        grid = np.zeros((frames, max(len(labels), 1)), bool)
        for s in segments:
            a, b = int(round(s["start"] / step)), int(round(s["end"] / step))
            grid[max(a, 0):min(b, frames), labels.index(s["speaker"])] = True
        return grid[:, :len(labels)], labels

    r, ref_labels = raster(ref)
    h, hyp_labels = raster(hyp)
    scored = np.ones(frames, bool)
    half = collar / 2
    for s in ref:
        for boundary in (s["start"], s["end"]):
            scored[max(int(np.floor((boundary - half) / step)), 0):min(int(np.ceil((boundary + half) / step)), frames)] = False
    overlap = h.T.astype(float) @ r.astype(float)  # hyp × ref frame counts
    rows, cols = linear_sum_assignment(overlap, maximize=True) if overlap.size else ([], [])
    mapping = {int(a): int(b) for a, b in zip(rows, cols) if overlap[a, b] > 0}
    miss = false_alarm = confusion = total = 0
    for f in np.nonzero(scored)[0]:
        n_ref, n_hyp = int(r[f].sum()), int(h[f].sum())
        correct = sum(1 for a in np.nonzero(h[f])[0] if int(a) in mapping and r[f, mapping[int(a)]])
        miss += max(n_ref - n_hyp, 0)
        false_alarm += max(n_hyp - n_ref, 0)
        confusion += min(n_ref, n_hyp) - correct
        total += n_ref
    value = (miss + false_alarm + confusion) / total if total else 0.0
    return {"der": value, "miss": miss * step, "falseAlarm": false_alarm * step, "confusion": confusion * step,
            "total": total * step, "speakers": len(hyp_labels)}


def main():
    command, source, target = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(source) as stream:
        data = json.load(stream)
    commands = {"ahc": ahc, "kmeans": kmeans, "lloyd": lloyd, "lsa": lsa, "vbx": vbx, "der": der}
    if command == "batch":
        result = [commands[name](case) for name, case in data]
    else:
        result = commands[command](data)
    with open(target, "w") as stream:
        json.dump(result, stream)


if __name__ == "__main__":
    main()
