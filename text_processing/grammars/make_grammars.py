#!/usr/bin/env python3
"""Builds the library's embedded grammars and the C++ file that carries them.

Each language gets a classification grammar that tags cardinal numbers (the range its word table covers)
and passes words and punctuation through as name tokens, a verbalisation grammar that reads one serialised
block back into words, and, for English and Hindi, a post-processing grammar that keeps the text as it is.
The grammars are written in the AT&T text form, compiled with fstcompile, and stored as gzip members.

usage: make_grammars.py FSTCOMPILE OUTPUT.cpp WORKDIR
"""
import os
import struct
import subprocess
import sys
import zlib

# ---------------------------------------------------------------- number words

EN_ONES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
           "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"]
EN_TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]


def en_words(n):
    if n < 20:
        return EN_ONES[n]
    if n < 100:
        return EN_TENS[n // 10] + ("" if n % 10 == 0 else " " + EN_ONES[n % 10])
    rest = n % 100
    return EN_ONES[n // 100] + " hundred" + ("" if rest == 0 else " " + en_words(rest))


DE_ONES = ["null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun", "zehn", "elf",
           "zwölf", "dreizehn", "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn"]
DE_TENS = ["", "", "zwanzig", "dreißig", "vierzig", "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"]


def de_words(n):
    if n < 20:
        return DE_ONES[n]
    unit = n % 10
    if unit == 0:
        return DE_TENS[n // 10]
    return ("ein" if unit == 1 else DE_ONES[unit]) + " und " + DE_TENS[n // 10]


ES_LOW = ["cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve", "diez", "once",
          "doce", "trece", "catorce", "quince", "dieciséis", "diecisiete", "dieciocho", "diecinueve", "veinte",
          "veintiuno", "veintidós", "veintitrés", "veinticuatro", "veinticinco", "veintiséis", "veintisiete",
          "veintiocho", "veintinueve"]
ES_TENS = ["", "", "", "treinta", "cuarenta", "cincuenta", "sesenta", "setenta", "ochenta", "noventa"]


def es_words(n):
    if n < 30:
        return ES_LOW[n]
    return ES_TENS[n // 10] + ("" if n % 10 == 0 else " y " + ES_LOW[n % 10])


FR_LOW = ["zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf", "dix", "onze", "douze",
          "treize", "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"]
FR_TENS = ["", "", "vingt", "trente", "quarante", "cinquante", "soixante"]


def fr_words(n):
    if n < 20:
        return FR_LOW[n]
    if n < 70:
        tens, unit = divmod(n, 10)
        if unit == 0:
            return FR_TENS[tens]
        return FR_TENS[tens] + (" et un" if unit == 1 else "-" + FR_LOW[unit])
    if n < 80:
        return "soixante" + (" et onze" if n == 71 else "-" + FR_LOW[n - 60])
    if n == 80:
        return "quatre-vingts"
    return "quatre-vingt-" + FR_LOW[n - 80]


HI_WORDS = ["शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ", "दस"]
CJK_DIGITS = ["零", "一", "二", "三", "四", "五", "六", "七", "八", "九"]


def cjk_words(n):
    if n < 10:
        return CJK_DIGITS[n]
    tens, unit = divmod(n, 10)
    return ("" if tens == 1 else CJK_DIGITS[tens]) + "十" + ("" if unit == 0 else CJK_DIGITS[unit])


# code: (number words, largest number, whether words are runs of letters between spaces)
LANGUAGES = {
    "de": (de_words, 99, True),
    "en": (en_words, 999, True),
    "es": (es_words, 99, True),
    "fr": (fr_words, 99, True),
    "hi": (lambda n: HI_WORDS[n], 10, True),
    "ja": (cjk_words, 99, False),
    "zh": (cjk_words, 99, False),
}

# ---------------------------------------------------------------- grammar building


class Machine:
    def __init__(self):
        self.arcs = []
        self.finals = {}
        self.count = 0

    def state(self):
        self.count += 1
        return self.count - 1

    def arc(self, src, dst, ilabel, olabel, weight=0.0):
        self.arcs.append((src, dst, ilabel, olabel, weight))

    def write(self, src, text, dst=None, weight=0.0):
        """An input-epsilon chain from src that writes `text`; returns its last state."""
        data = text.encode("utf-8")
        for i, b in enumerate(data):
            nxt = dst if (dst is not None and i == len(data) - 1) else self.state()
            self.arc(src, nxt, 0, b, weight if i == 0 else 0.0)
            src = nxt
        return src

    def read(self, src, text, dst=None):
        """A chain from src that reads `text` and writes nothing."""
        data = text.encode("utf-8")
        for i, b in enumerate(data):
            nxt = dst if (dst is not None and i == len(data) - 1) else self.state()
            self.arc(src, nxt, b, 0)
            src = nxt
        return src

    def att(self):
        # fstcompile takes the source of the first line as the start: state 0 comes first.
        lines = ["%d %d %d %d %g" % a for a in sorted(self.arcs, key=lambda a: a[0] == 0 and -1 or 0)]
        lines += ["%d %g" % (s, w) for s, w in sorted(self.finals.items())]
        return "\n".join(lines) + "\n"


SPACES = [0x09, 0x0A, 0x0D, 0x20]
DIGITS = list(range(0x30, 0x3A))
PUNCT = [b for b in range(0x21, 0x7F) if not chr(b).isalnum() and b not in (0x22, 0x27, 0x2D)]


def classifier(words, largest, spaced):
    m = Machine()
    start, after_word, after_digit, after_punct = m.state(), m.state(), m.state(), m.state()
    for s in (start, after_word, after_digit, after_punct):
        m.finals[s] = 0.0
        for b in SPACES:
            m.arc(s, start, b, 0)
    if spaced:
        word_bytes = [b for b in range(0x41, 0x5B)] + [b for b in range(0x61, 0x7B)] + [0x27, 0x2D] + \
            list(range(0x80, 0x100))
    else:
        word_bytes = [b for b in range(1, 0x100) if b not in SPACES and b not in DIGITS and b not in PUNCT
                      and b != 0x22]

    def token(origins, opening):
        """A token opening written once per origin state (each token costs 1, so fewer tokens win)."""
        first = opening.encode("utf-8")
        head = m.state()
        for o in origins:
            m.arc(o, head, 0, first[0], 1.0)
        return m.write(head, opening[1:])

    # words: tokens { name: "..." }
    w0 = token([start, after_digit, after_punct], 'tokens { name: "')
    w1 = m.state()
    for b in word_bytes:
        m.arc(w0, w1, b, b)
        m.arc(w1, w1, b, b)
    m.write(w1, '" } ', after_word)
    # punctuation: one mark a token
    p0 = token([start, after_word, after_digit, after_punct], 'tokens { name: "')
    p1 = m.state()
    for b in PUNCT:
        m.arc(p0, p1, b, b)
    m.write(p1, '" } ', after_punct)
    # cardinals: the digits of 0 to `largest`, without leading zeros, read through a trie
    d0 = token([start, after_word, after_punct], 'tokens { cardinal { integer: "')
    nodes = {"": d0}
    for n in range(largest + 1):
        digits = str(n)
        for i in range(1, len(digits) + 1):
            prefix = digits[:i]
            if prefix not in nodes:
                nodes[prefix] = m.state()
                m.arc(nodes[digits[:i - 1]], nodes[prefix], ord(digits[i - 1]), 0)
        m.write(nodes[digits], words(n) + '" } } ', after_digit)
    return m


def verbalizer():
    m = Machine()
    start = m.state()
    for opening, closing in ((' tokens {  cardinal { integer: "', '"  }  } '), (' tokens { name: "', '"  } ')):
        value = m.read(start, opening)
        for b in range(1, 0x100):
            if b != 0x22:
                m.arc(value, value, b, b)
        end = m.read(value, closing)
        m.finals[end] = 0.0
    return m


def identity():
    m = Machine()
    s = m.state()
    m.finals[s] = 0.0
    for b in range(1, 0x100):
        m.arc(s, s, b, b)
    return m


def gzip_member(name, data):
    """One gzip member with the file name in its header, operating system 3, no time stamp."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = compressor.compress(data) + compressor.flush()
    header = b"\x1f\x8b\x08\x08" + struct.pack("<I", 0) + b"\x00\x03" + name.encode() + b"\x00"
    return header + body + struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)


def compile_fst(fstcompile, machine, workdir, name):
    text_path = os.path.join(workdir, name + ".txt")
    fst_path = os.path.join(workdir, name)
    with open(text_path, "w") as f:
        f.write(machine.att())
    subprocess.run([fstcompile, text_path, fst_path], check=True)
    with open(fst_path, "rb") as f:
        return f.read()


def main():
    fstcompile, output, workdir = sys.argv[1:4]
    os.makedirs(workdir, exist_ok=True)
    members = []
    for code, (words, largest, spaced) in sorted(LANGUAGES.items()):
        members.append((code + "_classify.fst", classifier(words, largest, spaced)))
        members.append((code + "_verbalize.fst", verbalizer()))
        if code in ("en", "hi"):
            members.append((code + "_postprocess.fst", identity()))
    out = ["// Generated by text_processing/grammars/make_grammars.py: the embedded grammar members.",
           "#include \"fst/Embedded.hpp\"", "", "namespace tp::fst {", "", "namespace {", ""]
    table = []
    for i, (name, machine) in enumerate(members):
        member = gzip_member(name, compile_fst(fstcompile, machine, workdir, name))
        out.append("const unsigned char member%d[] = {" % i)
        for k in range(0, len(member), 24):
            out.append("    " + ", ".join("0x%02x" % b for b in member[k:k + 24]) + ",")
        out.append("};")
        table.append('    {"%s", member%d, sizeof member%d},' % (name, i, i))
    out += ["", "}  // namespace", "", "const EmbeddedMember kEmbeddedMembers[] = {"] + table + ["};",
            "const size_t kEmbeddedMemberCount = %d;" % len(members), "", "}  // namespace tp::fst", ""]
    with open(output + ".tmp", "w") as f:
        f.write("\n".join(out))
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
