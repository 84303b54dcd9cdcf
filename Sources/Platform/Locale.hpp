#pragma once
// The user's ordered list of preferred languages, as the desktop's locale variables give it.
#include <string>
#include <vector>

namespace platform {

class Locale {
public:
    // LANGUAGE (a colon-separated priority list) first, then the locale in force for messages: the first
    // non-empty of LC_ALL, LC_MESSAGES and LANG. Encodings and modifiers are stripped ("ru_RU.UTF-8" gives
    // "ru_RU"); duplicates are dropped. May be empty.
    static std::vector<std::string> preferredLanguages();
};

}  // namespace platform
