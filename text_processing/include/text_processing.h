/* Text normalisation: spoken form to written form and back, for English with rules in code and for
 * seven languages with finite-state grammars.
 *
 * Every text argument is a NUL-terminated UTF-8 string; the library never keeps the pointer. A NULL
 * argument or one that is not well-formed UTF-8 makes the call fail: NULL from the functions that return
 * text, 0 from nemo_remove_rule, no effect from nemo_add_rule. Every returned text is a new allocation that
 * the caller releases with nemo_free_string, exactly once, and with nothing else. All functions may be
 * called from any thread at any time; none of them ends the process or lets an error escape. */
#ifndef TEXT_PROCESSING_H
#define TEXT_PROCESSING_H

#include <stdint.h>

#if defined(__GNUC__)
#define NEMO_EXPORT __attribute__((visibility("default")))
#else
#define NEMO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Spoken to written for the whole text as one span ("twenty three" gives "23"). */
NEMO_EXPORT char* nemo_normalize(const char* text);
/* Spoken to written by searching the sentence for the longest spans that a rule rewrites (at most 16
 * tokens a span). */
NEMO_EXPORT char* nemo_normalize_sentence(const char* text);
/* As nemo_normalize_sentence. aviation != 0 reads numbers as pilots say them ("twenty twenty one" gives
 * 2021); maxSpanTokens is the longest span in tokens, 0 meaning 16; keepSecondAsWord != 0 never reads a
 * lone "second" as an ordinal. */
NEMO_EXPORT char* nemo_normalize_sentence_with_options(const char* text, int32_t aviation, uint32_t maxSpanTokens,
                                                       int32_t keepSecondAsWord);
/* Written to spoken with the English rules, whole text as one span. */
NEMO_EXPORT char* nemo_tn_normalize(const char* text);
/* Written to spoken with the English rules, by span search over the sentence. */
NEMO_EXPORT char* nemo_tn_normalize_sentence(const char* text);
/* Written to spoken with the grammars of `lang`, exactly one of "en", "zh", "ja", "fr", "es", "de", "hi";
 * any other code gives NULL. A text the grammars cannot classify comes back as a copy. */
NEMO_EXPORT char* nemo_tn_fst(const char* text, const char* lang);

/* Custom spoken-to-written rules, one list per process. The spoken form is lower-cased and trimmed; adding
 * a spoken form already present replaces its written form. */
NEMO_EXPORT void nemo_add_rule(const char* spoken, const char* written);
/* 1 when a rule with this spoken form was removed, else 0. */
NEMO_EXPORT int32_t nemo_remove_rule(const char* spoken);
NEMO_EXPORT void nemo_clear_rules(void);
NEMO_EXPORT uint32_t nemo_rule_count(void);

/* The library's version, a static string: never pass it to nemo_free_string. */
NEMO_EXPORT const char* nemo_version(void);
/* Releases a text returned by the functions above; NULL is ignored. */
NEMO_EXPORT void nemo_free_string(char* s);

#ifdef __cplusplus
}
#endif

#endif /* TEXT_PROCESSING_H */
