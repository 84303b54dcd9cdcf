#pragma once
// A pronunciation lexicon in the lexicon-cache JSON format (word → array of phoneme tokens under
// "lower", optionally "caseSensitive" and an "hAspire" word list), with each pronunciation held as its
// tokens joined without a separator. The French and Spanish front ends read theirs through it.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace murmel {

struct KokoroAneLexicon {
    std::unordered_map<std::string, std::string> lower;          // lower-case word → pronunciation
    std::unordered_map<std::string, std::string> caseSensitive;  // word as written → pronunciation
    std::unordered_set<std::string> hAspireWords;

    KokoroAneLexicon() = default;
    // Reads a lexicon cache file. Throws KokoroAneError::inputProcessingFailed "Failed to load lexicon
    // cache <file name>: <reason>" for a missing or unreadable file, text that is not JSON, or a "lower"
    // (required), "caseSensitive" or "hAspire" member of the wrong shape.
    explicit KokoroAneLexicon(const std::filesystem::path& contentsOf);
    // The same for the file's bytes; `fileName` names it in the error.
    static KokoroAneLexicon fromJSON(std::string_view bytes, const std::string& fileName);

    // True when the word as written is a case-sensitive key, or its lower-case form is a "lower" key.
    bool contains(std::string_view word) const;

    // The empty lexicon, handed out while a lexicon file may not be fetched yet.
    static const KokoroAneLexicon& empty();
};

}  // namespace murmel
