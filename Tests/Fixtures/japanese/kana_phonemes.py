#!/usr/bin/python3
"""Reference phonemes of Japanese sentences, from the words and readings Debian's mecab gives.

  kana_phonemes.py DICTIONARY SENTENCES

DICTIONARY is a mecab dictionary folder whose second and third feature fields are pronunciation and
reading (the "kana" dictionary of mecab_dictionaries.py); SENTENCES holds one sentence a line. Prints one
line per sentence: the phoneme string of the Kokoro Japanese voices, made from mecab's words by the rules
of the Japanese front end, written here from those rules (the kana table, the neighbour-aware kana
mapping, spaces around punctuation and glottal stops); no word list is merged. Numbers are read by rules
not written here: a sentence with a digit (after NFKC) prints "#digits" instead.
"""
import subprocess
import sys
import unicodedata

SINGLE = {
    "ぁ": "a", "あ": "a", "ぃ": "i", "い": "i", "ぅ": "ɯ", "う": "ɯ", "ぇ": "e", "え": "e", "ぉ": "o", "お": "o",
    "か": "ka", "が": "ɡa", "き": "kʲi", "ぎ": "ɡʲi", "く": "kɯ", "ぐ": "ɡɯ", "け": "ke", "げ": "ɡe", "こ": "ko", "ご": "ɡo",
    "さ": "sa", "ざ": "ʣa", "し": "ɕi", "じ": "ʥi", "す": "sɨ", "ず": "zɨ", "せ": "se", "ぜ": "ʣe", "そ": "so", "ぞ": "ʣo",
    "た": "ta", "だ": "da", "ち": "ʨi", "ぢ": "ʥi", "つ": "ʦɨ", "づ": "zɨ", "て": "te", "で": "de", "と": "to", "ど": "do",
    "な": "na", "に": "ɲi", "ぬ": "nɯ", "ね": "ne", "の": "no",
    "は": "ha", "ば": "ba", "ぱ": "pa", "ひ": "çi", "び": "bʲi", "ぴ": "pʲi", "ふ": "ɸɯ", "ぶ": "bɯ", "ぷ": "pɯ",
    "へ": "he", "べ": "be", "ぺ": "pe", "ほ": "ho", "ぼ": "bo", "ぽ": "po",
    "ま": "ma", "み": "mʲi", "む": "mɯ", "め": "me", "も": "mo",
    "ゃ": "ja", "や": "ja", "ゅ": "jɯ", "ゆ": "jɯ", "ょ": "jo", "よ": "jo",
    "ら": "ɾa", "り": "ɾʲi", "る": "ɾɯ", "れ": "ɾe", "ろ": "ɾo",
    "ゎ": "βa", "わ": "βa", "ゐ": "i", "ゑ": "e", "を": "o",
    "ゔ": "vɯ", "ゕ": "ka", "ゖ": "ke", "ヷ": "va", "ヸ": "vʲi", "ヹ": "ve", "ヺ": "vo",
}
PAIRS = dict(pair.split(":") for pair in (
    "いぇ:je うぃ:βi うぇ:βe うぉ:βo きぇ:kʲe きゃ:kʲa きゅ:kʲɨ きょ:kʲo ぎゃ:ɡʲa ぎゅ:ɡʲɨ ぎょ:ɡʲo "
    "くぁ:kᵝa くぃ:kᵝi くぇ:kᵝe くぉ:kᵝo ぐぁ:ɡᵝa ぐぃ:ɡᵝi ぐぇ:ɡᵝe ぐぉ:ɡᵝo しぇ:ɕe しゃ:ɕa しゅ:ɕɨ しょ:ɕo "
    "じぇ:ʥe じゃ:ʥa じゅ:ʥɨ じょ:ʥo ちぇ:ʨe ちゃ:ʨa ちゅ:ʨɨ ちょ:ʨo ぢゃ:ʥa ぢゅ:ʥɨ ぢょ:ʥo "
    "つぁ:ʦa つぃ:ʦʲi つぇ:ʦe つぉ:ʦo てぃ:tʲi てゅ:tʲɨ でぃ:dʲi でゅ:dʲɨ とぅ:tɯ どぅ:dɯ "
    "にぇ:ɲe にゃ:ɲa にゅ:ɲɨ にょ:ɲo ひぇ:çe ひゃ:ça ひゅ:çɨ ひょ:ço びゃ:bʲa びゅ:bʲɨ びょ:bʲo "
    "ぴゃ:pʲa ぴゅ:pʲɨ ぴょ:pʲo ふぁ:ɸa ふぃ:ɸʲi ふぇ:ɸe ふぉ:ɸo ふゅ:ɸʲɨ ふょ:ɸʲo みゃ:mʲa みゅ:mʲɨ みょ:mʲo "
    "りゃ:ɾʲa りゅ:ɾʲɨ りょ:ɾʲo ゔぁ:va ゔぃ:vʲi ゔぇ:ve ゔぉ:vo ゔゅ:bʲɨ ゔょ:bʲo").split())
MARKS = {
    "。": ".", "、": ",", "？": "?", "！": "!", "「": "“", "『": "“", "«": "“", "」": "”", "』": "”", "»": "”",
    "：": ":", "；": ";", "（": "(", "《": "(", "）": ")", "》": ")", "【": "[", "】": "]", "・": " ", "，": ",",
    "～": "—", "〜": "—", "—": "—", "\u309a": "", "\u3099": "",
}
TABLE = {**SINGLE, **PAIRS, **MARKS}
SMALL = set("ゃゅょぁぃぅぇぉ")
ITERATION = set("〃々ゝゞヽ")
EXTENSIONS = dict(zip("ㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿ", "クシストヌハヒフヘホムラリルレロ"))
UNVOICED, VOICED = "かきくけこさしすせそたちつてとはひふへほ", "がぎぐげござじずぜぞだぢづでどばびぶべぼ"


def hiragana(text):
    return "".join(chr(ord(c) - 0x60) if 0x30A1 <= ord(c) <= 0x30F6 else c for c in text)


def kana(previous, current, following):
    if current in ITERATION:
        if current in "ゝヽ":
            return previous or ""
        if current == "ゞ" and previous and previous in UNVOICED:
            return TABLE[VOICED[UNVOICED.index(previous)]]
        return ""
    if previous and previous + current in TABLE:
        return TABLE[previous + current]
    if following:
        if current + following in TABLE:
            return ""
        if following in SMALL:
            return "" if current == "っ" else TABLE.get(current, "")[:-1] + TABLE.get(following, "")
    if current in SMALL:
        return ""
    if current == "ー":
        return "ː"
    if current == "っ":
        return "ʔ"
    if current != "ん":
        return TABLE.get(current, "")
    value = TABLE.get(following, "") if following else ""
    if not value:
        return "ɴ"
    first = value[0]
    if first in "mpb":
        return "m"
    if first in "kɡ":
        return "ŋ"
    if first in "ɲʨʥ":
        return "ɲ"
    if first in "ntdɾz":
        return "n"
    return "ɴ"


def characters(text):
    """Extended grapheme clusters of Japanese text: a base character and the combining marks after it."""
    clusters = []
    for c in text:
        if clusters and unicodedata.combining(c):
            clusters[-1] += c
        else:
            clusters.append(c)
    return clusters


def word_phonemes(surface, hira, category):
    if all(ord(c) < 128 for c in surface):
        return surface
    if category == 3:
        return "".join(TABLE.get(c, c) for c in characters(surface))
    if category != 6:
        return ""
    k = characters(hira)
    return "".join(kana(k[i - 1] if i else None, k[i], k[i + 1] if i + 1 < len(k) else None) for i in range(len(k)))


def sentence_phonemes(words):
    tokens = []  # [phonemes, space after]
    for surface, hira, category in words:
        r = word_phonemes(surface, hira, category)
        if surface in ("「", "『", "«") or r in ("(", "["):
            if tokens:
                tokens[-1][1] = True
            tokens.append([r, False])
        elif surface in ("」", "』", "»") or r in ("]", ")", ".", ",", "?", "!", ":"):
            if tokens:
                tokens[-1][1] = False
            tokens.append([r, True])
        elif r == " ":
            tokens.append([r, False])
        else:
            tokens.append([r, True])
    text = "".join(t.replace("っ", "") + (" " if space else "") for t, space in tokens)
    text = " ".join(piece for piece in text.split(" ") if piece)
    text = text.replace("(", "«").replace(")", "»")
    out = []
    for i, c in enumerate(text):
        if c == " ":
            p = text[i - 1] if i > 0 else None
            n = text[i + 1] if i + 1 < len(text) else None
            if n == "ʔ" and p is not None and p not in "!\",.:;?»—…”":
                continue
            if p == "ʔ" and (n is None or n not in "\"«“"):
                continue
        out.append(c)
    return "".join(out)


def normalized(sentence):
    return unicodedata.normalize("NFKC", "".join(EXTENSIONS.get(c, c) for c in sentence))


def main():
    dictionary, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as f:
        sentences = [line.rstrip("\n") for line in f]
    texts = [normalized(s) for s in sentences]
    text = "".join(t + "\n" for t in texts)
    output = subprocess.run(["mecab", "-d", dictionary, "-F", "%m\\t%f[1]\\t%f[2]\\t%t\\t%s\\n",
                             "-U", "%m\\t\\t\\t%t\\t%s\\n", "-E", "EOS\\n"],
                            input=text, capture_output=True, text=True, check=True).stdout
    words, index = [], 0
    for line in output.split("\n"):
        if line == "EOS":
            digits = any(c in "0123456789" for c in texts[index])
            print("#digits" if digits else sentence_phonemes(words))
            words, index = [], index + 1
        elif line:
            surface, pron, reading, category, status = line.split("\t")
            pron = "" if pron == "*" else pron
            reading = "" if reading == "*" else reading
            unknown = status == "1"
            category = int(category) if unknown and int(category) != 7 else 6
            words.append((surface, hiragana(pron or reading or surface), category))


if __name__ == "__main__":
    main()
