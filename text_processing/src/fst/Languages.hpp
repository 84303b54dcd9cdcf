#pragma once
// The per-language entries of grammar normalisation: each loads its language's grammars once, on first use,
// and runs the driver over them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tp::fst::languages {

// The grammar normalisation of `code` ("en", "zh", "ja", "fr", "es", "de" or "hi", exactly); nothing for
// any other code. Throws GrammarError when a member of the language cannot be read.
std::optional<std::string> normalize(std::string_view code, std::string_view text);

// How many grammar tables have been built in this process.
size_t tablesBuilt();

}  // namespace tp::fst::languages
