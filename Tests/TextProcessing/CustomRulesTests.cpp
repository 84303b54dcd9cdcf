// The process-wide custom rule store: its semantics, and its lock under many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "custom_rules/CustomRules.hpp"
#include "drivers/Drivers.hpp"

namespace rules = tp::custom_rules;

class CustomRules : public ::testing::Test {
protected:
    void SetUp() override { rules::clear_rules(); }
    void TearDown() override { rules::clear_rules(); }
};

TEST_F(CustomRules, AddingReplacesAnEqualKeyInAnyCase) {
    rules::add_rule("Hello World", "HW");
    rules::add_rule("hello world", "H.W.");
    EXPECT_EQ(rules::rule_count(), 1u);
    EXPECT_EQ(rules::parse("  HELLO WORLD "), "H.W.");
    EXPECT_TRUE(rules::remove_rule("HELLO WORLD"));
    EXPECT_FALSE(rules::remove_rule("HELLO WORLD"));
    EXPECT_EQ(rules::rule_count(), 0u);
}

TEST_F(CustomRules, KeysAreLowerCasedByFullUnicodeMapping) {
    rules::add_rule("ÉCOLE ΣΟΦΙΑ", "École");
    EXPECT_EQ(rules::parse("école σοφια"), "École");
}

TEST_F(CustomRules, KeysWithSurroundingSpaceAreTrimmedSoTheyCanMatch) {
    rules::add_rule(" foo ", "F");
    EXPECT_EQ(rules::rule_count(), 1u);
    EXPECT_EQ(rules::parse("foo"), "F");
    rules::add_rule("foo", "G");  // the same key
    EXPECT_EQ(rules::rule_count(), 1u);
    EXPECT_TRUE(rules::remove_rule(" foo "));
}

// The sentence search joins a span's words with one space, so a key typed with two spaces or a tab
// between its words is stored with one space: otherwise it could never match.
TEST_F(CustomRules, InnerRunsOfWhiteSpaceInAKeyAreOneSpace) {
    rules::add_rule("acme  widget", "AcmeWidget");
    EXPECT_EQ(rules::parse("acme widget"), "AcmeWidget");
    EXPECT_EQ(tp::drivers::normalize_sentence_inner("buy the acme widget today", 16, false, false),
              "buy the AcmeWidget today");
    EXPECT_EQ(tp::drivers::normalize_inner("Acme \t\u00A0Widget", false), "AcmeWidget");
    rules::add_rule("ACME widget", "ACME");  // the same key
    EXPECT_EQ(rules::rule_count(), 1u);
    EXPECT_EQ(rules::parse("acme widget"), "ACME");
    EXPECT_TRUE(rules::remove_rule("acme\twidget"));
    EXPECT_EQ(rules::rule_count(), 0u);
}

TEST_F(CustomRules, RemovalKeepsTheOrderOfTheRest) {
    rules::add_rule("a", "1");
    rules::add_rule("b", "2");
    rules::add_rule("c", "3");
    EXPECT_TRUE(rules::remove_rule("B"));
    EXPECT_EQ(rules::parse("a"), "1");
    EXPECT_EQ(rules::parse("c"), "3");
    EXPECT_EQ(rules::parse("b"), std::nullopt);
    EXPECT_FALSE(rules::remove_rule("zzz"));
    EXPECT_EQ(rules::rule_count(), 2u);
    rules::clear_rules();
    EXPECT_EQ(rules::parse("a"), std::nullopt);
}

// Eight threads add, remove, count and normalise at once. Each thread owns its keys, so what it reads of
// its own rules is decided; ThreadSanitizer checks the lock.
TEST_F(CustomRules, EightThreadsAddRemoveAndNormaliseAtOnce) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 200; ++i) {
                std::string spoken = "thread " + std::to_string(t) + " word " + std::to_string(i % 7);
                std::string written = "T" + std::to_string(t) + "W" + std::to_string(i);
                rules::add_rule(spoken, written);
                if (tp::drivers::normalize_inner(spoken, false) != written) ++wrong;
                std::string sentence = "say " + spoken + " now";
                if (tp::drivers::normalize_sentence_inner(sentence, 16, false, false) != "say " + written + " now")
                    ++wrong;
                if (rules::rule_count() == 0) ++wrong;
                if (i % 3 == 0 && !rules::remove_rule(spoken)) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(rules::rule_count(), 8u * 7u);
}
