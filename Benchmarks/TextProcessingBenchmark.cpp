// The text-normalisation library: spoken-to-written normalisation of dictated-style sentences through the
// C interface, loading each language's embedded grammars and reading a sentence aloud with them, and
// loading and applying a grammar of about 2 MB. Goals: under 1 ms a spoken-to-written sentence; a
// language's grammars load in under 150 ms and read a sentence in under 2 ms.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "fst/Embedded.hpp"
#include "fst/Engine.hpp"
#include "text_processing.h"

namespace {

// 10,000 sentences as a recogniser writes them: numbers, dates, money and spelled-out e-mail addresses.
const std::vector<std::string>& sentences() {
    static const std::vector<std::string> all = [] {
        const char* numbers[] = {"twenty five", "one hundred and three", "seven thousand two hundred", "forty two",
                                 "nineteen", "three million", "sixty six", "eight hundred twelve"};
        const char* ordinals[] = {"first", "twenty second", "third", "fifteenth", "thirty first"};
        const char* months[] = {"january", "march", "june", "october", "december"};
        const char* names[] = {"john", "maria", "support", "team", "alex"};
        std::vector<std::string> out;
        for (int i = 0; i < 10000; ++i) {
            std::string s;
            switch (i % 4) {
                case 0:
                    s = std::string("i bought ") + numbers[i % 8] + " apples on the " + ordinals[i % 5] + " of " +
                        months[i % 5];
                    break;
                case 1:
                    s = std::string("please send ") + numbers[(i + 3) % 8] + " dollars to " + names[i % 5] +
                        " at example dot com by " + months[(i + 1) % 5] + " " + ordinals[(i + 2) % 5];
                    break;
                case 2:
                    s = std::string("the meeting moved to the ") + ordinals[i % 5] + " floor comma room " +
                        numbers[(i + 5) % 8] + " period";
                    break;
                default:
                    s = std::string("call doctor smith at ") + numbers[i % 8] + " oh " + numbers[(i + 1) % 8] +
                        " about invoice number " + numbers[(i + 2) % 8] + " question mark";
            }
            out.push_back(std::move(s));
        }
        return out;
    }();
    return all;
}

void BM_NormalizeSentence(benchmark::State& state) {
    const auto& all = sentences();
    size_t i = 0;
    for (auto _ : state) {
        char* out = nemo_normalize_sentence(all[i++ % all.size()].c_str());
        benchmark::DoNotOptimize(out);
        nemo_free_string(out);
    }
    state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NormalizeSentence);

void BM_NormalizeWholeText(benchmark::State& state) {
    const auto& all = sentences();
    size_t i = 0;
    for (auto _ : state) {
        char* out = nemo_normalize(all[i++ % all.size()].c_str());
        benchmark::DoNotOptimize(out);
        nemo_free_string(out);
    }
    state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NormalizeWholeText);

// The seven languages, each with a sentence of the kinds of tokens its grammars read.
struct LanguageSample {
    const char* code;
    const char* sentence;
};
const LanguageSample kLanguages[] = {
    {"en", "On January 5, 2020 I paid $5.50 for 23 apples at 10:30am."},
    {"de", "Am 3. Oktober 2020 kostet es 5,50 € und 23 Äpfel um 14:30 Uhr."},
    {"es", "El 3 de octubre de 2020 cuesta 5,50 € y 23 manzanas a las 14:30."},
    {"fr", "Le 3 octobre 2020 ça coûte 5,50 € et 23 pommes à 14h30."},
    {"hi", "15/08/1947 को ₹5.50 में 23 सेब 5:30 बजे।"},
    {"ja", "2024年1月5日に¥500で23個のりんごを14:30に買った。"},
    {"zh", "2024年1月5日我用¥500买了23个苹果，时间是14:30。"},
};

// Loading one language's embedded grammars, as the first nemo_tn_fst call for it does. Goal: under 150 ms.
void BM_LoadLanguageGrammars(benchmark::State& state) {
    const std::string prefix = std::string(kLanguages[state.range(0)].code) + "_";
    size_t bytes = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < tp::fst::kEmbeddedMemberCount; ++k) {
            const auto& m = tp::fst::kEmbeddedMembers[k];
            if (std::strncmp(m.name, prefix.c_str(), prefix.size()) == 0) {
                benchmark::DoNotOptimize(tp::fst::load_gz(m.data, m.size));
                bytes += m.size;
            }
        }
    }
    state.SetLabel(kLanguages[state.range(0)].code);
    state.counters["gzip bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoadLanguageGrammars)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// One sentence through nemo_tn_fst, the language's grammars loaded. Goal: under 2 ms.
void BM_GrammarNormalizeSentence(benchmark::State& state) {
    const LanguageSample& sample = kLanguages[state.range(0)];
    nemo_free_string(nemo_tn_fst("1", sample.code));
    for (auto _ : state) {
        char* out = nemo_tn_fst(sample.sentence, sample.code);
        benchmark::DoNotOptimize(out);
        nemo_free_string(out);
    }
    state.SetLabel(sample.code);
}
BENCHMARK(BM_GrammarNormalizeSentence)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// A grammar of about 2.3 MB in the OpenFST binary format: a trie of the 50,625 four-letter words over a to o
// that writes each word in capitals, words separated by spaces.
size_t binarySize = 0;

std::vector<unsigned char> largeGrammar() {
    std::string bin;
    auto put = [&](const void* p, size_t n) { bin.append(static_cast<const char*>(p), n); };
    auto i32 = [&](int32_t v) { put(&v, 4); };
    auto i64 = [&](int64_t v) { put(&v, 8); };
    auto f32 = [&](float v) { put(&v, 4); };
    auto str = [&](const char* s) { i32(static_cast<int32_t>(std::strlen(s))); put(s, std::strlen(s)); };
    // States by level: level L has 15^L states; state numbers count up level by level.
    constexpr int kLetters = 15;
    int64_t levelStart[6] = {0, 1, 0, 0, 0, 0};
    for (int level = 2, size = kLetters; level < 6; ++level, size *= kLetters) levelStart[level] = levelStart[level - 1] + size;
    int64_t states = levelStart[5];
    i32(0x7EB2FDD6);
    str("vector");
    str("standard");
    i32(2);
    i32(0);
    i64(3);
    i64(0);
    i64(states);
    i64(0);
    const float inf = __builtin_huge_valf();
    for (int level = 0; level < 5; ++level) {
        for (int64_t k = 0; k < levelStart[level + 1] - levelStart[level]; ++k) {
            if (level < 4) {
                f32(inf);
                i64(kLetters);
                for (int c = 0; c < kLetters; ++c) {
                    i32('a' + c);
                    i32('A' + c);
                    f32(0.01f * static_cast<float>(c));
                    i32(static_cast<int32_t>(levelStart[level + 1] + k * kLetters + c));
                }
            } else {
                f32(0);
                i64(1);
                i32(' ');
                i32(' ');
                f32(0);
                i32(0);
            }
        }
    }
    binarySize = bin.size();
    std::vector<unsigned char> gz(compressBound(static_cast<uLong>(bin.size())) + 64);
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(bin.data());
    zs.avail_in = static_cast<uInt>(bin.size());
    zs.next_out = gz.data();
    zs.avail_out = static_cast<uInt>(gz.size());
    deflate(&zs, Z_FINISH);
    gz.resize(zs.total_out);
    deflateEnd(&zs);
    return gz;
}

void BM_LoadLargeGrammar(benchmark::State& state) {
    auto gz = largeGrammar();
    for (auto _ : state) benchmark::DoNotOptimize(tp::fst::load_gz(gz.data(), gz.size()));
    state.counters["gzip bytes"] = static_cast<double>(gz.size());
    state.counters["binary bytes"] = static_cast<double>(binarySize);
}
BENCHMARK(BM_LoadLargeGrammar)->Unit(benchmark::kMillisecond);

void BM_ApplyLargeGrammar(benchmark::State& state) {
    auto gz = largeGrammar();
    auto grammar = tp::fst::load_gz(gz.data(), gz.size());
    const std::string text = "abcd kona ffff aaaa ghij klmn mnoo dcba";
    for (auto _ : state) {
        auto out = tp::fst::engine::apply(grammar, text);
        if (!out || *out != "ABCD KONA FFFF AAAA GHIJ KLMN MNOO DCBA") state.SkipWithError("wrong output");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ApplyLargeGrammar)->Unit(benchmark::kMicrosecond);

}  // namespace
