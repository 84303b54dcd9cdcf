#!/usr/bin/python3
"""Speaker segments of a whole prediction matrix, computed at once (not incrementally): per speaker,
runs of active frames by hysteresis (a run starts above the onset threshold and lasts while the value
is at or above the offset threshold; NaN neither starts nor continues one), runs shorter than the
minimum dropped, each kept run padded, and padded runs merged while the gap from one padded end to the
next padded start is at most the minimum gap. The activity is the mean evaluated value of the active
frames (sigmoids: the value; logits: the log-odds of the value clamped to [1e-6, 0.999999]).

  segmentation_reference.py IN OUT    IN: {"config": {...}, "speakers": S, "predictions": [...]}
                                      OUT: a list per speaker of [start, end, activity]
"""
import json
import math
import sys

import numpy as np


def evaluate(kind, p):
    p = np.float32(p)
    if kind == "sigmoids":
        return p
    if p <= np.float32(0.000001):
        p = np.float32(0.000001)
    elif p > np.float32(0.999999):
        p = np.float32(0.999999)
    return np.float32(np.log(np.float32(p / (np.float32(1) - p))))


def segments(config, values):
    onset, offset = np.float32(config["onset"]), np.float32(config["offset"])
    on_pad, off_pad = config["onsetPad"], config["offsetPad"]
    min_on, min_off = config["minOn"], config["minOff"]
    runs, start, total, count = [], None, np.float32(0), 0
    for f, p in enumerate(values):
        p = np.float32(p)
        if start is None:
            if not math.isnan(p) and p > onset:
                start, total, count = f, evaluate(config["activity"], p), 1
        elif not math.isnan(p) and p >= offset:
            total, count = np.float32(total + evaluate(config["activity"], p)), count + 1
        else:
            runs.append((start, f, total, count))
            start = None
    if start is not None:
        runs.append((start, len(values), total, count))
    out, current = [], None
    for a, b, total, count in runs:
        if b - a < min_on:
            continue
        s, e = a - on_pad, b + off_pad
        if current is not None and current[1] + min_off >= s:
            current = [current[0], e, np.float32(current[2] + total), current[3] + count]
            continue
        if current is not None:
            out.append(current)
        current = [s, e, total, count]
    if current is not None:
        out.append(current)
    return [[s, e, float(np.float32(t / np.float32(c))) if c >= 1 else 0.0] for s, e, t, c in out]


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        data = json.load(f)
    n = data["speakers"]
    matrix = [float("nan") if v is None else v for v in data["predictions"]]
    frames = len(matrix) // n
    result = [segments(data["config"], [matrix[i * n + s] for i in range(frames)]) for s in range(n)]
    with open(sys.argv[2], "w") as f:
        json.dump(result, f)
