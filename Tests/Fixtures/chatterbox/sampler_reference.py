#!/usr/bin/python3
"""The multilingual sampler's draw written out step by step in single precision with NumPy.

    sampler_reference.py CASES.json ROWS.f32 PROBABILITIES.f32 DRAWS.json

CASES.json: {"width": n, "seeds": [...], "cases": [{"temperature", "penalty", "min_p", "top_p", "generated"}]},
one case a row of ROWS.f32 (n float32 logits each). Writes, per case, the probabilities the draw walks
(PROBABILITIES.f32, n float32 each) and the id drawn for every seed (DRAWS.json, a list per case).

Each step as written: the repetition penalty on each distinct generated id, the temperature as a product
with 1 / max(t, 1e-6), the largest logit (NaN ignored), each exponential of the float32 difference the
nearest float32 (taken from the float64 exponential), every sum added in index order (or in the top-p
order), each quotient rounded once, and the draw's unit walked down the positive probabilities in id order.
"""
import json
import sys

import numpy as np

f32 = np.float32
MASK = (1 << 64) - 1


def units(seed, count):
    """The first `count` nextUnit() values of SplitMix64 seeded with `seed`, each rounded to float32."""
    state, out = seed, []
    for _ in range(count):
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        z ^= z >> 31
        out.append(f32((z >> 11) * 2.0 ** -53))
    return out


def in_order_sum(values):
    """values[0] + values[1] + ... one addition at a time, in float32."""
    values = np.asarray(values, np.float32)
    return np.add.accumulate(values, dtype=np.float32)[-1] if values.size else f32(0)


def probabilities(logits, generated, temperature, penalty, min_p, top_p):
    p = logits.astype(np.float32).copy()
    if f32(penalty) != f32(1):
        for i in dict.fromkeys(generated):
            p[i] = p[i] * f32(penalty) if p[i] < 0 else p[i] / f32(penalty)
    if f32(temperature) != f32(1):
        p = p * (f32(1) / max(f32(temperature), f32(1e-6)))
    finite = p[~np.isnan(p)]
    m = finite.max() if finite.size else f32(-np.inf)
    with np.errstate(invalid="ignore", over="ignore"):
        p = np.exp((p - m).astype(np.float64)).astype(np.float32)
    p = (p / in_order_sum(p)).astype(np.float32)
    if f32(min_p) > 0:
        floor = f32(max(f32(0), p.max()) * f32(min_p))
        p = np.where(p < floor, f32(0), p).astype(np.float32)
        p = (p / in_order_sum(p)).astype(np.float32)
    if f32(top_p) < 1:
        order = np.argsort(-p, kind="stable")
        running = np.add.accumulate(p[order], dtype=np.float32)
        reached = np.nonzero(running >= f32(top_p))[0]
        if reached.size:
            total = running[reached[0]]
            p[order[reached[0] + 1:]] = 0
        else:
            total = running[-1]
        p = (p / total).astype(np.float32)
    return p


def draw(p, u):
    positive = np.nonzero(p > 0)[0]
    if positive.size == 0:
        return 0
    left = np.subtract.accumulate(np.concatenate([[u], p[positive]]).astype(np.float32), dtype=np.float32)[1:]
    done = np.nonzero(left <= 0)[0]
    return int(positive[done[0]]) if done.size else int(positive[-1])


def main(cases_file, rows_file, probabilities_file, draws_file):
    with open(cases_file) as f:
        plan = json.load(f)
    width = plan["width"]
    rows = np.fromfile(rows_file, dtype="<f4").reshape(-1, width)
    seed_units = [units(seed, 1)[0] for seed in plan["seeds"]]
    all_p, draws = [], []
    for row, case in zip(rows, plan["cases"]):
        p = probabilities(row, case["generated"], case["temperature"], case["penalty"], case["min_p"], case["top_p"])
        all_p.append(p)
        draws.append([draw(p, u) for u in seed_units])
    np.asarray(all_p, "<f4").tofile(probabilities_file)
    with open(draws_file, "w") as f:
        json.dump(draws, f)


if __name__ == "__main__":
    main(*sys.argv[1:5])
