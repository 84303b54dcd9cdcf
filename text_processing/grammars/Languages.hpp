#pragma once
// The grammar program of each language: its classification and verbalisation grammars, and for English
// and Hindi the post-processing grammar.
#include <optional>

#include "Fst.hpp"

namespace tp::grammar {

struct LanguageGrammars {
    Fst classify;
    Fst verbalize;
    std::optional<Fst> post;
};

LanguageGrammars buildEnglish();
LanguageGrammars buildGerman();
LanguageGrammars buildSpanish();
LanguageGrammars buildFrench();
LanguageGrammars buildHindi();
LanguageGrammars buildJapanese();
LanguageGrammars buildChinese();

}  // namespace tp::grammar
