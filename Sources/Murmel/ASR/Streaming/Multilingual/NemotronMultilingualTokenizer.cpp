#include "Murmel/ASR/Streaming/Multilingual/NemotronMultilingualTokenizer.hpp"

#include "Murmel/Shared/VocabularyText.hpp"

namespace murmel {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
    NemotronMultilingualDecoded decoded;
    std::vector<std::int64_t> textIds;
    textIds.reserve(ids.size());
    for (const auto id : ids) {
        if (!langTagTokenIds_.contains(id)) {
            textIds.push_back(id);
            continue;
        }
        if (decoded.detectedLanguage) continue;
        if (const auto piece = base_.piece(id)) decoded.detectedLanguage = stripAngleBrackets(*piece);
    }
    const std::string text = base_.decode(textIds);
    decoded.text.reserve(text.size());
    for (const char c : text) {
        if (c == ' ' && !decoded.text.empty() && decoded.text.back() == ' ') continue;
        decoded.text += c;
    }
    return decoded;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view language) const {
    const std::string target = "<" + std::string(language) + ">";
    for (const auto id : langTagTokenIds_) {
        if (base_.piece(id) == target) return id;
    }
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view text) {
    if (text.size() < 2 || text.front() != '<' || text.back() != '>') return std::string(text);
    // "<" and ">" are single-byte characters; only a grapheme count of one rules out stripping, and a
    // text of two or more bytes starting with "<" and ending with ">" has at least two unless ">" is
    // joined to what precedes it by a combining sequence, which cannot start with "<".
    if (vocabtext::graphemeCount(text) < 2) return std::string(text);
    return std::string(text.substr(1, text.size() - 2));
}

}  // namespace murmel
