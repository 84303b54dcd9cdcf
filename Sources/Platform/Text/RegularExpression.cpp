#include "Platform/Text/RegularExpression.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace platform {

struct RegularExpression::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// The text in UTF-16 and, for each UTF-16 index, the byte offset in the UTF-8 text it came from.
struct Utf16Text {
    icu::UnicodeString text;
    std::vector<std::size_t> byteOffset;
};

Utf16Text convert(std::string_view utf8) {
    Utf16Text out;
    out.byteOffset.reserve(utf8.size() + 1);
    icu::UnicodeString& u = out.text;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
        if (i + length > utf8.size()) length = 1;
        UChar32 c = length == 1 ? (b0 < 0x80 ? b0 : 0xFFFD) : b0 & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0) != 0x80) {
                c = 0xFFFD;
                length = 1;
                break;
            }
            c = (c << 6) | (b & 0x3F);
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        out.byteOffset.push_back(i);
        if (c > 0xFFFF) out.byteOffset.push_back(i);
        u.append(c);
        i += length;
    }
    out.byteOffset.push_back(utf8.size());
    return out;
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
        throw std::invalid_argument("invalid regular expression (" + std::string(u_errorName(status)) + " at offset " +
                                    std::to_string(parseError.offset) + "): " + std::string(pattern));
}

RegularExpression::~RegularExpression() = default;

std::vector<RegularExpression::Match> RegularExpression::matches(std::string_view text) const {
    std::vector<Match> found;
    const Utf16Text converted = convert(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(converted.text, status));
    if (U_FAILURE(status) || !matcher) return found;
    const int32_t groupCount = matcher->groupCount();
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match;
        match.groups.resize(static_cast<std::size_t>(groupCount) + 1);
        for (int32_t g = 0; g <= groupCount; ++g) {
            const int32_t begin = matcher->start(g, status);
            const int32_t end = matcher->end(g, status);
            if (U_FAILURE(status) || begin < 0) continue;
            match.groups[g] = {converted.byteOffset[begin], converted.byteOffset[end], true};
        }
        found.push_back(std::move(match));
    }
    return found;
}

std::optional<RegularExpression::Match> RegularExpression::firstMatch(std::string_view text) const {
    const Utf16Text converted = convert(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(converted.text, status));
    if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    Match match;
    const int32_t groupCount = matcher->groupCount();
    match.groups.resize(static_cast<std::size_t>(groupCount) + 1);
    for (int32_t g = 0; g <= groupCount; ++g) {
        const int32_t begin = matcher->start(g, status);
        const int32_t end = matcher->end(g, status);
        if (U_FAILURE(status) || begin < 0) continue;
        match.groups[g] = {converted.byteOffset[begin], converted.byteOffset[end], true};
    }
    return match;
}

}  // namespace platform
