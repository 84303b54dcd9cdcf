#include "Support/RegexMatch.hpp"

#include <regex.h>

#include <stdexcept>

namespace testsupport {

std::optional<std::vector<std::string>> regexMatch(const std::string& text, const std::string& pattern) {
    regex_t compiled;
    if (const int code = regcomp(&compiled, pattern.c_str(), REG_EXTENDED); code != 0) {
        char message[256];
        regerror(code, &compiled, message, sizeof message);
        throw std::invalid_argument("regular expression `" + pattern + "` does not compile: " + message);
    }
    std::vector<regmatch_t> groups(compiled.re_nsub + 1);
    // The text's length bounds the match (REG_STARTEND), so a NUL in it is a character like the others
    // rather than its end.
    groups[0].rm_so = 0;
    groups[0].rm_eo = static_cast<regoff_t>(text.size());
    const int status = regexec(&compiled, text.c_str(), groups.size(), groups.data(), REG_STARTEND);
    regfree(&compiled);
    // POSIX takes the leftmost match and, of those, the longest: where the whole text matches, that is
    // the whole text. (Wrapping the pattern in "^(...)$" instead would misread one with a lone `)`.)
    if (status != 0 || groups[0].rm_so != 0 || groups[0].rm_eo != static_cast<regoff_t>(text.size()))
        return std::nullopt;
    std::vector<std::string> found;
    for (const regmatch_t& group : groups) {
        found.push_back(group.rm_so < 0 ? std::string()
                                         : text.substr(static_cast<std::size_t>(group.rm_so),
                                                       static_cast<std::size_t>(group.rm_eo - group.rm_so)));
    }
    return found;
}

}  // namespace testsupport
