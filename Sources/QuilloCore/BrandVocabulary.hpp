#pragma once
// The built-in rules that turn Russian spoken spellings of brand and technical names into their usual
// Latin written forms (declined forms included), plus a few fixed corrections of misrecognised words.
// Built once on first use (thread-safe) and read-only afterwards.
#include "QuilloCore/Replacement.hpp"

#include <string>
#include <vector>

namespace quillo {

class BrandVocabulary {
public:
    struct Entry {
        std::string canonical;           // the written name, e.g. "GitHub"
        std::vector<std::string> forms;  // its spoken forms, declensions already expanded
    };

    // The vocabulary table in its order.
    static const std::vector<Entry>& entries();
    // One rule per distinct spoken form of every entry, entries in table order (385 rules).
    static const std::vector<Replacement>& replacements();
    // The fixed corrections, applied after the brand rules.
    static const std::vector<Replacement>& corrections();
};

}  // namespace quillo
