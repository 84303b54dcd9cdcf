// The Kokoro manager per language (en, zh, ja, es, fr), over the tiny chain served by a local test hub:
//   BM_KokoroFirstAudio/<lang>      a fresh manager on a filled cache, from construction to the audio of one
//                                   sentence (the models, the front end and its data load on the way)
//   BM_KokoroSentence/<lang>        one sentence on a ready manager: the time to first audio of a request
//   BM_KokoroParagraph/<lang>       a paragraph on a ready manager; per second of audio, the time outside the
//                                   model calls (front end, chunking, encoding, voice rows, re-packing;
//                                   goal at most 2 ms) beside the chain's model calls
// The data are the tests' (Tests/Fixtures): the tiny chain and G2P graphs, the CMU lexicon (npm) or the
// small lexicon, Debian's IPADIC recompiled for the Japanese front end and jieba's tables where they can
// be made, small pinyin dictionaries and lexicons. A language whose data cannot be made here is skipped
// with the reason. Run it with QUILLO_FIXTURES set to Tests/Fixtures.
#include "Murmel/ITN/TextNormalizer.hpp"
#include "Murmel/Mandarin/MandarinTestData.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/Japanese/JapaneseTestDictionaries.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Murmel/TTS/KokoroAneTestHub.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Support/CmuLexicon.hpp"
#include "Support/SileroVadPackage.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>

namespace {

using namespace murmel;
namespace fs = std::filesystem;

// After the world is built, `ready` is non-null only for a language whose data were published and
// whose warm-up synthesis succeeded. Otherwise `whyNot` carries the reason.
struct KokoroBenchLanguage {
    KokoroAneVariant variant;
    std::string sentence;
    std::string paragraph;
    std::string whyNot;  // set when the language cannot run here
    // Initialized and warmed with one paragraph, then shared by the Sentence and Paragraph
    // benchmarks.
    std::unique_ptr<KokoroAneManager> ready;
};

// Every language's files on one hub and in one filled cache, made once.
class KokoroBenchWorld {
public:
    // The first benchmark to call this pays for building the hub, publishing every language and
    // warming all managers. The call sits before each timed loop, so that cost is never measured.
    static KokoroBenchWorld& shared() {
        static KokoroBenchWorld world;
        return world;
    }

    // `at` throws for a code not in the map. Only the five codes filled in the constructor exist,
    // matching the five macro uses.
    KokoroBenchLanguage& language(const std::string& code) { return languages_.at(code); }
    const fs::path& models() const { return models_; }

private:
    // All five languages are filled in before anything can fail, so each one has its texts and can
    // later carry its own reason for being skipped.
    KokoroBenchWorld() {
        std::string whyNot;
        const auto tiny = tinykokoro::generated(whyNot);
        // Graphs are tried only when the tiny chain was made, so `whyNot` keeps the first failure.
        const auto graphs = tiny ? tinyg2p::graphs(whyNot) : std::nullopt;
        languages_["en"] = {KokoroAneVariant::english,
                            "The children walked home from school past the old house on the hill.",
                            "The people of the town had always believed that the old house on the hill was empty, but "
                            "every night somebody left a light burning in the window above the garden. The children who "
                            "walked past it on their way home from school would stop and look up at it, and wonder who "
                            "was living there.", {}, nullptr};
        languages_["zh"] = {KokoroAneVariant::mandarin, "你好，世界！我有三个银行。",
                            "你好，世界！我有三个银行。银行行长很长，中国人不是一点儿。你好，中国！我有一个世界。", {}, nullptr};
        languages_["ja"] = {KokoroAneVariant::japanese, "東京に行きました。",
                            "東京に行きました。新聞を読みます。学校へ行った。コーヒーとケーキを食べました。", {}, nullptr};
        languages_["es"] = {KokoroAneVariant::spanish, "Hola, ¿cómo estás en México?",
                            "Hola, ¿cómo estás? Tengo veinticinco años y vivo en México. La casa de mi madre es grande "
                            "y tiene un jardín muy bonito.", {}, nullptr};
        languages_["fr"] = {KokoroAneVariant::french, "Bonjour le monde, le chat mange.",
                            "Bonjour le monde. Le chat mange et le chien dort. Nous avons une grande maison avec un "
                            "jardin et trois chats.", {}, nullptr};
        if (!tiny || !graphs) {
            // A failure of the shared fixtures sets the same reason on every language.
            for (auto& [code, language] : languages_) language.whyNot = whyNot;
            return;
        }
        // The front ends normalise through the grammar library of this build.
        static const TextNormalizer grammar(QUILLO_TEXT_PROCESSING_LIBRARY);
        (void)grammar;
        // Points the registry at the local hub and allows network use, so the managers download
        // from the hub into `models_`.
        ModelRegistry::setBaseURL(hub_.baseURL());
        HFClient::setOfflineMode(false);

        const std::string latin = kokorotesthub::vocabularyFor(
            {"ˈˌː abdefhijklmnoprstuvwzæðŋɑɔəɛɪʃʊʌʒθ,.!?¿¡AIOWYTɡɹʤʧɾɐɲʎʝβɣχʁɥøœɜɒ̃xcgqy—…;:"});
        // The chain is published here only for the English variant, with the Latin vocabulary.
        // Spanish and French get their voices, both made from the same `voice.bin`.
        kokorotesthub::publishChain(hub_, *tiny, KokoroAneVariant::english, latin);
        kokorotesthub::publishVoice(hub_, KokoroAneVariant::spanish, "ef_dora", testsupport::readFile(*tiny / "voice.bin"));
        kokorotesthub::publishVoice(hub_, KokoroAneVariant::french, "ff_siwis", testsupport::readFile(*tiny / "voice.bin"));
        kokorotesthub::publishG2P(hub_, *graphs, true, true);
        std::string cmuWhyNot;
        // Uses the CMU lexicon when it can be found, else the small fixture lexicon. `cmuWhyNot`
        // is not reported.
        const auto cmu = testsupport::CmuLexicon::folder(cmuWhyNot);
        const fs::path fixtures = testsupport::SileroVadPackage::fixturesFolder();
        hub_.addFile(kokorotesthub::remoteRepo, "us_lexicon_cache.json",
                     testsupport::readFile(cmu ? *cmu / "us_lexicon_cache.json" : fixtures / "g2p" / "us_lexicon_fixture.json"));
        hub_.addFile(kokorotesthub::remoteRepo, "es_lexicon_cache.json",
                     R"({"lower": {"méxico": ["m", "ˈe", "x", "i", "k", "o"], "jardín": ["x", "a", "ɾ", "d", "ˈi", "n"]}})");
        // Every word of the French sentence and paragraph has an entry here.
        hub_.addFile(kokorotesthub::remoteRepo, "fr_lexicon_cache.json",
                     R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"], "le": ["l", "ə"], "monde": ["m", "ɔ̃", "d"],
                         "chat": ["ʃ", "a"], "mange": ["m", "ɑ̃", "ʒ"], "et": ["e"], "chien": ["ʃ", "j", "ɛ̃"],
                         "dort": ["d", "ɔ", "ʁ"], "nous": ["n", "u"], "avons": ["a", "v", "ɔ̃"], "une": ["y", "n"],
                         "grande": ["ɡ", "ʁ", "ɑ̃", "d"], "maison": ["m", "ɛ", "z", "ɔ̃"], "avec": ["a", "v", "ɛ", "k"],
                         "un": ["œ̃"], "jardin": ["ʒ", "a", "ʁ", "d", "ɛ̃"], "trois": ["t", "ʁ", "w", "a"],
                         "chats": ["ʃ", "a"]}})");

        // Each of these may set only its own language's reason and leave the other languages
        // running.
        publishMandarin(*tiny);
        publishJapanese(*tiny);

        // The warm-up constructs, initializes and synthesizes the paragraph once. Any exception
        // becomes the reason, prefixed with the code, and clears `ready`, so the three benchmarks
        // skip that language.
        for (auto& [code, language] : languages_) {
            if (!language.whyNot.empty()) continue;
            try {
                language.ready = std::make_unique<KokoroAneManager>(language.variant, std::nullopt, models_);
                language.ready->initialize();
                language.ready->synthesizeDetailed(language.paragraph);
            } catch (const std::exception& error) {
                language.whyNot = code + ": " + error.what();
                language.ready.reset();
            }
        }
    }

    // Returns with only zh marked skipped when the tiny g2pw model cannot be made. The jieba
    // tables are optional: when they are absent, nothing is published for them and no reason is
    // set.
    void publishMandarin(const fs::path& tiny) {
        std::string whyNot;
        const auto g2pw = mandarintest::tinyG2pw(whyNot);
        if (!g2pw) {
            languages_["zh"].whyNot = whyNot;
            return;
        }
        if (const auto jieba = mandarintest::jiebaPeer(whyNot)) {
            for (const char* name : {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"}) {
                hub_.addFile(kokorotesthub::remoteRepo, std::string("ANE-zh/assets/") + name, testsupport::readFile(*jieba / name));
            }
        }
        // Each record is the code point's three low bytes, lowest first, then bytes 0 and 1, the
        // reading's byte length, and the reading. For example, 你 (U+4F60) with "nǐ" gives 0x60
        // 0x4F 0x00 0x00 0x01 0x03 and the three bytes of "nǐ". The length byte limits a reading
        // to 255 bytes.
        const auto single = [](char32_t c, const std::string& reading) {
            const auto v = static_cast<std::uint32_t>(c);
            return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), 0, 1, char(reading.size())} + reading;
        };
        std::string singles;
        for (const auto& [c, r] : std::vector<std::pair<char32_t, std::string>>{
                 {U'你', "nǐ"}, {U'好', "hǎo"}, {U'世', "shì"}, {U'界', "jiè"}, {U'我', "wǒ"}, {U'有', "yǒu"}, {U'三', "sān"},
                 {U'个', "gè"}, {U'行', "xíng"}, {U'长', "zhǎng"}, {U'银', "yín"}, {U'很', "hěn"}, {U'中', "zhōng"},
                 {U'国', "guó"}, {U'人', "rén"}, {U'不', "bù"}, {U'是', "shì"}, {U'一', "yī"}, {U'点', "diǎn"}, {U'儿', "ér"}}) {
            singles += single(c, r);
        }
        // The length-2 constructor keeps the embedded zero byte, at which a plain literal would
        // end.
        const std::string phrases = std::string("\x06\x00", 2) + "你好\x02\x03nǐ\x04hǎo";
        testsupport::TemporaryDirectory compiled;
        tinyg2p::compile(*g2pw / "g2pw.onnx", compiled / "g2pw.mlmodelc");
        kokorotesthub::publishFolder(hub_, compiled.path(), "ANE-zh/g2pw/");
        hub_.addFile(kokorotesthub::remoteRepo, "ANE-zh/g2pw/vocab.txt", testsupport::readFile(*g2pw / "vocab.txt"));
        hub_.addFile(kokorotesthub::remoteRepo, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", testsupport::readFile(*g2pw / "POLYPHONIC_CHARS.txt"));
        hub_.addFile(kokorotesthub::remoteRepo, "ANE-zh/assets/pinyin_single.bin", singles);
        hub_.addFile(kokorotesthub::remoteRepo, "ANE-zh/assets/pinyin_phrases.bin", phrases);
        // Bopomofo, tone digits and the letters the Mandarin phonemes are written with.
        std::string symbols = "12345 ,.!?";
        // Appends the 37 code points U+3105 to U+3129, each in UTF-8.
        for (char32_t c = 0x3105; c <= 0x3129; ++c) platform::utf8::append(symbols, c);
        symbols += "十又言阴应万穵中要元";
        // The Mandarin chain is published with this vocabulary, separately from the English one.
        kokorotesthub::publishChain(hub_, tiny, KokoroAneVariant::mandarin, kokorotesthub::vocabularyFor({symbols}));
    }

    void publishJapanese(const fs::path& tiny) {
        std::string whyNot;
        const auto dictionary = japanesetest::kanaIPADIC(whyNot);
        if (!dictionary) {
            languages_["ja"].whyNot = whyNot;
            return;
        }
        // All four dictionary files come from the kana IPADIC folder. When it cannot be made, only
        // ja is skipped.
        for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
            hub_.addFile(kokorotesthub::remoteRepo, std::string("ANE-ja/assets/") + name, testsupport::readFile(*dictionary / name), true);
        }
        hub_.addFile(kokorotesthub::remoteRepo, "ANE-ja/assets/ja_words.txt", "看板\n学校\n");
        kokorotesthub::publishChain(hub_, tiny, KokoroAneVariant::japanese,
                                    kokorotesthub::vocabularyFor({"aiueokgsztdnhbpmyrwjɕʑʥʦçɸɯɨɲɡɴːʔ .,!?“”"}));
    }

    // Members are initialized in declaration order, so `directory_` exists before `models_` is
    // derived from it. `hub_` is constructed first and destroyed last.
    testsupport::TestHub hub_;
    testsupport::TemporaryDirectory directory_;
    fs::path models_ = directory_ / "Models";
    std::map<std::string, KokoroBenchLanguage> languages_;
};

double kokoroBenchMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A new manager is built on each iteration against the same models folder the warm-up filled, and
// it synthesizes without calling `initialize()`. It is destroyed after the time is taken, so
// teardown is not counted in `first_audio_ms`.
void BM_KokoroFirstAudio(benchmark::State& state, const char* code) {
    auto& world = KokoroBenchWorld::shared();
    auto& language = world.language(code);
    if (!language.ready) return state.SkipWithError(language.whyNot.c_str());
    double ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        KokoroAneManager fresh(language.variant, std::nullopt, world.models());
        const auto result = fresh.synthesizeDetailed(language.sentence);
        ms += kokoroBenchMs(start);
        benchmark::DoNotOptimize(result.samples.data());
    }
    // The mean over the iterations, three for this benchmark.
    state.counters["first_audio_ms"] = ms / static_cast<double>(state.iterations());
}

void BM_KokoroSentence(benchmark::State& state, const char* code) {
    auto& language = KokoroBenchWorld::shared().language(code);
    if (!language.ready) return state.SkipWithError(language.whyNot.c_str());
    double ms = 0, audioSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Reuses the warmed manager, so only the request itself is timed.
        const auto result = language.ready->synthesizeDetailed(language.sentence);
        ms += kokoroBenchMs(start);
        audioSeconds += result.durationSeconds();
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["first_audio_ms"] = ms / static_cast<double>(state.iterations());
    state.counters["audio_s_per_call"] = audioSeconds / static_cast<double>(state.iterations());
}

void BM_KokoroParagraph(benchmark::State& state, const char* code) {
    auto& language = KokoroBenchWorld::shared().language(code);
    if (!language.ready) return state.SkipWithError(language.whyNot.c_str());
    double wallMs = 0, modelMs = 0, audioSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = language.ready->synthesizeDetailed(language.paragraph);
        wallMs += kokoroBenchMs(start);
        modelMs += result.timings.totalMs();
        audioSeconds += result.durationSeconds();
        benchmark::DoNotOptimize(result.samples.data());
    }
    // Wall time minus model time, per second of audio. For example, 50 ms wall and 40 ms in the
    // models for 5 s of audio gives 2 ms.
    state.counters["outside_models_ms_per_audio_s"] = (wallMs - modelMs) / audioSeconds;
    state.counters["model_calls_ms_per_audio_s"] = modelMs / audioSeconds;
    state.counters["audio_s_per_call"] = audioSeconds / static_cast<double>(state.iterations());
}

// Registers the three benchmarks for one language code and passes the code as a string. The
// trailing semicolon is supplied at each use.
#define KOKORO_BENCH_LANGUAGE(code)                                                                      \
    BENCHMARK_CAPTURE(BM_KokoroFirstAudio, code, #code)->Unit(benchmark::kMillisecond)->Iterations(3);   \
    BENCHMARK_CAPTURE(BM_KokoroSentence, code, #code)->Unit(benchmark::kMillisecond);                   \
    BENCHMARK_CAPTURE(BM_KokoroParagraph, code, #code)->Unit(benchmark::kMillisecond)

// Each language runs or skips on its own, with the reason recorded for it.
KOKORO_BENCH_LANGUAGE(en);
KOKORO_BENCH_LANGUAGE(zh);
KOKORO_BENCH_LANGUAGE(ja);
KOKORO_BENCH_LANGUAGE(es);
KOKORO_BENCH_LANGUAGE(fr);

#undef KOKORO_BENCH_LANGUAGE

}  // namespace
