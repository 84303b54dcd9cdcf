/*
 * Shared pieces of byte-level BPE: the byte-to-character table, mapping a piece's bytes to
 * symbols, merging symbols by rank, a lower bound on the ids a text can give, and splitting text
 * with an ICU pattern. Long loops count their steps in a CancellationPoll, and the splitter also
 * lets ICU ask the token from inside a search. ByteLevelIdBound reads the same byte table as
 * mapBytes, so its bound speaks of the symbols merge actually sees.
 */
#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"

#include "Platform/Text/UTF8.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <queue>

namespace murmel {

namespace ByteLevelBpe {

namespace {

std::function<void(bool)>& byteLevelLookObserver() {
    // Per thread: observeLooks replaces only the calling thread's observer, and an empty function
    // means no one is told.
    static thread_local std::function<void(bool)> observer;
    return observer;
}

}  // namespace

void CancellationPoll::look(bool withinPass) {
    // A cancelled token throws before the observer hears of the look.
    cancellation_.throwIfCancelled();
    if (const auto& observer = byteLevelLookObserver()) observer(withinPass);
}

void CancellationPoll::observeLooks(std::function<void(bool withinPass)> observer) {
    byteLevelLookObserver() = std::move(observer);
}

const std::array<std::string, 256>& byteChars() {
    // Built once on first call. Non-printable bytes take the next code point from U+0100 in byte
    // order: byte 0 gives U+0100, byte 32 U+0120, byte 127 U+0121, and byte 173, the last of the
    // 68, U+0143.
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> chars;
        int next = 0;
        for (int byte = 0; byte < 256; ++byte) {
            const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
            const char32_t point = printable ? static_cast<char32_t>(byte) : static_cast<char32_t>(0x100 + next++);
            platform::utf8::append(chars[byte], point);
        }
        return chars;
    }();
    return table;
}

std::vector<std::string> mapBytes(std::string_view piece, const platform::CancellationToken& cancellation) {
    const auto& chars = byteChars();
    CancellationPoll poll(cancellation);
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    // Each byte of a multi-byte UTF-8 character becomes its own symbol; merging may join them
    // again.
    for (const char byte : piece) {
        poll.step();
        symbols.push_back(chars[static_cast<unsigned char>(byte)]);
    }
    return symbols;
}

std::vector<std::string> merge(std::vector<std::string> symbols, const std::unordered_map<std::string, std::int64_t>& ranks,
                               const platform::CancellationToken& cancellation) {
    const std::size_t n = symbols.size();
    // Zero or one symbol has no pair to merge.
    if (n < 2) return symbols;
    std::string key;
    // Most pieces are a few symbols long: passes over all pairs cost less there than the queue's upkeep,
    // and give the same merges.
    constexpr std::size_t shortPiece = 24;
    // Each pass rebuilds every pair's key, so this path is quadratic; it is kept to short pieces.
    if (n <= shortPiece) {
        while (symbols.size() >= 2) {
            std::int64_t bestRank = std::numeric_limits<std::int64_t>::max();
            std::size_t best = symbols.size();
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
                key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
                const auto found = ranks.find(key);
                // The strict < keeps the first pair found, the leftmost, among equal ranks.
                // Example: a b c with "a b" ranked 5 and "b c" ranked 3 gives a bc, then abc if "a
                // bc" has a rank.
                if (found != ranks.end() && found->second < bestRank) {
                    bestRank = found->second;
                    best = i;
                }
            }
            // No adjacent pair has a rank: merging is done.
            if (best == symbols.size()) break;
            symbols[best] += symbols[best + 1];
            symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        }
        return symbols;
    }
    // The symbols as a list over their first positions: a merged symbol keeps its left part's position,
    // so positions keep the symbols' order. A symbol's version changes with its text, which makes the
    // queued pairs that read its old text stale.
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> next(n), previous(n);
    std::vector<std::uint32_t> version(n, 0);
    std::vector<bool> alive(n, true);
    for (std::size_t i = 0; i < n; ++i) {
        next[i] = i + 1 < n ? i + 1 : none;
        previous[i] = i > 0 ? i - 1 : none;
    }
    struct Pair {
        std::int64_t rank;
        std::size_t left;
        std::uint32_t leftVersion, rightVersion;
        // The queue's top is the smallest rank, the leftmost among equal ranks.
        bool operator<(const Pair& other) const { return rank != other.rank ? rank > other.rank : left > other.left; }
    };
    std::priority_queue<Pair> queue;
    // Queues the pair starting at `left` with both sides' current versions, when it has a right
    // neighbour and a rank.
    const auto consider = [&](std::size_t left) {
        if (left == none || next[left] == none) return;
        const std::size_t right = next[left];
        key.assign(symbols[left]).append(" ").append(symbols[right]);
        if (const auto found = ranks.find(key); found != ranks.end()) queue.push({found->second, left, version[left], version[right]});
    };
    // Each pass hears a cancellation: ranking the pairs, merging, and gathering the symbols.
    CancellationPoll poll(cancellation);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        poll.step();
        consider(i);
    }
    while (!queue.empty()) {
        poll.step();
        const Pair pair = queue.top();
        queue.pop();
        const std::size_t left = pair.left;
        const std::size_t right = next[left];
        // A symbol's right neighbour changes only when that symbol merges, which bumps its
        // version, so these checks drop every pair whose texts have changed since it was queued.
        if (!alive[left] || right == none || version[left] != pair.leftVersion || version[right] != pair.rightVersion) continue;
        symbols[left] += symbols[right];
        ++version[left];
        alive[right] = false;
        next[left] = next[right];
        if (next[right] != none) previous[next[right]] = left;
        // Only the pairs on either side of the new symbol have new texts; every other queued pair
        // stays valid.
        consider(previous[left]);
        consider(left);
    }
    std::vector<std::string> merged;
    // Position 0 is never removed, since only right sides die, so the walk from it reaches every
    // surviving symbol in order.
    for (std::size_t i = 0; i != none; i = next[i]) {
        poll.step();
        merged.push_back(std::move(symbols[i]));
    }
    return merged;
}

std::size_t fewestTokens(std::size_t length, std::size_t longestToken) {
    if (length == 0) return 0;
    if (longestToken == 0) return length;
    // Ceiling of length / longestToken: 10 units with tokens of at most 4 give 9 / 4 + 1 = 3.
    return (length - 1) / longestToken + 1;
}

bool splitMergeKey(std::string_view key, std::string& left, std::string& right) {
    const std::size_t blank = key.find(' ');
    // Rejects "a", " b" and "a "; the next line rejects "a b c".
    if (blank == std::string_view::npos || blank == 0 || blank + 1 == key.size()) return false;
    if (key.find(' ', blank + 1) != std::string_view::npos) return false;
    left.assign(key.substr(0, blank));
    right.assign(key.substr(blank + 1));
    return true;
}

}  // namespace ByteLevelBpe

ByteLevelIdBound::ByteLevelIdBound(const std::unordered_map<std::string, std::int64_t>& vocab,
                                   const std::unordered_map<std::string, std::int64_t>& ranks) {
    // Bytes of text a token stands for: one a byte character, so its scalars (bytes that do not continue one).
    for (const auto& [token, id] : vocab) {
        std::size_t scalars = 0;
        // Counts bytes that are not UTF-8 continuation bytes, that is scalars; each byte character
        // is one scalar standing for one byte of text.
        for (const char byte : token) scalars += (static_cast<unsigned char>(byte) & 0xC0u) != 0x80u ? 1 : 0;
        longest_ = std::max(longest_, scalars);
    }
    const auto& chars = ByteLevelBpe::byteChars();
    // A byte is silent when its one-character token is not in the vocabulary.
    for (int byte = 0; byte < 256; ++byte) silent_[static_cast<std::size_t>(byte)] = !vocab.contains(chars[static_cast<std::size_t>(byte)]);
    // A merge can apply only where both its sides are made of byte characters (symbols are nothing else);
    // the others (a line with a carriage return, say) never make a token.
    std::array<bool, 0x144> byteChar{};
    for (const auto& character : chars) {
        std::u32string point;
        platform::utf8::decode(character, false, point);
        byteChar[point[0]] = true;
    }
    const auto symbolic = [&](std::string_view side) {
        std::u32string points;
        platform::utf8::decode(side, false, points);
        // Code points beyond the array are not byte characters.
        return std::all_of(points.begin(), points.end(), [&](char32_t p) { return p < byteChar.size() && byteChar[p]; });
    };
    std::string left, right;
    // Stays true unless an applicable merge makes a token outside the vocabulary; the first such
    // merge settles it.
    guaranteed_ = true;
    for (const auto& [key, rank] : ranks) {
        if (!ByteLevelBpe::splitMergeKey(key, left, right) || !symbolic(left) || !symbolic(right)) continue;
        if (!vocab.contains(left + right)) {
            guaranteed_ = false;
            break;
        }
    }
}

// An added token may be longer than any vocabulary token; the bound must allow for it.
void ByteLevelIdBound::addLiteral(std::size_t bytes) { longest_ = std::max(longest_, bytes); }

std::size_t ByteLevelIdBound::fewestIds(std::string_view text) const {
    if (!guaranteed_) return 0;
    std::size_t speaking = 0;
    // Silent bytes count for no id even if merging later joins them into a token, so the result
    // stays a lower bound. Example: 10 speaking bytes with longest_ 4 give 3.
    for (const char byte : text) speaking += silent_[static_cast<unsigned char>(byte)] ? 0 : 1;
    return ByteLevelBpe::fewestTokens(speaking, longest_);
}

// Keeps the ICU types out of the header.
struct ByteLevelSplitter::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::int32_t timeLimit = 0;
};

namespace {

// Called by the matcher from within a long search: false stops it (U_REGEX_STOPPED_BY_CALLER).
UBool byteLevelSplitterGoOn(const void* context, int32_t) {
    // `context` is the token split passes; false makes the search fail with
    // U_REGEX_STOPPED_BY_CALLER.
    return !static_cast<const platform::CancellationToken*>(context)->isCancelled();
}

}  // namespace

ByteLevelSplitter::ByteLevelSplitter(const std::string& pattern, std::int32_t timeLimit) : compiled_(std::make_unique<Compiled>()) {
    compiled_->timeLimit = timeLimit;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    compiled_->pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !compiled_->pattern) {
        throw ByteLevelBpeError(std::string("invalid pre-tokenizer pattern: ") + u_errorName(status));
    }
}

// Defaulted here, where Compiled is complete, as std::unique_ptr of an incomplete type requires.
ByteLevelSplitter::~ByteLevelSplitter() = default;
ByteLevelSplitter::ByteLevelSplitter(ByteLevelSplitter&&) noexcept = default;
ByteLevelSplitter& ByteLevelSplitter::operator=(ByteLevelSplitter&&) noexcept = default;

std::vector<std::string> ByteLevelSplitter::split(std::string_view text, const platform::CancellationToken& cancellation) const {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    // The matcher works on UTF-16, so its start and end are UTF-16 indices, turned back into UTF-8
    // below.
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(unicode, status));
    if (U_FAILURE(status) || !matcher) return pieces;
    // A limit of 0 or less leaves ICU without a time limit.
    if (compiled_->timeLimit > 0) matcher->setTimeLimit(compiled_->timeLimit, status);
    matcher->setMatchCallback(byteLevelSplitterGoOn, &cancellation, status);
    if (U_FAILURE(status)) return pieces;
    const auto throwIfStopped = [&] {
        if (status == U_REGEX_STOPPED_BY_CALLER) throw platform::CancellationError();
        if (status == U_REGEX_TIME_OUT) {
            throw ByteLevelBpeError("pre-tokenizer pattern exceeded its time limit of " + std::to_string(compiled_->timeLimit) +
                                    " steps on a text of " + std::to_string(text.size()) + " bytes");
        }
    };
    std::size_t found = 0;
    // The loop ends when no match is left or when a search fails (time-out, stopped by the
    // callback); throwIfStopped then tells these apart by the status.
    while (matcher->find(status) && U_SUCCESS(status)) {
        // Every 1024th match; a pattern of many short matches never runs long enough inside one
        // search for the callback to be called.
        if ((++found & 0x3FF) == 0) cancellation.throwIfCancelled();
        const std::int32_t start = matcher->start(status);
        const std::int32_t end = matcher->end(status);
        if (U_FAILURE(status) || end <= start) continue;
        std::string piece;
        unicode.tempSubStringBetween(start, end).toUTF8String(piece);
        pieces.push_back(std::move(piece));
    }
    throwIfStopped();
    // Catches a cancellation that arrived after the last check, which no failing status reported.
    cancellation.throwIfCancelled();
    return pieces;
}

}  // namespace murmel
