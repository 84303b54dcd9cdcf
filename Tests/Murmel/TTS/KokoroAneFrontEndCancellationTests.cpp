// A request to the Kokoro engine that is cancelled while a file of its language's front end, or a voice
// it asks for, is being fetched ends at once with platform::CancellationError, not when the fetch gives up by itself, and not
// with the front end's fallback for a file it cannot have. One row per front-end file: the hub stalls that
// file after its first byte, the request runs on another thread, and the test cancels it once the file
// was asked for. A later request on the same manager then fetches the file again (a stopped request is
// no failed attempt that the front end waits out).
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Mandarin/MandarinTestData.hpp"
#include "Murmel/TTS/Japanese/JapaneseTestDictionaries.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Murmel/TTS/KokoroAneTestHub.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace kokoro_front_end_cancellation {

using namespace murmel;
using testsupport::readFile;
using testsupport::TestHub;
namespace fs = std::filesystem;

// What the cancelled request is.
enum class FrontEndRequest { initialize, synthesize };

struct FrontEndFetch {
    std::string name;  // letters and digits only
    KokoroAneVariant variant;
    std::string stalled;  // the hub path (below "/resolve/main/") whose answer stalls
    std::string text;     // spoken by the request; its front end needs the stalled file
    FrontEndRequest request = FrontEndRequest::synthesize;
    // The manager is initialised before the stall: the variant's model set is then in place, and its
    // download (which takes files of the same names into the variant's own folder) is not what stalls.
    bool initializedFirst = false;
    std::optional<std::string> voice = std::nullopt;  // the request's voice (none: the variant's default)
};

void PrintTo(const FrontEndFetch& row, std::ostream* out) { *out << row.name; }

// A pinyin dictionary entry of one character, and one of a phrase, in their file formats.
std::string frontEndPinyinSingle(char32_t c, const std::string& reading) {
    const auto v = static_cast<std::uint32_t>(c);
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), 0, 1, char(reading.size())} + reading;
}

std::string frontEndPinyinPhrase(const std::string& key, const std::vector<std::string>& readings) {
    std::string out{char(key.size()), 0};
    out += key + char(readings.size());
    for (const auto& r : readings) out += char(r.size()) + r;
    return out;
}

class KokoroFrontEndCancellation : public ::testing::TestWithParam<FrontEndFetch> {
protected:
    static void SetUpTestSuite() {
        // The front ends normalise through the shared text-normalisation library (see the manager tests).
        static void* const library = dlopen(QUILLO_TEXT_PROCESSING_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        (void)library;
    }

    void SetUp() override {
        std::string whyNot;
        const auto tiny = tinykokoro::generated(whyNot);
        if (!tiny) GTEST_SKIP() << whyNot;
        voiceBytes = readFile(*tiny / "voice.bin");
        const std::string vocab = readFile(*tiny / "vocab.json");
        switch (GetParam().variant) {
            case KokoroAneVariant::spanish:
            case KokoroAneVariant::french: {
                const auto graphs = tinyg2p::graphs(whyNot);
                if (!graphs) GTEST_SKIP() << whyNot;
                kokorotesthub::publishChain(hub, *tiny, KokoroAneVariant::english, vocab);  // the shared "ANE" set
                kokorotesthub::publishVoice(hub, KokoroAneVariant::spanish, "ef_dora", readFile(*tiny / "voice.bin"));
                kokorotesthub::publishVoice(hub, KokoroAneVariant::french, "ff_siwis", readFile(*tiny / "voice.bin"));
                kokorotesthub::publishG2P(hub, *graphs, false, true);
                hub.addFile(kokorotesthub::remoteRepo, "es_lexicon_cache.json",
                            R"({"lower": {"méxico": ["m", "ˈe", "x", "i", "k", "o"]}})");
                hub.addFile(kokorotesthub::remoteRepo, "fr_lexicon_cache.json",
                            R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"], "le": ["l", "ə"]}})");
                break;
            }
            case KokoroAneVariant::mandarin: {
                // The mandarin set includes the g2pW model; its vocabulary and catalogue come apart.
                const auto g2pw = mandarintest::tinyG2pw(whyNot);
                if (!g2pw) GTEST_SKIP() << whyNot;
                kokorotesthub::publishChain(hub, *tiny, KokoroAneVariant::mandarin, vocab);
                testsupport::TemporaryDirectory compiled;
                tinyg2p::compile(*g2pw / "g2pw.onnx", compiled / "g2pw.mlmodelc");
                kokorotesthub::publishFolder(hub, compiled.path(), "ANE-zh/g2pw/");
                hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/g2pw/vocab.txt", readFile(*g2pw / "vocab.txt"));
                hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt",
                            readFile(*g2pw / "POLYPHONIC_CHARS.txt"));
                hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/assets/pinyin_single.bin",
                            frontEndPinyinSingle(U'你', "nǐ") + frontEndPinyinSingle(U'好', "hǎo"));
                hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/assets/pinyin_phrases.bin",
                            frontEndPinyinPhrase("你好", {"nǐ", "hǎo"}));
                // Tables that do not parse leave the pipeline without segmentation: enough to be fetched.
                for (const char* name : {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"}) {
                    hub.addFile(kokorotesthub::remoteRepo, std::string("ANE-zh/assets/") + name, "not a table");
                }
                break;
            }
            case KokoroAneVariant::japanese: {
                const auto dictionary = japanesetest::kanaIPADIC(whyNot);
                if (!dictionary) GTEST_SKIP() << whyNot;
                kokorotesthub::publishChain(hub, *tiny, KokoroAneVariant::japanese, vocab);
                for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
                    hub.addFile(kokorotesthub::remoteRepo, std::string("ANE-ja/assets/") + name, readFile(*dictionary / name), true);
                }
                hub.addFile(kokorotesthub::remoteRepo, "ANE-ja/assets/ja_words.txt", "学校\n");
                break;
            }
            case KokoroAneVariant::english: {
                // No lexicon on the hub: every word goes to the neural model, fetched on the first word.
                const auto graphs = tinyg2p::graphs(whyNot);
                if (!graphs) GTEST_SKIP() << whyNot;
                kokorotesthub::publishChain(hub, *tiny, KokoroAneVariant::english, vocab);
                kokorotesthub::publishG2P(hub, *graphs, true, false);
                break;
            }
        }
    }

    void run(KokoroAneManager& manager, const FrontEndFetch& row, const platform::CancellationToken& cancellation) {
        if (row.request == FrontEndRequest::initialize) {
            manager.initialize(std::nullopt, cancellation);
        } else {
            manager.synthesizeDetailed(row.text, row.voice, 1.0f, cancellation);
        }
    }

    std::string voiceBytes;
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    fs::path models = directory / "Models";
};

TEST_P(KokoroFrontEndCancellation, AStalledFetchEndsTheRequestAsCancelledAtOnce) {
    const auto& row = GetParam();
    KokoroAneManager manager(row.variant, std::nullopt, models);
    if (row.initializedFirst) manager.initialize();
    // Published once the model set is in place, whose download would take it along.
    if (row.voice) kokorotesthub::publishVoice(hub, row.variant, *row.voice, voiceBytes);
    const std::string path = "/resolve/main/" + row.stalled;
    EXPECT_EQ(synthesistest::cancelledWhileStalled(hub, path,
                                                   [&](const platform::CancellationToken& cancellation) {
                                                       run(manager, row, cancellation);
                                                   }),
              "(cancelled)");

    // The next request fetches the file again and its front end answers (or the voice speaks).
    const auto askedBefore = hub.countRequests(path);
    if (row.voice) {
        EXPECT_NO_THROW(manager.synthesizeDetailed(row.text, row.voice, 1.0f));
    } else {
        std::string phonemes;
        EXPECT_NO_THROW(phonemes = manager.phonemes(row.text));
        EXPECT_FALSE(phonemes.empty());
    }
    EXPECT_GT(hub.countRequests(path), askedBefore) << "fetched again by the next request";
}

INSTANTIATE_TEST_SUITE_P(
    Kokoro, KokoroFrontEndCancellation,
    ::testing::Values(
        FrontEndFetch{"FrenchLexicon", KokoroAneVariant::french, "fr_lexicon_cache.json", "Bonjour le monde."},
        FrontEndFetch{"FrenchLexiconInInitialize", KokoroAneVariant::french, "fr_lexicon_cache.json", "Bonjour le monde.",
                      FrontEndRequest::initialize},
        // The first word outside the lexicon fetches the multilingual model (its decoder comes first).
        FrontEndFetch{"FrenchFallbackModel", KokoroAneVariant::french, "MultilingualG2PDecoder.mlmodelc/", "Le zorblat."},
        FrontEndFetch{"SpanishLexicon", KokoroAneVariant::spanish, "es_lexicon_cache.json", "Hola desde México."},
        FrontEndFetch{"SpanishLexiconInInitialize", KokoroAneVariant::spanish, "es_lexicon_cache.json", "Hola desde México.",
                      FrontEndRequest::initialize},
        FrontEndFetch{"MandarinDictionary", KokoroAneVariant::mandarin, "ANE-zh/assets/pinyin_phrases.bin", "你好",
                      FrontEndRequest::synthesize, true},
        FrontEndFetch{"MandarinSegmentation", KokoroAneVariant::mandarin, "ANE-zh/assets/jieba_hmm_start.bin", "你好",
                      FrontEndRequest::synthesize, true},
        FrontEndFetch{"MandarinPolyphones", KokoroAneVariant::mandarin, "ANE-zh/g2pw/vocab.txt", "你好",
                      FrontEndRequest::synthesize, true},
        FrontEndFetch{"JapaneseDictionary", KokoroAneVariant::japanese, "ANE-ja/assets/sys.dic", "学校へ行った。",
                      FrontEndRequest::synthesize, true},
        // A request that skipped initialize() fetches the English neural model on the first word it needs.
        FrontEndFetch{"EnglishNeuralModel", KokoroAneVariant::english, "G2PEncoder.mlmodelc/", "Hello there."},
        FrontEndFetch{"VoicePack", KokoroAneVariant::english, "ANE/af_bella.bin", "Hello there.",
                      FrontEndRequest::synthesize, true, "af_bella"}),
    [](const ::testing::TestParamInfo<FrontEndFetch>& info) { return info.param.name; });

}  // namespace kokoro_front_end_cancellation
