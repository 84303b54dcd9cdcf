// Speed of the audio language model's staged backbone on the tiny pack of Tests/Fixtures/lfm3 (two
// one-layer stages with 2048-wide rows and key/value cache states, a top-k head over 320 tokens): prefill
// rows per second for a 48-row prompt (three 16-row calls) and for a 29-row prompt (a padded 13-row call
// and a 16-row call), the time of one decode step (one single-row call of every stage and the head), and
// the share of that time spent inside the models' predictions. The model share is measured by running the
// same compiled functions directly on arrays of their shapes, rounds alternating with the backbone's
// own calls. A plain program; skips with a message when the pack cannot be made.
//   LFM3AudioBackboneBenchmark [ROUNDS]   (run from the repository's Tests folder, or set QUILLO_FIXTURES)
#include "Murmel/ASR/LFM3Audio/LFM3AudioArrays.hpp"
#include "Murmel/ASR/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "Murmel/ASR/LFM3Audio/LFM3AudioInputs.hpp"
#include "Murmel/ASR/LFM3Audio/LFM3AudioModels.hpp"
#include "Murmel/LFM3/TinyLFM3.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

using namespace murmel;

double cpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

template <typename Body>
Timing measure(int repeats, Body&& body) {
    const double wall = wallSeconds();
    const double cpu = cpuSeconds();
    for (int i = 0; i < repeats; ++i) body();
    return {(wallSeconds() - wall) / repeats, (cpuSeconds() - cpu) / repeats};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One compiled function run directly: its inputs made once, its outputs into backings, with a state.
struct Direct {
    std::shared_ptr<platform::MLModel> model;
    std::unique_ptr<LFM3AudioInputs> inputs;
    platform::MLPredictionOptions options;
    std::shared_ptr<platform::MLState> state;

    explicit Direct(std::shared_ptr<platform::MLModel> m) : model(std::move(m)) {
        auto arrays = LFM3AudioArrays::zeroInputs(model->modelDescription());
        if (auto onehot = arrays.find("onehot"); onehot != arrays.end()) onehot->second->setValue(20, 1.0);
        if (auto write = arrays.find("write_pos"); write != arrays.end()) write->second->setValue(0, 20);
        inputs = std::make_unique<LFM3AudioInputs>(arrays);
        options.outputBackings = LFM3AudioArrays::outputBackings(model->modelDescription());
        if (!model->modelDescription().stateDescriptionsByName.empty()) state = model->makeState();
    }
    void run() const {
        if (state) {
            model->prediction(*inputs, *state, options);
        } else {
            model->prediction(*inputs, options);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string whyNot;
    const auto graphs = tinylfm3::generated(whyNot);
    if (!graphs) {
        std::printf("skipped: %s\n", whyNot.c_str());
        return 0;
    }
    testsupport::TemporaryDirectory directory;
    const auto pack = tinylfm3::writePack(*graphs, directory / "pack");
    const auto models = LFM3AudioModels::load(pack, LFM3AudioBackend::coreML, std::nullopt, false, {});
    LFM3AudioCoreMLBackbone backbone(models.config, models.embedding, models.languageModel.stages, models.languageModel.head);
    backbone.prepare(13);
    backbone.prepare(16);

    std::vector<std::int32_t> prompt48(48), prompt29(29);
    for (std::size_t i = 0; i < prompt48.size(); ++i) prompt48[i] = static_cast<std::int32_t>(i * 7 % 300);
    for (std::size_t i = 0; i < prompt29.size(); ++i) prompt29[i] = static_cast<std::int32_t>(i * 11 % 300);
    const auto decodeSteps = 16;

    std::vector<Direct> decodeDirect;
    for (const char* key : {"0:decode_s32", "1:decode_s32"}) decodeDirect.emplace_back(models.languageModel.stages.at(key).model);
    decodeDirect.emplace_back(models.languageModel.head);
    std::vector<Direct> prefillDirect;
    for (const char* key : {"0:prefill16", "1:prefill16"}) {
        prefillDirect.emplace_back(LFM3AudioModels::loadModel(key[0] == '0' ? "LFM3-A-C4160-int8b32" : "LFM3-B-C4160-int8b32", pack,
                                                              "prefill16", platform::MLComputeUnits::cpuAndGPU));
    }

    std::vector<double> prefill48Wall, prefill48Cpu, prefill29Wall, decodeWall, decodeCpu, modelDecodeWall, modelDecodeCpu,
        modelPrefillWall;
    for (int round = 0; round < rounds; ++round) {
        const auto p48 = measure(5, [&] {
            backbone.reset();
            backbone.feed(LFM3AudioRows::tokens(prompt48), LFM3AudioWant::hidden());
        });
        prefill48Wall.push_back(p48.wall);
        prefill48Cpu.push_back(p48.cpu);
        prefill29Wall.push_back(measure(5, [&] {
                                    backbone.reset();
                                    backbone.feed(LFM3AudioRows::tokens(prompt29), LFM3AudioWant::hidden());
                                }).wall);
        // Decode steps from slot 0 … 15 of the 32-slot decode function.
        backbone.reset();
        std::int32_t token = 1;
        const auto decode = measure(decodeSteps, [&] {
            token = backbone.feed(LFM3AudioRows::tokens({token}), LFM3AudioWant::token({})).token;
        });
        decodeWall.push_back(decode.wall);
        decodeCpu.push_back(decode.cpu);
        const auto direct = measure(decodeSteps, [&] {
            for (const auto& function : decodeDirect) function.run();
        });
        modelDecodeWall.push_back(direct.wall);
        modelDecodeCpu.push_back(direct.cpu);
        modelPrefillWall.push_back(measure(5, [&] {
                                       for (int call = 0; call < 3; ++call) {
                                           for (const auto& function : prefillDirect) function.run();
                                       }
                                   }).wall);
    }
    const double p48 = median(prefill48Wall);
    const double p29 = median(prefill29Wall);
    const double step = median(decodeWall);
    std::printf("LFM3 tiny pack backbone (2 stages x 1 layer, hidden 2048, head 320 tokens), %d rounds, medians\n", rounds);
    std::printf("prefill 48 rows (3 x 16):      %8.3f ms wall, %8.3f ms CPU  -> %8.0f rows/s\n", p48 * 1e3,
                median(prefill48Cpu) * 1e3, 48 / p48);
    std::printf("prefill 29 rows (13 pad + 16): %8.3f ms wall                -> %8.0f rows/s\n", p29 * 1e3, 29 / p29);
    std::printf("decode step:                   %8.3f ms wall, %8.3f ms CPU\n", step * 1e3, median(decodeCpu) * 1e3);
    std::printf("model share of a decode step:  %6.1f %% wall, %6.1f %% CPU (stages and head run directly: %.3f ms)\n",
                100 * median(modelDecodeWall) / step, 100 * median(modelDecodeCpu) / median(decodeCpu),
                median(modelDecodeWall) * 1e3);
    std::printf("model share of the 48-row prefill: %6.1f %% wall (three 16-row calls of both stages run directly: %.3f ms)\n",
                100 * median(modelPrefillWall) / p48, median(modelPrefillWall) * 1e3);
    return 0;
}
