#!/usr/bin/python3
"""The American IPA of words, read from the CMU Pronouncing Dictionary of the npm package
"cmu-pronouncing-dictionary" (its first pronunciation of each word): the reference the LuxTTS English G2P
is held to.

  cmu_ipa.py INDEX_JS WORDS_FILE    prints a JSON object word -> IPA for the words (one a line) it lists

The ARPAbet symbols are written out as IPA: a vowel with primary stress (digit 1) gets U+02C8 directly
before it and one with secondary stress (digit 2) U+02CC; the long vowels carry the length mark; AH, ER,
IY and UW without stress (digit 0) are the reduced ə, ɚ and the short i, u.
"""
import json
import sys

IPA = {
    "AA": "ɑː", "AE": "æ", "AH": "ʌ", "AH0": "ə", "AO": "ɔː", "AW": "aʊ", "AY": "aɪ", "EH": "ɛ",
    "ER": "ɜː", "ER0": "ɚ", "EY": "eɪ", "IH": "ɪ", "IY": "iː", "IY0": "i", "OW": "oʊ", "OY": "ɔɪ",
    "UH": "ʊ", "UW": "uː", "UW0": "u",
    "B": "b", "CH": "tʃ", "D": "d", "DH": "ð", "F": "f", "G": "ɡ", "HH": "h", "JH": "dʒ", "K": "k", "L": "l",
    "M": "m", "N": "n", "NG": "ŋ", "P": "p", "R": "ɹ", "S": "s", "SH": "ʃ", "T": "t", "TH": "θ", "V": "v",
    "W": "w", "Y": "j", "Z": "z", "ZH": "ʒ",
}
MARK = {"0": "", "1": "\u02c8", "2": "\u02cc"}


def spoken(arpabet):
    text = ""
    for phone in arpabet.split():
        if phone[-1].isdigit():
            text += MARK[phone[-1]] + IPA.get(phone if phone in IPA else phone[:-1], IPA[phone[:-1]])
        else:
            text += IPA[phone]
    return text


def main(index_js, words_file):
    wanted = {w.strip() for w in open(words_file, encoding="utf-8") if w.strip()}
    first = {}
    for line in open(index_js, encoding="utf-8"):
        line = line.strip().rstrip(",")
        if not line.startswith('"') or '": "' not in line:
            continue
        word, arpabet = line[1:-1].split('": "', 1)
        if word in wanted and word not in first:
            first[word] = spoken(arpabet.split("#")[0])
    print(json.dumps(first, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
