#include "Platform/Text/RegularExpression.hpp"

#include "Platform/PrintableError.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <stdexcept>

namespace platform {

struct RegularExpression::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// Maps UTF-16 indexes of the converted text back to byte offsets of the UTF-8 text. Matches come in
// increasing order, so a cursor that only moves forward serves them; a position before the cursor (a
// group that starts before the previous group's end) is found again from the match's start, or from
// the text's start when it lies before the match (a group in a look-behind).
class OffsetMap {
public:
    explicit OffsetMap(std::string_view utf8) : utf8_(utf8) {}

    std::size_t byteOffset(int32_t utf16Index) {
        if (utf16Index < units_) {
            const bool fromMatch = utf16Index >= matchUnits_;
            units_ = fromMatch ? matchUnits_ : 0;
            bytes_ = fromMatch ? matchBytes_ : 0;
        }
        // Steps as the conversion does: a broken sequence (overlong, surrogate, cut short, beyond
        // U+10FFFF) became one U+FFFD per maximal ill-formed part, whatever its length in bytes.
        const auto* bytes = reinterpret_cast<const uint8_t*>(utf8_.data());
        const auto size = static_cast<int32_t>(utf8_.size());
        while (units_ < utf16Index && bytes_ < utf8_.size()) {
            auto at = static_cast<int32_t>(bytes_);
            UChar32 scalar = 0;
            U8_NEXT_OR_FFFD(bytes, at, size, scalar);
            bytes_ = static_cast<std::size_t>(at);
            units_ += U16_LENGTH(scalar);
        }
        return bytes_;
    }
    // Remembers where the current match starts, so its groups can be found again from there.
    void startMatch(int32_t utf16Index) {
        byteOffset(utf16Index);
        matchUnits_ = units_;
        matchBytes_ = bytes_;
    }

private:
    std::string_view utf8_;
    int32_t units_ = 0;
    std::size_t bytes_ = 0;
    int32_t matchUnits_ = 0;
    std::size_t matchBytes_ = 0;
};

icu::UnicodeString toUtf16(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// The match the matcher stands on, with byte ranges.
RegularExpression::Match currentMatch(icu::RegexMatcher& matcher, OffsetMap& offsets) {
    UErrorCode status = U_ZERO_ERROR;
    RegularExpression::Match match;
    const int32_t groupCount = matcher.groupCount();
    match.groups.resize(static_cast<std::size_t>(groupCount) + 1);
    offsets.startMatch(matcher.start(status));
    for (int32_t g = 0; g <= groupCount; ++g) {
        status = U_ZERO_ERROR;
        const int32_t begin = matcher.start(g, status);
        const int32_t end = matcher.end(g, status);
        if (U_FAILURE(status) || begin < 0) continue;
        const std::size_t byteBegin = offsets.byteOffset(begin);
        match.groups[static_cast<std::size_t>(g)] = {byteBegin, offsets.byteOffset(end), true};
    }
    return match;
}

}  // namespace

std::string_view RegularExpression::Match::group(std::string_view text, std::size_t index) const {
    if (index >= groups.size() || !groups[index].matched) return {};
    return text.substr(groups[index].begin, groups[index].end - groups[index].begin);
}

RegularExpression::RegularExpression(std::string_view pattern) : RegularExpression(pattern, Options{}) {}

RegularExpression::RegularExpression(std::string_view pattern, Options options) : compiled_(std::make_unique<Compiled>()) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    compiled_->pattern.reset(icu::RegexPattern::compile(source, flags, parseError, status));
    if (U_FAILURE(status) || !compiled_->pattern)
        throw InvalidArgument("invalid regular expression (" + std::string(u_errorName(status)) + " at offset " +
                                    std::to_string(parseError.offset) + "): " + std::string(pattern));
}

RegularExpression::~RegularExpression() = default;

std::vector<RegularExpression::Match> RegularExpression::matches(std::string_view text) const {
    std::vector<Match> found;
    const icu::UnicodeString converted = toUtf16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(converted, status));
    if (U_FAILURE(status) || !matcher) return found;
    OffsetMap offsets(text);
    while (matcher->find(status) && U_SUCCESS(status)) found.push_back(currentMatch(*matcher, offsets));
    return found;
}

std::optional<RegularExpression::Match> RegularExpression::firstMatch(std::string_view text) const {
    const icu::UnicodeString converted = toUtf16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(converted, status));
    if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    OffsetMap offsets(text);
    return currentMatch(*matcher, offsets);
}

}  // namespace platform
