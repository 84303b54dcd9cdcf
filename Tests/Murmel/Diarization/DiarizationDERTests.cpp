// The diarization error rate against an independent Python reference of the standard definition
// (SciPy's optimal assignment, collar, overlapping speech), on a table of reference and hypothesis
// pairs; the worked examples with their exact figures; and input the computation refuses.
#include "Murmel/Diarizer/DiarizationDER.hpp"
#include "Murmel/Diarizer/DiarizerError.hpp"
#include "Support/RunCommand.hpp"
#include "Support/SileroVadPackage.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Platform/JSONText.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

namespace der_tests {

using murmel::DERResult;
using murmel::DERSpeakerSegment;
using murmel::DiarizationDER;
using Segments = std::vector<DERSpeakerSegment>;

// One row of the table. Rows that give no step or collar are scored on 0.01 s frames with no
// collar.
struct Case {
    std::string name;
    Segments ref;
    Segments hyp;
    double step = 0.01;
    double collar = 0;
};

// Twelve segments with starts uniform in [0, length) and durations of 0.2 to 4 s, so they may
// overlap one another and end past `length`. Labels are the prefix plus an index below `speakers`.
// Reference and hypothesis draw from one generator, so the order of the calls fixes every row's
// content.
Segments randomSegments(std::mt19937& generator, int speakers, const std::string& prefix, double length) {
    std::uniform_real_distribution<double> start(0, length), duration(0.2, 4.0);
    std::uniform_int_distribution<int> speaker(0, speakers - 1);
    Segments segments;
    for (int i = 0; i < 12; ++i) {
        const double s = start(generator);
        segments.push_back({prefix + std::to_string(speaker(generator)), s, s + duration(generator)});
    }
    return segments;
}

// The seeded generator makes the random rows the same on every run. The table is built once per
// test and the same rows go both to the Python script and to `compute`.
std::vector<Case> cases() {
    std::vector<Case> table{
        {"relabelled copy", {{"A", 0, 5}, {"B", 5, 10}}, {{"X", 0, 5}, {"Y", 5, 10}}},
        {"empty hypothesis", {{"A", 0, 4}, {"B", 3, 8}}, {}},
        {"empty reference", {}, {{"X", 1, 3}}},
        {"a hypothesis speaker that overlaps nobody", {{"A", 0, 5}}, {{"X", 0, 5}, {"Z", 6, 8}}},
        {"two hypothesis speakers on one reference speaker", {{"A", 0, 10}}, {{"X", 0, 7}, {"Y", 7, 10}}},
        {"collar of half a second", {{"A", 1, 3}, {"B", 3, 6}}, {{"X", 1.1, 3.2}, {"Y", 3.2, 6}}, 0.01, 0.5},
        {"a segment with start at its end still names a label", {{"A", 0, 4}, {"B", 9, 9}}, {{"X", 0, 4}}},
        {"halves round down on a 0.5 s grid", {{"A", 0.75, 2}}, {{"X", 0.8, 2}}, 0.5},
        {"overlapping reference speech", {{"A", 0, 6}, {"B", 4, 10}}, {{"X", 0, 5}, {"Y", 5, 10}}},
        {"more hypothesis than reference speakers", {{"A", 0, 3}, {"B", 3, 6}},
         {{"X", 0, 2}, {"Y", 2, 3}, {"Z", 3, 6}, {"W", 5, 7}}, 0.02, 0.25},
        {"segments before zero are clipped", {{"A", -1, 2}}, {{"X", -0.5, 2.5}}},
    };
    std::mt19937 generator(7);
    for (int i = 0; i < 6; ++i) {
        // Row i gives the hypothesis 2 + i % 3 speakers (2, 3, 4, 2, 3, 4). It uses 0.025 s frames
        // for even i and 0.01 s for odd i, and a collar of i % 3 * 0.25, that is 0, 0.25 or 0.5 s.
        table.push_back({"random conversation " + std::to_string(i), randomSegments(generator, 3, "R", 30),
                         randomSegments(generator, 2 + i % 3, "H", 30), i % 2 ? 0.01 : 0.025, i % 3 * 0.25});
    }
    return table;
}

// Each segment becomes a three-element array [speaker, start, end], which is the form the
// reference script reads from cases.json.
nlohmann::json segmentsJSON(const Segments& segments) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : segments) list.push_back({s.speaker, s.start, s.end});
    return list;
}

TEST(DiarizationDER, AgreesWithThePythonReferenceOnATableOfConversations) {
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import scipy, numpy"}).status != 0) {
        GTEST_SKIP() << "Debian's /usr/bin/python3 with python3-scipy and python3-numpy is needed for the DER reference";
    }
    const auto table = cases();
    nlohmann::json input = nlohmann::json::array();
    for (const auto& c : table) {
        input.push_back({{"ref", segmentsJSON(c.ref)}, {"hyp", segmentsJSON(c.hyp)}, {"step", c.step}, {"collar", c.collar}});
    }
    testsupport::TemporaryDirectory directory;
    // The script reads cases.json and writes expected.json with one result object per row, in
    // table order.
    std::ofstream(directory / "cases.json") << platform::dumpJSON(input);
    const auto script = testsupport::SileroVadPackage::fixturesFolder() / "diarization" / "der_reference.py";
    ASSERT_EQ(testsupport::runCommand({"/usr/bin/python3", script.string(), (directory / "cases.json").string(),
                                       (directory / "expected.json").string()}).status, 0);
    std::stringstream text;
    text << std::ifstream(directory / "expected.json").rdbuf();
    const auto expected = platform::parseJSON(text.str());
    // The loop below indexes `expected` by row, so a short answer would read out of range without
    // this check.
    ASSERT_EQ(expected.size(), table.size());

    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        const auto& want = expected[i];
        const DERResult got = DiarizationDER::compute(table[i].ref, table[i].hyp, table[i].step, table[i].collar);
        EXPECT_NEAR(got.der, want["der"].get<double>(), 1e-9);
        EXPECT_NEAR(got.miss, want["miss"].get<double>(), 1e-9);
        EXPECT_NEAR(got.falseAlarm, want["falseAlarm"].get<double>(), 1e-9);
        EXPECT_NEAR(got.confusion, want["confusion"].get<double>(), 1e-9);
        EXPECT_NEAR(got.totalRefSpeech, want["total"].get<double>(), 1e-9);
        // The mapping goes from hypothesis label to reference label, as in X to A in the worked
        // examples.
        EXPECT_EQ(got.mapping, (want["mapping"].get<std::map<std::string, std::string>>()));
    }
}

TEST(DiarizationDER, WorkedExamplesGiveTheirFigures) {
    auto result = DiarizationDER::compute({{"A", 0, 5}, {"B", 5, 10}}, {{"X", 0, 5}, {"Y", 5, 10}});
    EXPECT_EQ(result.der, 0);
    EXPECT_EQ(result.mapping, (std::map<std::string, std::string>{{"X", "A"}, {"Y", "B"}}));

    // With nothing hypothesised, all 4 s of reference speech are missed, so the DER is exactly 1.
    result = DiarizationDER::compute({{"A", 0, 4}}, {});
    EXPECT_DOUBLE_EQ(result.miss, result.totalRefSpeech);
    EXPECT_NEAR(result.totalRefSpeech, 4, 1e-9);
    EXPECT_EQ(result.der, 1);

    // With no reference speech, the DER is reported as 0 instead of dividing by a zero total,
    // while the 2 s of hypothesis still count as false alarm.
    result = DiarizationDER::compute({}, {{"X", 1, 3}});
    EXPECT_EQ(result.totalRefSpeech, 0);
    EXPECT_EQ(result.der, 0);
    EXPECT_NEAR(result.falseAlarm, 2, 1e-9);

    // X shares 7 s with A and Y 3 s: only X is mapped, Y's 3 s are confusion.
    result = DiarizationDER::compute({{"A", 0, 10}}, {{"X", 0, 7}, {"Y", 7, 10}});
    EXPECT_EQ(result.mapping, (std::map<std::string, std::string>{{"X", "A"}}));
    EXPECT_NEAR(result.confusion, 3, 1e-9);

    // 0.5 s grid: 0.75 s is frame 1.5, rounded down to 1; 0.8 s is frame 2. One frame is missed.
    result = DiarizationDER::compute({{"A", 0.75, 2}}, {{"X", 0.8, 2}}, 0.5);
    EXPECT_NEAR(result.miss, 0.5, 1e-12);
    EXPECT_NEAR(result.totalRefSpeech, 1.5, 1e-12);

    // A collar of 0.5 s leaves 25 frames either side of each of the four boundaries unscored.
    result = DiarizationDER::compute({{"A", 1, 3}, {"B", 4, 6}}, {}, 0.01, 0.5);
    // The boundaries are at 1, 3, 4 and 6 s. At each, only the 0.25 s on the speech side was
    // reference speech, so 4 s minus 4 × 0.25 s leaves 3 s scored.
    EXPECT_NEAR(result.totalRefSpeech, 4 - 4 * 0.25, 1e-9);
}

TEST(DiarizationDER, RefusesTimesItCannotSampleInsteadOfAllocatingWithoutBound) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each entry pairs a description with a call that must throw a DiarizerError.
    const std::vector<std::pair<const char*, std::function<void()>>> refused{
        {"an infinite end", [&] { DiarizationDER::compute({{"A", 0, inf}}, {}); }},
        {"a not-a-number start", [&] { DiarizationDER::compute({}, {{"X", nan, 1}}); }},
        {"an end a year away", [&] { DiarizationDER::compute({{"A", 0, 3.2e7}}, {{"X", 0, 1}}); }},
        {"a zero frame step", [&] { DiarizationDER::compute({{"A", 0, 1}}, {}, 0); }},
        {"a negative collar", [&] { DiarizationDER::compute({{"A", 0, 1}}, {}, 0.01, -1); }},
    };
    for (const auto& [name, call] : refused) {
        SCOPED_TRACE(name);
        try {
            call();
            // Reached only when the call returned normally. Any other exception type escapes the
            // loop and fails the test.
            ADD_FAILURE() << "no error";
        } catch (const murmel::DiarizerError& error) {
            EXPECT_EQ(error.code(), murmel::DiarizerError::Code::processingFailed);
            // `rfind` at position 0 returns 0 only when the message starts with this prefix.
            EXPECT_EQ(std::string(error.what()).rfind("Processing failed: DER: ", 0), 0u) << error.what();
        }
    }
    // Equal segments hash alike, also with a negative zero time.
    EXPECT_EQ(std::hash<DERSpeakerSegment>{}({"A", -0.0, 1}), std::hash<DERSpeakerSegment>{}({"A", 0.0, 1}));
}

}  // namespace der_tests
