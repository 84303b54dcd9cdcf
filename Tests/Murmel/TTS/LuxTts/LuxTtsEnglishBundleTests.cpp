// The English G2P bundle the build writes into the build tree (converted from the CMU Pronouncing
// Dictionary): the engine finds it where it looks by default, and over a thousand common English words it
// reads them as the dictionary does, ARPAbet turned into IPA by Tests/Fixtures/luxtts/cmu_ipa.py.
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2pResources.hpp"
#include "Support/FileContents.hpp"
#include "Support/NpmPackageCache.hpp"
#include "Support/RunCommand.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>

namespace luxtts_english_bundle_tests {

using namespace murmel;
namespace fs = std::filesystem;

fs::path luxBundleFixtures() {
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    return fixtures && *fixtures ? fs::path(fixtures) : fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "Fixtures";
}

// The G2P of the build tree's bundle, found by the default lookup. Nothing (with the reason) only when the
// build recorded that the dictionary could not be had; a build that neither wrote the bundle nor said why
// is a failure.
std::optional<LuxTtsG2p> luxBuiltG2p(std::string& whyNot) {
    LuxTtsG2pResources::setSearchFoldersForTesting({});
    const auto lexicon = LuxTtsG2pResources::url(LuxTtsG2pResources::lexiconName, LuxTtsG2pResources::lexiconExtension);
    const auto aux = LuxTtsG2pResources::url(LuxTtsG2pResources::auxName, LuxTtsG2pResources::auxExtension);
    if (lexicon && aux) return LuxTtsG2p();
    const auto marker = LuxTtsG2pResources::defaultSearchFolders().back() / "Murmel_LuxTtsG2pResources.unavailable.txt";
    if (fs::exists(marker)) {
        whyNot = "the build could not make the G2P bundle: " + testsupport::readFile(marker);
        return std::nullopt;
    }
    ADD_FAILURE() << "no G2P bundle in " << LuxTtsG2pResources::defaultSearchFolders().back() << " and no "
                  << marker.filename() << " saying why";
    whyNot = "bundle missing";
    return std::nullopt;
}

TEST(LuxTtsEnglishBundle, CommonWordsReadAsTheDictionaryDoes) {
    std::string whyNot;
    const auto g2p = luxBuiltG2p(whyNot);
    if (!g2p) GTEST_SKIP() << whyNot;
    // The bundle is where the engine looks by default: the build tree, after the program's own folder.
    ASSERT_TRUE(LuxTtsG2pResources::bundle());
    EXPECT_EQ(LuxTtsG2pResources::bundle()->parent_path(), LuxTtsG2pResources::defaultSearchFolders().back());

    const auto modules = testsupport::NpmPackageCache::install({"cmu-pronouncing-dictionary@3.0.0"}, whyNot);
    if (!modules) GTEST_SKIP() << whyNot;
    const auto words = luxBundleFixtures() / "luxtts" / "common_words.txt";
    const auto reference = testsupport::runCommand({"/usr/bin/python3", (luxBundleFixtures() / "luxtts" / "cmu_ipa.py").string(),
                                                    (*modules / "cmu-pronouncing-dictionary" / "index.js").string(), words.string()});
    ASSERT_EQ(reference.status, 0) << "Debian's /usr/bin/python3 could not read the dictionary";
    const auto expected = nlohmann::json::parse(reference.output).get<std::map<std::string, std::string>>();

    std::ifstream list(words);
    std::size_t listed = 0, agreeing = 0;
    std::string word, differing;
    while (std::getline(list, word)) {
        if (word.empty()) continue;
        ++listed;
        const auto found = expected.find(word);
        ASSERT_NE(found, expected.end()) << word << " is not in the dictionary";
        const auto read = g2p->phonemize(word);
        if (read == found->second) {
            ++agreeing;
        } else {
            differing += " " + word + " (" + read + " vs " + found->second + ")";
        }
    }
    ASSERT_GE(listed, 500u);
    const double rate = static_cast<double>(agreeing) / static_cast<double>(listed);
    std::cout << "[ LuxTTS G2P ] " << agreeing << " of " << listed << " common words agree with the dictionary (" << rate * 100.0
              << " %); differing:" << differing << "\n";
    // The only words allowed to differ are the few whose clause-final form is ours.
    EXPECT_GE(rate, 0.99) << differing;
}

TEST(LuxTtsEnglishBundle, ContextFormsPhrasesHomographsAndLetters) {
    std::string whyNot;
    const auto g2p = luxBuiltG2p(whyNot);
    if (!g2p) GTEST_SKIP() << whyNot;
    struct Case {
        const char* text;
        const char* phonemes;
    };
    // Expected readings written from the dictionary's pronunciations and the forms a careful American
    // speaker uses: weak function words inside a clause, full ones at its end, "the" before a vowel sound
    // (also the spelled "FBI"), "read" by the words before it, acronyms said as words or spelled.
    const Case cases[] = {
        {"Hello, world!", "həlˈoʊ, wˈɜːld!"},
        {"Go to the store.", "ɡˈoʊ tə ðə stˈɔːɹ."},
        {"Who are you talking to?", "hˈuː ɚ jˈuː tˈɔːkɪŋ tˈuː?"},
        {"Eat the apple.", "ˈiːt ðɪ ˈæpəl."},
        {"I have read it.", "ˈaɪ həv ɹˈɛd ˈɪt."},
        {"I read books.", "ˈaɪ ɹˈiːd bˈʊks."},
        {"The record.", "ðə ɹˈɛkɚd."},
        {"Record it.", "ɹəkˈɔːɹd ˈɪt."},
        {"It was there.", "ˈɪt wəz ðˈɛɹ."},
        {"That is what it was.", "ðˈæt ˈɪz wˈʌt ˈɪt wˈɑːz."},
        {"I have to go.", "ˈaɪ hˈæf tə ɡˈoʊ."},
        {"Me as well.", "mˈiː əz wˈɛl."},
        {"The FBI called.", "ðɪ ˌɛfbˌiːˈaɪ kˈɔːld."},
        {"NASA called.", "nˈæsə kˈɔːld."},
        {"Of course.", "əv kˈɔːɹs."},
    };
    for (const auto& c : cases) EXPECT_EQ(g2p->phonemize(c.text), c.phonemes) << c.text;
}

}  // namespace luxtts_english_bundle_tests
