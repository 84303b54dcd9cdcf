#!/usr/bin/python3
"""An American English lexicon in the lexicon-cache JSON format, converted from the CMU Pronouncing
Dictionary of the npm package "cmu-pronouncing-dictionary" with the table below (ARPAbet to the Misaki
symbols of the Kokoro voices; stress marks before the vowel), and the expected phonemes of a sample.

  cmu_lexicon.py make INDEX_JS FOLDER   writes FOLDER/us_lexicon_cache.json ("lower": every first
                                        pronunciation; "caseSensitive": the capital letters A-Z from the
                                        dictionary's "a." ... "z." entries) and FOLDER/expected.json
                                        (word -> phoneme string for every 97th plain entry and a few chosen ones)
"""
import json
import re
import sys

VOWELS = {"AA": "ɑ", "AE": "æ", "AH": "ʌ", "AO": "ɔ", "AW": "W", "AY": "I", "EH": "ɛ", "ER": "ɜɹ", "EY": "A",
          "IH": "ɪ", "IY": "i", "OW": "O", "OY": "Y", "UH": "ʊ", "UW": "u"}
CONSONANTS = {"B": "b", "CH": "ʧ", "D": "d", "DH": "ð", "F": "f", "G": "ɡ", "HH": "h", "JH": "ʤ", "K": "k",
              "L": "l", "M": "m", "N": "n", "NG": "ŋ", "P": "p", "R": "ɹ", "S": "s", "SH": "ʃ", "T": "t",
              "TH": "θ", "V": "v", "W": "w", "Y": "j", "Z": "z", "ZH": "ʒ"}
CHOSEN = ["hello", "world", "don't", "o'clock", "rock'n'roll", "'twas", "'em", "nasa", "fbi", "james", "fox",
          "mother-in-law", "naive", "cats", "dogs", "bus", "the", "a", "of", "quick", "brown", "jumps"]


def tokens(arpabet):
    out = []
    for phone in arpabet.split():
        base, stress = re.match(r"([A-Z]+)([012]?)$", phone).groups()
        if base in VOWELS:
            symbol = VOWELS[base]
            if base == "AH" and stress == "0":
                symbol = "ə"
            if base == "ER" and stress == "0":
                symbol = "əɹ"
            if stress == "1":
                out.append("ˈ")
            elif stress == "2":
                out.append("ˌ")
            out.append(symbol)
        else:
            out.append(CONSONANTS[base])
    return out


def make(index_js, folder):
    entries = {}
    for line in open(index_js, encoding="utf-8"):
        match = re.match(r'\s*"(.*)": "(.*)",?$', line)
        if not match:
            continue
        word, arpabet = match.group(1).replace('\\"', '"'), match.group(2).split("#")[0]
        if re.search(r"\(\d+\)$", word):      # further pronunciations of a word
            continue
        entries[word] = tokens(arpabet)
    letters = {chr(ord("A") + k): entries[chr(ord("a") + k) + "."] for k in range(26)}
    lower = {w: t for w, t in entries.items() if not w.endswith(".")}
    with open(f"{folder}/us_lexicon_cache.json", "w", encoding="utf-8") as out:
        json.dump({"lower": lower, "caseSensitive": letters}, out, ensure_ascii=False)
    words = sorted(lower)
    # Words the tokeniser keeps whole: letters with inner apostrophes and hyphens.
    plain = [w for w in words if re.fullmatch(r"[a-z]([a-z'-]*[a-z])?", w)]
    sample = [w for k, w in enumerate(plain) if k % 97 == 0] + [w for w in CHOSEN if w in lower]
    with open(f"{folder}/expected.json", "w", encoding="utf-8") as out:
        json.dump({w: "".join(lower[w]) for w in sample}, out, ensure_ascii=False)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + sys.argv[1])
