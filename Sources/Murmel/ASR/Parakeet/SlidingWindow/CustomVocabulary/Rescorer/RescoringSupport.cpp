/*
 * Turns lower-cased text into one symbol per user-perceived character and measures the edit
 * similarity over those symbols. Plain ASCII takes a byte-per-symbol shortcut that skips grapheme
 * segmentation and normalisation. characterSymbols feeds editDistance through symbolSimilarity,
 * and lowercasedSimilarity chains the two. The cluster numbering is process-wide state behind a
 * mutex, and editDistance keeps one row buffer per thread. The remaining functions clamp frame
 * positions and split or format diagnostic text.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescoringSupport.hpp"

#include "Murmel/Shared/VocabularyText.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

namespace murmel::rescoring {
namespace {

// A CR sends the text down the full path because grapheme segmentation keeps CR LF together as one
// character, which the byte loop would count as two symbols.
bool isPlainASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80 || c == '\r') return false;
    return true;
}

// Clusters of more than one code point get numbers past the last code point, the same number for the
// same composed cluster for the life of the process.
char32_t clusterSymbol(const std::u32string& composed) {
    static std::mutex mutex;
    static std::map<std::u32string, char32_t> symbols;
    std::lock_guard lock(mutex);
    // The number is 0x110000 plus the map's size before the insertion, so the first cluster seen
    // gets 0x110000 and the second 0x110001. Both lie above U+10FFFF and so never collide with a
    // real code point. try_emplace leaves an existing entry untouched, so a repeated cluster keeps
    // its first number. The map only grows.
    const auto [found, inserted] = symbols.try_emplace(composed, static_cast<char32_t>(0x110000 + symbols.size()));
    (void)inserted;
    return found->second;
}

}  // namespace

std::u32string characterSymbols(std::string_view text) {
    std::u32string out;
    if (isPlainASCII(text)) {
        out.reserve(text.size());
        for (unsigned char c : text) out.push_back(c);
        return out;
    }
    for (const auto& cluster : vocabtext::graphemes(text)) {
        // Composing first makes "e" followed by a combining acute accent and the precomposed "é"
        // both a single code point, and therefore the same symbol.
        const std::u32string composed = vocabtext::codePoints(vocabtext::nfc(cluster));
        out.push_back(composed.size() == 1 ? composed.front() : clusterSymbol(composed));
    }
    return out;
}

int editDistance(std::u32string_view a, std::u32string_view b) {
    // After the swap, b is the shorter text, so the row needs only min(length) + 1 entries.
    if (a.size() < b.size()) std::swap(a, b);
    if (b.empty()) return static_cast<int>(a.size());
    // One row of the table over the shorter text, kept per thread so the hot loops do not allocate.
    thread_local std::vector<int> row;
    row.resize(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            // row[j] still holds the previous row's value (above), row[j-1] already holds the
            // current row's value (left), and diagonal holds the previous row's value at j-1,
            // saved before it was overwritten. For example, "kitten" against "sitting" ends at 3.
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

float symbolSimilarity(std::u32string_view a, std::u32string_view b) {
    const std::size_t n = std::max(a.size(), b.size());
    if (n == 0) return 1.0f;
    // For example, "color" against "colour" has distance 1 and longer length 6, so the result is 1
    // − 1/6 ≈ 0.833.
    return 1.0f - static_cast<float>(editDistance(a, b)) / static_cast<float>(n);
}

float lowercasedSimilarity(std::string_view a, std::string_view b) {
    return symbolSimilarity(characterSymbols(a), characterSymbols(b));
}

std::int64_t frameIndex(double frames) {
    // Converting NaN to an integer is undefined, so it is caught before the clamp. Infinities
    // clamp to ±2^40, and the cast truncates toward zero, so 12.9 gives 12 and −0.5 gives 0.
    if (std::isnan(frames)) return 0;
    constexpr double limit = 1099511627776.0;  // 2^40
    return static_cast<std::int64_t>(std::clamp(frames, -limit, limit));
}

std::vector<std::string> spacePieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Using <= lets a final piece with no trailing space be taken. find returns npos there, min
    // turns it into the text size, and end + 1 then leaves the loop. For example, " a  b" gives
    // {"a", "b"}, and an empty text gives nothing.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string fixed(double value, int decimals) {
    char buffer[64];
    // The precision comes from the argument, so fixed(0.12345, 2) gives "0.12".
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string shortest(float value) {
    char buffer[32];
    // to_chars writes no terminating NUL, so the string is built from the range up to result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string shortest(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace murmel::rescoring
