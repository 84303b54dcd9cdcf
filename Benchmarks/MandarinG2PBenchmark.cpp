// Speed of the Mandarin front end on 3000 sentences made from jieba's dictionary words
// (Tests/Fixtures/mandarin/jieba_peer.py, needs Debian's python3-jieba):
// - the G2P pipeline without g2pW (number normaliser, punctuation, greedy phrase matching, the jieba
//   HMM for the runs between phrases, readings, erhua, sandhi, bopomofo), in characters per second
//   of processor time, with a dictionary of jieba's segmented words and a reading for every character;
// - our HMM segmentation beside jieba's own in the same run: jieba.finalseg.cut (the same HMM search)
//   and jieba.cut with HMM on (dictionary routes plus the HMM), timed by the Python process itself on
//   processor time, without its start-up. Rounds alternate ours and jieba so that the machine's load
//   falls on both; medians are reported (goal: ours at least 5 times faster).
// A plain program; skips with a message when python3-jieba is missing.
#include "BenchmarkFigures.hpp"
#include "Murmel/Mandarin/MandarinTestData.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace murmel;

constexpr int rounds = 5;
constexpr int passes = 4;  // passes over the sentences in one timed round

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
    return parts;
}

// A dictionary of realistic size and shape: jieba's words (as it cut the sentences) as phrases, and one
// reading for every character (two for every seventh, so polyphones occur), drawn from real syllables.
MandarinPinyinDict benchmarkDictionary(const std::vector<std::vector<std::string>>& rows, const MandarinJiebaHmmTables& tables) {
    static const std::array<const char*, 16> readings{"shì", "zhōng", "guó", "rén", "de", "yī", "bù", "hǎo",
                                                      "xíng", "cháng", "lǜ", "nǚ", "wǒ", "yǒu", "le", "ér"};
    MandarinPinyinDict::Singles singles;
    for (const auto& entry : tables.emit()) {
        const auto code = static_cast<std::uint32_t>(entry.first);
        singles[code] = {readings[code % readings.size()]};
        if (code % 7 == 0) singles[code].push_back(readings[(code / 7) % readings.size()]);
    }
    MandarinPinyinDict::Phrases phrases;
    for (const auto& row : rows)
        for (const auto& word : split(row[1], '/')) {
            const auto characters = mandarintext::characters(word);
            if (characters.size() < 2) continue;
            std::vector<std::string> syllables;
            for (const auto& c : characters) syllables.push_back(readings[mandarintext::firstScalar(c) % readings.size()]);
            phrases[word] = syllables;
        }
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

}  // namespace

int main() {
    std::string whyNot;
    const auto folder = mandarintest::jiebaPeer(whyNot);
    if (!folder) {
        std::printf("skipped: %s\n", whyNot.c_str());
        return 0;
    }
    const auto tables = MandarinJiebaHmmTables::load(*folder);
    const auto rows = mandarintest::readTSV(*folder / "sentences.tsv");
    std::vector<std::string> sentences;
    std::size_t characters = 0;
    for (const auto& row : rows) {
        sentences.push_back(row[0]);
        characters += mandarintext::characterCount(row[0]);
    }
    testsupport::TemporaryDirectory scratch;
    const fs::path sentencesFile = scratch.path() / "sentences.txt";
    {
        std::ofstream out(sentencesFile);
        for (const auto& s : sentences) out << s << '\n';
    }
    const MandarinJiebaHmm hmm(tables);
    const MandarinG2P g2p(benchmarkDictionary(rows, tables), hmm, nullptr);

    std::vector<double> ourHmm, ourPipeline, jiebaHmm, jiebaCut;
    std::size_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        double begin = cpuSeconds();
        for (int pass = 0; pass < passes; ++pass)
            for (const auto& s : sentences) sink += hmm.segment(s).size();
        ourHmm.push_back(cpuSeconds() - begin);

        begin = cpuSeconds();
        for (int pass = 0; pass < passes; ++pass)
            for (const auto& s : sentences) sink += g2p.phonemize(s).size();
        ourPipeline.push_back(cpuSeconds() - begin);

        const auto peer = testsupport::runCommand(
            {"/usr/bin/python3", mandarintest::fixture("jieba_peer.py").string(), "time", sentencesFile.string(), std::to_string(passes)});
        if (peer.status != 0) {
            std::printf("jieba timing failed\n");
            return 1;
        }
        for (const auto& line : split(peer.output, '\n')) {
            const auto fields = split(line, ' ');
            if (fields.size() != 2) continue;
            (fields[0] == "hmm" ? jiebaHmm : jiebaCut).push_back(std::stod(fields[1]));
        }
    }
    const double total = static_cast<double>(characters) * passes;
    const auto rate = [&](const std::vector<double>& times) { return total / median(times); };
    std::printf("%zu sentences, %zu characters, %d passes a round, %d rounds (median, processor time)\n", sentences.size(),
                characters, passes, rounds);
    std::printf("%-44s %14s\n", "", "characters/s");
    std::printf("%-44s %14.0f\n", "MandarinG2P.phonemize (no g2pW)", rate(ourPipeline));
    std::printf("%-44s %14.0f\n", "MandarinJiebaHmm.segment (ours)", rate(ourHmm));
    std::printf("%-44s %14.0f\n", "jieba.finalseg.cut (jieba's HMM)", rate(jiebaHmm));
    std::printf("%-44s %14.0f\n", "jieba.cut, HMM on (dictionary + HMM)", rate(jiebaCut));
    std::printf("ours / jieba HMM: %.1fx faster; ours / jieba.cut: %.1fx faster (goal: 5x)\n",
                median(jiebaHmm) / median(ourHmm), median(jiebaCut) / median(ourHmm));
    benchfigures::record("pipeline_chars_per_s", "characters/s", benchfigures::each(ourPipeline, [&](double v) { return total / v; }));
    benchfigures::record("hmm_chars_per_s", "characters/s", benchfigures::each(ourHmm, [&](double v) { return total / v; }));
    benchfigures::record("ours_over_jieba_hmm", "", benchfigures::ratios(ourHmm, jiebaHmm));
    benchfigures::record("ours_over_jieba_cut", "", benchfigures::ratios(ourHmm, jiebaCut));
    return sink == 0 ? 1 : 0;
}
