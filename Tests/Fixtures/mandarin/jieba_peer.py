#!/usr/bin/env python3
"""The jieba segmenter (Debian's python3-jieba) as the peer of the Mandarin HMM segmenter.

  jieba_peer.py make FOLDER [COUNT]
      Writes into FOLDER:
      - jieba_hmm_start.bin, jieba_hmm_trans.bin, jieba_hmm_emit.bin: jieba's own HMM tables in the
        segmenter's file format (little-endian float32; a state without an emission for a character gets
        -3.14e38, the value the segmenter uses for a character without a record, as jieba uses one value
        for both);
      - sentences.tsv: COUNT (default 3000) sentences made from jieba's common dictionary words (frequency
        300 or more) and everyday phrases, and rare.tsv: COUNT sentences made from all its words, rare
        characters included. One sentence a line: the sentence, then '/'-joined words of
          1. jieba.finalseg.cut (jieba's own HMM cut, on its double-precision tables),
          2. the Viterbi search written here from the algorithm (ties keep the earlier predecessor, a
             tie at the end chooses E) on the float32 tables of the files,
          3. the same search on jieba's double-precision tables with jieba's -3.14e100 for missing
             emissions,
        then "unknown" when a character of the sentence has no emission record, else "known"; so a
        difference between ours and jieba can be told apart: precision of the file format (3 equals
        jieba), or a character without a record, after which every path scores the same and the cut
        follows each side's order of ties.
  jieba_peer.py time FILE ROUNDS
      Segments every sentence of FILE (one a line) ROUNDS times with jieba.finalseg.cut and with
      jieba.cut(HMM=True), printing the process CPU seconds of each: "hmm SECONDS" and "cut SECONDS".
"""
import math
import random
import struct
import sys
import time

MISSING = -3.14e38

PHRASES = ["今天天气很好", "我们一起去吃饭吧", "请问火车站怎么走", "这个问题非常重要", "他们正在开会讨论",
           "欢迎来到北京", "我不知道该怎么办", "明天早上八点出发", "谢谢你的帮助", "中华人民共和国",
           "祝你生日快乐", "你最近工作忙不忙", "这家餐厅的菜很好吃", "周末我们去公园散步", "学习中文很有意思"]


def tables():
    from jieba.finalseg.prob_start import P as start
    from jieba.finalseg.prob_trans import P as trans
    from jieba.finalseg.prob_emit import P as emit
    return start, trans, emit


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def write_tables(folder):
    start, trans, emit = tables()
    order = 'BMES'
    with open(f"{folder}/jieba_hmm_start.bin", 'wb') as f:
        f.write(struct.pack('<4f', *[start[s] if start[s] > -1e38 else -math.inf for s in order]))
    with open(f"{folder}/jieba_hmm_trans.bin", 'wb') as f:
        for a in order:
            f.write(struct.pack('<4f', *[trans[a].get(b, -math.inf) for b in order]))
    chars = sorted(set().union(*[set(v) for v in emit.values()]))
    with open(f"{folder}/jieba_hmm_emit.bin", 'wb') as f:
        for c in chars:
            f.write(struct.pack('<I4f', ord(c), *[emit[s].get(c, MISSING) for s in order]))


def viterbi(sentence, start, trans, emit, missing):
    """The segmenter's search, written from the algorithm: states B M E S (0-3)."""
    order = 'BMES'
    prev = {'B': 'ES', 'M': 'MB', 'E': 'BM', 'S': 'SE'}
    n = len(sentence)
    if n <= 1:
        return [sentence] if n else []
    V = [{s: -math.inf for s in order}]
    back = [{s: s for s in order}]
    for s in 'BS':
        V[0][s] = start[s] + emit[s].get(sentence[0], missing)
    for t in range(1, n):
        V.append({})
        back.append({})
        for s in order:
            best, arg = -math.inf, prev[s][0]
            for p in prev[s]:
                score = emit[s].get(sentence[t], missing) + (V[t - 1][p] + trans[p].get(s, -math.inf))
                if score > best:
                    best, arg = score, p
            V[t][s], back[t][s] = best, arg
    state = 'E' if V[n - 1]['E'] >= V[n - 1]['S'] else 'S'
    states = [state]
    for t in range(n - 1, 0, -1):
        state = back[t][state]
        states.append(state)
    states.reverse()
    words, b = [], 0
    for k, s in enumerate(states):
        if s == 'E':
            words.append(sentence[b:k + 1]); b = k + 1
        elif s == 'S':
            words.append(sentence[k]); b = k + 1
    if b < n:
        words.append(sentence[b:])
    return words


def rounded_tables():
    start, trans, emit = tables()
    start32 = {s: (f32(v) if v > -1e38 else -math.inf) for s, v in start.items()}
    trans32 = {a: {b: f32(v) for b, v in row.items()} for a, row in trans.items()}
    emit32 = {s: {c: f32(v) for c, v in row.items()} for s, row in emit.items()}
    return start32, trans32, emit32


def sentences(count, seed, minimum_frequency, phrases):
    import jieba
    words = []
    with open(jieba.get_dict_file().name, encoding='utf-8') as f:
        for line in f:
            word, freq = line.split()[:2]
            if int(freq) >= minimum_frequency and all('\u4e00' <= c <= '\u9fd5' for c in word):
                words.append(word)
    rng = random.Random(seed)
    result = []
    for _ in range(count):
        parts = [rng.choice(words) for _ in range(rng.randint(2, 7))]
        if phrases and rng.random() < 0.3:
            parts.insert(rng.randint(0, len(parts)), rng.choice(PHRASES))
        result.append(''.join(parts))
    return result


def make(folder, count):
    import jieba.finalseg as finalseg
    write_tables(folder)
    start, trans, emit = tables()
    start32, trans32, emit32 = rounded_tables()
    known = set().union(*[set(v) for v in emit.values()])
    for name, seed, minimum_frequency, phrases in (('sentences', 42, 300, True), ('rare', 5, 0, False)):
        with open(f"{folder}/{name}.tsv", 'w', encoding='utf-8') as out:
            for s in sentences(count, seed, minimum_frequency, phrases):
                peer = list(finalseg.cut(s))
                ref32 = viterbi(s, start32, trans32, emit32, MISSING)
                ref64 = viterbi(s, start, trans, emit, -3.14e100)
                unknown = 'unknown' if any(c not in known for c in s) else 'known'
                out.write('\t'.join([s, '/'.join(peer), '/'.join(ref32), '/'.join(ref64), unknown]) + '\n')


def timing(path, rounds):
    import jieba
    import jieba.finalseg as finalseg
    jieba.initialize()
    with open(path, encoding='utf-8') as f:
        lines = [line.rstrip('\n') for line in f if line.strip()]
    for name, cut in (('hmm', finalseg.cut), ('cut', lambda s: jieba.cut(s, HMM=True))):
        begin = time.process_time()
        for _ in range(rounds):
            for s in lines:
                for _ in cut(s):
                    pass
        print(name, time.process_time() - begin, flush=True)


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 3000)
    elif sys.argv[1] == 'time':
        timing(sys.argv[2], int(sys.argv[3]))
