// TextPostProcessor.process on a 200-word dictation with every brand rule on, as the live preview runs it
// every 450 ms over the text recognised so far. Goal: well under 5 ms a call.
#include "QuilloCore/TextPostProcessor.hpp"

#include <benchmark/benchmark.h>

#include <sstream>

namespace {

std::string dictation(int words) {
    static const char* vocabulary[] = {
        "сегодня", "я",     "залил",  "код",     "на",     "гитхаб", "и",         "написал", "в",
        "телеграм", "потом", "открыл", "фигму",   "где",    "макет",  "приложения", "для",     "айфона",
        "а",       "ещё",   "надо",   "диплоить", "сервер", "на",     "кубернетес", "через",   "докер",
        "вечером", "выпью", "лати",   "и",       "посмотрю", "ютуб",  "ну",         "вот",     "так",
    };
    constexpr int count = sizeof(vocabulary) / sizeof(vocabulary[0]);
    std::ostringstream out;
    for (int i = 0; i < words; ++i) out << (i ? " " : "") << vocabulary[(i * 7) % count];
    return out.str();
}

void BM_ProcessBrandRules200Words(benchmark::State& state) {
    const std::string text = dictation(200);
    const std::vector<quillo::Replacement> user = {
        quillo::Replacement{quillo::Uuid(), "ну вот", ""},
        quillo::Replacement{quillo::Uuid(), "макет", "mock-up"},
    };
    quillo::TextPostProcessor::process(text, user, true);  // the rules are built on first use
    for (auto _ : state) benchmark::DoNotOptimize(quillo::TextPostProcessor::process(text, user, true));
}
BENCHMARK(BM_ProcessBrandRules200Words)->Unit(benchmark::kMillisecond);

}  // namespace
