#pragma once
// E-mail addresses, web addresses and host names, IPv4 addresses and slash-separated words, read with
// "dot", "slash", "colon" and "at"; protocols, country codes, some brands and file extensions in capitals.
#include <optional>
#include <string>
#include <string_view>

namespace tp::tn::en::electronic {

// The digit word of an ASCII digit, otherwise the empty text.
std::string_view digit_word(char c);
// One word of ASCII letters with its case decided. `upper` asks for brands and country codes in capitals
// and for splitting run-together known words; `last` marks the last label of a host.
std::string case_word(std::string_view word, bool upper, bool last);
// One label or path piece: letter runs through case_word, digits as digit words, a few marks as words.
std::string render_label(std::string_view label, bool upper, bool last);
// A path or the rest of an address after its protocol, with "dot", "slash" and "colon".
std::string render_remainder(std::string_view path, bool upper);
// A host, and after its first "/" a path.
std::string render_domain_path(std::string_view text, bool upper);
// Whether the text up to its first "/" looks like a host name (example.com, my-site.example.org).
bool is_bare_domain(std::string_view text);
std::optional<std::string> parse_email(std::string_view text);
std::optional<std::string> parse(std::string_view text);

}  // namespace tp::tn::en::electronic
