#pragma once
// Finds the three SSML elements the synthesis input may carry (phoneme, sub, say-as) with regular
// expressions; there is no XML parser, every other piece of markup is left alone and nothing is validated.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murmel {

struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet;  // "ipa" when the element names none
        std::string ph;
        std::string content;
        bool operator==(const Phoneme&) const = default;
    };
    struct Sub {
        std::string alias;
        std::string content;
        bool operator==(const Sub&) const = default;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        bool operator==(const SayAs&) const = default;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    TagType type;
    // The whole element, from its "<" to the end of its closing tag: byte offsets into the parsed text.
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const SSMLParsedTag&) const = default;
};

class SSMLTagParser {
public:
    // The recognised elements of `text` (UTF-8), the one that starts last first. An element needs white
    // space and an attribute after its name and content without "<"; one whose required attribute (ph,
    // alias, interpret-as) is missing is not a tag.
    static std::vector<SSMLParsedTag> parse(std::string_view text);
};

}  // namespace murmel
