#!/usr/bin/python3
"""The NeuTTS top-k draw written out as its rule says, one score at a time, with NumPy in single precision.

    top_k_reference.py CASES.json ROWS.f32 DRAWS.json

CASES.json: {"rows": [width, ...], "seeds": [...], "cases": [{"row", "k", "temperature", "excluding"}]}; ROWS.f32
holds the rows one after another (float32). DRAWS.json: per case, the id drawn for every seed.

k slots start at -inf with id -1 and the first slot as the smallest; each score in index order (the
excluded id skipped) replaces the smallest slot only when that slot's value is strictly less, and then the
smallest slot becomes the first slot holding the smallest value. Weights e^((1/T)(v - m)) in single
precision (1/T times the difference, T at least 1e-6, each exponential the nearest float32), added in slot
order; no positive sum gives slot 0's id; otherwise one unit, rounded to float32, walked down the weights
divided by the sum. A walk that never reaches 0 ends at the last slot holding a score (an empty slot has no
token to give).
"""
import json
import sys

import numpy as np

f32 = np.float32
MASK = (1 << 64) - 1


def first_unit(seed):
    state = (seed + 0x9E3779B97F4A7C15) & MASK
    z = state
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    z ^= z >> 31
    return f32((z >> 11) * 2.0 ** -53)


def slots(logits, k, excluding):
    values = np.full(k, -np.inf, np.float32)
    ids = np.full(k, -1, np.int64)
    low = 0
    for c, v in enumerate(logits):
        if c == excluding:
            continue
        if values[low] < v:
            values[low], ids[low] = v, c
            if k != 1:
                low = int(np.argmin(values))  # the first of the smallest
    return values, ids


def draw(values, ids, temperature, u):
    t = f32(temperature) if f32(temperature) > f32(1e-6) else f32(1e-6)
    m = values.max()
    inverse = f32(1) / t
    weights = np.zeros(len(values), np.float32)
    filled = ids >= 0
    with np.errstate(invalid="ignore", over="ignore"):
        weights[filled] = np.exp((inverse * (values[filled] - m)).astype(np.float64)).astype(np.float32)
    total = np.add.accumulate(weights, dtype=np.float32)[-1]
    if not total > 0:
        return int(ids[0])
    left = np.subtract.accumulate(np.concatenate([[u], weights / total]).astype(np.float32), dtype=np.float32)[1:]
    done = np.nonzero(left <= 0)[0]
    if done.size:
        return int(ids[done[0]])
    return int(ids[filled][-1])


def main(cases_file, rows_file, draws_file):
    with open(cases_file) as f:
        plan = json.load(f)
    data = np.fromfile(rows_file, dtype="<f4")
    rows, at = [], 0
    for width in plan["rows"]:
        rows.append(data[at:at + width])
        at += width
    units = [first_unit(seed) for seed in plan["seeds"]]
    made, draws = {}, []
    for case in plan["cases"]:
        key = (case["row"], case["k"], case["excluding"])
        if key not in made:
            made[key] = slots(rows[case["row"]], case["k"], case["excluding"])
        values, ids = made[key]
        draws.append([draw(values, ids, case["temperature"], u) for u in units])
    with open(draws_file, "w") as f:
        json.dump(draws, f)


if __name__ == "__main__":
    main(*sys.argv[1:4])
