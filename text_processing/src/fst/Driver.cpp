#include "fst/Driver.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "fst/KeyedByBytes.hpp"
#include "fst/LargeText.hpp"
#include "text/Unicode.hpp"

namespace tp::fst::driver {

bool Val::operator==(const Val& other) const { return value == other.value; }

namespace {

bool isNameChar(char c) {
    static constexpr auto kNameChars = [] {
        std::array<bool, 256> table{};
        for (unsigned c = 0; c < 256; ++c)
            table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        return table;
    }();
    return kNameChars[static_cast<unsigned char>(c)];
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Nesting deeper than any grammar writes is read as the end of the block, so no text can exhaust the stack.
constexpr int kMaxDepth = 64;

// Ill-formed input made well-formed, one U+FFFD an invalid byte.
std::string wellFormed(std::string_view tagged) {
    std::string out;
    size_t pos = 0;
    while (pos < tagged.size()) text::append(out, text::next(tagged, pos));
    return out;
}

}  // namespace

// The text is read byte by byte: every mark the parser looks for is ASCII, and a byte of a multi-byte
// character is never one of them. Ill-formed input is first made well-formed, one U+FFFD an invalid byte.
TagParser::TagParser(std::string_view tagged)
    : text_(text::isValidUtf8(tagged) ? std::string(tagged) : wellFormed(tagged)) {}

TagParser::TagParser(std::string&& tagged)
    : text_(text::isValidUtf8(tagged) ? std::move(tagged) : wellFormed(tagged)) {}

void TagParser::skipSomeSpace() {
    while (pos_ < text_.size()) {
        const auto byte = static_cast<unsigned char>(text_[pos_]);
        if (byte < 0x80) {
            // The white space of ASCII: the space and tab to carriage return.
            if (byte != ' ' && (byte < 0x09 || byte > 0x0D)) return;
            ++pos_;
            continue;
        }
        size_t after = pos_;
        if (!text::isWhiteSpace(text::next(text_, after))) return;
        pos_ = after;
    }
}

Fields TagParser::fields() { return fieldsAt(0); }

// Only a quote followed by a space or by the end closes a value: where that quote is, or the end.
size_t TagParser::valueEnd(size_t from) const {
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    for (const char* at = begin + from; at < end; ++at) {
        at = static_cast<const char*>(std::memchr(at, '"', static_cast<size_t>(end - at)));
        if (at == nullptr) break;
        if (at + 1 == end || at[1] == ' ') return static_cast<size_t>(at - begin);
    }
    return text_.size();
}

bool TagParser::skipField(std::string_view& source, bool& atEnd) {
    skipSpace();
    skippedFrom_ = pos_;
    // Most fields of a long text are plain words, `tokens { name: "word" } ` exactly: one look for the value's
    // closing quote takes them to where the field-by-field walk below would end (past the brace).
    static constexpr std::string_view kPlainWord = "tokens { name: \"";
    if (std::string_view(text_).substr(pos_, kPlainWord.size()) == kPlainWord) {
        const size_t end = valueEnd(pos_ + kPlainWord.size());
        if (end + 2 < text_.size() && text_[end + 1] == ' ' && text_[end + 2] == '}') {
            pos_ = end + 3;
            atEnd = pos_ == text_.size();
            source = std::string_view(text_).substr(skippedFrom_, pos_ - skippedFrom_ + (atEnd ? 0 : 1));
            return true;
        }
    }
    if (!skipFieldAt(0)) return false;
    atEnd = pos_ == text_.size();
    source = std::string_view(text_).substr(skippedFrom_, pos_ - skippedFrom_ + (atEnd ? 0 : 1));
    return true;
}

Field TagParser::skippedField() {
    const size_t end = pos_;
    pos_ = skippedFrom_;
    std::optional<Field> field = fieldAt(0);
    pos_ = end;
    return field ? std::move(*field) : Field{};
}

void TagParser::appendSkippedFirstSerialization(std::string& out) {
    const size_t end = pos_;
    pos_ = skippedFrom_;
    appendFirstSerializationAt(0, out);
    pos_ = end;
}

std::string_view TagParser::fieldName() {
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] == '}') return {};
    const size_t nameStart = pos_;
    while (pos_ < text_.size() && isNameChar(text_[pos_])) ++pos_;
    if (pos_ == nameStart) return {};
    const std::string_view name = std::string_view(text_).substr(nameStart, pos_ - nameStart);
    skipSpace();
    return name;
}

void TagParser::skipOrderMarkerValue() {
    if (pos_ < text_.size() && text_[pos_] == ':') ++pos_;
    skipSpace();
    while (pos_ < text_.size() && isAsciiLetter(text_[pos_])) ++pos_;
}

// At the colon: the value after it, unquoted, the position moved past its closing quote.
std::string_view TagParser::valueAfterColon() {
    ++pos_;
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == '"') ++pos_;
    const size_t valueStart = pos_;
    const size_t end = valueEnd(pos_);
    pos_ = end < text_.size() ? end + 1 : end;
    return std::string_view(text_).substr(valueStart, end - valueStart);
}

// What fieldAt reads, written as the first serialisation of the field rather than made.
bool TagParser::appendFirstSerializationAt(int depth, std::string& out) {
    const std::string_view name = fieldName();
    if (name.empty()) return false;
    if (name == "preserve_order") {
        skipOrderMarkerValue();
        out.append(name).append(": true ");
        return true;
    }
    if (pos_ < text_.size() && text_[pos_] == ':') {
        const std::string_view value = valueAfterColon();
        out.append(name).append(": \"").append(value).append("\" ");
        return true;
    }
    openNested();
    out.append(" ").append(name).append(" { ");
    if (depth + 1 <= kMaxDepth)
        while (appendFirstSerializationAt(depth + 1, out)) {
        }
    closeNested();
    out.append(" } ");
    return true;
}

// Where fieldAt would stop, without making the field.
bool TagParser::skipFieldAt(int depth) {
    const std::string_view name = fieldName();
    if (name.empty()) return false;
    if (name == "preserve_order") {
        skipOrderMarkerValue();
        return true;
    }
    if (pos_ < text_.size() && text_[pos_] == ':') {
        valueAfterColon();
        return true;
    }
    openNested();
    if (depth + 1 <= kMaxDepth)
        while (skipFieldAt(depth + 1)) {
        }
    closeNested();
    return true;
}

Fields TagParser::fieldsAt(int depth) {
    Fields out;
    if (depth > kMaxDepth) return out;
    while (auto field = fieldAt(depth)) out.push_back(std::move(*field));
    return out;
}

std::optional<Field> TagParser::fieldAt(int depth) {
    const std::string_view name = fieldName();
    if (name.empty()) return std::nullopt;
    if (name == "preserve_order") {
        skipOrderMarkerValue();
        return Field{std::string(name), Val{OrderMarker{}}};
    }
    if (pos_ < text_.size() && text_[pos_] == ':') return Field{std::string(name), Val{std::string(valueAfterColon())}};
    openNested();
    Fields nested = fieldsAt(depth + 1);
    closeNested();
    return Field{std::string(name), Val{std::move(nested)}};
}

namespace {

struct Walk {
    size_t left;  // serialisations that may still be produced
    const std::function<bool(const std::string&)>& visit;
};

bool serializeList(const Fields& fields, Walk& walk, const std::function<bool(const std::string&)>& visit);

// Every combination of the fields' serialisations in the given order; earlier fields vary slowest.
bool product(const std::vector<const Field*>& order, size_t k, const std::string& prefix, Walk& walk,
             const std::function<bool(const std::string&)>& visit) {
    if (k == order.size()) {
        if (walk.left == 0) return true;
        --walk.left;
        return visit(prefix);
    }
    const Field& f = *order[k];
    if (const auto* textValue = std::get_if<std::string>(&f.value.value)) {
        return product(order, k + 1, prefix + f.name + ": \"" + *textValue + "\" ", walk, visit);
    }
    if (std::holds_alternative<OrderMarker>(f.value.value)) {
        return product(order, k + 1, prefix + f.name + ": true ", walk, visit);
    }
    const auto& nested = std::get<Fields>(f.value.value);
    // The nested walk has its own budget: only the whole serialisations handed to `visit` count.
    Walk inner{static_cast<size_t>(-1), walk.visit};
    bool stopped = false;
    serializeList(nested, inner, [&](const std::string& t) {
        if (product(order, k + 1, prefix + " " + f.name + " { " + t + " } ", walk, visit)) {
            stopped = true;
            return true;
        }
        return walk.left == 0;
    });
    return stopped || walk.left == 0;
}

// Orders of `rest` appended to `chosen`, in the order that taking each remaining field first gives.
bool orders(std::vector<const Field*>& chosen, std::vector<const Field*>& rest, Walk& walk,
            const std::function<bool(const std::string&)>& visit) {
    if (rest.empty()) return product(chosen, 0, "", walk, visit);
    for (size_t i = 0; i < rest.size(); ++i) {
        const Field* f = rest[i];
        chosen.push_back(f);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
        bool stop = orders(chosen, rest, walk, visit);
        rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(i), f);
        chosen.pop_back();
        if (stop || walk.left == 0) return true;
    }
    return false;
}

bool serializeList(const Fields& fields, Walk& walk, const std::function<bool(const std::string&)>& visit) {
    std::vector<const Field*> all;
    for (const Field& f : fields) all.push_back(&f);
    bool preserve = std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.name == "preserve_order"; });
    if (preserve || all.size() < 2) return product(all, 0, "", walk, visit);
    std::vector<const Field*> chosen;
    return orders(chosen, all, walk, visit);
}

}  // namespace

bool forEachSerialization(const Fields& fields, size_t maxSerializations,
                          const std::function<bool(const std::string&)>& visit) {
    Walk walk{maxSerializations, visit};
    bool stoppedByVisit = false;
    serializeList(fields, walk, [&](const std::string& s) {
        if (visit(s)) {
            stoppedByVisit = true;
            return true;
        }
        return false;
    });
    return stoppedByVisit;
}

std::vector<std::string> permute(const Fields& fields, size_t maxSerializations) {
    std::vector<std::string> out;
    forEachSerialization(fields, maxSerializations, [&](const std::string& s) {
        out.push_back(s);
        return false;
    });
    return out;
}

namespace {

// A text's characters, each named by the byte offset where it begins: a character of well-formed UTF-8, or
// an invalid byte alone (the way text::next reads it), so a character is at most four bytes and an ASCII
// byte is always a character of its own. One byte of state a byte of text: whether a character begins
// there, and for the output, whether the character has been cleared (it then stands for nothing) and how
// many spaces it has been given.
class SpacedCharacters {
public:
    explicit SpacedCharacters(std::string_view text) : text_(text), state_(text.size(), kBegins) {
        for (size_t pos = 0; pos < text.size();) {
            if (static_cast<unsigned char>(text[pos]) < 0x80) {
                ++pos;
                continue;
            }
            const size_t first = pos;
            text::next(text, pos);
            for (size_t b = first + 1; b < pos; ++b) state_[b] = 0;
        }
    }
    // One past the last character's offset.
    size_t size() const { return text_.size(); }
    // The character before the one at k (k > 0).
    size_t before(size_t k) const {
        do --k;
        while (!(state_[k] & kBegins));
        return k;
    }
    std::string_view text(size_t k) const {
        size_t end = k + 1;
        while (end < text_.size() && !(state_[end] & kBegins)) ++end;
        return text_.substr(k, end - k);
    }
    std::string_view own(size_t k) const { return (state_[k] & kCleared) ? std::string_view() : text(k); }
    bool operator()(size_t k, std::string_view other) const {
        const std::string_view base = own(k);
        const size_t spaces = state_[k] & kSpaces;
        if (spaces == 0) return base == other;
        return other.size() == base.size() + spaces && other.substr(0, base.size()) == base &&
               other.find_first_not_of(' ', base.size()) == std::string_view::npos;
    }
    bool isSpace(size_t k) const { return (*this)(k, " "); }
    void clear(size_t k) { state_[k] = kBegins | kCleared; }
    // A character is given a space only as the mark of its own pass or as the one before that pass's mark:
    // at most two in all, far below what the state holds.
    void addSpace(size_t k) {
        if ((state_[k] & kSpaces) != kSpaces) ++state_[k];
        ++spacesGiven_;
    }
    // The characters and their spaces, each run of spaces made one.
    std::string joinedWithSpacesCollapsed() const {
        // At most one space a character is added: the text's length and the spaces given bound the result,
        // which is written in place and cut to its length.
        std::string out;
        reserveLarge(out, text_.size() + spacesGiven_);
        out.resize(text_.size() + spacesGiven_);
        char* const o = out.data();
        size_t n = 0;
        for (size_t k = 0; k < text_.size();) {
            const uint8_t state = state_[k];
            size_t end = k + 1;
            if (static_cast<unsigned char>(text_[k]) >= 0x80)
                while (end < text_.size() && !(state_[end] & kBegins)) ++end;
            if (!(state & kCleared)) {
                for (size_t b = k; b < end; ++b) {
                    const char c = text_[b];
                    if (c != ' ' || n == 0 || o[n - 1] != ' ') o[n++] = c;
                }
            }
            if ((state & kSpaces) && (n == 0 || o[n - 1] != ' ')) o[n++] = ' ';
            k = end;
        }
        out.resize(n);
        return out;
    }

private:
    static constexpr uint8_t kBegins = 0x80;
    static constexpr uint8_t kCleared = 0x40;
    static constexpr uint8_t kSpaces = 0x3F;
    std::string_view text_;
    std::vector<uint8_t> state_;
    size_t spacesGiven_ = 0;
};

}  // namespace

std::string post_process_punct(std::string_view inputView, std::string_view output) {
    std::string_view input = inputView;
    std::string replaced;
    if (input.find("``") != std::string::npos && output.find("``") == std::string_view::npos) {
        for (size_t i = 0; i < input.size(); ++i) {
            if (input[i] == '`' && i + 1 < input.size() && input[i + 1] == '`') {
                replaced += '"';
                ++i;
            } else {
                replaced += input[i];
            }
        }
        input = replaced;
    }
    // Characters are named by their byte offsets: the one after a mark (an ASCII byte) is at the next byte.
    const SpacedCharacters inCharacters(input);
    const size_t inSize = input.size();
    auto in = [&](size_t i) { return inCharacters.text(i); };
    SpacedCharacters out(output);
    // Where each ASCII mark stands in the input and in the output, in order. A mark of the output that the
    // loop below has changed (given a space after it) no longer counts as the mark: it is passed over where
    // met. The lists make each mark's walk as long as its number of places, not the length of the text.
    // Only the ASCII punctuation marks are walked, so only theirs are listed.
    static constexpr auto kIsPunctuation = [] {
        std::array<bool, 256> table{};
        for (unsigned m = 0; m < 256; ++m)
            table[m] = (m >= 0x21 && m <= 0x2F) || (m >= 0x3A && m <= 0x40) || (m >= 0x5B && m <= 0x60) || (m >= 0x7B && m <= 0x7E);
        return table;
    }();
    auto isPunctuation = [](unsigned m) { return kIsPunctuation[m & 0xFF]; };
    // Letters of the spoken words: ASCII letters, and any character beyond ASCII (the scripts' letters).
    auto isLetter = [](std::string_view c) {
        if (c.empty()) return false;
        const auto b = static_cast<unsigned char>(c.front());
        return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    };
    std::vector<uint32_t> inAt[128];
    std::vector<uint32_t> outAt[128];
    for (size_t k = 0; k < inSize; ++k) {
        const auto c = static_cast<unsigned char>(input[k]);
        if (c < 0x80 && isPunctuation(c)) inAt[c].push_back(static_cast<uint32_t>(k));
    }
    for (size_t k = 0; k < out.size(); ++k) {
        const auto c = static_cast<unsigned char>(output[k]);
        // Only the marks the input holds are walked.
        if (c < 0x80 && isPunctuation(c) && !inAt[c].empty()) outAt[c].push_back(static_cast<uint32_t>(k));
    }
    // An ASCII byte of the input is a character of its own, so the marks the input holds are its bytes.
    for (char32_t m = 0x21; m <= 0x7E; ++m) {
        if (!isPunctuation(m) || inAt[m].empty()) continue;
        const char markByte = static_cast<char>(m);
        const std::string_view mark(&markByte, 1);
        const std::vector<uint32_t>& marksIn = inAt[m];
        const std::vector<uint32_t>& marksOut = outAt[m];
        size_t inOutput = 0;
        for (uint32_t k : marksOut) inOutput += out(k, mark) ? 1 : 0;
        bool equal = marksIn.size() == inOutput;
        size_t inPos = 0;
        size_t outPos = 0;
        size_t nextIn = 0;   // the first of marksIn at or after inPos
        size_t nextOut = 0;  // the first of marksOut at or after outPos
        while (true) {
            while (nextIn < marksIn.size() && marksIn[nextIn] < inPos) ++nextIn;
            if (nextIn == marksIn.size() || outPos >= out.size()) break;
            while (nextOut < marksOut.size() && (marksOut[nextOut] < outPos || !out(marksOut[nextOut], mark))) ++nextOut;
            if (nextOut == marksOut.size()) break;
            size_t i = marksIn[nextIn];
            size_t j = marksOut[nextOut];
            bool valid = equal || (j > 0 && i > 0 && out(out.before(j), in(inCharacters.before(i)))) ||
                         (j + 1 < out.size() && i + 1 < inSize && out(j + 1, in(i + 1)));
            // A hyphen inside a word the grammar wrote ("vingt-cinq") is the word's own, not the input's sign
            // before a number ("-25", which the grammar read as a word): spacing it like the sign would split
            // the word.
            const bool signBeforeNumber = (i == 0 || in(inCharacters.before(i)) == " ") && i + 1 < inSize &&
                                          input[i + 1] >= '0' && input[i + 1] <= '9';
            if (valid && m == '-' && signBeforeNumber && j > 0 && j + 1 < out.size() &&
                isLetter(out.own(out.before(j))) && isLetter(out.own(j + 1))) {
                valid = false;
            }
            if (!valid) {
                inPos = i + 1;
                continue;
            }
            if (j > 0 && i > 0) {
                const size_t outBefore = out.before(j);
                const std::string_view inBefore = in(inCharacters.before(i));
                if (out.isSpace(outBefore) && inBefore != " ") {
                    out.clear(outBefore);
                } else if (!out.isSpace(outBefore) && inBefore == " ") {
                    out.addSpace(outBefore);
                }
            }
            if (i + 1 < inSize && j + 1 < out.size()) {
                if (out.isSpace(j + 1) && in(i + 1) != " ") {
                    out.clear(j + 1);
                } else if (!out.isSpace(j + 1) && in(i + 1) == " ") {
                    out.addSpace(j);
                }
            }
            outPos = j + 1;
            inPos = i + 1;
        }
    }
    return out.joinedWithSpacesCollapsed();
}

namespace {

// What the verbaliser made of the tokens this thread met lately, by the bytes each token was read from:
// the same bytes read as the same token, whose words depend on nothing else. Running text repeats most
// of its tokens (plain words above all), and each costs a search of the verbaliser otherwise.
class VerbalizedTokens {
public:
    // `source` as skipField gives it; the words, kept beside the token's bytes, in `spoken`.
    bool find(std::string_view source, bool atEnd, uint64_t hash, std::string_view& spoken) const {
        return spoken_.find(atEnd ? 1 : 0, source, hash, &spoken) != nullptr;
    }
    void add(std::string_view source, bool atEnd, uint64_t hash, std::string_view spoken) {
        if (source.size() >= kLongestSource) return;
        spoken_.put(atEnd ? 1 : 0, source, hash, Kept{}, spoken);
    }

private:
    static constexpr size_t kMostTokens = size_t{1} << 14;
    static constexpr size_t kLongestSource = 256;
    struct Kept {};  // a token's words are all there is to keep: its record's own bytes
    KeyedByBytes<Kept> spoken_{kMostTokens};
};

// One table per verbalising grammar for each thread, so no lock is taken.
VerbalizedTokens& verbalizedTokens(uint64_t grammar) {
    static thread_local std::unordered_map<uint64_t, VerbalizedTokens> tables;
    return tables[grammar];
}

// Appends `s` to `out` with every run of spaces, across the two as well, made one.
void appendCollapsingSpaces(std::string& out, std::string_view s) {
    size_t i = 0;
    if (!out.empty() && out.back() == ' ')
        while (i < s.size() && s[i] == ' ') ++i;
    while (i < s.size()) {
        const size_t pair = s.find("  ", i);
        if (pair == std::string_view::npos) {
            out.append(s.substr(i));
            return;
        }
        out.append(s.substr(i, pair + 1 - i));
        i = pair + 1;
        while (i < s.size() && s[i] == ' ') ++i;
    }
}

// appendCollapsingSpaces for `s` that has no run of spaces.
void appendCollapsed(std::string& out, std::string_view s) {
    if (!s.empty() && s.front() == ' ' && !out.empty() && out.back() == ' ') s.remove_prefix(1);
    out.append(s);
}

// The text without the space before each ".", ",", "!", "?", ";" and ":". The same as removing " ." everywhere,
// then " ,", and so on: a space followed by one mark is followed by no other, and taking it out puts no new
// space before a mark.
std::string withoutSpaceBeforeMarks(std::string&& s) {
    auto isMark = [](char c) { return c == '.' || c == ',' || c == '!' || c == '?' || c == ';' || c == ':'; };
    size_t kept = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ' ' && i + 1 < s.size() && isMark(s[i + 1])) continue;
        s[kept++] = s[i];
    }
    s.resize(kept);
    return std::move(s);
}

}  // namespace

std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view text,
                      std::string_view separator) {
    auto tagged = engine::apply(classify, text);
    if (!tagged) return std::string(text);
    TagParser parser(std::move(*tagged));
    VerbalizedTokens& known = verbalizedTokens(verbalize.id());
    // The words joined, every run of spaces made one as they are joined.
    std::string collapsed;
    // Spoken text is longer than written, rarely by more than half again: a long text's words are then
    // not copied as they grow.
    reserveLarge(collapsed, text.size() * 2);
    std::string serialized;
    std::string kept;
    std::string_view source;
    bool atEnd = false;
    for (size_t k = 0; parser.skipField(source, atEnd); ++k) {
        if (k > 0) {
            if (separator == " ") {
                if (collapsed.empty() || collapsed.back() != ' ') collapsed += ' ';
            } else {
                appendCollapsingSpaces(collapsed, separator);
            }
        }
        const uint64_t hash = hashBytes(source, atEnd ? 1 : 0);
        if (std::string_view spoken; known.find(source, atEnd, hash, spoken)) {
            appendCollapsed(collapsed, spoken);
            continue;
        }
        std::string spoken;
        // Most blocks are accepted in the order they are written, the first the walk tries: that one is
        // written straight from the tags, and the walk made only where it is refused (it then tries it
        // again, in vain).
        serialized.clear();
        parser.appendSkippedFirstSerialization(serialized);
        if (auto words = engine::apply(verbalize, serialized)) {
            spoken = std::move(*words);
        } else {
            forEachSerialization(Fields{parser.skippedField()}, kMaxVerbalizerAttempts, [&](const std::string& serialized) {
                if (auto words = engine::apply(verbalize, serialized)) {
                    spoken = std::move(*words);
                    return true;
                }
                return false;
            });
        }
        // Kept with its runs of spaces made one already: appending it again then only looks at its ends.
        kept.clear();
        appendCollapsingSpaces(kept, spoken);
        appendCollapsed(collapsed, kept);
        known.add(source, atEnd, hash, kept);
    }
    const std::string_view trimmed = text::trim(collapsed);
    const size_t trimmedFrom = static_cast<size_t>(trimmed.data() - collapsed.data());
    std::string result = std::move(collapsed);
    result.resize(trimmedFrom + trimmed.size());
    result.erase(0, trimmedFrom);
    if (post != nullptr) {
        if (auto rewritten = engine::apply(*post, result)) result = std::move(*rewritten);
    }
    return post_process_punct(text, withoutSpaceBeforeMarks(std::move(result)));
}

}  // namespace tp::fst::driver
