/*
 * Builds the polyphone label space from catalog text and answers lookups on it. The constructor
 * cuts the text into lines, trims each line and splits it into a one-character first column and a
 * label. It then gathers the distinct labels into a sorted list and turns each character's labels
 * into indices into that list. chars_ holds the characters sorted and charIndex_ is its inverse.
 * The lookup methods only read these containers; toneDigitForm is a pure string rewrite that
 * bopomofoDigitForm applies to one label.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <set>

namespace murmel {
namespace {

// The separators a catalog line may carry inside it, not line breaks.
bool isColumnSpace(char32_t c) { return c == U'\t' || vocabtext::isSpaceSeparator(c); }

// `text` without tabs and space separators (category Zs) at both ends.
std::string trimmedCatalogField(std::string_view text) {
    // Trimming goes by whole characters, so a multi-byte space separator is removed as one unit.
    const auto characters = mandarintext::characters(text);
    std::size_t first = 0, last = characters.size();
    while (first < last && isColumnSpace(mandarintext::firstScalar(characters[first]))) ++first;
    while (last > first && isColumnSpace(mandarintext::firstScalar(characters[last - 1]))) --last;
    std::string result;
    for (std::size_t i = first; i < last; ++i) result += characters[i];
    return result;
}

}  // namespace

MandarinPolyphoneCatalog::LoadError::LoadError(std::string detail)
    : platform::RuntimeError("POLYPHONIC_CHARS.txt parse error: " + detail), detail_(std::move(detail)) {}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> readings;
    std::set<std::string> labelSet;
    std::size_t start = 0;
    // The "<=" lets the last line be read even when the text does not end in a line break; setting
    // start past text.size() ends the loop.
    while (start <= text.size()) {
        // CR and LF each end a line, so a CR LF pair leaves an empty line between them, which the
        // next check skips.
        const std::size_t end = text.find_first_of("\r\n", start);
        const std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
        if (raw.empty()) continue;
        const std::string line = trimmedCatalogField(raw);
        if (line.empty() || line[0] == '#') continue;
        // Only an ASCII tab or space splits the columns. The line is already trimmed at its end,
        // so the label after the separator is never empty.
        const std::size_t separator = line.find_first_of("\t ");
        if (separator == std::string::npos) throw LoadError("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
        const std::string character = line.substr(0, separator);
        if (mandarintext::characterCount(character) != 1)
            throw LoadError("expected single hanzi in column 1, got '" + character + "'");
        const std::string label = trimmedCatalogField(std::string_view(line).substr(separator + 1));
        // order records a character the first time it appears; later lines for the same character
        // only add labels.
        if (!readings.count(character)) order.push_back(character);
        labelSet.insert(label);
        readings[character].push_back(label);
    }
    labels_.assign(labelSet.begin(), labelSet.end());  // byte order of UTF-8 is code-point order
    for (const auto& [character, list] : readings) {
        auto& indices = candidatesByChar_[character];
        for (const auto& label : list) {
            // Every label is in labels_, so lower_bound lands on its exact position. Example:
            // labels "z" then "a" for one character give labels_ ["a", "z"] and candidates [1, 0],
            // which keeps file order.
            const auto index = std::lower_bound(labels_.begin(), labels_.end(), label) - labels_.begin();
            // A label repeated for the same character is stored once.
            if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
        }
    }
    chars_ = order;
    std::sort(chars_.begin(), chars_.end());
    // charIndex_ gives each character its position in the sorted chars_.
    for (std::size_t i = 0; i < chars_.size(); ++i) charIndex_[chars_[i]] = static_cast<std::ptrdiff_t>(i);
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
    return MandarinPolyphoneCatalog(mandarintext::readUTF8File(fileURL));
}

std::optional<std::vector<std::ptrdiff_t>> MandarinPolyphoneCatalog::candidates(const std::string& character) const {
    const auto found = candidatesByChar_.find(character);
    if (found == candidatesByChar_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(std::ptrdiff_t index) const {
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(labels_.size())) return std::nullopt;
    return labels_[static_cast<std::size_t>(index)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(std::ptrdiff_t index) const {
    auto label = bopomofo(index);
    if (!label) return std::nullopt;
    return toneDigitForm(*label);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view label) {
    if (label.empty()) return std::string(label);
    const char last = label.back();
    if (last >= '1' && last <= '5') return std::string(label);
    // Example: a label ending in the ˇ mark loses the mark and gains '3'. A label with neither a
    // mark nor a digit falls through and gets "1" appended.
    static const std::pair<const char*, char> marks[] = {{"\u02CA", '2'}, {"\u02C7", '3'}, {"\u02CB", '4'}, {"\u02D9", '5'}};
    for (const auto& [mark, digit] : marks)
        if (label.ends_with(mark)) return std::string(label.substr(0, label.size() - std::string_view(mark).size())) + digit;
    return std::string(label) + "1";
}

}  // namespace murmel
