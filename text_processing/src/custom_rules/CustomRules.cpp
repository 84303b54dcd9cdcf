#include "custom_rules/CustomRules.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "text/Unicode.hpp"

namespace tp::custom_rules {

namespace {

struct Store {
    std::shared_mutex lock;
    std::vector<std::pair<std::string, std::string>> rules;  // (key, written) in insertion order
};

Store& store() {
    static Store instance;
    return instance;
}

// Lookups trim the span, so a key is trimmed too: a key with white space at its ends could never match.
// Inside, every run of white space is one space, as the sentence search joins the words of a span: a key
// typed with two spaces or a tab between its words would never match either.
std::string key(std::string_view spoken) {
    std::string lowered = text::lower(spoken);
    std::string out;
    for (std::string_view word : text::splitWords(lowered)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
    std::string k = key(spoken);
    Store& s = store();
    std::unique_lock guard(s.lock);
    auto it = std::find_if(s.rules.begin(), s.rules.end(), [&](const auto& r) { return r.first == k; });
    if (it != s.rules.end()) {
        it->second = std::string(written);
    } else {
        s.rules.emplace_back(std::move(k), std::string(written));
    }
}

bool remove_rule(std::string_view spoken) {
    std::string k = key(spoken);
    Store& s = store();
    std::unique_lock guard(s.lock);
    size_t before = s.rules.size();
    std::erase_if(s.rules, [&](const auto& r) { return r.first == k; });
    return s.rules.size() < before;
}

void clear_rules() {
    Store& s = store();
    std::unique_lock guard(s.lock);
    s.rules.clear();
}

size_t rule_count() {
    Store& s = store();
    std::shared_lock guard(s.lock);
    return s.rules.size();
}

std::optional<std::string> parse(std::string_view span) {
    std::string k = key(span);
    Store& s = store();
    std::shared_lock guard(s.lock);
    for (const auto& r : s.rules) {
        if (r.first == k) return r.second;
    }
    return std::nullopt;
}

}  // namespace tp::custom_rules
