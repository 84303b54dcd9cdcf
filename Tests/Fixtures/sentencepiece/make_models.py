#!/usr/bin/python3
"""Trains two small unigram SentencePiece models on generated English and Russian text and writes, for a
table of inputs, the ids Debian's python3-sentencepiece gives with each.

usage: make_models.py make FOLDER         -> FOLDER/{bytes,plain}.model, FOLDER/expected.json
       make_models.py sentences N SEED     -> N generated sentences, one per line, on standard output
       make_models.py time MODEL FILE      -> seconds to encode every line of FILE in one batch call (best of 5, CPU
                                              time), the number of ids and their sum

The text is not normalised (identity rule, no collapsing of spaces), so the only preparation is the
word-start marker, as in the tokenizer under test. The tokenizer treats canonically equivalent texts as
equal; the library does not, so the inputs that are not in NFC (characters that NFC replaces on their own,
a decomposed letter) take the ids the library gives for their NFC form."""
import json
import random
import sys
import time
import unicodedata

import sentencepiece as spm

ENGLISH = ("the quick brown fox jumps over lazy dog we speak and the machine writes what it hears "
           "today tomorrow weather station microphone keyboard window record listen transcribe model "
           "a an of to in for with on at by from about into through after before under between "
           "people voice words letters numbers morning evening quiet loud fast slow small large "
           "please open close send message friend family meeting project report question answer").split()
RUSSIAN = ("быстрая коричневая лиса прыгает через ленивую собаку мы говорим и машина пишет что слышит "
           "сегодня завтра погода станция микрофон клавиатура окно запись слушать модель слова буквы "
           "в на с по для из к от до без под над между утром вечером тихо громко быстро медленно "
           "пожалуйста открыть закрыть отправить сообщение друг семья встреча проект отчёт вопрос ответ "
           "йогурт ещё объём щука эхо юг ягода").split()
RARE = "àéñøßœ€£¥§¶«»—–…№"
# Words whose letters have other, canonically equal spellings (the ohm and Kelvin signs, the angstrom sign,
# a Devanagari nukta letter, CJK compatibility ideographs); the corpus holds their NFC forms.
CANONICAL = ["Ωmega", "Ω", "Kelvin", "Ångström", "Å", "क़लम", "क़", "豈", "丽", "豈丽"]
# Characters that NFC replaces, and a decomposed letter, each with an NFC form the corpus covers.
NOT_NFC = ["\u2126", "\u212a", "\u212b", "\u0958", "\uf900", "\U0002f800", "A\u030a"]


def sentence(rng):
    words = ENGLISH if rng.random() < 0.5 else RUSSIAN
    picked = [rng.choice(words) for _ in range(rng.randint(4, 14))]
    if rng.random() < 0.3:
        other = RUSSIAN if words is ENGLISH else ENGLISH
        picked.insert(rng.randrange(len(picked) + 1), rng.choice(other))
    if rng.random() < 0.2:
        picked.append(str(rng.randint(0, 9999)))
    text = " ".join(picked)
    if rng.random() < 0.5:
        text = text[0].upper() + text[1:]
    return text + rng.choice([".", "!", "?", ",", ""])


def sentences(count, seed):
    rng = random.Random(seed)
    return [sentence(rng) for _ in range(count)]


def inputs():
    rng = random.Random(2)
    table = ["", " ", "  ", "   ", "\t", "\n", " a", "a ", "a  b", "a   b    c", "  leading", "trailing  ",
             "x", "я", "Я", "ё", "hello", "привет", "Hello, мир!", "the the the", "ааааааа", "aaaaaaaaaaaaaaaaaaaa",
             "😀", "😀😀😀", "👍🏽", "👨‍👩‍👧", "🇩🇪", "❤️", "текст 😀 text", "漢字", "漢字かな交じり文", "한국어",
             "العربية", "עברית", "ελληνικά", "ᚠᚢᚦ", "∑∫√∞", "©®™", RARE, "a\u200bb", "\u00a0nbsp", "tab\there",
             "line\nbreak", "mixed\t \n whitespace", "ABC", "XYZ xyz", "0123456789", "3.14159", "#$%^&*()",
             "<0x41>", "<unk>", "<s>", "</s>", "▁", "▁▁", "a▁b", "\u2581word", "ﬁ ligature", "Ⅻ", "①②③",
             "ẞ", "ǅ", "\U0001F600x\U0001F600", "x" * 300, "слово " * 40]
    for _ in range(120):
        table.append(sentence(rng))
    alphabet = list("abcdefghijklmnopqrstuvwxyzабвгдеёжзийклмнопрстуфхцчшщъыьэюя ,.!?") + list(RARE) + \
        ["😀", "🎉", "漢", "字", "ß", "  ", "\t", "ψ", "Ω", "€", "ü"]
    for _ in range(160):
        table.append("".join(rng.choice(alphabet) for _ in range(rng.randint(1, 40))))
    return table


def not_nfc_inputs():
    rng = random.Random(3)
    table = list(NOT_NFC) + ["\u2126mega", "\u212Bngstr\u00f6m \u212aelvin", "\u0958\u0932\u092e", "\uf900\U0002f800",
                             "A\u030angstr\u00f6m"]
    alphabet = list("abcdefghijklmnopqrstuvwxyz  ") + NOT_NFC
    while len(table) < 52:
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 20)))
        if unicodedata.normalize("NFC", text) != text:
            table.append(text)
    return table


def make(folder):
    corpus = folder + "/corpus.txt"
    with open(corpus, "w", encoding="utf-8") as out:
        out.write("\n".join(sentences(400, 1)) + "\n")
        rng = random.Random(4)
        for _ in range(80):
            out.write(" ".join(rng.choice(CANONICAL) for _ in range(rng.randint(2, 6))) + "\n")
    common = dict(input=corpus, model_type="unigram", character_coverage=0.995,
                  normalization_rule_name="identity", remove_extra_whitespaces=False, add_dummy_prefix=True,
                  hard_vocab_limit=False, num_threads=1, minloglevel=2, seed_sentencepiece_size=20000)
    spm.SentencePieceTrainer.train(model_prefix=folder + "/bytes", byte_fallback=True, vocab_size=700, **common)
    spm.SentencePieceTrainer.train(model_prefix=folder + "/plain", byte_fallback=False, vocab_size=450, **common)
    with_bytes = spm.SentencePieceProcessor(model_file=folder + "/bytes.model")
    plain = spm.SentencePieceProcessor(model_file=folder + "/plain.model")
    cases = [{"text": text, "bytes": with_bytes.encode(text), "plain": plain.encode(text)} for text in inputs()]
    for text in not_nfc_inputs():
        nfc = unicodedata.normalize("NFC", text)
        assert nfc != text
        cases.append({"text": text, "nfc": nfc, "bytes": with_bytes.encode(nfc), "plain": plain.encode(nfc)})
    vocabulary = [[with_bytes.id_to_piece(i), with_bytes.get_score(i), kind(with_bytes, i)]
                  for i in range(with_bytes.get_piece_size())]
    with open(folder + "/expected.json", "w", encoding="utf-8") as out:
        json.dump({"cases": cases, "vocabulary": vocabulary}, out, ensure_ascii=False)


def kind(processor, i):
    """The stored piece type: 2 unknown, 3 control, 5 unused, 6 byte, 1 normal (no user-defined pieces)."""
    if processor.is_unknown(i):
        return 2
    if processor.is_control(i):
        return 3
    if processor.is_unused(i):
        return 5
    if processor.is_byte(i):
        return 6
    return 1


def measure(model, path):
    """The library's batch call over the whole list. It hands the list to a worker thread even with
    num_threads=1, so the calling thread's CPU time would miss the work: the process's CPU time (every
    thread's) is taken, which the caller keeps honest by pinning the process to one core."""
    processor = spm.SentencePieceProcessor(model_file=model)
    with open(path, encoding="utf-8") as source:
        lines = source.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    best = float("inf")
    for _ in range(5):
        start = time.process_time()
        ids = processor.encode(lines, out_type=int, num_threads=1)
        best = min(best, time.process_time() - start)
    print(f"{best:.6f} {sum(map(len, ids))} {sum(map(sum, ids))}")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "sentences":
        print("\n".join(sentences(int(sys.argv[2]), int(sys.argv[3]))))
    elif sys.argv[1] == "time":
        measure(sys.argv[2], sys.argv[3])
