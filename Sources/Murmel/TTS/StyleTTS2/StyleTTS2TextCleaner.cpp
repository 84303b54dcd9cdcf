/*
 * Builds the StyleTTS2 symbol table once, on first use, and turns text into token ids with it. The
 * table is the pad symbol, then the punctuation, the Latin letters and the IPA symbols, each split
 * into user-perceived characters, so an id is a position in that order. encode looks each
 * character up as written, then by its canonical decomposition, first in the table itself and then
 * in a second map keyed by the decompositions of table symbols.
 */
#include "Murmel/TTS/StyleTTS2/StyleTTS2TextCleaner.hpp"

#include "Murmel/TTS/Text/TextCharacters.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel {
namespace {

struct StyleCleanerTables {
    std::vector<std::string> symbols;
    std::unordered_map<std::string, std::int32_t> dictionary;
    // Canonical decompositions of the symbols that have another one (ç, '̩), for decomposed input.
    std::unordered_map<std::string, std::int32_t> decomposed;
};

void styleCleanerAppendCharacters(std::vector<std::string>& into, std::string_view text) {
    const auto bounds = platform::unicode::graphemeBoundaries(text);
    // Consecutive boundary offsets enclose one character; with fewer than two offsets the loop
    // adds nothing.
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) into.emplace_back(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
}

const StyleCleanerTables& styleCleanerTables() {
    // A function-local static, so the tables are built once and C++ makes that first build safe
    // when several threads arrive together.
    static const StyleCleanerTables tables = [] {
        StyleCleanerTables t;
        t.symbols.emplace_back(StyleTTS2TextCleaner::padSymbol);
        styleCleanerAppendCharacters(t.symbols, StyleTTS2TextCleaner::punctuation());
        styleCleanerAppendCharacters(t.symbols, StyleTTS2TextCleaner::letters);
        styleCleanerAppendCharacters(t.symbols, StyleTTS2TextCleaner::ipaLetters());
        for (std::size_t id = 0; id < t.symbols.size(); ++id) {
            // A symbol listed twice would map to its last id.
            t.dictionary[t.symbols[id]] = static_cast<std::int32_t>(id);
            const std::string nfd = platform::unicode::canonicalDecomposition(t.symbols[id]);
            if (nfd != t.symbols[id]) t.decomposed[nfd] = static_cast<std::int32_t>(id);
        }
        return t;
    }();
    return tables;
}

}  // namespace

const std::string& StyleTTS2TextCleaner::punctuation() {
    static const std::string value = ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
    return value;
}

const std::string& StyleTTS2TextCleaner::ipaLetters() {
    static const std::string value =
        "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘"
        "'\u0329'ᵻ";
    return value;
}

const std::vector<std::string>& StyleTTS2TextCleaner::symbols() { return styleCleanerTables().symbols; }

const std::unordered_map<std::string, std::int32_t>& StyleTTS2TextCleaner::dictionary() {
    return styleCleanerTables().dictionary;
}

std::int32_t StyleTTS2TextCleaner::vocabularySize() { return static_cast<std::int32_t>(symbols().size()); }

std::vector<std::int32_t> StyleTTS2TextCleaner::encode(std::string_view text, bool prependPad) {
    const auto& tables = styleCleanerTables();
    const std::string wellFormed = platform::unicode::wellFormed(text);
    std::vector<std::int32_t> ids;
    ids.reserve(wellFormed.size() + 1);
    // The id 0 is the pad because padSymbol is pushed first when the table is built.
    if (prependPad) ids.push_back(0);
    forEachCharacter(wellFormed, [&](std::string_view character, char32_t) {
        const std::string key(character);
        if (const auto found = tables.dictionary.find(key); found != tables.dictionary.end()) {
            ids.push_back(found->second);
            return;
        }
        // A one-byte character of well-formed UTF-8 is ASCII, whose decomposition is itself, so
        // both later lookups would miss.
        if (character.size() == 1) return;  // ASCII has no other spelling
        const std::string nfd = platform::unicode::canonicalDecomposition(key);
        if (const auto found = tables.dictionary.find(nfd); found != tables.dictionary.end()) {
            ids.push_back(found->second);
        } else if (const auto alternate = tables.decomposed.find(nfd); alternate != tables.decomposed.end()) {
            ids.push_back(alternate->second);
        }
    });
    return ids;
}

}  // namespace murmel
