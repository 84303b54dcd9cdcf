// The flat C interface. Every export decodes its arguments, calls one operation and encodes the result;
// nothing thrown inside ever crosses into the caller, which sees only NULL, 0 or no effect.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "text_processing.h"

#include "custom_rules/CustomRules.hpp"
#include "drivers/Drivers.hpp"
#include "fst/Languages.hpp"
#include "text/Unicode.hpp"

namespace {

// The bytes up to the NUL when they are well-formed UTF-8.
std::optional<std::string_view> argument(const char* text) {
    // A null pointer or malformed UTF-8 gives nullopt, which each export turns into a NULL result,
    // a 0 or no effect. The view borrows the caller's buffer, so it is good only for the length of
    // the call.
    if (text == nullptr) return std::nullopt;
    std::string_view view(text);
    if (!tp::text::isValidUtf8(view)) return std::nullopt;
    return view;
}

// A malloc'd copy of the text, or NULL when it holds a NUL byte (the caller could not see past it).
char* result(const std::string& text) {
    // A rule result may hold a NUL byte. A C caller reads only up to the first NUL and would see a
    // cut-off string, so the result is NULL instead.
    if (text.find('\0') != std::string::npos) return nullptr;
    // One extra byte for the terminator. The caller releases this block with nemo_free_string,
    // whose free matches this malloc.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// Runs the operation and encodes its text. An empty optional or any exception becomes NULL, and
// noexcept keeps every throw on this side of the C boundary.
template <typename Operation>
char* guarded(Operation operation) noexcept {
    try {
        std::optional<std::string> text = operation();
        return text ? result(*text) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

extern "C" {

char* nemo_normalize(const char* text) {
    return guarded([&]() -> std::optional<std::string> {
        auto t = argument(text);
        if (!t) return std::nullopt;
        return tp::drivers::normalize_inner(*t, false);
    });
}

char* nemo_normalize_sentence(const char* text) {
    return guarded([&]() -> std::optional<std::string> {
        auto t = argument(text);
        if (!t) return std::nullopt;
        // 16 tokens is the default longest span, the same value the options export uses when
        // maxSpanTokens is 0.
        return tp::drivers::normalize_sentence_inner(*t, 16, false, false);
    });
}

char* nemo_normalize_sentence_with_options(const char* text, int32_t aviation, uint32_t maxSpanTokens,
                                           int32_t keepSecondAsWord) {
    return guarded([&]() -> std::optional<std::string> {
        auto t = argument(text);
        if (!t) return std::nullopt;
        // A maxSpanTokens of 0 selects the default of 16. Any nonzero integer counts as true for
        // the two flags.
        return tp::drivers::normalize_sentence_inner(*t, maxSpanTokens == 0 ? 16 : maxSpanTokens, aviation != 0,
                                                     keepSecondAsWord != 0);
    });
}

char* nemo_tn_normalize(const char* text) {
    return guarded([&]() -> std::optional<std::string> {
        auto t = argument(text);
        if (!t) return std::nullopt;
        return tp::drivers::tn_normalize(*t);
    });
}

char* nemo_tn_normalize_sentence(const char* text) {
    return guarded([&]() -> std::optional<std::string> {
        auto t = argument(text);
        if (!t) return std::nullopt;
        return tp::drivers::tn_normalize_sentence_with_max_span(*t, 16);
    });
}

char* nemo_tn_fst(const char* text, const char* lang) {
    return guarded([&]() -> std::optional<std::string> {
        auto t = argument(text);
        auto l = argument(lang);
        // The language code is checked like the text. If either is NULL or not UTF-8, the result
        // is NULL.
        if (!t || !l) return std::nullopt;
        return tp::fst::languages::normalize(*l, *t);
    });
}

// There is no result to report, so bad arguments or an exception leave the rule list unchanged
// without any signal.
void nemo_add_rule(const char* spoken, const char* written) {
    try {
        auto s = argument(spoken);
        auto w = argument(written);
        if (s && w) tp::custom_rules::add_rule(*s, *w);
    } catch (...) {
    }
}

int32_t nemo_remove_rule(const char* spoken) {
    try {
        auto s = argument(spoken);
        if (!s) return 0;
        // Returns 1 only when a rule with the same normalised key existed and was removed.
        return tp::custom_rules::remove_rule(*s) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void nemo_clear_rules(void) {
    try {
        tp::custom_rules::clear_rules();
    } catch (...) {
    }
}

uint32_t nemo_rule_count(void) {
    try {
        size_t n = tp::custom_rules::rule_count();
        // A count above 32 bits is clamped to UINT32_MAX rather than wrapped.
        return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    } catch (...) {
        return 0;
    }
}

// Returns a static literal. It must not be passed to nemo_free_string.
const char* nemo_version(void) { return "0.3.0"; }

// free(NULL) does nothing. Pass only strings returned by the char* exports.
void nemo_free_string(char* s) { std::free(s); }

}  // extern "C"
