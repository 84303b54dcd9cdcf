// Speed of the Paraformer and SenseVoice recognisers on their tiny models (Tests/Fixtures/asr) over 60 s
// of espeak speech: the real-time factor of a whole transcription (CPU time over audio time) and the
// share of it spent in the filter-bank front end; and our front end beside torchaudio's filter-bank
// features (Benchmarks/fbank_torchaudio.py, one thread) on the same 60 s, rounds alternating ours and
// theirs so that the machine's load falls on both (goal: ours faster). A plain program; skips with a
// message when a tool is missing.
#include "BenchmarkFigures.hpp"
#include "Murmel/ASR/Paraformer/ParaformerManager.hpp"
#include "Murmel/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Murmel/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "Murmel/Shared/Audio/FbankFrontEnd.hpp"
#include "Murmel/TinyRecognizers.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

namespace fs = std::filesystem;
// Seven rounds give an odd count, so `median` returns the true middle value: index 3 of the seven
// sorted times.
constexpr int rounds = 7;
// The length of the generated speech, and also the denominator of every real-time factor below: a
// time in ms divided by 60 000.
constexpr double seconds = 60.0;

// Measures CPU time used by this process, not wall time, so waiting does not count. The child
// Python process is not counted either; its times come from the script's own output. Borrowing a
// second works out: 1.9 s to 2.1 s gives 1000 + (−800) = 200 ms.
double cpuMilliseconds(const std::function<void()>& work) {
    timespec start{}, end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
}

// Takes the vector by value, so sorting leaves the caller's vectors in round order, which the
// per-round `ratios` pairs below need. Every call here gets a non-empty vector; `theirs` is only
// passed after the empty check.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    // Pins the BLAS library to one thread, so each measured time is single-threaded like the
    // one-thread torchaudio peer.
    openblas_set_num_threads(1);
    // A missing tool ends with status 0 and a message, so the benchmark skips instead of failing.
    if (const auto why = testsupport::missingAudioTools(); !why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    const auto paraformerGraphs = tinyrecognizers::generated("tiny_paraformer.py");
    const auto senseVoiceGraphs = tinyrecognizers::generated("tiny_sensevoice.py");
    if (!paraformerGraphs || !senseVoiceGraphs) {
        std::printf("skipped: %s\n", tinyrecognizers::missingPython().c_str());
        return 0;
    }
    testsupport::TemporaryDirectory directory;
    const auto paraformerFolder = directory / "paraformer";
    fs::create_directories(paraformerFolder);
    tinyrecognizers::writePreprocessor(*paraformerGraphs, paraformerFolder, "ParaformerPreprocessor");
    tinyrecognizers::writeOnnxModel(*paraformerGraphs / "Encoder.onnx", paraformerFolder, "ParaformerEncoder");
    tinyrecognizers::writeOnnxModel(*paraformerGraphs / "CifAlphas.onnx", paraformerFolder, "ParaformerCifAlphas");
    tinyrecognizers::writeOnnxModel(*paraformerGraphs / "Decoder.onnx", paraformerFolder, "ParaformerDecoder");
    fs::copy_file(*paraformerGraphs / "vocab.json", paraformerFolder / "vocab.json");
    const auto senseVoiceFolder = directory / "sensevoice";
    fs::create_directories(senseVoiceFolder);
    tinyrecognizers::writePreprocessor(*senseVoiceGraphs, senseVoiceFolder, "SenseVoicePreprocessor");
    tinyrecognizers::writeOnnxModel(*senseVoiceGraphs / "Encoder.onnx", senseVoiceFolder, "SenseVoiceSmall");
    fs::copy_file(*senseVoiceGraphs / "vocab.json", senseVoiceFolder / "vocab.json");

    murmel::ParaformerManager paraformer(murmel::ParaformerModels::load(paraformerFolder, murmel::ParaformerPrecision::fp16));
    murmel::SenseVoiceManager senseVoice(murmel::SenseVoiceModels::load(senseVoiceFolder, murmel::SenseVoiceEncoderPrecision::fp16),
                                         murmel::SenseVoiceConfig::defaultLanguage, murmel::SenseVoiceConfig::defaultTextNorm);
    // Uses the default front-end settings with the CMVN statistics from the Paraformer graphs'
    // am.mvn.
    const murmel::FbankFrontEnd frontEnd(murmel::FbankFrontEndConfig{}, murmel::FbankCmvn::read(*paraformerGraphs / "am.mvn"));

    const auto audio = tinyrecognizers::longSpeech(seconds);
    // The front end is timed on samples scaled by 32768 (the 16-bit integer range). The
    // recognisers get the original float samples.
    std::vector<float> scaled(audio);
    for (float& sample : scaled) sample *= 32768.0f;
    const fs::path samples = directory / "sixty-seconds.f32";
    // The file holds the unscaled samples, for the torchaudio script to read.
    tinyrecognizers::writeSamples(samples, audio);
    // torchaudio counts as present only when `import torchaudio` exits with status 0.
    const bool peer = testsupport::runCommand({"/usr/bin/python3", "-c", "import torchaudio"}).status == 0;
    // The script path is derived from the fixtures folder, two levels up, then Benchmarks.
    const fs::path peerScript = testsupport::SileroVadPackage::fixturesFolder().parent_path().parent_path() / "Benchmarks" /
                                "fbank_torchaudio.py";

    std::vector<double> ours, theirs, paraformerTimes, senseVoiceTimes;
    // Adds up the output sizes so none of the timed work can be dropped, and is printed as the
    // checksum.
    std::size_t sink = 0;
    // Each round runs ours, theirs and both recognisers in turn, so a change in machine load
    // during the run lands on all of them.
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(cpuMilliseconds([&] { sink += frontEnd.features(scaled).size(); }));
        if (peer) {
            const auto result = testsupport::runCommand({"/usr/bin/python3", peerScript.string(), samples.string(), "3"});
            // The script's output is parsed as its time in ms. A failed run adds nothing, so
            // `theirs` can end up shorter than `ours`.
            if (result.status == 0) theirs.push_back(std::stod(result.output));
        }
        paraformerTimes.push_back(cpuMilliseconds([&] { sink += paraformer.transcribe(audio).size(); }));
        senseVoiceTimes.push_back(cpuMilliseconds([&] { sink += senseVoice.transcribe(audio).size(); }));
    }
    const double frontEndMs = median(ours);
    std::printf("60 s of speech, %d rounds, medians of CPU time, one thread each (checksum %zu)\n", rounds, sink);
    std::printf("%-34s %10s %10s %12s\n", "", "ms", "RTF", "front end");
    // Prints ms, RTF = ms / 60000, and the front end's share of that time. For example, 1200 ms
    // gives an RTF of 0.02, and a 30 ms front end is 2.5 % of it.
    const auto row = [&](const char* name, double ms) {
        std::printf("%-34s %10.2f %10.5f %11.1f%%\n", name, ms, ms / (seconds * 1000.0), 100.0 * frontEndMs / ms);
    };
    row("Paraformer transcribe (tiny)", median(paraformerTimes));
    row("SenseVoice transcribeDetailed (tiny)", median(senseVoiceTimes));
    std::printf("%-34s %10.2f %10.5f\n", "filter-bank front end (ours)", frontEndMs, frontEndMs / (seconds * 1000.0));
    // Turns each round's milliseconds into a real-time factor, keeping the round order.
    const auto rtf = [](const std::vector<double>& ms) { return benchfigures::each(ms, [](double v) { return v / (seconds * 1000.0); }); };
    benchfigures::record("paraformer_rtf", "", rtf(paraformerTimes));
    benchfigures::record("sensevoice_rtf", "", rtf(senseVoiceTimes));
    benchfigures::record("fbank_rtf", "", rtf(ours));
    benchfigures::record("paraformer_front_end_share", "", benchfigures::ratios(ours, paraformerTimes));
    benchfigures::record("sensevoice_front_end_share", "", benchfigures::ratios(ours, senseVoiceTimes));
    // The ratio is recorded only when every round's peer run succeeded, so ours and theirs pair up
    // round by round.
    if (theirs.size() == ours.size()) benchfigures::record("fbank_ours_over_torchaudio", "", benchfigures::ratios(ours, theirs));
    // Stops before the peer rows, which would take the median of an empty vector.
    if (theirs.empty()) {
        std::printf("torchaudio peer skipped: python3-torchaudio is not installed\n");
        return 0;
    }
    std::printf("%-34s %10.2f %10.5f\n", "torchaudio kaldi.fbank (peer)", median(theirs), median(theirs) / (seconds * 1000.0));
    std::printf("ours / torchaudio: %.3f (fbank only for the peer; ours includes stacking and CMVN)\n", frontEndMs / median(theirs));
    return 0;
}
