#!/usr/bin/python3
"""The peers of the offline clustering benchmark, timed in CPU seconds (imports and file reading excluded):

  clustering_peer.py EMBEDDINGS RHO LABELS PSI K
      EMBEDDINGS  float64 rows of 256, RHO float64 rows of 128, LABELS int32 warm-start labels,
      PSI float64 (128), K the k-means cluster count.

Prints one line: "ahc <s> vbx <s> kmeans <s>":
  ahc     fastcluster's centroid linkage of the unit-length embeddings (the tree; SciPy's fcluster cut)
  vbx     20 VBx iterations in NumPy (Fa 0.07, Fb 0.8), the same update equations as ours
  kmeans  scikit-learn's Lloyd k-means, 10 runs from the initial centroids our seeds 0…9 pick, 100
          iterations at most each

  clustering_peer.py kmeans EMBEDDINGS K LABELS
      k-means alone on the unit-length rows of EMBEDDINGS (float64 rows of 256): prints
      "single <s> ten <s>", scikit-learn's Lloyd k-means from the start our seed 0 picks and the 10 runs
      from seeds 0…9 (100 iterations at most each), and writes the single run's labels to LABELS (int32).
"""
import sys
import time

import numpy as np

MASK = (1 << 64) - 1


def initial_indices(n, k, seed):
    state = seed
    indices = list(range(n))
    for i in range(n - 1):
        bound = n - i
        state = (state * 6364136223846793005 + 1442695040888963407) & MASK
        product = state * bound
        if (product & MASK) < bound:
            threshold = ((1 << 64) - bound) % bound
            while (product & MASK) < threshold:
                state = (state * 6364136223846793005 + 1442695040888963407) & MASK
                product = state * bound
        j = product >> 64
        indices[i], indices[i + j] = indices[i + j], indices[i]
    return indices[:k]


def vbx(x, labels, phi, fa=0.07, fb=0.8, iterations=20):
    t, d = x.shape
    k = labels.max() + 1
    gamma = np.zeros((t, k))
    gamma[np.arange(t), labels] = 1.0
    s = gamma * 7.0
    e = np.exp(s - s.max(axis=1, keepdims=True))
    gamma = e / e.sum(axis=1, keepdims=True)
    pi = np.full(k, 1.0 / k)
    rho = x * np.sqrt(phi)
    g = -0.5 * (d * np.log(2 * np.pi) + np.sum(x * x, axis=1))
    for _ in range(iterations):
        n_k = gamma.sum(axis=0)
        inv_l = 1.0 / (1.0 + fa / fb * n_k[:, None] * phi[None, :])
        alpha = fa / fb * inv_l * (gamma.T @ rho)
        c = np.sum((alpha ** 2 + inv_l) * phi[None, :], axis=1)
        q = fa * (rho @ alpha.T - 0.5 * c[None, :] + g[:, None]) + np.log(np.maximum(pi, 1e-8))[None, :]
        m = q.max(axis=1, keepdims=True)
        e = np.exp(q - m)
        gamma = e / e.sum(axis=1, keepdims=True)
        pi = gamma.sum(axis=0)
        pi /= pi.sum()
    return gamma


def main():
    import fastcluster
    from scipy.cluster.hierarchy import fcluster
    from sklearn.cluster import KMeans
    embeddings = np.fromfile(sys.argv[1], dtype="<f8").reshape(-1, 256)
    rho = np.fromfile(sys.argv[2], dtype="<f8").reshape(-1, 128)
    labels = np.fromfile(sys.argv[3], dtype="<i4")
    psi = np.fromfile(sys.argv[4], dtype="<f8")
    k = int(sys.argv[5])

    start = time.process_time()
    unit = embeddings / np.linalg.norm(embeddings, axis=1, keepdims=True)
    tree = fastcluster.linkage_vector(unit, method="centroid")
    fcluster(tree, 0.6, criterion="distance")
    ahc = time.process_time() - start

    start = time.process_time()
    vbx(rho, labels, psi)
    vbx_seconds = time.process_time() - start

    inits = [unit[initial_indices(len(unit), k, seed)] for seed in range(10)]
    start = time.process_time()
    for init in inits:
        KMeans(n_clusters=k, init=init, n_init=1, max_iter=100, tol=0.0, algorithm="lloyd").fit(unit)
    kmeans = time.process_time() - start
    print("ahc %.6f vbx %.6f kmeans %.6f" % (ahc, vbx_seconds, kmeans))


def kmeans_only():
    from sklearn.cluster import KMeans
    embeddings = np.fromfile(sys.argv[2], dtype="<f8").reshape(-1, 256)
    k = int(sys.argv[3])
    unit = embeddings / np.linalg.norm(embeddings, axis=1, keepdims=True)
    inits = [unit[initial_indices(len(unit), k, seed)] for seed in range(10)]

    def fit(init):
        return KMeans(n_clusters=k, init=init, n_init=1, max_iter=100, tol=0.0, algorithm="lloyd").fit(unit)

    fit(inits[0])  # a first fit pays for scikit-learn's one-time set-up; it is not timed
    start = time.process_time()
    single = fit(inits[0])
    single_seconds = time.process_time() - start
    start = time.process_time()
    for init in inits:
        fit(init)
    ten = time.process_time() - start
    single.labels_.astype("<i4").tofile(sys.argv[4])
    print("single %.6f ten %.6f" % (single_seconds, ten))


if __name__ == "__main__":
    if sys.argv[1] == "kmeans":
        kmeans_only()
    else:
        main()
