// Speed of the audio language model's staged backbone on the tiny pack of Tests/Fixtures/lfm3 (two
// one-layer stages with 2048-wide rows and key/value cache states, a top-k head over 320 tokens): prefill
// rows per second for a 48-row prompt (three 16-row calls) and for a 29-row prompt (a padded 13-row call
// and a 16-row call), the time of one decode step (one single-row call of every stage and the head), and
// the share of that time spent inside the models' graphs. The share comes from a timing wrapper around the
// "onnx" model kind, registered before the pack loads, that adds up the time of every graph run; the rest
// is the backbone's own work (rows, rotary tables, masks, head scan) and the runtime's input checks and
// conversions. A plain program; skips with a message when the pack cannot be made.
//   LFM3AudioBackboneBenchmark [ROUNDS]   (run from the repository's Tests folder, or set QUILLO_FIXTURES)
#include "BenchmarkFigures.hpp"
#include "Murmel/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "Murmel/LFM3Audio/LFM3AudioModels.hpp"
#include "Murmel/LFM3/TinyLFM3.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelKindRegistry.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

using namespace murmel;

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

std::atomic<long long> graphNanoseconds{0};

// Runs an ONNX model and adds the wall time of each run to graphNanoseconds.
class TimedModel final : public platform::MLModelImplementation {
public:
    explicit TimedModel(std::unique_ptr<platform::MLModelImplementation> inner) : inner_(std::move(inner)) {}
    platform::MLModelDescription modelDescription() const override { return inner_->modelDescription(); }
    platform::MLFeatureDictionary predict(const platform::MLFeatureProvider& input, platform::MLState* state) const override {
        const auto start = std::chrono::steady_clock::now();
        auto result = inner_->predict(input, state);
        graphNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        return result;
    }

private:
    std::unique_ptr<platform::MLModelImplementation> inner_;
};

struct Timing {
    double wall = 0;
    double cpu = 0;
    double graphs = 0;
};

template <typename Body>
Timing measure(int repeats, Body&& body) {
    const double wall = wallSeconds();
    const double cpu = cpuSeconds();
    const long long graphs = graphNanoseconds.load();
    for (int i = 0; i < repeats; ++i) body();
    return {(wallSeconds() - wall) / repeats, (cpuSeconds() - cpu) / repeats,
            static_cast<double>(graphNanoseconds.load() - graphs) * 1e-9 / repeats};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string whyNot;
    const auto graphs = tinylfm3::generated(whyNot);
    if (!graphs) {
        std::printf("skipped: %s\n", whyNot.c_str());
        return 0;
    }
    platform::MLModelKindRegistry::registerKind(platform::OnnxModelKind::kindName, [](const platform::MLModelKindContext& context) {
        return std::unique_ptr<platform::MLModelImplementation>(std::make_unique<TimedModel>(platform::OnnxModelKind::load(context)));
    });
    testsupport::TemporaryDirectory directory;
    const auto pack = tinylfm3::writePack(*graphs, directory / "pack");
    const auto models = LFM3AudioModels::load(pack, LFM3AudioBackend::coreML, std::nullopt, false, {});
    LFM3AudioCoreMLBackbone backbone(models.config, models.embedding, models.languageModel.stages, models.languageModel.head);
    backbone.prepare(13);
    backbone.prepare(16);

    std::vector<std::int32_t> prompt48(48), prompt29(29);
    for (std::size_t i = 0; i < prompt48.size(); ++i) prompt48[i] = static_cast<std::int32_t>(i * 7 % 300);
    for (std::size_t i = 0; i < prompt29.size(); ++i) prompt29[i] = static_cast<std::int32_t>(i * 11 % 300);
    constexpr int decodeSteps = 16;

    std::vector<double> p48Wall, p48Cpu, p48Share, p29Wall, stepWall, stepCpu, stepShare;
    for (int round = 0; round < rounds; ++round) {
        const auto p48 = measure(5, [&] {
            backbone.reset();
            backbone.feed(LFM3AudioRows::tokens(prompt48), LFM3AudioWant::hidden());
        });
        p48Wall.push_back(p48.wall);
        p48Cpu.push_back(p48.cpu);
        p48Share.push_back(p48.graphs / p48.wall);
        p29Wall.push_back(measure(5, [&] {
                              backbone.reset();
                              backbone.feed(LFM3AudioRows::tokens(prompt29), LFM3AudioWant::hidden());
                          }).wall);
        // Decode steps at slots 0 … 15 of the 32-slot decode function, each with the head.
        backbone.reset();
        std::int32_t token = 1;
        const auto step = measure(decodeSteps, [&] {
            token = backbone.feed(LFM3AudioRows::tokens({token}), LFM3AudioWant::token({})).token;
        });
        stepWall.push_back(step.wall);
        stepCpu.push_back(step.cpu);
        stepShare.push_back(step.graphs / step.wall);
    }
    const double p48 = median(p48Wall);
    const double p29 = median(p29Wall);
    const double step = median(stepWall);
    std::printf("LFM3 tiny pack backbone (2 stages x 1 layer, hidden 2048, head 320 tokens), %d rounds, medians\n", rounds);
    std::printf("prefill 48 rows (3 x 16):      %8.3f ms wall, %8.3f ms CPU -> %7.0f rows/s, graphs %5.1f %% of the time\n",
                p48 * 1e3, median(p48Cpu) * 1e3, 48 / p48, 100 * median(p48Share));
    std::printf("prefill 29 rows (13 pad + 16): %8.3f ms wall                -> %7.0f rows/s\n", p29 * 1e3, 29 / p29);
    std::printf("decode step (stages + head):   %8.3f ms wall, %8.3f ms CPU,                graphs %5.1f %% of the time\n",
                step * 1e3, median(stepCpu) * 1e3, 100 * median(stepShare));
    benchfigures::record("prefill48_rows_per_s", "rows/s", benchfigures::each(p48Wall, [](double v) { return 48 / v; }));
    benchfigures::record("prefill29_rows_per_s", "rows/s", benchfigures::each(p29Wall, [](double v) { return 29 / v; }));
    benchfigures::record("prefill48_graph_share", "", p48Share);
    benchfigures::record("decode_step_ms", "ms", benchfigures::each(stepWall, [](double v) { return v * 1e3; }));
    benchfigures::record("decode_step_graph_share", "", stepShare);
    return 0;
}
