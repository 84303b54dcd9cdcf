// The keyword booster for transcripts without token timings: what it counts as detected, what it
// replaces, where it inserts, and its loading from the model hub.
#include "Murmel/ASR/Canary/CanaryKeywordBooster.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/ScriptedCtcModels.hpp"
#include "Murmel/VocabularyReferences.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using murmel::CanaryKeywordBooster;

namespace rescorer_fixture::canary_keyword_booster_tests {
using Texts = std::vector<std::string>;

// Letters as the CTC classes; each term is spoken as one letter. Counted from −3, replacing from 0.5,
// inserting from −1.
struct Scene : ScriptedCtcModels {
    Scene() : ScriptedCtcModels({}) {}
    CanaryKeywordBooster booster() const {
        return CanaryKeywordBooster(murmel::CtcKeywordSpotter(models, static_cast<int>(t.blank)), t.tokenizer, -3.0f, 0.5f, 0.97f, true, -1.0f);
    }
    murmel::CustomVocabularyTerm spoken(const std::string& text, const std::string& letter) const { return term(text, Ids{t[letter]}); }
    CanaryKeywordBooster::Result boost(const std::string& transcript, std::vector<murmel::CustomVocabularyTerm> terms) const {
        return booster().boost(transcript, fifteenSeconds(), vocabulary(std::move(terms)));
    }
};

TEST(CanaryKeywordBooster, OnlyCountedDetectionsChangeTheText) {
    Scene scene;
    // Nothing heard: the transcript exactly as given.
    EXPECT_EQ(scene.boost("we  went to the party ", {scene.spoken("art", "a")}), (CanaryKeywordBooster::Result{"we  went to the party ", {}, {}}));
    // Heard, and already in the transcript (inside "party"): detected, not applied, the text rebuilt from its words.
    scene.say("a", 20, 21);
    EXPECT_EQ(scene.boost("we  went to the party ", {scene.spoken("art", "a")}),
              (CanaryKeywordBooster::Result{"we went to the party", {"art"}, {}}));
    // Heard below the minimum score (−3.43): not counted.
    scene.say("k", 30, 31, 0.0f);
    EXPECT_EQ(scene.boost("use kubernets", {scene.spoken("Kubernetes", "k")}).applied, Texts{});
    // Heard: the closest word is replaced; detected terms in code-point order.
    scene.say("k", 30, 31);
    EXPECT_EQ(scene.boost("we  use kubernets for the party", {scene.spoken("art", "a"), scene.spoken("Kubernetes", "k")}),
              (CanaryKeywordBooster::Result{"we use Kubernetes for the party", {"Kubernetes", "art"}, {"Kubernetes"}}));
    // An empty transcript gets nothing inserted.
    EXPECT_EQ(scene.boost("", {scene.spoken("Kubernetes", "k")}), (CanaryKeywordBooster::Result{"", {"Kubernetes"}, {}}));
}

TEST(CanaryKeywordBooster, LongerTermsGoFirstAndCaseVariantsShareOneEntry) {
    Scene scene;
    scene.say("n", 10, 11, 1.0f);  // "New York" at −2.49
    scene.say("w", 50, 51);        // "Newark" at −0.001
    const auto result = scene.boost("fly from nu york to newerk", {scene.spoken("Newark", "w"), scene.spoken("New York", "n")});
    EXPECT_EQ(result.text, "fly from New York to Newark");
    EXPECT_EQ(result.applied, (Texts{"New York", "Newark"}));

    // Two spellings of one term: the better detection's spelling; on equal scores the first.
    scene.say("g", 70, 71, 1.0f);
    scene.say("h", 80, 81);
    EXPECT_EQ(scene.boost("see githib", {scene.spoken("GitHub", "g"), scene.spoken("github", "h")}).detected, Texts{"github"});
    EXPECT_EQ(scene.boost("see githib", {scene.spoken("GitHub", "h"), scene.spoken("github", "h")}).detected, Texts{"GitHub"});
}

TEST(CanaryKeywordBooster, ATermThatReplacesNothingIsInsertedWhereItWasHeard) {
    const std::string word = "supercalifragilisticexpialidocious";
    const std::string almost = "supercalifragilisticexpialidocius";  // one edit in 34 characters: 0.97
    struct Case { int frame; float logit; std::string transcript; std::string term; std::string expected; };
    const std::vector<Case> cases = {
        {75, 10.0f, "it was " + almost, word, "it was " + word + " " + almost},  // 7.5 of 15 s: 1.5 of 3 words → before the third
        {0, 10.0f, "alpha beta gamma", "Zzyzx", "Zzyzx alpha beta gamma"},
        {149, 10.0f, "alpha beta gamma", "Zzyzx", "alpha beta gamma Zzyzx"},
        {60, 1.0f, "alpha beta gamma", "Zzyzx", "alpha beta gamma"},  // −2.49 counts, but is below the insertion floor
        {60, 10.0f, "alpha beta gamma", "two words", "alpha two words beta gamma"},
    };
    for (const auto& c : cases) {
        Scene scene;
        scene.say("z", c.frame, c.frame + 1, c.logit);
        const auto result = scene.boost(c.transcript, {scene.spoken(c.term, "z")});
        EXPECT_EQ(result.text, c.expected) << c.term << " at " << c.frame;
        EXPECT_EQ(result.detected, Texts{c.term});
    }
    // Without insertions the term changes nothing.
    Scene scene;
    scene.say("z", 0, 1);
    auto booster = scene.booster();
    booster.insertOnMiss = false;
    EXPECT_EQ(booster.boost("alpha beta", fifteenSeconds(), vocabulary({scene.spoken("Zzyzx", "z")})).text, "alpha beta");
    // A two-word term replaces exactly two words.
    EXPECT_EQ(scene.boost("we saw zulu zeta today", {scene.spoken("Zulu Zed", "z")}).text, "we saw Zulu Zed today");
}

TEST(CanaryKeywordBooster, LoadsTheSmallModelAndItsTokenizerFromTheHub) {
    std::string whyNot;
    const auto folder = vocabtest::rescoringSet(whyNot);
    if (!folder) GTEST_SKIP() << whyNot;
    testsupport::TemporaryDirectory directory;
    platform::Environment::Scoped data{"XDG_DATA_HOME", directory.path().string()};
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    EXPECT_ANY_THROW(CanaryKeywordBooster::load(-5.0f, 0.6f, false, -2.0f));  // nothing to download
    const auto repo = murmel::repo(murmel::CtcModelVariant::ctc110m).remotePath();
    for (const char* name : {"MelSpectrogram", "AudioEncoder"}) {
        const auto onnx = *folder / "ctc" / (std::string(name) + ".onnx");
        const auto compiled = directory.path() / "published" / (std::string(name) + ".mlmodelc");
        platform::OnnxModelKind::writeCompiledFolder(compiled, onnx, platform::OnnxModelKind::describe(onnx));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(compiled))
            if (entry.is_regular_file())
                hub.addFile(repo, std::filesystem::relative(entry.path(), directory.path() / "published").generic_string(),
                            testsupport::readFile(entry.path()));
    }
    for (const char* name : {"vocab.json", "tokenizer.json"}) hub.addFile(repo, name, testsupport::readFile(*folder / "ctc" / name));
    const auto booster = CanaryKeywordBooster::load(-5.0f, 0.6f, false, -2.0f);
    EXPECT_EQ(booster.spotter.blankId, 1024);
    EXPECT_FLOAT_EQ(booster.maxSimilarity, 0.97f);
    EXPECT_FLOAT_EQ(booster.minScore, -5.0f);
    EXPECT_FLOAT_EQ(booster.minSimilarity, 0.6f);
    EXPECT_FALSE(booster.insertOnMiss);
    EXPECT_FLOAT_EQ(booster.insertScoreFloor, -2.0f);
    ASSERT_TRUE(booster.tokenizer);
    EXPECT_EQ(booster.tokenizer->encode("Kubernetes").size(), 2u);  // "▁kuber" "netes"
}

}  // namespace rescorer_fixture::canary_keyword_booster_tests
