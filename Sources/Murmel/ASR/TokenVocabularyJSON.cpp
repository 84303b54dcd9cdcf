/*
 * Reads a vocabulary from JSON text: an array of strings is indexed by position, and an object of
 * strings by its numeric keys. An empty array or object gives an empty vocabulary, and any other
 * value, including unparsable text, gives nullopt.
 */
#include "Murmel/ASR/TokenVocabularyJSON.hpp"

#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace murmel {

std::optional<TokenVocabulary> parseTokenVocabularyJSON(std::string_view text) {
    const auto json = platform::parseJSONOrDiscarded(text);
    const auto allStrings = [&] { return std::all_of(json.begin(), json.end(), [](const auto& v) { return v.is_string(); }); };
    TokenVocabulary vocabulary;
    if (json.is_array() && allStrings()) {
        for (std::size_t i = 0; i < json.size(); ++i) vocabulary[static_cast<int>(i)] = json[i].get<std::string>();
        return vocabulary;
    }
    if (json.is_object() && allStrings()) {
        for (const auto& [key, value] : json.items()) {
            std::string_view id = key;
            // from_chars rejects a leading '+', so it is stripped first; a '-' passes through, so
            // the key "-3" maps id -3.
            if (!id.empty() && id.front() == '+') id.remove_prefix(1);
            int number = 0;
            const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
            // Keys that are empty, out of int range or followed by other characters, like "12a",
            // are skipped rather than failing the parse.
            if (id.empty() || error != std::errc() || end != id.data() + id.size()) continue;
            vocabulary[number] = value.get<std::string>();
        }
        return vocabulary;
    }
    return std::nullopt;
}

}  // namespace murmel
