// The text-normalisation library: spoken-to-written normalisation of dictated-style sentences through the
// C interface, written-to-spoken normalisation of 1 MB of mixed English text with the rules in code, loading
// each language's embedded grammars and reading a sentence aloud with them, and loading and applying a
// grammar of about 2 MB. Goals: under 1 ms a spoken-to-written sentence; at least 10,000 sentences a second
// on one core over the table of dictated sentences that mix spoken forms; at least 5 MB/s written to
// spoken (whole, and a sentence a call); a language's grammars load in under 150 ms and read a sentence in
// under 2 ms.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../Tests/TextProcessing/SpokenSentenceTable.hpp"
#include "drivers/Drivers.hpp"
#include "fst/Embedded.hpp"
#include "text/Unicode.hpp"
#include "fst/Engine.hpp"
#include "text_processing.h"

namespace {

// 10,000 sentences as a recogniser writes them: numbers, dates, money and spelled-out e-mail addresses.
const std::vector<std::string>& sentences() {
    // Built once on the first call and kept for the rest of the run; every benchmark that cycles
    // through it reads the same 10,000 strings.
    static const std::vector<std::string> all = [] {
        // Eight number phrases, five ordinals, five months and five names; the sentence index
        // picks from each with a modulo of that table's size, so the tables' sizes and the moduli
        // below must change together.
        const char* numbers[] = {"twenty five", "one hundred and three", "seven thousand two hundred", "forty two",
                                 "nineteen", "three million", "sixty six", "eight hundred twelve"};
        const char* ordinals[] = {"first", "twenty second", "third", "fifteenth", "thirty first"};
        const char* months[] = {"january", "march", "june", "october", "december"};
        const char* names[] = {"john", "maria", "support", "team", "alex"};
        std::vector<std::string> out;
        for (int i = 0; i < 10000; ++i) {
            std::string s;
            // Four sentence shapes in turn by i % 4. Each shape offsets its indices differently,
            // so one sentence mixes entries from different positions in the tables. For i = 1,
            // numbers[(1 + 3) % 8] gives "forty two" and names[1 % 5] gives "maria".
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

// Spoken-to-written normalisation of one sentence per iteration, cycling through the 10,000
// sentences. Each sentence is met again only after 10,000 calls.
void BM_NormalizeSentence(benchmark::State& state) {
    const auto& all = sentences();
    size_t i = 0;
    for (auto _ : state) {
        // The result is a heap string that the library hands to the caller; it is released through
        // nemo_free_string straight after use, so memory stays flat however many iterations run.
        char* out = nemo_normalize_sentence(all[i++ % all.size()].c_str());
        benchmark::DoNotOptimize(out);
        nemo_free_string(out);
    }
    // A rate counter is divided by the benchmark's measured time, so this reports single calls per
    // second.
    state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NormalizeSentence);

// The sentence table of the tests, each sentence once per pass; the counter is sentences per CPU second.
void BM_NormalizeDictatedSentences(benchmark::State& state) {
    // Each entry pairs a spoken form with the written form expected back; one pass runs the whole
    // table.
    const auto& table = spoken_sentence_table::kSentences;
    size_t sentences = 0;
    for (auto _ : state) {
        for (const auto& s : table) {
            char* out = nemo_normalize_sentence(s.spoken);
            // A null result or a wrong written form marks the run as failed, with the spoken
            // sentence as the message, so speed is never reported for wrong output.
            if (out == nullptr || std::strcmp(out, s.written) != 0) state.SkipWithError(s.spoken);
            nemo_free_string(out);
        }
        // Counted per pass rather than per call, because one iteration here is the whole table.
        sentences += std::size(table);
    }
    // Divided by CPU time, so the count is sentences per CPU second, as the goal for a single core
    // asks.
    state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(sentences), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NormalizeDictatedSentences);

// Same cycling as BM_NormalizeSentence, but through nemo_normalize, so the two entry points can be
// compared on identical input.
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

// 1 MB of English prose as a synthesiser gets it: mostly words, with numbers, money, dates, times, measures,
// addresses, codes and web addresses in about one word of eight.
const std::string& mixedText() {
    // Built once and cut to exactly 1 MiB (1,048,576 bytes), so every MB/s figure divides a fixed
    // amount.
    static const std::string text = [] {
        const char* prose[] = {
            "The committee met again on Thursday and agreed that the plan needs more work before it goes ahead.",
            "She said the results were better than expected, although several questions remain open for now.",
            "Most of the visitors came by train, and the station was busy from early morning until late at night.",
            "He wrote a long letter to the editor, who printed it on the second page of the weekend edition.",
            "In the end the team decided to wait, because nobody wanted to rush a decision of this importance."};
        const char* forms[] = {
            "It cost $1,234.56 in total.",  "Prices rose 10-20% last year.",     "The meeting is at 9:05 p.m. EST.",
            "They moved on Jan 5, 2020.",   "The road is 5 km long.",             "Write to first.last@example.com now.",
            "Call (555) 123-4567 today.",   "Visit https://www.example.org/index.html for more.",
            "It happened in the mid-1990s.", "Henry VIII ruled, see Chapter IV.", "The B52 and COVID-19 files.",
            "About 1.5 million people came.", "She finished 21st of 300.",        "Mix 3/4 cup with 2 1/2 spoons.",
            "Dr. Smith lives at 42 W 5th St, Springfield, IL 62704.", "Temperatures hit -2.5 °C on 01/05/2021.",
            "Sales were €2.5M in the 1980s.", "Learn C# and R&D in 2024."};
        std::string out;
        size_t i = 0;
        // Each round appends one prose sentence, and on even rounds one written form as well. The
        // text is therefore about two prose sentences to one form, which gives the roughly
        // one-in-eight share of special words.
        while (out.size() < (1u << 20)) {
            out += prose[i % 5];
            out += ' ';
            if (i % 2 == 0) {
                // (i / 2) % 18 walks the 18 forms in order, one per even round: round 0 takes form
                // 0, round 2 takes form 1, and round 36 starts again at form 0.
                out += forms[(i / 2) % 18];
                out += ' ';
            }
            ++i;
        }
        // Cutting at a fixed byte count can split a multi-byte character such as "€" or "°". The
        // trailing bytes are then dropped until the text is valid UTF-8, so the final size may
        // fall a few bytes short of 1 MiB.
        out.resize(1u << 20);
        while (!tp::text::isValidUtf8(out)) out.pop_back();
        return out;
    }();
    return text;
}

// The sentences of the mixed text, cut after each ". ", as a synthesiser hands them over one by one.
const std::vector<std::string>& mixedSentences() {
    // Built once from the mixed text and reused by every benchmark that reads it sentence by
    // sentence.
    static const std::vector<std::string> all = [] {
        const std::string& text = mixedText();
        std::vector<std::string> out;
        size_t from = 0;
        // Each cut keeps the period and drops the following space. Abbreviations such as "Dr. "
        // and "p.m. " are cut too, so "Dr." becomes a piece of its own. Text after the last ". "
        // is not kept.
        for (size_t at; (at = text.find(". ", from)) != std::string::npos; from = at + 2) {
            out.push_back(text.substr(from, at + 1 - from));
        }
        return out;
    }();
    return all;
}

// The whole mebibyte in one written-to-spoken call through the rules in code.
void BM_WrittenToSpokenMixedText(benchmark::State& state) {
    const std::string& text = mixedText();
    for (auto _ : state) {
        char* out = nemo_tn_normalize_sentence(text.c_str());
        benchmark::DoNotOptimize(out);
        nemo_free_string(out);
    }
    // Bytes per iteration times iterations gives the MB/s figure that the 5 MB/s goal is checked
    // against.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    size_t characters = 0;
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), that is, code points: "€" is
    // three bytes but counts as one character.
    for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    state.counters["characters/s"] = benchmark::Counter(static_cast<double>(state.iterations() * characters),
                                                        benchmark::Counter::kIsRate);
    // Uses the number of pieces the mixed text splits into, so the whole-text call can be compared
    // with BM_WrittenToSpokenSentences, which sends those same pieces one by one.
    state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(state.iterations() * mixedSentences().size()),
                                                       benchmark::Counter::kIsRate);
}
// MeasureProcessCPUTime counts the CPU time of every thread in the process, so any threads the
// library starts are charged to the figure.
BENCHMARK(BM_WrittenToSpokenMixedText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// 100,000 sentences whose numbers all differ: amounts, dates, times, counts, measures, telephone numbers and
// codes, so that few readings are met twice (the grammars keep what they have read of a piece of text, and
// the mixed text repeats its sentences).
const std::vector<std::string>& variedSentences() {
    // Built once on first use and kept for the rest of the run, so generating 100,000 strings is
    // not repeated for each argument.
    static const std::vector<std::string> all = [] {
        const char* months[] = {"Jan", "February", "Mar.", "April", "May", "Jun", "July", "Aug", "Sept", "October"};
        const char* nouns[] = {"apples", "people", "cars", "books", "votes"};
        std::vector<std::string> out;
        // More pieces than a thread's grammar keeps (tens of thousands), so that passes do not read them kept.
        for (int i = 0; i < 100000; ++i) {
            // Deterministic spread of numbers from the sentence index and a per-field salt. For i
            // = 1, salt 1 and modulo 5000: 7919 + 104729 = 112648, giving "2648". Distinct salts
            // keep the fields of one sentence from moving together. The product stays within int
            // for i below 100,000.
            auto n = [&](int modulo, int salt) { return std::to_string((i * 7919 + salt * 104729) % modulo); };
            std::string s;
            // Eight shapes in turn by i % 8: money with a date, time, counts with a year and
            // percentage, telephone number, measures, Roman numerals with a year, e-mail and web
            // address, ordinal with a fraction.
            switch (i % 8) {
                case 0: s = "It cost $" + n(5000, 1) + "." + n(90, 2) + "10 on " + months[i % 10] + " " + n(28, 3) + "1, 19" + n(90, 4) + "10."; break;
                case 1: s = "The meeting is at " + n(12, 5) + "1:" + n(50, 6) + "9 p.m. and lasts " + n(90, 7) + "9 minutes."; break;
                case 2: s = "We counted 1" + n(900, 8) + "11 " + nouns[i % 5] + " in 19" + n(90, 9) + "10, about " + n(90, 10) + "10% more."; break;
                case 3: s = "Call (" + n(900, 11) + "100) " + n(900, 12) + "100-" + n(9000, 13) + "1000 before " + n(12, 14) + "1:00 pm."; break;
                case 4: s = "The road is " + n(900, 15) + "1.5 km long and " + n(90, 16) + "10 m wide."; break;
                case 5: s = "Chapter " + std::string(i % 2 ? "IV" : "XII") + " of 20" + n(25, 17) + "10 sold " + n(9000, 18) + ",1" + n(90, 19) + "10 copies."; break;
                case 6: s = "Write to user" + n(10000, 20) + "@example.org or visit www.site" + n(1000, 21) + ".com today."; break;
                default: s = "She finished " + n(90, 22) + "1st of " + n(900, 23) + "100 runners, " + n(9, 24) + "1/2 hours later."; break;
            }
            out.push_back(std::move(s));
        }
        return out;
    }();
    return all;
}

// The sentences a call, through the rules in code and through the English grammars.
void writtenSentences(benchmark::State& state, const std::vector<std::string>& all, char* (*normalize)(const char*)) {
    // Accumulated over all passes so that SetBytesProcessed reports total throughput for the run,
    // not for one pass.
    size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& s : all) {
            char* out = normalize(s.c_str());
            benchmark::DoNotOptimize(out);
            nemo_free_string(out);
            bytes += s.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Each iteration is one full pass over the list, so sentences per second is iterations times
    // the list size over CPU time.
    state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(state.iterations() * all.size()),
                                                       benchmark::Counter::kIsRate);
}


void BM_WrittenToSpokenSentences(benchmark::State& state) {
    // Argument 0 sends the pieces of the mixed text, which repeat; argument 1 sends the varied
    // sentences, whose numbers seldom repeat.
    writtenSentences(state, state.range(0) ? variedSentences() : mixedSentences(), nemo_tn_normalize_sentence);
    state.SetLabel(state.range(0) ? "varied" : "mixed text");
}
BENCHMARK(BM_WrittenToSpokenSentences)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Adapts nemo_tn_fst with English fixed to the one-argument signature that writtenSentences takes.
char* englishGrammar(const char* text) { return nemo_tn_fst(text, "en"); }
void BM_WrittenToSpokenSentencesWithGrammar(benchmark::State& state) {
    // A throwaway call first, so that loading the English grammars on first use falls outside the
    // timed passes.
    nemo_free_string(englishGrammar("1"));
    writtenSentences(state, state.range(0) ? variedSentences() : mixedSentences(), englishGrammar);
    state.SetLabel(state.range(0) ? "varied" : "mixed text");
}
BENCHMARK(BM_WrittenToSpokenSentencesWithGrammar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// 20,000 sentences of one language whose numbers all differ, in that language's own written forms: dates,
// times, amounts, measures, ordinals, fractions, telephone numbers and addresses, so that few pieces of text
// are met twice and the grammars' search, not what they keep of it, is measured.
std::vector<std::string> variedSentencesIn(const std::string& code) {
    // Returned by value and not cached; each benchmark builds its list once before timing, and the
    // 20,000 sentences are kept in memory only for that benchmark.
    std::vector<std::string> out;
    for (int i = 0; i < 20000; ++i) {
        // Same spread as in variedSentences. For i = 1, salt 1 and modulo 28: 112648 % 28 = 4.
        auto n = [&](int modulo, int salt) { return std::to_string((i * 7919 + salt * 104729) % modulo); };
        // A number of exactly `width` digits, the first not 0.
        auto wide = [&](int width, int salt) {
            // low is 10^(width - 1); the result lies in [low, 10 * low - 1]. For width 3, i = 0
            // and salt 13: 1361477 % 900 = 677, plus 100 gives "777".
            long long low = 1;
            for (int k = 1; k < width; ++k) low *= 10;
            return std::to_string(low + (static_cast<long long>(i) * 7919 + salt * 104729) % (9 * low));
        };
        std::string s;
        // One branch per language code, each with eight shapes by i % 8 written in that language's
        // own conventions: decimal comma, month names, currency placement and telephone layout.
        if (code == "de") {
            const char* months[] = {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "Okt.", "Dezember"};
            switch (i % 8) {
                case 0: s = "Am " + n(27, 1) + "1. " + months[i % 10] + " 19" + n(90, 2) + "10 kostete es " + n(900, 3) + "1," + n(90, 4) + "10 €."; break;
                case 1: s = "Der Zug fährt um 1" + n(9, 5) + ":" + n(50, 6) + "10 Uhr und braucht " + n(90, 7) + "10 min."; break;
                case 2: s = "Wir zählten " + n(9000, 8) + "1000 Äpfel, etwa " + n(90, 9) + "10 % mehr als 19" + n(90, 10) + "10."; break;
                case 3: s = "Ruf 030 " + n(900000, 11) + "100000 an oder schreib an nutzer" + n(10000, 12) + "@beispiel.de."; break;
                case 4: s = "Sie belegte den " + n(19, 13) + "1. Platz und lief " + n(90, 14) + "1," + n(9, 15) + " km."; break;
                case 5: s = "Nimm " + n(9, 16) + "1/" + n(8, 17) + "2 Liter und " + n(9, 18) + "1 Stunden z. B. morgen."; break;
                case 6: s = "Das Treffen ist am " + n(28, 19) + "1." + n(12, 20) + "1.20" + n(25, 21) + "10 um " + n(12, 22) + "10.30 Uhr."; break;
                default: s = "Die Firma hat " + n(900, 23) + "100." + n(900, 24) + "100 Kunden und " + n(9, 25) + "1 Mio. € Umsatz."; break;
            }
        } else if (code == "es") {
            const char* months[] = {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "oct.", "diciembre"};
            switch (i % 8) {
                case 0: s = "El " + n(27, 1) + "1 de " + months[i % 10] + " de 19" + n(90, 2) + "10 costó " + n(900, 3) + "1," + n(90, 4) + "10 €."; break;
                case 1: s = "El tren sale a las 1" + n(9, 5) + ":" + n(50, 6) + "10 y tarda " + n(90, 7) + "10 min."; break;
                case 2: s = "Contamos " + n(9000, 8) + "1000 personas, un " + n(90, 9) + "10 % más que en 19" + n(90, 10) + "10."; break;
                case 3: s = "Llama al +34 9" + n(90, 11) + "10 " + n(900, 12) + "100 " + n(900, 13) + "100 o escribe a usuario" + n(10000, 14) + "@ejemplo.es."; break;
                case 4: s = "Quedó en el " + n(19, 15) + "1º lugar y corrió " + n(90, 16) + "1," + n(9, 17) + " km."; break;
                case 5: s = "Añade " + n(9, 18) + "1/" + n(8, 19) + "2 de litro y espera " + n(9, 20) + "1 h, p. ej. mañana."; break;
                case 6: s = "La cita es el " + n(28, 21) + "1/" + n(12, 22) + "1/20" + n(25, 23) + "10 a las " + n(11, 24) + "1:30 p.m."; break;
                default: s = "Vive en " + n(900, 25) + "100 Main St., Austin, TX 7" + n(9000, 26) + "1000 desde 20" + n(25, 27) + "10."; break;
            }
        } else if (code == "en") {
            const char* months[] = {"January", "February", "March", "April", "May", "June", "July", "Aug.", "Oct.", "December"};
            // English uses plain counters on i rather than the salted spread, so day stays in
            // 1..28, year in 1900..2024, and a, b and c in fixed ranges of one, three and two
            // digits.
            const std::string day = std::to_string(1 + i % 28), year = std::to_string(1900 + i % 125);
            const std::string a = std::to_string(1 + i % 97), b = std::to_string(100 + i % 900), c = std::to_string(10 + i % 90);
            switch (i % 8) {
                case 0: s = "On " + std::string(months[i % 10]) + " " + day + ", " + year + " it cost $" + b + "." + c + "."; break;
                case 1: s = "The train leaves at " + std::to_string(1 + i % 12) + ":" + std::to_string(10 + i % 50) + " pm and takes " + a + "-" + b + " min."; break;
                case 2: s = "We counted " + a + "," + b + " apples, about " + c + "% more than in " + year + "."; break;
                case 3: s = "Call (" + wide(3, 13) + ") " + wide(3, 14) + "-" + wide(4, 15) + " or mail user" + a + "@example.com."; break;
                case 4: s = "She finished " + std::to_string(4 + i % 16) + "th and ran " + a + "." + c + " km, see pp. " + a + "-" + b + "."; break;
                // The sum is computed from the same expressions that build a and c, so the written
                // equation is always arithmetically true.
                case 5: s = "Add " + std::to_string(1 + i % 3) + "/4 cup, then " + a + " + " + c + " = " + std::to_string((1 + i % 97) + (10 + i % 90)) + " and 3 \u00d7 " + a + "."; break;
                case 6: s = "He lives at " + b + " Main St, Springfield, IL 6" + wide(4, 29) + " since " + year + "."; break;
                default: s = "The F-" + c + " flew " + b + " mph between " + year + "-" + std::to_string(1950 + i % 75) + " vs. Team B."; break;
            }
        } else if (code == "zh") {
            // Chinese dates are built from counters, so month stays in 1..12 and day in 1..28, and
            // every date is a real one.
            const std::string year = std::to_string(1950 + i % 75), month = std::to_string(1 + i % 12), day = std::to_string(1 + i % 28);
            const std::string a = std::to_string(1 + i % 97), b = std::to_string(100 + i % 900), c = std::to_string(10 + i % 90);
            switch (i % 8) {
                case 0: s = year + "年" + month + "月" + day + "日花了¥" + b + "." + c + "。"; break;
                case 1: s = "火车" + std::to_string(i % 24) + ":" + c + "出发，走了" + a + "-" + b + "分钟。"; break;
                case 2: s = "我们数了" + b + c + "个苹果，比去年多" + c + "%。"; break;
                case 3: s = "请拨打13" + wide(9, 12) + "或010-" + wide(8, 13) + "。"; break;
                case 4: s = "他得了第" + a + "名，跑了" + a + "." + c + "km。"; break;
                case 5: s = "加" + std::to_string(1 + i % 3) + "/4杯水，" + a + "+" + c + "=" + std::to_string((1 + i % 97) + (10 + i % 90)) + "。"; break;
                case 6: s = "会议在" + year + "-" + month + "-" + day + "上午" + std::to_string(1 + i % 11) + ":30举行。"; break;
                default: s = "温度" + a + "℃左右，面积" + b + "m²，价格" + c + "万元。"; break;
            }
        } else if (code == "hi") {
            const char* months[] = {"जनवरी", "फ़रवरी", "मार्च", "अप्रैल", "मई", "जून", "जुलाई", "अगस्त", "सितंबर", "दिसंबर"};
            switch (i % 8) {
                case 0: s = n(27, 1) + "1 " + months[i % 10] + ", 19" + n(90, 2) + "10 को ₹" + n(900, 3) + "1." + n(90, 4) + "10 का टिकट लिया।"; break;
                case 1: s = "ट्रेन " + n(11, 5) + "1:" + n(50, 6) + "10 बजे चलती है और " + n(90, 7) + "10 मिनट लेती है।"; break;
                case 2: s = "डॉ. शर्मा का ईमेल user" + n(10000, 8) + "@gmail.com और फ़ोन +91 98" + n(900, 9) + "100 " + n(90000, 10) + "10000 है।"; break;
                case 3: s = "वह " + n(19, 11) + "1वीं मंज़िल पर रहता है, पिन कोड 110" + n(900, 12) + "100।"; break;
                case 4: s = n(9, 13) + "1/" + n(8, 14) + "2 कप चाय और " + n(90, 15) + "10 + " + n(90, 16) + "10 का जोड़।"; break;
                case 5: s = "घर की क़ीमत ₹" + n(9, 17) + "1." + n(9, 18) + "1 करोड़ है, कक्षा " + n(8, 19) + "1 में।"; break;
                case 6: s = "हमने " + n(90, 20) + "10 km की यात्रा " + n(12, 21) + "1:" + n(50, 22) + "10 PM पर की।"; break;
                default: s = "मकान नं. A-" + n(900, 23) + "10, सेक्टर-" + n(90, 24) + "1, २०" + n(9, 25) + "1 में " + n(90, 26) + "1.5 किलो।"; break;
            }
        } else if (code == "ja") {
            switch (i % 8) {
                case 0: s = "20" + n(25, 1) + "10年" + n(12, 2) + "1月" + n(28, 3) + "1日(金)に¥" + n(9000, 4) + "1000で買った。"; break;
                case 1: s = "電話は03-" + n(9000, 5) + "1000-" + n(9000, 6) + "1000、〒1" + n(90, 7) + "10-" + n(9000, 8) + "1000です。"; break;
                case 2: s = "メールはuser" + n(10000, 9) + "@gmail.comです。"; break;
                case 3: s = n(90, 10) + "10〜" + n(90, 11) + "100人で" + n(90, 12) + "1kgの荷物を" + n(90, 13) + "10km/hで運んだ。"; break;
                case 4: s = "東京都渋谷区渋谷" + n(9, 14) + "1-" + n(30, 15) + "1-" + n(20, 16) + "1、第" + n(12, 17) + "1章。"; break;
                case 5: s = "R" + n(6, 18) + "1." + n(12, 19) + "1." + n(28, 20) + "1に$" + n(90, 21) + "1." + n(90, 22) + "10を払った。"; break;
                case 6: s = "気温は" + n(30, 23) + "1℃、" + n(9, 24) + "1stシーズンは" + n(12, 25) + "1月" + n(28, 26) + "1日から。"; break;
                default: s = n(9, 27) + "1:" + n(50, 28) + "10-1" + n(9, 29) + ":00まで、No." + n(9, 30) + "1の店で。"; break;
            }
        } else {
            // French, and any code not matched above: an unknown code silently gets French
            // sentences.
            const char* months[] = {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "oct.", "décembre"};
            switch (i % 8) {
                case 0: s = "Le " + n(27, 1) + "1 " + months[i % 10] + " 19" + n(90, 2) + "10, ça coûtait " + n(900, 3) + "1," + n(90, 4) + "10 €."; break;
                case 1: s = "Le train part à 1" + n(9, 5) + "h" + n(50, 6) + "10 et dure " + n(90, 7) + "10 min."; break;
                case 2: s = "Nous avons compté " + n(9, 8) + " " + n(900, 9) + "100 voitures, soit " + n(90, 10) + "10 % de plus qu'en 19" + n(90, 11) + "10."; break;
                case 3: s = "Appelez le 0" + n(9, 12) + "1 " + n(90, 13) + "10 " + n(90, 14) + "10 " + n(90, 15) + "10 " + n(90, 16) + "10 ou écrivez à client" + n(10000, 17) + "@exemple.fr."; break;
                case 4: s = "Il a fini " + n(90, 18) + "10e et a couru " + n(90, 19) + "1," + n(9, 20) + " km."; break;
                case 5: s = "Ajoutez " + n(9, 21) + "1/" + n(8, 22) + "2 litre et attendez " + n(9, 23) + "1 h, p. ex. demain."; break;
                case 6: s = "Le rendez-vous est le " + n(28, 24) + "1/" + n(12, 25) + "1/20" + n(25, 26) + "10 à " + n(12, 27) + "10 h 30."; break;
                default: s = "Au XIXe siècle, M. Dupont avait " + n(9, 28) + "1 000 000 € et " + n(90, 29) + "10 ha."; break;
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

// German, Spanish, French, Hindi, Japanese, English and Mandarin sentences through nemo_tn_fst, each sentence
// read once a pass.
void BM_GrammarVariedSentences(benchmark::State& state) {
    // Index order here differs from kLanguages below, so argument 0 means German here but English
    // in the other per-language benchmarks.
    static const char* const codes[] = {"de", "es", "fr", "hi", "ja", "en", "zh"};
    const char* code = codes[state.range(0)];
    // Built before the loop and outside timing; the warm-up call after it loads the language's
    // grammars before the first timed pass.
    const std::vector<std::string> all = variedSentencesIn(code);
    nemo_free_string(nemo_tn_fst("1", code));
    size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& s : all) {
            char* out = nemo_tn_fst(s.c_str(), code);
            benchmark::DoNotOptimize(out);
            nemo_free_string(out);
            // Bytes are the input sentence lengths, so MB/s measures text read, not text written.
            bytes += s.size();
        }
    }
    state.SetLabel(code);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(state.iterations() * all.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GrammarVariedSentences)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same search trying every rule on every span, as the library did before it looked at what a span
// holds: the speed-up of asking only the rules whose needs a span meets. On the first 64 KB.
void BM_WrittenToSpokenEveryRuleOnEverySpan(benchmark::State& state) {
    // The first 65,536 bytes of the mixed text, shortened until valid UTF-8 as the full text is.
    std::string text = mixedText().substr(0, 1u << 16);
    while (!tp::text::isValidUtf8(text)) text.pop_back();
    for (auto _ : state) {
        // Tokens are split once per iteration, so splitting is part of the timed cost, as it is
        // for the library call.
        auto tokens = tp::drivers::pretokenize(text);
        std::string out;
        // Greedy longest match: from token h, try spans of at most 16 tokens, longest first.
        // Accept the first span whose parse yields non-blank text different from the span itself,
        // then continue after it.
        for (size_t h = 0; h < tokens.size();) {
            size_t e = std::min(h + 16, tokens.size());
            // When no span is accepted the loop ends with e equal to h, and the next line then
            // steps h past that single token.
            for (; e > h; --e) {
                std::string span = tokens[h].text;
                // Each later token is joined with its own prefix, the separator that stood before
                // it, so the span reproduces the original spacing of the text.
                for (size_t k = h + 1; k < e; ++k) span += std::string(tokens[k].prefix) + tokens[k].text;
                auto r = tp::drivers::tn_parse_span(span);
                // A parse that returns the span unchanged, or nothing but whitespace, counts as no
                // match, and a shorter span is tried.
                if (r && !tp::text::trim(r->first).empty() && tp::text::trim(r->first) != span) break;
            }
            // For example, with tokens 0 to 2 left and h = 0, e tries 3, 2 and 1. If the two-token
            // span matches, e is 2 and h becomes 2; if none matches, e is 0 and h becomes 1.
            h = e > h ? e : h + 1;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WrittenToSpokenEveryRuleOnEverySpan)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The seven languages, each with a sentence of the kinds of tokens its grammars read.
struct LanguageSample {
    const char* code;
    const char* sentence;
};
// Position in this array is the benchmark argument for the loading and single-sentence benchmarks,
// and variedLanguageSentences uses the same positions (0 English through 6 Mandarin), so the two
// orders must stay in step.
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
    // Embedded member names start with the language code and an underscore. Matching "en_" rather
    // than "en" keeps one code from matching another that begins with the same letters.
    const std::string prefix = std::string(kLanguages[state.range(0)].code) + "_";
    size_t bytes = 0;
    for (auto _ : state) {
        // Every embedded member is scanned on each iteration, so the timing includes the name
        // comparisons as well as decompressing and loading the matching grammars.
        for (size_t k = 0; k < tp::fst::kEmbeddedMemberCount; ++k) {
            const auto& m = tp::fst::kEmbeddedMembers[k];
            if (std::strncmp(m.name, prefix.c_str(), prefix.size()) == 0) {
                benchmark::DoNotOptimize(tp::fst::load_gz(m.data, m.size));
                bytes += m.size;
            }
        }
    }
    state.SetLabel(kLanguages[state.range(0)].code);
    // Bytes were summed over all iterations, so dividing by the iteration count gives the
    // compressed size of one language's grammars.
    state.counters["gzip bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoadLanguageGrammars)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// One sentence through nemo_tn_fst, the language's grammars loaded. Goal: under 2 ms.
void BM_GrammarNormalizeSentence(benchmark::State& state) {
    const LanguageSample& sample = kLanguages[state.range(0)];
    // Warm-up call so the timed loop does not include loading the grammars.
    nemo_free_string(nemo_tn_fst("1", sample.code));
    // The same sentence every iteration, so what the grammars keep of it can be met again; the
    // varied benchmark below measures without that.
    for (auto _ : state) {
        char* out = nemo_tn_fst(sample.sentence, sample.code);
        benchmark::DoNotOptimize(out);
        nemo_free_string(out);
    }
    state.SetLabel(sample.code);
    state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GrammarNormalizeSentence)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// Each language's sentence with its numbers changed from one sentence to the next (50,000 a language), so
// that the pieces the grammars keep are seldom met again: sentences per second as running text gives them.
const std::vector<std::string>& variedLanguageSentences(int language) {
    // One list and one flag per position of kLanguages, so each language's 50,000 sentences are
    // built once, on first request, even if several threads ask at the same time. The language
    // must be in 0..6.
    static std::vector<std::string> all[7];
    static std::once_flag once[7];
    std::call_once(once[language], [language] {
        for (int i = 0; i < 50000; ++i) {
            // Unlike the other generators this adds 1, so values run from 1 to modulo and never
            // include 0.
            auto n = [&](int modulo, int salt) { return std::to_string((i * 7919 + salt * 104729) % modulo + 1); };
            // Year is "20", then the first digit of a value in 1..89, then i % 10. For i = 0:
            // 314187 % 89 = 17, plus 1 is 18, first digit "1", year "2010".
            const std::string d = n(28, 1), m = n(12, 2), y = "20" + n(89, 3).substr(0, 1) + std::to_string(i % 10);
            const std::string a = n(900, 4), c = std::to_string(10 + i % 90), k = n(99, 5), h = n(22, 6);
            const std::string mm = std::to_string(10 + i % 50);
            std::string s;
            // Cases follow kLanguages order: 0 English, 1 German, 2 Spanish, 3 French, 4 Hindi, 5
            // Japanese, and anything else Mandarin.
            switch (language) {
                case 0: s = "On January " + d + ", " + y + " I paid $" + a + "." + c + " for " + k + " apples at " + h + ":" + mm + "am, " + k + "-" + a + " km."; break;
                case 1: s = "Am " + d + ". Oktober " + y + " kostet es " + a + "," + c + " € und " + k + " Äpfel um " + h + ":" + mm + " Uhr."; break;
                case 2: s = "El " + d + " de octubre de " + y + " cuesta " + a + "," + c + " € y " + k + " manzanas a las " + h + ":" + mm + "."; break;
                case 3: s = "Le " + d + " octobre " + y + " ça coûte " + a + "," + c + " € et " + k + " pommes à " + h + "h" + mm + "."; break;
                case 4: s = d + "/0" + std::to_string(1 + i % 9) + "/" + y + " को ₹" + a + "." + c + " में " + k + " सेब " + h + ":" + mm + " बजे।"; break;
                case 5: s = y + "年" + m + "月" + d + "日に¥" + a + "で" + k + "個のりんごを" + h + ":" + mm + "に買った。"; break;
                // The sum is recomputed from the strings k and a with std::stoi, so the written
                // equation always holds.
                default: s = y + "年" + m + "月" + d + "日我用¥" + a + "." + c + "买了" + k + "个苹果，时间是" + h + ":" + mm + "，" + k + "+" + a + "=" + std::to_string(std::stoi(k) + std::stoi(a)) + "。"; break;
            }
            all[language].push_back(std::move(s));
        }
    });
    return all[language];
}

void BM_GrammarNormalizeVariedSentences(benchmark::State& state) {
    const int language = static_cast<int>(state.range(0));
    const char* code = kLanguages[language].code;
    const auto& all = variedLanguageSentences(language);
    // Warm-up call so grammar loading stays out of timing; the loop then cycles through the 50,000
    // sentences, repeating one only after 50,000 calls.
    nemo_free_string(nemo_tn_fst("1", code));
    size_t i = 0;
    for (auto _ : state) {
        char* out = nemo_tn_fst(all[i++ % all.size()].c_str(), code);
        benchmark::DoNotOptimize(out);
        nemo_free_string(out);
    }
    state.SetLabel(code);
    state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GrammarNormalizeVariedSentences)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// A grammar of about 2.3 MB in the OpenFST binary format: a trie of the 50,625 four-letter words over a to o
// that writes each word in capitals, words separated by spaces.
size_t binarySize = 0;

// Also sets the global binarySize to the uncompressed size, which BM_LoadLargeGrammar reads after
// calling this. Every call rebuilds and recompresses the whole grammar.
std::vector<unsigned char> largeGrammar() {
    std::string bin;
    // Values are appended as their raw bytes in the host's byte order; the lambdas below fix each
    // field's width at 4 or 8 bytes.
    auto put = [&](const void* p, size_t n) { bin.append(static_cast<const char*>(p), n); };
    auto i32 = [&](int32_t v) { put(&v, 4); };
    auto i64 = [&](int64_t v) { put(&v, 8); };
    auto f32 = [&](float v) { put(&v, 4); };
    auto str = [&](const char* s) { i32(static_cast<int32_t>(std::strlen(s))); put(s, std::strlen(s)); };
    // States by level: level L has 15^L states; state numbers count up level by level.
    constexpr int kLetters = 15;
    int64_t levelStart[6] = {0, 1, 0, 0, 0, 0};
    // Start of each level: {0, 1, 16, 241, 3616, 54241}. Level 4 holds the 15^4 = 50,625 final
    // states, one per word, and 54,241 is the total number of states.
    for (int level = 2, size = kLetters; level < 6; ++level, size *= kLetters) levelStart[level] = levelStart[level - 1] + size;
    int64_t states = levelStart[5];
    i32(0x7EB2FDD6);
    str("vector");
    str("standard");
    i32(2);
    i32(0);
    i64(3);
    i64(0);
    // The state count computed above, written as an 8-byte field.
    i64(states);
    i64(0);
    // In the tropical semiring that "standard" names, an infinite final weight marks a state as
    // not final, so only level-4 states accept.
    const float inf = __builtin_huge_valf();
    // States are written in number order, level by level, matching levelStart, so a state's place
    // in the file is its number.
    for (int level = 0; level < 5; ++level) {
        for (int64_t k = 0; k < levelStart[level + 1] - levelStart[level]; ++k) {
            // Inner states have 15 arcs each (4 + 8 + 15 * 16 = 252 bytes); final states have one
            // (28 bytes). About 3,616 * 252 plus 50,625 * 28 gives the roughly 2.3 MB binary.
            if (level < 4) {
                f32(inf);
                i64(kLetters);
                for (int c = 0; c < kLetters; ++c) {
                    i32('a' + c);
                    i32('A' + c);
                    f32(0.01f * static_cast<float>(c));
                    // The child for letter c of the k-th state at this level is the (k * 15 +
                    // c)-th state of the next level. From state 0, letter 'c' (c = 2) leads to
                    // state 1 + 0 + 2 = 3.
                    i32(static_cast<int32_t>(levelStart[level + 1] + k * kLetters + c));
                }
            } else {
                // A final state with weight 0 and one arc that reads a space, writes a space and
                // returns to state 0, so the next word starts over from the root.
                f32(0);
                i64(1);
                i32(' ');
                i32(' ');
                f32(0);
                i32(0);
            }
        }
    }
    // Set before compression, so the counter reports the uncompressed size.
    binarySize = bin.size();
    // compressBound covers zlib's own format; the extra 64 bytes leave room for the larger gzip
    // header and trailer, so one deflate call with Z_FINISH can write everything.
    std::vector<unsigned char> gz(compressBound(static_cast<uLong>(bin.size())) + 64);
    z_stream zs{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip wrapper, the form that load_gz takes.
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(bin.data());
    zs.avail_in = static_cast<uInt>(bin.size());
    zs.next_out = gz.data();
    zs.avail_out = static_cast<uInt>(gz.size());
    deflate(&zs, Z_FINISH);
    // total_out is the compressed length, so the vector is trimmed to exactly the gzip stream.
    gz.resize(zs.total_out);
    deflateEnd(&zs);
    return gz;
}

void BM_LoadLargeGrammar(benchmark::State& state) {
    // Built once before timing; each iteration decompresses and parses the whole grammar again.
    auto gz = largeGrammar();
    for (auto _ : state) benchmark::DoNotOptimize(tp::fst::load_gz(gz.data(), gz.size()));
    state.counters["gzip bytes"] = static_cast<double>(gz.size());
    // Shows the uncompressed size next to the compressed one, so the load time can be read against
    // both.
    state.counters["binary bytes"] = static_cast<double>(binarySize);
}
BENCHMARK(BM_LoadLargeGrammar)->Unit(benchmark::kMillisecond);

void BM_ApplyLargeGrammar(benchmark::State& state) {
    auto gz = largeGrammar();
    // Loaded once outside the loop, so only applying the grammar is timed.
    auto grammar = tp::fst::load_gz(gz.data(), gz.size());
    // Every letter lies in a to o, so each word has a path through the trie, and single spaces
    // follow each final state's arc back to the root.
    const std::string text = "abcd kona ffff aaaa ghij klmn mnoo dcba";
    for (auto _ : state) {
        auto out = tp::fst::engine::apply(grammar, text);
        // Each word should come back in capitals with its spaces kept; any other result, or none,
        // fails the run rather than reporting a time.
        if (!out || *out != "ABCD KONA FFFF AAAA GHIJ KLMN MNOO DCBA") state.SkipWithError("wrong output");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ApplyLargeGrammar)->Unit(benchmark::kMicrosecond);

}  // namespace
