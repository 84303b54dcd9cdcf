/*
 * Finds phoneme, sub and say-as elements with one case-insensitive pattern each, compiled once and
 * shared through elements(), and turns every match into an SSMLParsedTag. Each element pattern's
 * group 1 is the attribute text and group 2 the content; a build function per element reads its
 * attributes with a further pattern and drops the match when the required attribute is absent.
 * Tags of all three kinds are gathered in that order, then sorted by start, last first.
 */
#include "Murmel/TTS/SSML/SSMLTagParser.hpp"

#include <algorithm>

#include "Platform/Text/RegularExpression.hpp"

namespace murmel {

namespace {

using platform::RegularExpression;

const RegularExpression::Options kCaseless{true, false};

struct ElementPatterns {
    RegularExpression phoneme{R"(<phoneme\s+([^>]+)>([^<]*)</phoneme>)", kCaseless};
    RegularExpression sub{R"(<sub\s+([^>]+)>([^<]*)</sub>)", kCaseless};
    RegularExpression sayAs{R"(<say-as\s+([^>]+)>([^<]*)</say-as>)", kCaseless};
};

const ElementPatterns& elements() {
    // Compiled on first use; the function-local static is initialised once, thread-safely, and
    // only read afterwards.
    static const ElementPatterns patterns;
    return patterns;
}

// The value of attribute `name` in the attribute text: group 1 of the first match of its pattern.
std::optional<std::string> attribute(std::string_view attributes, std::string_view name) {
    // Built per call from the name. The leading \b keeps "ph" from matching inside a longer name
    // such as "graph". Only the first occurrence counts, so a repeated attribute gives its first
    // value, and a value ends at the first quote of either kind.
    const RegularExpression pattern(std::string("\\b") + std::string(name) + R"(\s*=\s*["']([^"']*)["'])", kCaseless);
    const auto match = pattern.firstMatch(attributes);
    if (!match) return std::nullopt;
    return std::string(match->group(attributes, 1));
}

template <typename Build>
void enumerateMatches(const RegularExpression& pattern, std::string_view text, std::vector<SSMLParsedTag>& tags,
                      Build build) {
    for (const auto& match : pattern.matches(text)) {
        // The content is copied because the built variant owns it; the attribute text stays a view
        // into `text`, used only inside build.
        auto type = build(match.group(text, 1), std::string(match.group(text, 2)));
        if (type) tags.push_back({std::move(*type), match.begin(), match.end()});
    }
}

}  // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text) {
    std::vector<SSMLParsedTag> tags;
    const ElementPatterns& p = elements();
    enumerateMatches(p.phoneme, text, tags, [](std::string_view attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
        auto ph = attribute(attributes, "ph");
        if (!ph) return std::nullopt;
        return SSMLParsedTag::Phoneme{attribute(attributes, "alphabet").value_or("ipa"), std::move(*ph), std::move(content)};
    });
    enumerateMatches(p.sub, text, tags, [](std::string_view attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
        auto alias = attribute(attributes, "alias");
        if (!alias) return std::nullopt;
        return SSMLParsedTag::Sub{std::move(*alias), std::move(content)};
    });
    enumerateMatches(p.sayAs, text, tags, [](std::string_view attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
        auto interpretAs = attribute(attributes, "interpret-as");
        if (!interpretAs) return std::nullopt;
        return SSMLParsedTag::SayAs{std::move(*interpretAs), attribute(attributes, "format"), std::move(content)};
    });
    // Descending by start, the order process() reverses into document order; the stable sort keeps
    // the phoneme, sub, say-as order for equal starts.
    std::stable_sort(tags.begin(), tags.end(), [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.begin > b.begin; });
    return tags;
}

}  // namespace murmel
