// The PocketTts text front: normalisation, sentence and clause splitting, cutting at words, chunking
// with its budgets, and the cache arithmetic around it. The worked examples use a tokenizer that counts
// one token per blank-separated word; the property over random texts runs with a SentencePiece model
// trained at test time by Debian's python3-sentencepiece.
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Murmel/SentencePieceModels.hpp"
#include "Support/FileContents.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace murmel;
using Chunk = PocketTtsSynthesizer::TextChunk;
using Clause = PocketTtsSynthesizer::ClausePart;
using PocketLang = PocketTtsLanguage;

namespace {

// One token per blank-separated word.
std::size_t chunkWordTokens(std::string_view text) {
    // Only ' ' separates words here; tabs and newlines count as part of a word, so "a\tb c" is 2
    // tokens.
    std::size_t words = 0;
    bool inWord = false;
    for (const char c : text) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

const PocketTtsSynthesizer::TokenCounter& wordCounter() {
    // The counter is static, so the returned reference stays valid for every caller.
    static const PocketTtsSynthesizer::TokenCounter counter = chunkWordTokens;
    return counter;
}

// Only `PocketTTSError` is caught; its `message()` is returned, and "(no error)" marks a call that
// did not throw.
std::string chunkMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const PocketTTSError& error) {
        return error.message();
    }
    return "(no error)";
}

// Eight spaces, the lead the expected normalisations put before short sentence starts.
std::string pad(const std::string& text) { return std::string(8, ' ') + text; }

TEST(PocketTtsTextTest, NormalisationPreparesWhatTheModelIsFed) {
    struct Case {
        const char* input;
        bool midSentence;
        PocketLang language;
        std::string text;
        std::int64_t framesAfterEos;
    };
    // As the cases show, a sentence start gets a capital and a final '.'; under five one-word
    // tokens it is also padded and gets 3 frames after end of speech, otherwise 1. Mid-sentence
    // text is kept as given, with 1. Trailing ;:—– become '.', curly quotes are straightened and
    // whitespace runs collapse; guillemets and no-break spaces are converted only for French;
    // German "ß" capitalises to "SS".
    const Case cases[] = {
        {"hello world", false, PocketLang::english, pad("Hello world."), 3},
        {"the quick brown fox jumps", false, PocketLang::english, "The quick brown fox jumps.", 1},
        {"one two three four", false, PocketLang::english, pad("One two three four."), 3},
        {"and then,", true, PocketLang::english, "and then,", 1},
        {"a", true, PocketLang::english, "a", 1},
        {"wait, -", false, PocketLang::english, pad("Wait,."), 3},
        {"", false, PocketLang::english, pad(""), 3},
        {"  \t\n ", false, PocketLang::english, pad(""), 3},
        {"trailing marks ;:\u2014\u2013", false, PocketLang::english, pad("Trailing marks."), 3},
        {"Really?!", false, PocketLang::english, pad("Really?!"), 3},
        {"\u00dfe is here", false, PocketLang::german, pad("SSe is here."), 3},
        {"\u00e9t\u00e9 chaud", false, PocketLang::french24L, pad("\u00c9t\u00e9 chaud."), 3},
        {"42 is first", false, PocketLang::english, pad("42 is first."), 3},
        {"  \u2018quoted\u2019   \u201cwords\u201d \n\n here  ", false, PocketLang::english, pad("'quoted' \"words\" here."), 3},
        {"\u00abbonjour\u00bb\u00a0les\u202famis", false, PocketLang::french24L, pad("\"bonjour\" les amis."), 3},
        {"\u00abbonjour\u00bb les amis", false, PocketLang::english, pad("\u00abbonjour\u00bb les amis."), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto normalized = PocketTtsSynthesizer::normalizeText(c.input, c.midSentence, c.language);
        EXPECT_EQ(normalized.text, c.text);
        EXPECT_EQ(normalized.framesAfterEos, c.framesAfterEos);
    }
}

TEST(PocketTtsTextTest, SentencesAndClausesSplitWhereTheyEnd) {
    struct SentenceCase {
        const char* input;
        PocketLang language;
        std::vector<std::string> sentences;
    };
    // Abbreviations (Mr., J., Dr., Etc.) and decimals do not end a sentence; "Mme." does so only
    // outside French; "DR." holds regardless of case, while "no." ends one; blank input gives no
    // sentences.
    const SentenceCase sentenceCases[] = {
        {"Mr. Brown met J. Smith. They talked.", PocketLang::english, {"Mr. Brown met J. Smith.", "They talked."}},
        {"Version 2.5 is out. Really?! Yes...", PocketLang::english, {"Version 2.5 is out.", "Really?!", "Yes..."}},
        {"Mme. Curie arriva.", PocketLang::french24L, {"Mme. Curie arriva."}},
        {"Mme. Curie arriva.", PocketLang::english, {"Mme.", "Curie arriva."}},
        {"DR. no. Etc. end", PocketLang::english, {"DR. no.", "Etc. end"}},
        {"Ends here. . ", PocketLang::english, {"Ends here.", "."}},
        {"", PocketLang::english, {}},
        {"   ", PocketLang::english, {}},
        {"no terminator", PocketLang::english, {"no terminator"}},
    };
    for (const auto& c : sentenceCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(PocketTtsSynthesizer::splitSentences(c.input, c.language), c.sentences);
    }

    struct ClauseCase {
        const char* input;
        std::vector<Clause> parts;
    };
    // Commas between digits stay inside a number; brackets standing alone become their own parts,
    // while "call(me)" and "closing)" stay attached; a hyphen inside a word does not split; an
    // ellipsis splits only when a blank follows it.
    const ClauseCase clauseCases[] = {
        {"1,000 apples, 2 pears", {{"1,000 apples,", false}, {"2 pears", true}}},
        {"Well, I think so (maybe) - but no",
         {{"Well,", false}, {"I think so", true}, {"(maybe)", true}, {"-", true}, {"but no", true}}},
        {"a well-known fact; it is\u2014clear: yes", {{"a well-known fact;", false}, {"it is\u2014", true}, {"clear:", false}, {"yes", true}}},
        {"wait\u2026 then\u2026go", {{"wait\u2026", false}, {"then\u2026go", true}}},
        {"call(me) now [later] too", {{"call(me) now", false}, {"[later]", true}, {"too", true}}},
        {"closing) alone, x", {{"closing) alone,", false}, {"x", true}}},
        {", ,a", {{",", false}, {",", true}, {"a", false}}},
        {"", {}},
    };
    for (const auto& c : clauseCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(PocketTtsSynthesizer::clauseParts(c.input), c.parts);
    }
}

TEST(PocketTtsTextTest, WordCutsAreBalancedAndKeepTheFewestPieces) {
    // A run of words fits exactly when it has at most four words (one token each, budget 4).
    const auto cut = [](const std::string& clause, std::int64_t maxTokens) {
        return PocketTtsSynthesizer::splitAtWordBoundaries(clause, wordCounter(), maxTokens, std::nullopt, PocketLang::english, 512);
    };
    // Ten words at budget 4 need at least three pieces, and the balanced sizes come out as 3, 3, 4
    // rather than 4, 4, 2.
    EXPECT_EQ(cut("w0 w1 w2 w3 w4 w5 w6 w7 w8 w9", 4), (std::vector<std::string>{"w0 w1 w2", "w3 w4 w5", "w6 w7 w8 w9"}));
    // A tie between two ends keeps the smaller one.
    EXPECT_EQ(cut("w0 w1 w2 w3 w4", 4), (std::vector<std::string>{"w0 w1", "w2 w3 w4"}));
    // Nine words at budget 2 need five pieces; the expected result places the one-word piece at
    // w6.
    EXPECT_EQ(cut("w0 w1 w2 w3 w4 w5 w6 w7 w8", 2),
              (std::vector<std::string>{"w0 w1", "w2 w3", "w4 w5", "w6", "w7 w8"}));
    EXPECT_EQ(cut("single", 1), (std::vector<std::string>{"single"}));
    EXPECT_EQ(cut("fits whole", 4), (std::vector<std::string>{"fits whole"}));
    // Surrounding and repeated blanks are dropped from the pieces.
    EXPECT_EQ(cut("  spaced   out   words ", 2), (std::vector<std::string>{"spaced", "out words"}));

    // Fits by the cache, not by tokens: with the voice at 466 a run fits while 466 + words +
    // ceil((words / 2 + 2) x 12.5) <= 512, that is up to 2 words (3 words: 466 + 3 + 44 = 513).
    EXPECT_EQ(PocketTtsSynthesizer::splitAtWordBoundaries("a b c d e", wordCounter(), 100, 466, PocketLang::english, 512),
              (std::vector<std::string>{"a b", "c", "d e"}));

    // A lone last word stays where it is when the previous piece's last word cannot join it.
    const auto weighted = [](std::string_view text) -> std::size_t {
        std::size_t tokens = 0;
        bool inWord = false, heavy = false;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == ' ') {
                if (inWord) tokens += heavy ? 3 : 1;
                inWord = heavy = false;
            } else {
                inWord = true;
                heavy = heavy || text[i] == 'X';
            }
        }
        return tokens;
    };
    // At budget 3, "b X" would cost 4, so "X" stays alone and "a b" is not rebalanced.
    EXPECT_EQ(PocketTtsSynthesizer::splitAtWordBoundaries("a b X", weighted, 3, std::nullopt, PocketLang::english, 512),
              (std::vector<std::string>{"a b", "X"}));
}

TEST(PocketTtsTextTest, ChunksMergeWholeSentencesWithinTheirBudgets) {
    const auto chunk = [](const std::string& text, std::int64_t maxTokens, std::optional<std::int64_t> preferred,
                          std::optional<std::int64_t> voice = std::nullopt) {
        return PocketTtsSynthesizer::chunkTextWithMetadata(text, wordCounter(), maxTokens, preferred, voice, PocketLang::english, 512);
    };
    // Empty or blank text still gives one empty, sentence-start chunk, never an empty list.
    EXPECT_EQ(chunk("", 50, 50), (std::vector<Chunk>{{"", false}}));
    EXPECT_EQ(chunk(" \n\t ", 50, 50), (std::vector<Chunk>{{"", false}}));
    EXPECT_EQ(chunk("  One short text.  ", 50, 50), (std::vector<Chunk>{{"One short text.", false}}));
    // Too long as a whole for the merge budget of 4: short sentences join up to it.
    EXPECT_EQ(chunk("A b. C d. E f g. H.", 10, 4), (std::vector<Chunk>{{"A b. C d.", false}, {"E f g. H.", false}}));
    // A sentence over the hard budget is cut; its later pieces continue it and never join a whole one.
    // The first piece of a cut sentence starts it, so it may join the whole sentence before it.
    EXPECT_EQ(chunk("Go. One two three four five six, seven eight. Stop now.", 4, 4),
              (std::vector<Chunk>{{"Go. One two three", false}, {"four five six,", true}, {"seven eight.", true},
                                  {"Stop now.", false}}));
    // The merge budget counts raw tokens, the fit counts the normalised text.
    EXPECT_EQ(chunk("A b c. D e.", 5, std::nullopt), (std::vector<Chunk>{{"A b c. D e.", false}}));
    // With a preferred budget of 4, the 5 raw tokens are too many to merge, so the two sentences
    // stay apart.
    EXPECT_EQ(chunk("A b c. D e.", 5, 4), (std::vector<Chunk>{{"A b c.", false}, {"D e.", false}}));
    // With the voice at 466 two words at most fit the cache behind it.
    const auto cached = chunk("Alpha beta gamma delta.", 50, 50, 466);
    // The first piece starts the sentence (false), and its continuation is flagged mid-sentence
    // (true).
    EXPECT_EQ(cached, (std::vector<Chunk>{{"Alpha beta", false}, {"gamma delta.", true}}));

    // The budget is capped by the room left in the cache: 512 − 126 − 1 = 385 caps 500, 512 − 510
    // − 1 = 1, and at 511 nothing is left, so the call throws.
    EXPECT_EQ(PocketTtsSynthesizer::effectiveMaxTokensPerChunk(50, 126, 512), 50);
    EXPECT_EQ(PocketTtsSynthesizer::effectiveMaxTokensPerChunk(500, 126, 512), 385);
    EXPECT_EQ(PocketTtsSynthesizer::effectiveMaxTokensPerChunk(500, 510, 512), 1);
    EXPECT_EQ(chunkMessage([] { PocketTtsSynthesizer::effectiveMaxTokensPerChunk(50, 511, 512); }),
              "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation");
    // A zero budget is refused before the negative position is looked at; with a budget of 5, the
    // negative position itself is refused.
    EXPECT_EQ(chunkMessage([] { PocketTtsSynthesizer::effectiveMaxTokensPerChunk(0, -3, 512); }),
              "PocketTTS maxTokensPerChunk must be greater than zero");
    EXPECT_EQ(chunkMessage([] { PocketTtsSynthesizer::effectiveMaxTokensPerChunk(5, -3, 512); }),
              "PocketTTS voice cache position cannot be negative");

    struct Frames {
        const char* text;
        std::int64_t frames;
    };
    // The estimate is ceil((words / 2 + 2) × 12.5), with tabs and newlines splitting words: 0
    // words → 25, 1 → 31.25 → 32, 3 → 43.75 → 44.
    for (const auto& c : {Frames{"", 25}, Frames{"one", 32}, Frames{"one two\tthree", 44}, Frames{" \n ", 25}}) {
        EXPECT_EQ(PocketTtsSynthesizer::estimateRequiredCacheFrames(c.text), c.frames) << c.text;
    }

    PocketTtsVoiceData voice;
    voice.promptLength = 125;
    // Without a snapshot, the position is one past the prompt length, and it is 0 for a zero or
    // negative length.
    EXPECT_EQ(PocketTtsSynthesizer::voiceCachePosition(voice), 126);
    voice.promptLength = 0;
    EXPECT_EQ(PocketTtsSynthesizer::voiceCachePosition(voice), 0);
    voice.promptLength = -4;
    EXPECT_EQ(PocketTtsSynthesizer::voiceCachePosition(voice), 0);
    // A snapshot overrides the prompt length; with entries, their largest position wins (9, 12, 3
    // → 12) over the snapshot's own 10.
    voice.cacheSnapshot = PocketTtsVoiceCacheSnapshot{{{{}, 9}, {{}, 12}, {{}, 3}}, 10};
    EXPECT_EQ(PocketTtsSynthesizer::voiceCachePosition(voice), 12);
    // With no entries, the snapshot's own position, 17, is used.
    voice.cacheSnapshot = PocketTtsVoiceCacheSnapshot{{}, 17};
    EXPECT_EQ(PocketTtsSynthesizer::voiceCachePosition(voice), 17);
}

// Every non-blank character of the cleaned input comes out once, in order, and every chunk that is more
// than one word fits its budget, over random texts of words, numbers, marks and brackets.
TEST(PocketTtsTextTest, ChunkingKeepsEveryCharacterInOrderOverRandomTexts) {
    std::string whyNot;
    const auto models = sptest::trainedModels(whyNot);
    if (!models) GTEST_SKIP() << whyNot;
    // The byte-level model gives real token counts for the non-Latin pieces, emoji and combining
    // marks.
    const SentencePieceTokenizer tokenizer(testsupport::readFile(*models / "bytes.model"));
    const auto realCounter = PocketTtsSynthesizer::tokenCounter(tokenizer);

    const std::vector<std::string> pieces = {
        "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "we", "speak", "microphone", "Mr.", "Dr.", "J.", "etc.",
        "Mme.", "2.5", "1,000", "3", "слово", "быстрая", "été", "naïve", "ß", "\u00ab", "\u00bb", ",", ";", ":", "\u2014", "\u2013",
        "-", "well-known", "(", ")", "[", "]", "(aside)", "\u2026", "...", ".", "!", "?", "?!", "\u2018", "\u2019", "\u201c",
        "\u201d", "\"", "'", "😀", "e\u0301", "\u00a0", "\u202f"};
    const std::vector<std::string> gaps = {" ", " ", " ", "  ", "", "\n", "\t", " \n "};
    // The fixed seed makes the 300 random texts repeatable; the trace shows the round and the
    // text.
    std::mt19937 random(20261213);
    const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    const auto nonBlank = [](const std::string& text) {
        std::string kept;
        for (const char c : text) if (c != ' ') kept += c;
        return kept;
    };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // The word count can be 0, so empty text must still come back as at least one chunk.
        const int words = static_cast<int>(random() % 120);
        for (int w = 0; w < words; ++w) text += pick(pieces) + pick(gaps);
        // Every third round is French, counters alternate between real and word counts, budgets
        // run from 3 to 42, and three rounds in four place the voice at 300 to 449.
        const auto language = round % 3 == 0 ? PocketLang::french24L : PocketLang::english;
        const bool real = round % 2 == 0;
        const auto& counter = real ? realCounter : wordCounter();
        const std::int64_t maxTokens = 3 + static_cast<std::int64_t>(random() % 40);
        const std::optional<std::int64_t> voice =
            round % 4 == 0 ? std::nullopt : std::optional<std::int64_t>(300 + static_cast<std::int64_t>(random() % 150));
        SCOPED_TRACE("round " + std::to_string(round) + ": " + text);
        const auto chunks =
            PocketTtsSynthesizer::chunkTextWithMetadata(text, counter, maxTokens, std::min<std::int64_t>(maxTokens, 50), voice, language, 512);
        ASSERT_FALSE(chunks.empty());
        std::string joined;
        for (const auto& chunk : chunks) joined += chunk.text;
        // Cleaning may change characters, so the joined chunks are compared with `cleanText` of
        // the input, ignoring ' ' only.
        EXPECT_EQ(nonBlank(joined), nonBlank(PocketTtsSynthesizer::cleanText(text, language)));
        EXPECT_FALSE(chunks.front().isMidSentence);
        for (const auto& chunk : chunks) {
            // Each chunk must be a fixed point of `cleanText`.
            EXPECT_EQ(chunk.text, PocketTtsSynthesizer::cleanText(chunk.text, language)) << "a chunk is not clean";
            // A one-word chunk may exceed the budget because it cannot be cut, so only multi-word
            // chunks are checked.
            if (chunkWordTokens(chunk.text) < 2) continue;
            // Pieces are fitted as sentence starts and joined under their own flag: one of the two holds.
            const auto fits = [&](bool midSentence) {
                const auto normalized = PocketTtsSynthesizer::normalizeText(chunk.text, midSentence, language).text;
                const auto tokens = static_cast<std::int64_t>(counter(normalized));
                // A chunk fits when its normalised token count is within the hard budget and, with
                // a voice, the voice position plus tokens plus the frame estimate stays within
                // 512.
                return tokens <= maxTokens &&
                       (!voice || *voice + tokens + PocketTtsSynthesizer::estimateRequiredCacheFrames(normalized) <= 512);
            };
            EXPECT_TRUE(fits(false) || fits(chunk.isMidSentence)) << chunk.text;
        }
    }
}

}  // namespace
