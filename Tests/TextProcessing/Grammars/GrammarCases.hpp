#pragma once
// Runs a table of written inputs through the exported grammar normaliser of one language.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text_processing.h"

namespace grammar_cases {

using Cases = std::vector<std::pair<std::string, std::string>>;

inline std::string spoken(const std::string& written, const char* language) {
    char* out = nemo_tn_fst(written.c_str(), language);
    std::string text = out ? out : "(null)";
    nemo_free_string(out);
    return text;
}

inline void expectAll(const Cases& cases, const char* language) {
    for (const auto& [written, expected] : cases) EXPECT_EQ(spoken(written, language), expected) << language << ": " << written;
}

}  // namespace grammar_cases
