/*
 * Turns spoken text into written text and back through a shared library opened at run time, and
 * keeps that library's custom rules. Library opens the file, binds all twelve entry points, copies
 * each returned string and hands the buffer back to the library. Every public method checks
 * available() first, so without the library each one returns its input, nothing, zero or false.
 * Text that holds a NUL byte is returned unchanged. Sentence normalisation hides symbol words that
 * LexicalClassTagger finds used as ordinary words behind private-use characters, calls the
 * library, then puts the words back.
 */
#include "Murmel/ITN/TextNormalizer.hpp"

#include <dlfcn.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <set>
#include <vector>

#include "Murmel/ITN/LexicalClassTagger.hpp"

namespace murmel {

// Holds the loader handle and one pointer per library entry point; every pointer stays null unless
// the constructor binds it.
struct TextNormalizer::Library {
    void* handle = nullptr;
    char* (*normalize)(const char*) = nullptr;
    char* (*normalizeSentence)(const char*) = nullptr;
    char* (*normalizeSentenceWithOptions)(const char*, int32_t, uint32_t, int32_t) = nullptr;
    char* (*tnNormalize)(const char*) = nullptr;
    char* (*tnNormalizeSentence)(const char*) = nullptr;
    char* (*tnFst)(const char*, const char*) = nullptr;
    void (*addRule)(const char*, const char*) = nullptr;
    int32_t (*removeRule)(const char*) = nullptr;
    void (*clearRules)() = nullptr;
    uint32_t (*ruleCount)() = nullptr;
    const char* (*version)() = nullptr;
    void (*freeString)(char*) = nullptr;

    // RTLD_NOW resolves every symbol at open time and RTLD_LOCAL keeps them out of the global
    // namespace; the && chain stops at the first symbol it cannot find.
    explicit Library(const std::string& path) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        bool complete = bind(normalize, "nemo_normalize") && bind(normalizeSentence, "nemo_normalize_sentence") &&
                        bind(normalizeSentenceWithOptions, "nemo_normalize_sentence_with_options") &&
                        bind(tnNormalize, "nemo_tn_normalize") && bind(tnNormalizeSentence, "nemo_tn_normalize_sentence") && bind(tnFst, "nemo_tn_fst") &&
                        bind(addRule, "nemo_add_rule") && bind(removeRule, "nemo_remove_rule") &&
                        bind(clearRules, "nemo_clear_rules") && bind(ruleCount, "nemo_rule_count") &&
                        bind(version, "nemo_version") && bind(freeString, "nemo_free_string");
        // A partly bound library is closed and counts as missing, so no caller ever reaches a null
        // function pointer.
        if (!complete) {
            dlclose(handle);
            handle = nullptr;
        }
    }
    ~Library() {
        if (handle != nullptr) dlclose(handle);
    }
    // Casts the dlsym result to the pointer's own type and reports whether the symbol was found.
    template <typename F>
    bool bind(F& function, const char* name) {
        function = reinterpret_cast<F>(dlsym(handle, name));
        return function != nullptr;
    }
    bool available() const { return handle != nullptr; }

    // The library's text as a string, released through the library; nothing for NULL.
    std::optional<std::string> take(char* result) const {
        // A NULL result means the library gave nothing; callers then fall back to the input or to
        // nullopt.
        if (result == nullptr) return std::nullopt;
        // The bytes are copied before the buffer goes back to the library's own release function,
        // never to free.
        std::string out(result);
        freeString(result);
        return out;
    }
};

namespace {

// Built once on first use; callers look words up in lowered form, so "Dot" and "DOT" both match.
const std::set<std::string>& ambiguousWords() {
    static const std::set<std::string> words = {"period", "dash", "colon", "pipe", "slash",
                                                "dot",    "plus", "hash",  "percent"};
    return words;
}

// Lowers with ICU's root locale, which covers all of Unicode and not just ASCII letters.
std::string lowered(const std::string& s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Writes the three-byte UTF-8 form, which covers the private-use code points used here; for
// example U+E000 becomes EE 80 80.
void appendUtf8(std::string& out, char32_t c) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

struct Masked {
    std::string text;
    std::map<std::string, std::string> placeholders;  // placeholder character (UTF-8) → the word
};

// Replaces each symbol word that the sentence uses as a noun, verb, adjective or adverb by a private-use
// character, so the library cannot turn it into its symbol.
Masked maskAmbiguousWords(const std::string& text) {
    // Splits on single spaces and skips empty runs, so "a  dot" gives the pieces "a" and "dot" at
    // offsets 0 and 3; rejoining them later leaves only one space between words.
    std::vector<std::string> pieces;
    std::vector<size_t> offsets;  // where each piece starts in `text`
    for (size_t pos = 0; pos <= text.size();) {
        size_t space = text.find(' ', pos);
        if (space == std::string::npos) space = text.size();
        if (space > pos) {
            pieces.push_back(text.substr(pos, space - pos));
            offsets.push_back(pos);
        }
        pos = space + 1;
    }
    // When no piece is a symbol word, the text is returned as it is, repeated spaces included,
    // with no placeholders.
    bool any = false;
    for (const auto& p : pieces) any = any || ambiguousWords().count(lowered(p)) > 0;
    if (!any) return {text, {}};
    LexicalClassTagger tagger;
    Masked masked;
    // Each masked occurrence gets its own code point, counting up from U+E000.
    char32_t next = 0xE000;
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string piece = pieces[i];
        // A one-word text is never masked, because nothing comes before the word; a piece with
        // punctuation attached, such as "dot,", is not in the set.
        if (ambiguousWords().count(lowered(piece)) && pieces.size() >= 2) {
            // The words before this occurrence decide, not those before the first place its letters appear.
            if (tagger.tag(text, offsets[i]).has_value()) {
                // A placeholder that the text itself holds would be "restored" too: skip such characters.
                std::string placeholder;
                // Skips any code point that the text already holds; if the text contains U+E000,
                // the first placeholder becomes U+E001.
                do {
                    placeholder.clear();
                    appendUtf8(placeholder, next++);
                } while (text.find(placeholder) != std::string::npos && next < 0xF8FF);
                // Two masked occurrences of "dash" are stored under two keys, each mapped back to
                // the word exactly as it was written.
                masked.placeholders[placeholder] = piece;
                piece = placeholder;
            }
        }
        if (i > 0) joined += ' ';
        joined += piece;
    }
    masked.text = std::move(joined);
    return masked;
}

// The library reads a text up to its first NUL byte, so it would drop the rest of one that holds such a byte.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Replaces every copy of each placeholder, so the word comes back even if the library moved or
// repeated the placeholder.
std::string restoreMaskedWords(std::string text, const std::map<std::string, std::string>& placeholders) {
    for (const auto& [placeholder, word] : placeholders) {
        std::string out;
        size_t pos = 0;
        // The search resumes after each match, so the part already rebuilt is never scanned again.
        for (size_t at; (at = text.find(placeholder, pos)) != std::string::npos; pos = at + placeholder.size()) {
            out.append(text, pos, at - pos);
            out += word;
        }
        out.append(text, pos, std::string::npos);
        text = std::move(out);
    }
    return text;
}

}  // namespace

// A function-local static, built once and safe to initialise from several threads.
TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer instance;
    return instance;
}

TextNormalizer::TextNormalizer() : TextNormalizer("libtext_processing.so.0") {}
TextNormalizer::TextNormalizer(const std::string& libraryPath) : library_(std::make_unique<Library>(libraryPath)) {}
TextNormalizer::~TextNormalizer() = default;

bool TextNormalizer::isNativeAvailable() const { return library_->available(); }

std::string TextNormalizer::normalize(const std::string& text) const {
    if (!library_->available() || holdsNul(text)) return text;
    // The input also comes back when the library returns NULL.
    return library_->take(library_->normalize(text.c_str())).value_or(text);
}

std::string TextNormalizer::normalizeSentence(const std::string& text) const {
    if (!library_->available() || holdsNul(text)) return text;
    // On a NULL result the caller gets the original text, not the masked text.
    Masked masked = maskAmbiguousWords(text);
    auto out = library_->take(library_->normalizeSentence(masked.text.c_str()));
    return out ? restoreMaskedWords(std::move(*out), masked.placeholders) : text;
}

std::string TextNormalizer::normalizeSentence(const std::string& text, uint32_t maxSpanTokens) const {
    if (!library_->available() || holdsNul(text)) return text;
    Masked masked = maskAmbiguousWords(text);
    // Only the span limit is passed through; the other two arguments are always 0.
    auto out = library_->take(library_->normalizeSentenceWithOptions(masked.text.c_str(), 0, maxSpanTokens, 0));
    return out ? restoreMaskedWords(std::move(*out), masked.placeholders) : text;
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
    std::string text = normalizeSentence(result.text);
    // An unchanged text returns the result untouched, performance figures included.
    if (text == result.text) return result;
    ASRResult changed = result;
    changed.text = std::move(text);
    changed.performanceMetrics.reset();
    return changed;
}

std::string TextNormalizer::tnNormalize(const std::string& text) const {
    if (!library_->available() || holdsNul(text)) return text;
    return library_->take(library_->tnNormalize(text.c_str())).value_or(text);
}

std::string TextNormalizer::tnNormalizeSentence(const std::string& text) const {
    if (!library_->available() || holdsNul(text)) return text;
    return library_->take(library_->tnNormalizeSentence(text.c_str())).value_or(text);
}

// Unlike the other calls, this one returns nullopt rather than the input when it cannot run, and
// it checks both strings for NUL bytes.
std::optional<std::string> TextNormalizer::tnFst(const std::string& text, const std::string& language) const {
    // The library would read only up to a NUL byte and so drop the rest of the text.
    if (!library_->available() || text.find('\0') != std::string::npos || language.find('\0') != std::string::npos)
        return std::nullopt;
    return library_->take(library_->tnFst(text.c_str(), language.c_str()));
}

void TextNormalizer::addRule(const std::string& spoken, const std::string& written) const {
    if (library_->available()) library_->addRule(spoken.c_str(), written.c_str());
}

bool TextNormalizer::removeRule(const std::string& spoken) const {
    // True only when the library is present and reports a nonzero result.
    return library_->available() && library_->removeRule(spoken.c_str()) != 0;
}

void TextNormalizer::clearRules() const {
    if (library_->available()) library_->clearRules();
}

int64_t TextNormalizer::ruleCount() const {
    return library_->available() ? static_cast<int64_t>(library_->ruleCount()) : 0;
}

std::optional<std::string> TextNormalizer::version() const {
    if (!library_->available()) return std::nullopt;
    // The version string is copied but not handed to freeString, unlike the results that pass
    // through take.
    const char* v = library_->version();
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace murmel
