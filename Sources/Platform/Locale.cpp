/*
 * Builds the user's language list from environment variables: LANGUAGE split on colons comes
 * first, then one locale, the first non-empty of LC_ALL, LC_MESSAGES and LANG. Each entry is cut
 * at its encoding or modifier before it is added, and an entry is added only once.
 */
#include "Platform/Locale.hpp"

#include "Platform/Environment.hpp"

#include <algorithm>

namespace platform {
namespace {

std::string stripEncodingAndModifier(std::string entry) {
    // Cuts at whichever of '.' or '@' comes first. For example, "sr_RS@latin" gives "sr_RS" and
    // "de_DE.UTF-8@euro" gives "de_DE".
    auto cut = entry.find_first_of(".@");
    if (cut != std::string::npos) entry.erase(cut);
    return entry;
}

void appendUnique(std::vector<std::string>& list, std::string entry) {
    entry = stripEncodingAndModifier(std::move(entry));
    if (entry.empty()) return;
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

}  // namespace

std::vector<std::string> Locale::preferredLanguages() {
    std::vector<std::string> list;
    if (auto language = Environment::get("LANGUAGE"); language && !language->empty()) {
        std::string::size_type start = 0;
        // The `<=` lets the loop read the piece after the last colon. "a::b" yields "a", "" and
        // "b", and appendUnique drops the empty piece; "a:" stops once start passes the size.
        while (start <= language->size()) {
            auto end = language->find(':', start);
            if (end == std::string::npos) end = language->size();
            appendUnique(list, language->substr(start, end - start));
            start = end + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = Environment::get(name); value && !value->empty()) {
            appendUnique(list, *value);
            // Only the first non-empty variable counts, so LANG is read only when LC_ALL and
            // LC_MESSAGES are both unset or empty.
            break;
        }
    }
    return list;
}

}  // namespace platform
