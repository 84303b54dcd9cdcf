#!/usr/bin/env python3
"""Makes the small grammars the grammar engine's tests run on: AT&T text compiled with fstcompile, each
stored as a gzip member. The serialisations the verbalisers accept are written here from the tagged-text
format, independently of the library's own serialiser.

usage: make_test_grammars.py FSTCOMPILE OUTDIR
"""
import itertools
import os
import struct
import subprocess
import sys
import zlib


class Machine:
    def __init__(self):
        self.lines, self.finals, self.count = [], [], 1  # state 0 is the start

    def state(self):
        self.count += 1
        return self.count - 1

    def pair(self, text_in, text_out, weight=0.0):
        """A path from the start that reads text_in and writes text_out, ending in a final state."""
        src = 0
        data_in, data_out = text_in.encode(), text_out
        if isinstance(data_out, str):
            data_out = data_out.encode()
        first = True
        for b in data_in:
            dst = self.state()
            self.lines.append("%d %d %d 0 %g" % (src, dst, b, weight if first else 0))
            first, src = False, dst
        for b in data_out:
            dst = self.state()
            self.lines.append("%d %d 0 %d %g" % (src, dst, b, weight if first else 0))
            first, src = False, dst
        self.finals.append(src)

    def arc(self, src, dst, byte_in, byte_out, weight=0.0):
        """One arc; states named here must not collide with those pair() makes."""
        self.lines.append("%d %d %d %d %.9g" % (src, dst, byte_in, byte_out, weight))
        self.count = max(self.count, src + 1, dst + 1)

    def compile(self, fstcompile, path):
        text = "\n".join(self.lines + ["%d" % f for f in self.finals]) + "\n"
        with open(path + ".txt", "w") as f:
            f.write(text)
        subprocess.run([fstcompile, path + ".txt", path + ".bin"], check=True)
        with open(path + ".bin", "rb") as f:
            return f.read()


def gzip_member(name, data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = compressor.compress(data) + compressor.flush()
    header = b"\x1f\x8b\x08\x08" + struct.pack("<I", 0) + b"\x00\x03" + name.encode() + b"\x00"
    return header + body + struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)


def block(name, fields):
    """The serialisation of one top-level tokens field holding `name { fields }` in the given order."""
    inner = "".join('%s: "%s" ' % f for f in fields)
    return " tokens {  %s { %s }  } " % (name, inner)


def main():
    fstcompile, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    grammars = {}

    classify = Machine()
    verbalize = Machine()
    classify.pair("23", 'tokens { cardinal { integer: "twenty three" } }')
    verbalize.pair(block("cardinal", [("integer", "twenty three")]), "twenty three")
    # Two orders; the verbaliser takes only the second.
    classify.pair("-7", 'tokens { cardinal { negative: "true" integer: "seven" } }')
    verbalize.pair(block("cardinal", [("integer", "seven"), ("negative", "true")]), "minus seven")
    classify.pair("$1", 'tokens { money { currency_maj: "dollar" integer_part: "one" } }')
    verbalize.pair(block("money", [("integer_part", "one"), ("currency_maj", "dollar")]), "one dollar")
    # Six orders; the fourth (integer_part, quantity, currency_maj) is the only one accepted.
    classify.pair("$5 million",
                  'tokens { money { currency_maj: "dollars" integer_part: "five" quantity: "million" } }')
    fields = [("currency_maj", "dollars"), ("integer_part", "five"), ("quantity", "million")]
    orders = list(itertools.permutations(fields))
    verbalize.pair(block("money", orders[3]), "five million dollars")
    # Eight fields: the second order is accepted; for "8x" only the last of the 40,320.
    eight = [("f%d" % i, chr(ord("a") + i - 1)) for i in range(1, 9)]
    classify.pair("8f", "tokens { block { %s } }" % " ".join('%s: "%s"' % f for f in eight))
    verbalize.pair(block("block", eight[:6] + [eight[7], eight[6]]), "eight fields")
    classify.pair("8x", "tokens { wide { %s } }" % " ".join('%s: "%s"' % f for f in eight))
    verbalize.pair(block("wide", list(reversed(eight))), "never reached")
    # Punctuation spacing: the classifier spaces out the brackets, the driver puts them back.
    classify.pair("(5)", 'tokens { name: "(" } tokens { cardinal { integer: "five" } } tokens { name: ")" }')
    verbalize.pair(block("cardinal", [("integer", "five")]), "five")
    verbalize.pair(' tokens { name: "("  } ', "(")
    verbalize.pair(' tokens { name: ")"  } ', ")")
    # A block nobody can verbalise contributes nothing.
    classify.pair("?!", 'tokens { name: "a" } tokens { mystery { x: "y" } } tokens { name: "b" }')
    verbalize.pair(' tokens { name: "a"  } ', "a")
    verbalize.pair(' tokens { name: "b"  } ', "b")
    grammars["classify"] = classify
    grammars["verbalize"] = verbalize

    # Equal weights: the path to the lower-numbered final state wins.
    equal = Machine()
    equal.pair("a", "x")
    equal.pair("a", "y")
    grammars["equal"] = equal
    # Equal weights again, the first path writing its output through a run of four arcs that read nothing and
    # the second through one arc: met state by state, the second path's final state is numbered first.
    run_tie = Machine()
    run_tie.pair("a", "xxxx")
    run_tie.pair("a", "y")
    grammars["run_tie"] = run_tie
    lighter = Machine()
    lighter.pair("a", "x")
    lighter.pair("a", "y", -0.5)
    grammars["lighter"] = lighter
    # Ties everywhere, for a long text: two states that read "a" with equal weights into each other and
    # themselves, writing a different letter on each arc, both final; "b" is read from the first alone, so
    # every path passes through it there.
    long_tie = Machine()
    for src, dst, letter in ((0, 0, "x"), (0, 1, "y"), (1, 0, "z"), (1, 1, "w")):
        long_tie.arc(src, dst, ord("a"), ord(letter))
    long_tie.arc(0, 0, ord("b"), ord("b"))
    long_tie.finals = [0, 1]
    grammars["long_tie"] = long_tie
    # Two readings of "w" whose exact sums differ by 0.0034: "B" at 1.008056640625 in one arc, "Aa" at
    # 0.507568359375 + 0.50390625 in two. Added in single precision to a distance of 2^17 (where a unit in
    # the last place is 1/64), the second sum rounds below the first; "h" weighs 2^17. Weights as written
    # here are exact in single precision.
    rounding = Machine()
    rounding.arc(0, 0, ord(" "), ord(" "))
    rounding.arc(0, 0, ord("h"), ord("h"), 131072.0)
    rounding.arc(0, 0, ord("w"), ord("B"), 1.008056640625)
    rounding.arc(0, 1, ord("w"), ord("A"), 0.507568359375)
    rounding.arc(1, 0, 0, ord("a"), 0.50390625)
    rounding.finals = [0]
    grammars["rounding"] = rounding
    # Output bytes that are not UTF-8.
    bad = Machine()
    bad.pair("a", b"\xffA")
    grammars["invalid_utf8"] = bad
    # Accepts the empty text.
    empty = Machine()
    empty.pair("", "empty")
    grammars["empty"] = empty

    # Cycles of arcs that read nothing. "a" leads to the final state 1, from which two arcs that read nothing
    # go round through state 2. Writing "y" then "z" at a total of +1 each turn, the path that stops at once
    # wins. At a total of -1 each turn there is no lightest path: the search's links loop and give nothing.
    # The same cycle of arcs that read and write nothing is refused before epsilon removal.
    for name, (out1, out2, weight) in {"cycle_positive": (ord("y"), ord("z"), 0.5),
                                       "cycle_negative": (ord("y"), ord("z"), -0.5),
                                       "cycle_silent_positive": (0, 0, 0.5),
                                       "cycle_silent_negative": (0, 0, -0.5)}.items():
        cycle = Machine()
        cycle.arc(0, 1, ord("a"), ord("x"))
        cycle.arc(1, 2, 0, out1, weight)
        cycle.arc(2, 1, 0, out2, weight)
        cycle.finals.append(1)
        grammars[name] = cycle

    for name, machine in grammars.items():
        path = os.path.join(out, name)
        data = machine.compile(fstcompile, path)
        with open(path + ".fst.gz", "wb") as f:
            f.write(gzip_member(name + ".fst", data))
    with open(os.path.join(out, "not_a_grammar.fst.gz"), "wb") as f:
        f.write(gzip_member("not_a_grammar.fst", b"this is no transducer" * 4))


if __name__ == "__main__":
    main()
