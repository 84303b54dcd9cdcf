/*
 * Rewrites Arabic-numeral expressions as Chinese readings on ICU UnicodeStrings. normalize first
 * strips thousands separators, then runs each pipeline rule over the whole text in turn, replacing
 * every match with the rule's reading. The order of the rules matters: a rule only sees the digits
 * earlier rules left, so dates come before bare years, times before integers, and currencies and
 * percentages before plain decimals. Integers are read through cardinal in groups of four digits;
 * years and fractional parts are read digit by digit through digitString.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/PrintableError.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace murmel {
namespace {

// Indexed by digit value.
constexpr std::array<const char*, 10> digits{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Indexed by the position of a four-digit group counted from the low end, so at most four groups,
// up to 16 digits, get a unit.
constexpr std::array<const char*, 4> groupUnits{"", "万", "亿", "兆"};

using CapturedGroups = std::vector<std::string>;
using GroupsToReading = std::function<std::string(const CapturedGroups&)>;

struct Rule {
    std::unique_ptr<icu::RegexPattern> pattern;
    GroupsToReading transform;
};

// The patterns are fixed text, so a compile failure throws LogicError.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    if (U_FAILURE(status)) throw platform::LogicError(std::string("MandarinNumberNormalizer: bad pattern ") + pattern);
    return compiled;
}

std::string unicodeToUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Accepts one leading '+'; from_chars itself accepts '-'. The whole text must be consumed and fit
// in 64 bits: "+12" gives 12, while "12a" and twenty nines give nothing.
std::optional<std::int64_t> parseInt64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view digitsPart = s;
    if (s[0] == '+') digitsPart = s.substr(1);
    if (digitsPart.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto result = std::from_chars(s[0] == '+' ? digitsPart.data() : s.data(), s.data() + s.size(), value);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

// Text that does not parse, such as a number too large for 64 bits, comes back unchanged.
std::string intToHanzi(const std::string& s) {
    const auto value = parseInt64(s);
    return value ? MandarinNumberNormalizer::cardinal(*value) : s;
}

// Reads the last two digits after a hundreds or thousands digit: 105 ends in 零五 and 110 in 一十,
// never a bare 十.
std::string tensAndOnes(int t, int o) {
    if (t > 0) return std::string(digits[t]) + "十" + (o > 0 ? digits[o] : "");
    if (o > 0) return std::string("零") + digits[o];
    return "";
}

// `isHighest` marks the group that opens the whole number, where 10–19 drop the leading 一: 12
// reads 十二, but a lower group 12 reads 一十二. Zeros inside a group give one 零: 1010 reads 一千零一十,
// 1001 reads 一千零一.
std::string fourDigitChunk(int n, bool isHighest) {
    if (n == 0) return "";
    const int q = n / 1000, h = n / 100 % 10, t = n / 10 % 10, o = n % 10;
    std::string out;
    if (n >= 1000) {
        out = std::string(digits[q]) + "千";
        if (h > 0) out += std::string(digits[h]) + "百" + tensAndOnes(t, o);
        else if (t > 0) out += std::string("零") + digits[t] + "十" + (o > 0 ? digits[o] : "");
        else if (o > 0) out += std::string("零") + digits[o];
    } else if (h > 0) {
        out = std::string(digits[h]) + "百" + tensAndOnes(t, o);
    } else if (t > 0) {
        out = (t == 1 && isHighest) ? std::string("十") : std::string(digits[t]) + "十";
        if (o > 0) out += digits[o];
    } else {
        // Only the ones digit is left, 1–9 here since n is not zero.
        out = digits[o];
    }
    return out;
}

// Thousands separators inside a number: digits, then groups of exactly three after commas, not glued
// to more digits or another comma-digit group on either side.
const icu::RegexPattern& groupedNumber() {
    // For example "1,234,567" matches whole, while "12,34" does not, because a comma group needs
    // exactly three digits.
    static const auto pattern = compile("(?<![\\d,])\\d{1,3}(?:,\\d{3})+(?!\\d|,\\d)");
    return *pattern;
}

// Built once on first use; the order of the calls to `add` is the order the rules run.
const std::vector<Rule>& pipeline() {
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> list;
        const auto add = [&](const char* pattern, GroupsToReading transform) { list.push_back({compile(pattern), std::move(transform)}); };
        using MNN = MandarinNumberNormalizer;
        // Group 0 is the whole match, so the captures start at g[1]. The year is read digit by
        // digit and month and day as numbers: 2024年03月05日 becomes 二零二四年三月五日.
        add("(\\d{4})年(\\d{1,2})月(\\d{1,2})[日号]",
            [](const CapturedGroups& g) { return MNN::digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日"; });
        add("(\\d{4})年(\\d{1,2})月", [](const CapturedGroups& g) { return MNN::digitString(g[1]) + "年" + intToHanzi(g[2]) + "月"; });
        // The word boundary after the day keeps the rule from cutting a day out of a longer digit
        // run.
        add("(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})\\b",
            [](const CapturedGroups& g) { return MNN::digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日"; });
        add("(\\d{4})年", [](const CapturedGroups& g) { return MNN::digitString(g[1]) + "年"; });
        // Runs before the two-part time, so 12:30:15 is not read as 12:30 followed by a stray :15;
        // 12:05 reads 十二点五分.
        add("(\\d{1,2}):(\\d{2}):(\\d{2})",
            [](const CapturedGroups& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分" + intToHanzi(g[3]) + "秒"; });
        add("(\\d{1,2}):(\\d{2})", [](const CapturedGroups& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分"; });
        // Both the ASCII-range and the fullwidth yen sign give 元.
        add("[¥￥](\\d+(?:\\.\\d+)?)", [](const CapturedGroups& g) { return MNN::decimal(g[1]) + "元"; });
        add("\\$(\\d+(?:\\.\\d+)?)", [](const CapturedGroups& g) { return MNN::decimal(g[1]) + "美元"; });
        add("€(\\d+(?:\\.\\d+)?)", [](const CapturedGroups& g) { return MNN::decimal(g[1]) + "欧元"; });
        add("£(\\d+(?:\\.\\d+)?)", [](const CapturedGroups& g) { return MNN::decimal(g[1]) + "英镑"; });
        // Runs before the plain decimal rule, so 12.5% reads 百分之十二点五.
        add("(\\d+(?:\\.\\d+)?)%", [](const CapturedGroups& g) { return "百分之" + MNN::decimal(g[1]); });
        // The denominator is spoken first: 3/4 reads 四分之三. Slashed dates were already rewritten by
        // the date rule above.
        add("(\\d+)/(\\d+)", [](const CapturedGroups& g) { return intToHanzi(g[2]) + "分之" + intToHanzi(g[1]); });
        add("\\d+\\.\\d+", [](const CapturedGroups& g) { return MNN::decimal(g[0]); });
        // Catches every digit run left over; a run too large for 64 bits is put back as it was.
        add("\\d+", [](const CapturedGroups& g) { return intToHanzi(g[0]); });
        return list;
    }();
    return rules;
}

// Replaces every match of `pattern` in `text` by `transform` of its groups (the whole match first; a
// group that took no part is empty).
icu::UnicodeString replaceMatches(const icu::RegexPattern& pattern, const GroupsToReading& transform, const icu::UnicodeString& text) {
    // The matcher scans the UnicodeString, whose indices count UTF-16 units, so `cursor` and the
    // match bounds are in those units.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) throw platform::RuntimeError("MandarinNumberNormalizer: the regular-expression engine failed");
    icu::UnicodeString result;
    int32_t cursor = 0;
    bool matched = false;
    while (matcher->find()) {
        matched = true;
        const int32_t start = matcher->start(status), end = matcher->end(status);
        CapturedGroups groups;
        for (int32_t g = 0; g <= matcher->groupCount(); ++g) {
            const int32_t groupStart = matcher->start(g, status);
            // A group that took no part in the match reports start −1 and is passed on as empty
            // text.
            groups.push_back(groupStart < 0 ? std::string() : unicodeToUTF8(matcher->group(g, status)));
        }
        // Copies the unmatched text between the previous match and this one before appending the
        // reading.
        result.append(text, cursor, start - cursor);
        result.append(icu::UnicodeString::fromUTF8(transform(groups)));
        cursor = end;
    }
    // When nothing matched, the input comes back as it was and the final append is skipped.
    if (!matched) return text;
    result.append(text, cursor, text.length() - cursor);
    return result;
}

}  // namespace

std::string MandarinNumberNormalizer::normalize(std::string_view text) {
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Keeps only the digits of a grouped number, so the rules below see "1234567" and not three
    // short numbers.
    current = replaceMatches(groupedNumber(), [](const CapturedGroups& g) {
        std::string joined;
        for (char c : g[0])
            if (c != ',') joined += c;
        return joined;
    }, current);
    for (const auto& rule : pipeline()) current = replaceMatches(*rule.pattern, rule.transform, current);
    return unicodeToUTF8(current);
}

// Reads an integer by four-digit groups. 100012 gives groups [12, 10], which read 十万零一十二;
// 100000001 reads 一亿零一.
std::string MandarinNumberNormalizer::cardinal(std::int64_t n) {
    if (n == 0) return "零";
    if (n < 0) {
        // The magnitude is computed in unsigned arithmetic, so INT64_MIN does not overflow; its 19
        // digits are then read one by one after 负.
        const auto magnitude = static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(n);
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return "负" + digitString(std::to_string(magnitude));
        return "负" + cardinal(static_cast<std::int64_t>(magnitude));
    }
    std::vector<int> groups;
    // Groups come out lowest first: 123456789 gives [6789, 2345, 1].
    for (std::int64_t rest = n; rest > 0; rest /= 10000) groups.push_back(static_cast<int>(rest % 10000));
    // A number of 10^16 or more has five groups, more than there are units, and is read digit by
    // digit.
    if (groups.size() > groupUnits.size()) return digitString(std::to_string(n));
    std::string out;
    bool skippedZeroGroup = false;
    // Walks from the highest group down; `index-- > 0` stops after index 0 without wrapping.
    for (std::size_t index = groups.size(); index-- > 0;) {
        const int group = groups[index];
        if (group == 0) {
            // A zero group only counts as a gap once something was written, so 10000, with groups
            // [0, 1], reads just 一万.
            if (!out.empty()) skippedZeroGroup = true;
            continue;
        }
        // A gap in the number is spoken as one 零: after an empty group, or before a group below 1000.
        if (!out.empty() && (group < 1000 || skippedZeroGroup)) out += "零";
        out += fourDigitChunk(group, out.empty());
        out += groupUnits[index];
        skippedZeroGroup = false;
    }
    return out;
}

// The integer part is read as a number; if it cannot be parsed, for instance when empty as in
// ".5", it is read digit by digit, giving 点五.
std::string MandarinNumberNormalizer::decimal(std::string_view s) {
    const std::size_t point = s.find('.');
    const std::string_view integerPart = s.substr(0, point);
    const auto value = parseInt64(integerPart);
    const std::string integerReading = value ? cardinal(*value) : digitString(integerPart);
    if (point == std::string_view::npos) return integerReading;
    std::string_view fraction = s.substr(point + 1);
    while (fraction.size() >= 2 && fraction.back() == '0') fraction.remove_suffix(1);
    // "3.50" keeps 5 and reads 三点五; "3.00" trims to "0" and "3." leaves nothing, so both read only
    // 三.
    if (fraction.empty() || fraction == "0") return integerReading;
    return integerReading + "点" + digitString(fraction);
}

// Goes by character, so a fullwidth or other Unicode digit with numeric value 0–9 is read as well;
// letters and other signs add nothing.
std::string MandarinNumberNormalizer::digitString(std::string_view s) {
    std::string out;
    for (const auto& character : mandarintext::characters(s)) {
        if (character == "-") {
            out += "负";
        } else if (character == ".") {
            out += "点";
        } else {
            const double value = u_getNumericValue(static_cast<UChar32>(mandarintext::firstScalar(character)));
            if (value != U_NO_NUMERIC_VALUE && value >= 0 && value <= 9 && value == static_cast<int>(value))
                out += digits[static_cast<std::size_t>(value)];
        }
    }
    return out;
}

}  // namespace murmel
