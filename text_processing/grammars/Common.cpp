#include "Common.hpp"

#include <cctype>
#include <stdexcept>

namespace tp::grammar {

// ---------------------------------------------------------------- characters

Fst digit() { return Fst::byteRange('0', '9'); }
Fst digits() { return digit().plus(); }
Fst nonZeroDigit() { return Fst::byteRange('1', '9'); }
Fst anyByte() { return Fst::byteRange(1, 255); }
Fst spaceChar() { return chars::oneOf(" \t\n\r\f\v\u00A0\u202F"); }
Fst upperLetter() { return Fst::byteRange('A', 'Z'); }
Fst lowerLetter() { return Fst::byteRange('a', 'z'); }
Fst asciiLetter() { return upperLetter() | lowerLetter(); }

Fst cjkIdeograph() {
    Fst continuation = Fst::byteRange(0x80, 0xBF);
    return ((Fst::accept("\xE4") + Fst::byteRange(0xB8, 0xBF) + continuation) | (Fst::byteRange(0xE5, 0xE9) + continuation + continuation)).optimize();
}

Fst lowerCased() {
    Pairs pairs;
    for (char c = 'a'; c <= 'z'; ++c) {
        pairs.emplace_back(std::string(1, c), std::string(1, c));
        pairs.emplace_back(std::string(1, static_cast<char>(c - 32)), std::string(1, c));
    }
    return Fst::stringMap(pairs);
}

Fst upperCased() {
    Pairs pairs;
    for (char c = 'a'; c <= 'z'; ++c) {
        pairs.emplace_back(std::string(1, c), std::string(1, static_cast<char>(c - 32)));
        pairs.emplace_back(std::string(1, static_cast<char>(c - 32)), std::string(1, static_cast<char>(c - 32)));
    }
    return Fst::stringMap(pairs);
}

Fst spellDigits(const std::vector<std::string>& words, const std::string& joiner) {
    Pairs pairs;
    for (int d = 0; d < 10; ++d) pairs.emplace_back(std::string(1, static_cast<char>('0' + d)), words.at(static_cast<size_t>(d)));
    Fst one = Fst::stringMap(pairs);
    return one + (Fst::insert(joiner) + one).star();
}

namespace {

std::string capitalised(std::string s) {
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

Fst anyCase(const std::string& text) {
    return Fst::anyOf({text, capitalised(text), lower(text), upper(text)});
}

Fst caseMap(const Pairs& pairs) {
    Pairs all;
    for (const auto& [in, out] : pairs) {
        for (const std::string& form : {in, capitalised(in), upper(in)}) all.emplace_back(form, out);
    }
    return Fst::stringMap(all);
}

// ---------------------------------------------------------------- tagged text, written

Fst field(const std::string& name, const Fst& value) {
    return Fst::insert(name + ": \"") + value + Fst::insert("\" ");
}

Fst fixedField(const std::string& name, const std::string& text) { return Fst::insert(name + ": \"" + text + "\" "); }

Fst block(const std::string& name, const Fst& inner) { return Fst::insert(name + " { ") + inner + Fst::insert("} "); }

Fst preserveOrder() { return Fst::insert("preserve_order: true "); }

// ---------------------------------------------------------------- tagged text, read

Fst skipSpaces() { return Fst::remove(" ").star(); }

Fst readField(const std::string& name, const Fst& value) {
    return skipSpaces() + Fst::remove(name) + skipSpaces() + Fst::remove(":") + skipSpaces() + Fst::remove("\"") + value +
           Fst::remove("\"") + skipSpaces();
}

Fst readField(const std::string& name) { return readField(name, valueText()); }

Fst readBlock(const std::string& name, const Fst& inner) {
    return skipSpaces() + Fst::remove(name) + skipSpaces() + Fst::remove("{") + inner + skipSpaces() + Fst::remove("}") +
           skipSpaces();
}

Fst readPreserveOrder() {
    return skipSpaces() + Fst::remove("preserve_order") + skipSpaces() + Fst::remove(":") + skipSpaces() +
           Fst::remove("true") + skipSpaces();
}

Fst copyText() { return anyByte().star(); }

Fst valueText() { return anyByte().minus(Fst::accept("\"")).star(); }

Fst properFractions(int maxDenominator) {
    std::vector<std::string> all;
    for (int d = 2; d <= maxDenominator; ++d) {
        for (int n = 1; n < d; ++n) all.push_back(std::to_string(n) + "/" + std::to_string(d));
    }
    return Fst::anyOf(all);
}

Fst wordStart() { return Fst::labelCross(kWordStart, 0); }

// ---------------------------------------------------------------- the frame

namespace {

constexpr const char* kAsciiPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

Fst marker() { return Fst::label(kMarker); }

// Reads text and writes it with markers put in: a seam marker where two tokens may touch without a space,
// and a word-start marker, which classes that must begin a word read, after the start or a space.
Fst markers(const Fst& letter, const Fst& digitKind, const Fst& space, bool wordStartAfterLetters, bool scriptSeams) {
    Fst word = Fst::label(kWordStart);
    Fst any = (chars::anyChar() | marker() | word).star();
    Fst ascii = asciiLetter();
    Fst other = letter.minus(ascii);
    // What a word start may follow. Where scripts meet, a word may start after the language's own letters
    // but not after Latin ones: GPT-4 is a name and its number, not GPT and minus four.
    // An opening bracket or quote begins a word as a space does: (-5%) is minus five percent.
    Fst opener = chars::oneOf("([{\"") | Fst::anyOf({"\u201c", "\u2018", "\u00ab", "\u00bf", "\u00a1", "\uff08", "\u300c"});
    Fst before = wordStartAfterLetters ? space | opener | (scriptSeams ? other : letter) : space | opener;
    Fst notBefore = chars::anyChar().minus(before) | word;
    Fst wordAfterSeam = notBefore + marker() + word;
    Fst letterSeam = scriptSeams ? (ascii + marker() + ascii) | (other + marker() + other) : letter + marker() + letter;
    Fst bad = (any + (letterSeam | (digitKind + marker() + digitKind) | (marker() + marker())) + any) |
              (marker() + any) | (any + marker()) | (any + notBefore + word + any) | (any + wordAfterSeam + any) |
              (any + word + (space | marker() | word) + any) | (any + word);
    Fst valid = any.minus(bad);
    Fst insertMarkers = (anyByte() | Fst::labelCross(0, kMarker) | Fst::labelCross(0, kWordStart)).star();
    return (insertMarkers * valid).optimize();
}

}  // namespace

Fst letterOf(const CharKinds& kinds) {
    Fst digitKind = digit();
    if (!kinds.extraDigits.empty()) digitKind = digitKind | chars::oneOf(kinds.extraDigits);
    Fst punctuation = chars::oneOf(kAsciiPunctuation);
    if (!kinds.extraPunctuation.empty()) punctuation = punctuation | chars::oneOf(kinds.extraPunctuation);
    return chars::anyChar().minus(spaceChar() | digitKind | punctuation).optimize();
}

Fst classifier(const std::vector<TokenClass>& classes, const CharKinds& kinds, bool keepSpaces) {
    Fst space = spaceChar();
    Fst digitKind = digit();
    if (!kinds.extraDigits.empty()) digitKind = digitKind | chars::oneOf(kinds.extraDigits);
    Fst punctuation = chars::oneOf(kAsciiPunctuation);
    if (!kinds.extraPunctuation.empty()) punctuation = punctuation | chars::oneOf(kinds.extraPunctuation);
    Fst letter = letterOf(kinds);

    // Plain words: letters, with single apostrophes or hyphens inside (don't, well-known).
    Fst word = letter.plus() + ((chars::oneOf("'-") + letter.plus()).star());
    // Where scripts may touch as two tokens, a word is of one script: otherwise "C以上" after "25°" would be
    // one word as light as "以上" after "25°C", and two readings would tie.
    if (kinds.scriptSeams) {
        Fst ascii = asciiLetter();
        Fst other = letter.minus(ascii);
        word = (ascii.plus() + ((chars::oneOf("'-") + ascii.plus()).star())) | (other.plus() + ((chars::oneOf("'-") + other.plus()).star()));
    }
    auto token = [](const Fst& inner) { return Fst::insert("tokens { ") + inner + Fst::insert("} "); };
    // A token's weight is added at its end: the tags that tokens of different classes open with alike are
    // then one path until the classes part, instead of one path per weight.
    auto weighted = [](const Fst& body, float w) { return body + Fst::epsilon().weighted(w); };
    Fst tokens = weighted(token(field("name", word)), kWordWeight) | weighted(token(field("name", punctuation)), kPunctWeight);
    if (keepSpaces) tokens = tokens | weighted(token(field("name", space.plus())), kWordWeight);
    for (const TokenClass& c : classes) tokens = tokens | weighted(c.whole ? c.fst : token(c.fst), c.weight);
    // Every token reads its first byte before writing its tags, so that a text is matched only against the
    // tokens that can start with its next byte.
    tokens = tokens.optimize().readFirst();
    Fst between = Fst::labelCross(kMarker, 0);
    if (!keepSpaces) between = between | space.deleted().plus();
    Fst spaces = keepSpaces ? Fst::epsilon() : space.deleted().star();
    Fst frame = spaces + (tokens + (between + tokens).star()).ques() + spaces;
    return (markers(letter, digitKind, space, kinds.wordStartAfterLetters, kinds.scriptSeams) * frame).optimize();
}

Fst verbalizer(const std::vector<Fst>& classReaders) {
    Fst inner = readField("name", copyText());
    for (const Fst& r : classReaders) inner = inner | r;
    return readBlock("tokens", inner).optimize();
}

// ---------------------------------------------------------------- numbers

namespace {

std::string padded(long long v, int width) {
    std::string s = std::to_string(v);
    return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(s.size()))), '0') + s;
}

}  // namespace

Fst number(const NumberSpec& spec, const std::string& separator, int maxGroups) {
    const int all = static_cast<int>(spec.widths.size());
    const int groups = maxGroups > 0 && maxGroups < all ? maxGroups : all;
    std::vector<Fst> leads;
    std::vector<Fst> inner;
    for (int p = 0; p < groups; ++p) {
        const int w = spec.widths[static_cast<size_t>(p)];
        leads.push_back(spec.group(p, true));
        Fst sep = separator.empty() ? Fst::epsilon() : Fst::remove(separator);
        inner.push_back(sep + ((Fst::insert(spec.joiner) + spec.group(p, false)) | Fst::remove(std::string(static_cast<size_t>(w), '0'))));
    }
    // tails[k]: the groups k-1 down to 0 after a leading group at position k.
    std::vector<Fst> tails{Fst::epsilon()};
    for (int k = 1; k < groups; ++k) tails.push_back(inner[static_cast<size_t>(k - 1)] + tails.back());
    Fst out;
    for (int k = 0; k < groups; ++k) out = out | (leads[static_cast<size_t>(k)] + tails[static_cast<size_t>(k)]);
    return out.optimize();
}

Fst valueMap(int from, int to, const std::function<std::string(int)>& words, bool leading, int width) {
    Pairs pairs;
    for (int v = from; v <= to; ++v) pairs.emplace_back(leading ? std::to_string(v) : padded(v, width), words(v));
    return Fst::stringMap(pairs);
}

Fst chunk(const Chunk& c, bool leading, int width) {
    if (width == 2) {
        if (leading) return valueMap(1, 99, c.rest, true, 2);
        return valueMap(1, 99, [&](int r) { return c.restAlone + c.rest(r); }, false, 2);
    }
    Fst rest2 = valueMap(1, 99, c.rest, false, 2);
    Pairs roundHundreds;
    Pairs hundreds;
    for (int h = 1; h <= 9; ++h) {
        roundHundreds.emplace_back(std::to_string(h) + "00", c.hundreds(h, true));
        hundreds.emplace_back(std::to_string(h), c.hundreds(h, false) + c.link);
    }
    Fst withHundreds = Fst::stringMap(roundHundreds) | (Fst::stringMap(hundreds) + rest2);
    if (leading) return (withHundreds | valueMap(1, 99, c.rest, true, 2)).optimize();
    return (withHundreds | (Fst::remove("0") + valueMap(1, 99, [&](int r) { return c.restAlone + c.rest(r); }, false, 2)))
        .optimize();
}

Fst withScale(const Fst& group, bool leading, int width, const std::string& one, const std::string& scaleMany) {
    std::string oneDigits = leading ? "1" : padded(1, width);
    Fst others = (digit().plus().minus(Fst::accept(oneDigits))) * group;
    return Fst::cross(oneDigits, one) | (others + Fst::insert(" " + scaleMany));
}

}  // namespace tp::grammar
