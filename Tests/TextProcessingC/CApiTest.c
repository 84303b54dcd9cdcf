/* Calls every export of the text-normalisation library from C. Exits non-zero after printing each check
 * that failed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "text_processing.h"

/* Counts every failed check in main; the exit status depends only on whether it is still zero at
   the end. */
static int failures = 0;

/* Compares a returned text with the expected one (NULL for an expected failure) and releases it. */
static void expect_text(const char* what, char* got, const char* expected) {
    /* A check passes only when both sides are NULL, or both are non-NULL and equal byte for byte.
       A NULL on one side alone fails, and strcmp is never reached with a NULL. */
    int ok = (got == NULL && expected == NULL) || (got != NULL && expected != NULL && strcmp(got, expected) == 0);
    if (!ok) {
        /* The conditional quote pieces put quotes around a text but print a missing one bare, as
           in: got "25", expected NULL. */
        fprintf(stderr, "FAIL %s: got %s%s%s, expected %s%s%s\n", what, got ? "\"" : "", got ? got : "NULL",
                got ? "\"" : "", expected ? "\"" : "", expected ? expected : "NULL", expected ? "\"" : "");
        ++failures;
    }
    /* Every returned string is released here, NULL included, so each call's result is freed
       exactly once after it is checked. */
    nemo_free_string(got);
}

static void expect_int(const char* what, long long got, long long expected) {
    if (got != expected) {
        fprintf(stderr, "FAIL %s: got %lld, expected %lld\n", what, got, expected);
        ++failures;
    }
}

/* A spoken input and the text that the whole-text driver must write for it. */
struct reading {
    const char* spoken;
    const char* written;
};

int main(void) {
    /* Sentence drivers. */
    expect_text("punctuation word", nemo_normalize_sentence("hello comma world"), "hello , world");
    expect_text("bracketed number", nemo_normalize_sentence("(twenty)"), "(20)");
    expect_text("options default", nemo_normalize_sentence_with_options("(twenty)", 0, 0, 0), "(20)");
    expect_text("whole text", nemo_normalize("  twenty five  "), "25");
    /* With the fourth flag set, "second" stays a word while the number after it still becomes a
       digit; with the flag clear (next line), it becomes "2nd". */
    expect_text("keep second", nemo_normalize_sentence_with_options("the second one", 0, 0, 1), "the second 1");
    expect_text("second as ordinal", nemo_normalize_sentence_with_options("second", 0, 0, 0), "2nd");
    /* The first flag selects the aviation reader, which joins "twenty twenty one" into 2021
       instead of keeping "flight" apart from a plain number. */
    expect_text("aviation", nemo_normalize_sentence_with_options("flight twenty twenty one", 1, 0, 0), "flight 2021");

    /* The readers' tables, through the whole-text driver. */
    static const struct reading readings[] = {
        {"one two three", "123"}, {"oh oh seven", "007"}, {"zero", "zero"}, {"twenty-three", "twenty-three"},
        {"a thousand and one", "1001"}, {"fifteen hundred", "1500"}, {"Twenty Five", "25"},
        {"nineteen hundred oh five", "1905"}, {"three crore", "30000000"}, {"minus five", "-5"},
        {"negative twenty", "-20"}, {"Eleven", "11"}, {"  Twelve ", "Twelve"}, {"twelve", "12"},
        {"ZERO", "ZERO"}, {"first", "1st"}, {"second", "2nd"}, {"third", "3rd"}, {"eleventh", "11th"},
        {"twelfth", "12th"}, {"thirteenth", "13th"}, {"twenty first", "21st"}, {"twenty second", "22nd"},
        {"thirty third", "33rd"}, {"one hundred and first", "101st"}, {"one hundred eleventh", "111th"},
        {"two hundred twentieth", "220th"}, {"hundredth", "100th"}, {"five thousandth", "5000th"},
        {"twenty one millionth", "21000000th"}, {"Twenty First", "21st"}, {"twenty fifteenth", "twenty fifteenth"},
        {"zeroth", "0th"}};
    /* The entry count is the array's size divided by one element's size, so a new row needs no
       other change. */
    for (size_t i = 0; i < sizeof readings / sizeof readings[0]; ++i) {
        expect_text(readings[i].spoken, nemo_normalize(readings[i].spoken), readings[i].written);
    }
    /* The aviation reader. */
    expect_text("aviation one one zero", nemo_normalize_sentence_with_options("one one zero", 1, 0, 0), "110");
    expect_text("aviation twenty twenty", nemo_normalize_sentence_with_options("twenty twenty", 1, 0, 0), "2020");
    expect_text("aviation one twenty", nemo_normalize_sentence_with_options("one twenty", 1, 0, 0), "120");
    expect_text("aviation ten ten", nemo_normalize_sentence_with_options("ten ten", 1, 0, 0), "1010");
    expect_text("aviation niner", nemo_normalize_sentence_with_options("niner", 1, 0, 0), "niner");

    /* Written to spoken. */
    expect_text("tn whole text", nemo_tn_normalize("  hello  "), "hello");
    expect_text("tn sentence", nemo_tn_normalize_sentence("hello   ``world"), "hello \"world");

    /* Grammars. */
    expect_text("fst en", nemo_tn_fst("23", "en"), "twenty three");
    expect_text("fst sentence", nemo_tn_fst("I have 23 apples.", "en"), "I have twenty three apples.");
    expect_text("fst spaces trimmed", nemo_tn_fst(" 12345 ", "en"), "one two three four five");
    /* Only the exact code "en" is accepted: upper case, a region suffix, a prefix, an unknown code
       and NULL all give NULL. */
    expect_text("fst EN", nemo_tn_fst("23", "EN"), NULL);
    expect_text("fst en-US", nemo_tn_fst("23", "en-US"), NULL);
    expect_text("fst e", nemo_tn_fst("23", "e"), NULL);
    expect_text("fst unknown", nemo_tn_fst("23", "xx"), NULL);
    expect_text("fst null language", nemo_tn_fst("23", NULL), NULL);

    /* Invalid arguments. */
    expect_text("null text", nemo_normalize(NULL), NULL);
    /* Each of these inputs is malformed UTF-8 (a 0xFF byte, a lone continuation byte, an overlong
       form, an encoded surrogate), and each entry point must refuse it with NULL. */
    expect_text("byte 0xFF", nemo_normalize("a\xff"), NULL);
    expect_text("lone continuation", nemo_normalize_sentence("\x80"), NULL);
    expect_text("overlong", nemo_tn_normalize("\xc0\xaf"), NULL);
    expect_text("surrogate", nemo_tn_normalize_sentence("\xed\xa0\x80"), NULL);
    expect_text("invalid with options", nemo_normalize_sentence_with_options("\xff", 0, 0, 0), NULL);
    expect_text("invalid fst text", nemo_tn_fst("\xff", "en"), NULL);

    /* Custom rules. */
    nemo_clear_rules();
    /* Keys match without regard to case, so this add replaces the previous rule: the count stays 1
       and the later value "H.W." is the one applied. */
    nemo_add_rule("Hello World", "HW");
    nemo_add_rule("hello world", "H.W.");
    expect_int("one rule", nemo_rule_count(), 1);
    expect_text("rule applies", nemo_normalize("HELLO WORLD"), "H.W.");
    /* The key is stored trimmed, so it matches inside a sentence, and removal succeeds with
       different case and padding. */
    nemo_add_rule(" padded key ", "PK");
    expect_text("trimmed key matches", nemo_normalize_sentence("a padded key here"), "a PK here");
    expect_int("remove padded", nemo_remove_rule(" PADDED KEY "), 1);
    expect_int("remove", nemo_remove_rule("HELLO WORLD"), 1);
    /* Removing a key that is not present returns 0 rather than failing. */
    expect_int("remove again", nemo_remove_rule("HELLO WORLD"), 0);
    /* A NULL or malformed key or value is ignored without effect, as the count of 0 below
       confirms. */
    nemo_add_rule(NULL, "x");
    nemo_add_rule("x", NULL);
    nemo_add_rule("\xff", "x");
    nemo_add_rule("x", "\xff");
    expect_int("invalid adds change nothing", nemo_rule_count(), 0);
    expect_int("remove null", nemo_remove_rule(NULL), 0);
    expect_int("remove invalid", nemo_remove_rule("\xff"), 0);
    nemo_add_rule("foo", "bar");
    nemo_clear_rules();
    expect_int("cleared", nemo_rule_count(), 0);

    /* Version and release. */
    const char* version = nemo_version();
    /* Both calls must return the same pointer, and the version string is never passed to
       nemo_free_string. */
    if (version == NULL || strcmp(version, "0.3.0") != 0 || version != nemo_version()) {
        fprintf(stderr, "FAIL version\n");
        ++failures;
    }
    /* Freeing NULL must be accepted without effect. */
    nemo_free_string(NULL);

    if (failures == 0) printf("all exports behave\n");
    /* The process exits 0 only if every check passed, and 1 otherwise. */
    return failures == 0 ? 0 : 1;
}
