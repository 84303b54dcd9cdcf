#include "tn/en/Electronic.hpp"

#include <vector>

#include "text/Unicode.hpp"
#include "tn/en/NumberWords.hpp"

namespace tp::tn::en::electronic {

namespace {

// Linear search over a fixed array, comparing whole words exactly, so letter case matters and
// callers pass lower-cased words.
template <size_t N>
bool contains(const std::string_view (&set)[N], std::string_view word) {
    for (std::string_view member : set) {
        if (member == word) return true;
    }
    return false;
}

// Words that case_word always says in capitals, wherever they stand.
constexpr std::string_view kProtocolUpper[] = {"http", "https", "www", "ftp"};
// Generic top-level labels stay lower-case even as the last label, where other words would be
// capitalised under `upper`.
constexpr std::string_view kGtld[] = {"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
// Country codes are capitalised when `upper` is set or when they are the last label of a host,
// e.g. "uk" in "example.co.uk".
constexpr std::string_view kCctld[] = {"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                                       "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                                       "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
// Brand words are capitalised only under `upper`, both whole and as pieces from splitKnownWords.
constexpr std::string_view kBrand[] = {"nvidia", "cuda", "dgx", "rtx", "basepod"};
// Path extensions are capitalised only when they are the piece right after the last "dot" of a
// remainder.
constexpr std::string_view kExtUpper[] = {"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
// The vocabulary for splitKnownWords, so "nvidiadeveloper" splits into "nvidia" and "developer".
constexpr std::string_view kWords[] = {"drive",  "sim",        "early",    "access", "program", "rtx",
                                       "developer", "basepod", "cuda",     "cv",     "enterprise", "services",
                                       "nvidia", "dgx",        "pro",      "help"};

// The label split greedily into known words (longest first at each position), or nothing when it does
// not split wholly into two or more of them.
std::optional<std::vector<std::string_view>> splitKnownWords(std::string_view w) {
    // At each position only the longest matching word is taken and a shorter one is never retried.
    // Any leftover letter that starts no vocabulary word fails the whole split.
    std::vector<std::string_view> pieces;
    size_t at = 0;
    while (at < w.size()) {
        size_t taken = 0;
        for (std::string_view member : kWords) {
            if (member.size() > taken && w.substr(at).starts_with(member)) taken = member.size();
        }
        if (taken == 0) return std::nullopt;
        pieces.push_back(w.substr(at, taken));
        at += taken;
    }
    if (pieces.size() < 2) return std::nullopt;
    return pieces;
}

// Joins words with single spaces, leaving out empty ones (a label of dropped characters says nothing).
std::string joinWords(const std::vector<std::string>& words, std::string_view separator = " ") {
    std::string out;
    for (const std::string& w : words) {
        if (w.empty()) continue;
        if (!out.empty()) out += separator;
        out += w;
    }
    return out;
}

// Always returns at least one part and keeps empty parts. "a..b" gives "a", "", "b" and "" gives
// one empty part; is_bare_domain relies on this to reject empty labels.
std::vector<std::string_view> splitAt(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (size_t at; (at = s.find(separator, from)) != std::string_view::npos; from = at + 1) {
        parts.push_back(s.substr(from, at - from));
    }
    parts.push_back(s.substr(from));
    return parts;
}

// Any other mark gives the empty text, and render_label then drops it.
std::string_view markWord(char c) {
    switch (c) {
        case '&': return "ampersand";
        case '+': return "plus";
        case '-': return "dash";
        case '_': return "underscore";
        case '~': return "tilde";
        default: return {};
    }
}

}  // namespace

// Any non-digit gives the empty text, which joinWords later drops.
std::string_view digit_word(char c) { return isDigit(c) ? digit_word_of(c - '0') : std::string_view(); }

// The order of tests decides the result. A split is tried only for non-last words under `upper`,
// then "jpg" is renamed and protocols are capitalised, then brands and country codes are handled.
// Non-last words fall to lower case. A last label stays lower-case if it is a generic TLD, and
// otherwise follows `upper`, e.g. "xyz" becomes "XYZ".
std::string case_word(std::string_view word, bool upper, bool last) {
    std::string w = lowerAscii(word);
    if (upper && !last && !w.empty()) {
        if (auto pieces = splitKnownWords(w)) {
            std::string out;
            for (std::string_view p : *pieces) append_word(out, contains(kBrand, p) ? upperAscii(p) : std::string(p));
            return out;
        }
    }
    if (w == "jpg") return "jpeg";
    if (contains(kProtocolUpper, w)) return upperAscii(w);
    if (upper && contains(kBrand, w)) return upperAscii(w);
    if (contains(kCctld, w)) return upper || last ? upperAscii(w) : w;
    if (!last) return w;
    if (contains(kGtld, w)) return w;
    return upper ? upperAscii(w) : w;
}

// Only an all-letter label passes `last` on. In a mixed label, letter runs are cased as non-last
// words, digits are said one by one and unknown marks vanish, e.g. "my-site2" gives "my dash site
// two".
std::string render_label(std::string_view label, bool upper, bool last) {
    if (label.empty()) return {};
    if (allLetters(label)) return case_word(label, upper, last);
    std::vector<std::string> tokens;
    for (size_t i = 0; i < label.size();) {
        char c = label[i];
        if (isLetter(c)) {
            size_t j = i;
            while (j < label.size() && isLetter(label[j])) ++j;
            tokens.push_back(case_word(label.substr(i, j - i), upper, false));
            i = j;
            continue;
        }
        if (isDigit(c)) {
            tokens.emplace_back(digit_word(c));
        } else if (auto word = markWord(c); !word.empty()) {
            tokens.emplace_back(word);
        }
        ++i;
    }
    return joinWords(tokens);
}

// Only non-empty stretches are flushed, so "//" gives "slash slash" with nothing between. Each
// separator becomes its own token, and that token is what the extension test after the loop looks
// at.
std::string render_remainder(std::string_view path, bool upper) {
    std::vector<std::string> tokens;
    size_t pendingStart = 0;
    auto flush = [&](size_t end) {
        if (end > pendingStart) tokens.push_back(render_label(path.substr(pendingStart, end - pendingStart), upper, false));
    };
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c != '.' && c != '/' && c != ':') continue;
        flush(i);
        tokens.emplace_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
        pendingStart = i + 1;
    }
    flush(path.size());
    // The last token is already rendered text, so it is lower-cased again before the extension
    // lookup, e.g. "index.html" ends "dot HTML".
    if (tokens.size() >= 2 && tokens[tokens.size() - 2] == "dot") {
        std::string extension = lowerAscii(tokens.back());
        if (contains(kExtUpper, extension)) tokens.back() = upperAscii(extension);
    }
    return joinWords(tokens);
}

std::string render_domain_path(std::string_view text, bool upper) {
    // With no "/", substr up to npos takes the whole text and no path is added.
    size_t slash = text.find('/');
    auto labels = splitAt(text.substr(0, slash), '.');
    std::vector<std::string> words;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) words.emplace_back("dot");
        words.push_back(render_label(labels[i], upper, i + 1 == labels.size()));
    }
    if (slash != std::string_view::npos) {
        words.emplace_back("slash");
        words.push_back(render_remainder(text.substr(slash + 1), upper));
    }
    return joinWords(words);
}

// A host needs at least two non-empty labels and a top label of 2 to 4 letters. Some other label
// must also hold a letter, so "3.14", "1.2.com" and ".com" fail.
bool is_bare_domain(std::string_view text) {
    auto labels = splitAt(text.substr(0, text.find('/')), '.');
    if (labels.size() < 2) return false;
    for (std::string_view l : labels) {
        if (l.empty()) return false;
    }
    std::string_view top = labels.back();
    if (top.size() < 2 || top.size() > 4 || !allLetters(top)) return false;
    for (size_t i = 0; i + 1 < labels.size(); ++i) {
        for (char c : labels[i]) {
            if (isLetter(c)) return true;
        }
    }
    return false;
}

// The text must hold exactly one "@" with something on each side. Local labels are rendered under
// `upper` but never as last labels, and the domain uses the host rules with `upper` set.
std::optional<std::string> parse_email(std::string_view text) {
    size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view local = text.substr(0, at);
    std::string_view domain = text.substr(at + 1);
    if (local.empty() || domain.empty() || domain.find('@') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> words;
    for (std::string_view label : splitAt(local, '.')) {
        if (!words.empty()) words.emplace_back("dot");
        words.push_back(render_label(label, true, false));
    }
    words.emplace_back("at");
    words.push_back(render_domain_path(domain, true));
    return joinWords(words);
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view s = text::trim(text);
    // The first character must be alphanumeric, and the last must be alphanumeric or "/", so
    // trailing punctuation from a sentence rejects the text.
    if (s.empty() || !isAlnum(s.front()) || !(isAlnum(s.back()) || s.back() == '/')) return std::nullopt;
    bool slash = s.find('/') != std::string_view::npos;
    bool dot = s.find('.') != std::string_view::npos;
    bool at = s.find('@') != std::string_view::npos;
    // Slash-separated words are tried only with no dot and no "@". The text "and/or" is left out
    // in any case. Spaces around the slash pass here, e.g. "Yes / No" gives "yes slash no", before
    // the whitespace check below.
    if (slash && !dot && !at && lowerAscii(s) != "and/or") {
        auto parts = splitAt(s, '/');
        bool words = parts.size() >= 2;
        for (std::string_view& p : parts) {
            p = text::trim(p);
            words = words && allLetters(p);
        }
        if (words) {
            std::string out;
            for (size_t i = 0; i < parts.size(); ++i) {
                if (i > 0) out += " slash ";
                out += lowerAscii(parts[i]);
            }
            return out;
        }
    }
    // text::next walks whole code points, so any whitespace, not just ASCII space, rejects the
    // rest.
    for (size_t pos = 0; pos < s.size();) {
        if (text::isWhiteSpace(text::next(s, pos))) return std::nullopt;
    }
    auto octets = splitAt(s, '.');
    if (octets.size() == 4) {
        bool ipv4 = true;
        // Octets are checked only for at most three digits each, and each is then spelled digit by
        // digit.
        for (std::string_view o : octets) ipv4 = ipv4 && o.size() <= 3 && allDigits(o);
        if (ipv4) {
            std::vector<std::string> words;
            for (std::string_view o : octets) {
                if (!words.empty()) words.emplace_back("dot");
                words.push_back(spell_digits(o));
            }
            return joinWords(words);
        }
    }
    if (at) return parse_email(s);
    std::string lowered = lowerAscii(s);
    struct Protocol {
        std::string_view prefix;
        std::string_view word;
    };
    static constexpr Protocol kProtocols[] = {{"https:", "HTTPS"}, {"http:", "HTTP"}, {"ftp:", "FTP"}, {"file:", "file"}};
    for (const Protocol& p : kProtocols) {
        // Matching uses the lower-cased copy while the spoken word is fixed, so "HTTPS:" and
        // "https:" read alike.
        if (!lowered.starts_with(p.prefix)) continue;
        std::string out(p.word);
        append_word(out, render_remainder(s.substr(p.prefix.size() - 1), true));
        return out;
    }
    if (lowered.starts_with("www.")) return render_remainder(s, true);
    if (is_bare_domain(s)) return render_domain_path(s, false);
    return std::nullopt;
}

}  // namespace tp::tn::en::electronic
