#!/usr/bin/python3
"""Frame-based diarization error rate, written from the standard definition.

Both segment lists are sampled every STEP seconds; a segment [start, end) covers the frames whose index
lies between start/STEP and end/STEP, each rounded to the nearest frame with halves rounding down.
Hypothesis speakers are mapped one-to-one onto reference speakers so that the frames they share are as
many as possible (SciPy's linear_sum_assignment on the overlap counts); a pair that shares no frame is
no mapping. With a collar c, frames within c/2 of a reference segment's start or end are not scored.
Per scored frame with R reference and H hypothesis speakers active and K of the hypothesis speakers
mapped onto an active reference speaker:
    miss += max(R - H, 0), false alarm += max(H - R, 0), confusion += min(R, H) - K, reference += R.

  der_reference.py IN OUT   IN: a JSON list of cases {"ref": [[label, start, end], ...], "hyp": [...],
                            "step": s, "collar": c}; OUT: a JSON list of
                            {"der", "miss", "falseAlarm", "confusion", "total", "mapping"}.
"""
import json
import math
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment


def nearest_frame(t, step):
    # Halves round down: 1.5 -> 1, 1.6 -> 2.
    return math.ceil(t / step - 0.5)


def activity(segments, labels, frames, step):
    matrix = np.zeros((frames, len(labels)), dtype=bool)
    for label, start, end in segments:
        if not start < end:
            continue
        a, b = max(nearest_frame(start, step), 0), min(nearest_frame(end, step), frames)
        if a < b:
            matrix[a:b, labels.index(label)] = True
    return matrix


def score(case):
    ref, hyp, step, collar = case["ref"], case["hyp"], case["step"], case["collar"]
    ref_labels = list(dict.fromkeys(s[0] for s in ref))
    hyp_labels = list(dict.fromkeys(s[0] for s in hyp))
    end = max([0.0] + [s[2] for s in ref + hyp])
    frames = math.ceil(end / step) + 1
    if not ref_labels and not hyp_labels:
        return {"der": 0, "miss": 0, "falseAlarm": 0, "confusion": 0, "total": 0, "mapping": {}}
    r = activity(ref, ref_labels, frames, step)
    h = activity(hyp, hyp_labels, frames, step)
    overlap = h.astype(np.int64).T @ r.astype(np.int64)  # hyp x ref shared frames
    mapping = {}
    if overlap.size:
        rows, cols = linear_sum_assignment(overlap, maximize=True)
        for i, j in zip(rows, cols):
            if overlap[i, j] > 0:
                mapping[i] = j
    scored = np.ones(frames, dtype=bool)
    if collar > 0:
        for _, start, stop in ref:
            if not start < stop:
                continue
            for b in (start, stop):
                lo = max(math.floor((b - collar / 2) / step), 0)
                hi = min(math.ceil((b + collar / 2) / step), frames)
                scored[lo:hi] = False
    miss = fa = conf = total = 0
    for f in np.nonzero(scored)[0]:
        n_ref, n_hyp = int(r[f].sum()), int(h[f].sum())
        correct = sum(1 for i in np.nonzero(h[f])[0] if i in mapping and r[f, mapping[i]])
        miss += max(n_ref - n_hyp, 0)
        fa += max(n_hyp - n_ref, 0)
        conf += min(n_ref, n_hyp) - correct
        total += n_ref
    der = (miss + fa + conf) / total if total > 0 else 0.0
    return {"der": der, "miss": miss * step, "falseAlarm": fa * step, "confusion": conf * step, "total": total * step,
            "mapping": {hyp_labels[i]: ref_labels[j] for i, j in mapping.items()}}


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    with open(sys.argv[2], "w") as f:
        json.dump([score(c) for c in cases], f)
