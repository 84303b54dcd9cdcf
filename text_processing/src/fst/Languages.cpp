/*
 * Maps a two-letter language code to that language's classify, verbalize and optional
 * post-processing grammars and its word separator, then passes them with the text to
 * driver::normalize. Each grammar is looked up by name among the embedded members and decompressed
 * on its first use. Later calls reuse the loaded grammar, and a shared counter records how many
 * tables have loaded.
 */
#include "fst/Languages.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "fst/Driver.hpp"
#include "fst/Embedded.hpp"
#include "fst/Engine.hpp"

namespace tp::fst::languages {

namespace {

// Raised once for each table whose load succeeded; tablesBuilt reads it.
std::atomic<size_t> built{0};

// One grammar table, built by the first caller while concurrent callers wait. A build that throws leaves
// the table unbuilt, so the next call tries again.
struct Table {
    const char* member;
    std::once_flag once;
    std::unique_ptr<Grammar> grammar;

    const Grammar& get() {
        std::call_once(once, [this] {
            for (size_t i = 0; i < kEmbeddedMemberCount; ++i) {
                const EmbeddedMember& m = kEmbeddedMembers[i];
                if (std::string_view(m.name) == member) {
                    grammar = std::make_unique<Grammar>(load_gz(m.data, m.size));
                    built.fetch_add(1);
                    return;
                }
            }
            // Reached only when no embedded member carries this table's name.
            throw GrammarError("bundled grammar is valid gzip");
        });
        // call_once returned normally, so the lambda has set grammar.
        return *grammar;
    }
};

struct Language {
    const char* code;
    Table classify;
    Table verbalize;
    Table post;  // member null: the language has none
    const char* separator;
};

Language languages[] = {
    {"en", {"en_classify.fst", {}, {}}, {"en_verbalize.fst", {}, {}}, {"en_postprocess.fst", {}, {}}, " "},
    {"zh", {"zh_classify.fst", {}, {}}, {"zh_verbalize.fst", {}, {}}, {nullptr, {}, {}}, ""},
    {"ja", {"ja_classify.fst", {}, {}}, {"ja_verbalize.fst", {}, {}}, {nullptr, {}, {}}, ""},
    {"fr", {"fr_classify.fst", {}, {}}, {"fr_verbalize.fst", {}, {}}, {nullptr, {}, {}}, " "},
    {"es", {"es_classify.fst", {}, {}}, {"es_verbalize.fst", {}, {}}, {nullptr, {}, {}}, " "},
    {"de", {"de_classify.fst", {}, {}}, {"de_verbalize.fst", {}, {}}, {"de_postprocess.fst", {}, {}}, " "},
    {"hi", {"hi_classify.fst", {}, {}}, {"hi_verbalize.fst", {}, {}}, {"hi_postprocess.fst", {}, {}}, " "},
};

}  // namespace

std::optional<std::string> normalize(std::string_view code, std::string_view text) {
    // A code of any length other than two bytes is refused before the table scan.
    if (code.size() != 2) return std::nullopt;
    for (Language& language : languages) {
        if (code != language.code) continue;
        const Grammar& classify = language.classify.get();
        const Grammar& verbalize = language.verbalize.get();
        // All of the language's grammars are loaded before the driver runs, so a member that
        // cannot be read throws before any text is processed. A null post member is never looked
        // up, and the driver receives nullptr for it.
        const Grammar* post = language.post.member ? &language.post.get() : nullptr;
        return driver::normalize(classify, verbalize, post, text, language.separator);
    }
    return std::nullopt;
}

size_t tablesBuilt() { return built.load(); }

}  // namespace tp::fst::languages
