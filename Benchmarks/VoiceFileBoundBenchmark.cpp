// Refusing a voice file far larger than its content can need: a 64 MB Supertonic-3 voice style (a JSON file
// of numbers, the form a real style has) and a 64 MB NeuTTS speaker reference, each read by the engine's
// loader. The goal is a refusal at once, by the file's size, with no allocation that grows with the file:
// the time per refusal and the most heap bytes live at once during it (peak_heap_bytes) are reported,
// beside the same figures for loading a whole style of the accepted shapes.
//
// Heap bytes are followed by the replaced global operator new and delete of this program (the size of each
// block as the allocator gives it back), so the peak counts what the loader holds at once.
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsModelSet.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "HeapPeak.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace murmel;
namespace fs = std::filesystem;

// A style-shaped JSON file of about `bytes` bytes: one component whose data holds rows of 256 numbers, as
// a style's rows are written, repeated up to the size.
void writeNumbersFile(const fs::path& file, std::uintmax_t bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string head = R"({"style_ttl": {"dims": [1, 50, 256], "type": "float32", "data": [[)";
    const std::string tail = "]]}}";
    std::string row = "[";
    for (int c = 0; c < 256; ++c) row += (c ? ", " : "") + std::string("-0.0123456789012345");
    row += "]";
    out << head;
    std::uintmax_t written = head.size() + tail.size();
    for (bool first = true; written + row.size() + 2 < bytes; first = false) {
        if (!first) out << ", ";
        out << row;
        written += row.size() + (first ? 0 : 2);
    }
    out << std::string(bytes - written, ' ') << tail;
}

// A whole style of the accepted shapes, as a released style file writes it.
std::string wholeStyle() {
    std::string json = R"({"style_ttl": {"dims": [1, 50, 256], "type": "float32", "data": [)";
    const auto block = [&](int rows, int width) {
        json += "[";
        for (int r = 0; r < rows; ++r) {
            json += (r ? ", [" : "[");
            for (int c = 0; c < width; ++c) json += (c ? ", " : "") + std::to_string(0.001 * ((r * width + c) % 997) - 0.5);
            json += "]";
        }
        json += "]";
    };
    block(50, 256);
    json += R"(]}, "style_dp": {"dims": [1, 8, 16], "type": "float32", "data": [)";
    block(8, 16);
    json += "]}}";
    return json;
}

template <class Load>
void runMeasured(benchmark::State& state, Load&& load) {
    long long peak = 0;
    for (auto _ : state) {
        const auto before = heappeak::restart();
        load();
        peak = std::max(peak, heappeak::peakSince(before));
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

void BM_Supertonic3RefuseStyleOf64MB(benchmark::State& state) {
    testsupport::TemporaryDirectory directory;
    const fs::path file = directory / "M1.json";
    writeNumbersFile(file, std::uintmax_t{64} << 20);
    bool refused = false;
    runMeasured(state, [&] {
        try {
            benchmark::DoNotOptimize(Supertonic3VoiceStyle::load(file));
        } catch (const Supertonic3Error&) {
            refused = true;
        }
    });
    if (!refused) state.SkipWithError("the 64 MB style was not refused");
}
BENCHMARK(BM_Supertonic3RefuseStyleOf64MB)->Unit(benchmark::kMicrosecond);

void BM_Supertonic3LoadWholeStyle(benchmark::State& state) {
    testsupport::TemporaryDirectory directory;
    const fs::path file = directory / "M1.json";
    const std::string style = wholeStyle();
    testsupport::writeFile(file, style);
    state.counters["file_bytes"] = static_cast<double>(style.size());
    runMeasured(state, [&] { benchmark::DoNotOptimize(Supertonic3VoiceStyle::load(file)); });
}
BENCHMARK(BM_Supertonic3LoadWholeStyle)->Unit(benchmark::kMicrosecond);

void BM_NeuTtsRefuseSpeakerOf64MB(benchmark::State& state) {
    testsupport::TemporaryDirectory directory;
    fs::create_directories(directory / "samples");
    const fs::path file = directory / "samples" / "paul.json";
    writeNumbersFile(file, std::uintmax_t{64} << 20);
    // Offline: the damaged file is not fetched again, so only the refusal is measured.
    HFClient::setOfflineMode(true);
    bool refused = false;
    runMeasured(state, [&] {
        try {
            benchmark::DoNotOptimize(NeuTtsModelSet::speakerReference(directory.path(), "paul"));
        } catch (const std::exception&) {
            refused = true;
        }
    });
    HFClient::setOfflineMode(false);
    if (!refused) state.SkipWithError("the 64 MB speaker file was not refused");
}
BENCHMARK(BM_NeuTtsRefuseSpeakerOf64MB)->Unit(benchmark::kMicrosecond);

}  // namespace
