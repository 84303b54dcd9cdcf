#pragma once
// One replacement rule of the text post-processor: a spoken phrase and the written form put in its place.
#include "QuilloCore/Uuid.hpp"

#include <functional>
#include <string>

namespace quillo {

struct Replacement {
    Uuid id = Uuid();  // identity in lists and editors; a fresh random value unless given
    std::string from;  // the spoken phrase, one or more words (UTF-8)
    std::string to;    // the written form (UTF-8); empty deletes the phrase

    friend bool operator==(const Replacement&, const Replacement&) = default;
};

}  // namespace quillo

template <>
struct std::hash<quillo::Replacement> {
    std::size_t operator()(const quillo::Replacement& rule) const noexcept {
        std::size_t h = std::hash<quillo::Uuid>{}(rule.id);
        h = h * 31 + std::hash<std::string>{}(rule.from);
        return h * 31 + std::hash<std::string>{}(rule.to);
    }
};
