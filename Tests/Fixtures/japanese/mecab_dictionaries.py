#!/usr/bin/python3
"""Japanese test data made from Debian's packages.

  kana OUT     compiles the IPADIC sources of Debian's mecab-ipadic into OUT with the feature layout the
               Japanese front end reads ("part of speech,pronunciation,reading"), using the dictionary
               compiler of mecab-utils; the connection matrix, character and unknown-word definitions are
               IPADIC's own.
  corpus OUT   writes 3000 Japanese sentences (one a line), up to six from each of the manual pages of Debian's
               manpages-ja, in file order, with the page markup removed.
"""
import csv
import glob
import gzip
import os
import re
import subprocess
import sys

IPADIC = "/usr/share/mecab/dic/ipadic"
COMPILER = "/usr/lib/mecab/mecab-dict-index"


def kana(out):
    source = os.path.join(out, "src")
    os.makedirs(source, exist_ok=True)
    for name in ["char.def", "unk.def", "matrix.def", "left-id.def", "right-id.def"]:
        with open(os.path.join(IPADIC, name), encoding="euc_jp") as f, \
                open(os.path.join(source, name), "w", encoding="utf-8") as g:
            g.write(f.read())
    for folder in [source, out]:  # the analyser reads the compiled dictionary's dicrc too
        with open(os.path.join(folder, "dicrc"), "w", encoding="utf-8") as g:
            g.write("cost-factor = 800\nbos-feature = BOS/EOS,*,*\nconfig-charset = UTF-8\n")
    rows = []
    for path in sorted(glob.glob(os.path.join(IPADIC, "*.csv"))):
        with open(path, encoding="euc_jp", newline="") as f:
            for row in csv.reader(f):
                features = row[4:]
                reading = features[7] if len(features) > 7 else "*"
                pronunciation = features[8] if len(features) > 8 else "*"
                rows.append(row[:4] + [features[0], pronunciation, reading])
    with open(os.path.join(source, "lexicon.csv"), "w", encoding="utf-8", newline="") as g:
        csv.writer(g, lineterminator="\n").writerows(rows)
    subprocess.run([COMPILER, "-d", source, "-o", out, "-f", "UTF-8", "-t", "UTF-8"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


ESCAPES = re.compile(r"\\f(\[[^\]]*\]|\(..|.)|\\\(..|\\\*(\(..|\[[^\]]*\]|.)|\\s[-+]?\d|\\[-&/,e|^~ 0c:]")
JAPANESE = re.compile(r"[\u3041-\u30ff\u4e00-\u9fff]")


def corpus(out):
    sentences, seen = [], set()
    for path in sorted(glob.glob("/usr/share/man/ja/man*/*.gz")):
        taken = 0  # a few from each page, for variety
        with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith((".", "'")):
                    continue
                text = ESCAPES.sub("", line).replace("\\", "").strip()
                for piece in re.split(r"(?<=。)", text):
                    piece = piece.strip()
                    if 4 <= len(piece) <= 200 and JAPANESE.search(piece) and piece not in seen and taken < 6:
                        seen.add(piece)
                        sentences.append(piece)
                        taken += 1
        if len(sentences) >= 3000:
            break
    sentences = sentences[:3000]
    with open(out, "w", encoding="utf-8") as g:
        g.write("".join(s + "\n" for s in sentences))


if __name__ == "__main__":
    {"kana": kana, "corpus": corpus}[sys.argv[1]](sys.argv[2])
