#pragma once
// Scripted stand-ins for the online diarizer's two models, for exact traces of the chunk loop: the
// segmentation model answers, per call (one call per chunk), the powerset class the test's function
// picks for every frame, and records the audio it was given; the embedding model answers the embedding
// the test's function makes from the chunk index and the mask.
#include "Murmel/Diarizer/DiarizerModels.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace scripteddiarizer {

using platform::MLFeatureDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr int frames = 589;

struct Script {
    // (chunk call index, frame) → powerset class 0 ... 6.
    std::function<int(int chunk, int frame)> classOf = [](int, int) { return 0; };
    // (chunk call index, mask row 0) → the 256 values of the embedding.
    std::function<std::vector<float>(int chunk, const std::vector<float>& mask)> embeddingOf;

    std::mutex mutex;
    int segmentationCalls = 0;
    int currentChunk = -1;
    std::vector<std::vector<float>> audioSeen;  // per segmentation call
    std::vector<std::vector<float>> masksSeen;  // per embedding call, row 0
};

class ScriptedDiarizer {
public:
    ScriptedDiarizer()
        : script_(std::make_shared<Script>()),
          segmentation_(
              platform::MLModelDescription{}
                  .addInput(MLFeatureDescription::multiArray("audio", {1, 1, 160000}, MLMultiArrayDataType::float32))
                  .addOutput(MLFeatureDescription::multiArray("segments", {1, frames, 7}, MLMultiArrayDataType::float32)),
              [script = script_](const platform::MLFeatureProvider& in, platform::MLState*) {
                  const auto audio = in.featureValue("audio")->multiArrayValue();
                  std::lock_guard lock(script->mutex);
                  const int chunk = script->segmentationCalls++;
                  script->currentChunk = chunk;
                  script->audioSeen.push_back(audio->floatValues());
                  auto segments = MLMultiArray::make({1, frames, 7}, MLMultiArrayDataType::float32);
                  float* data = segments->data<float>();
                  for (int f = 0; f < frames; ++f) {
                      const int best = script->classOf(chunk, f);
                      for (int c = 0; c < 7; ++c) data[f * 7 + c] = c == best ? 0.0f : -10.0f;
                  }
                  return platform::MLFeatureDictionary{{"segments", segments}};
              }),
          embedding_(
              platform::MLModelDescription{}
                  .addInput(MLFeatureDescription::multiArray("waveform", {3, 160000}, MLMultiArrayDataType::float32))
                  .addInput(MLFeatureDescription::multiArray("mask", {3, frames}, MLMultiArrayDataType::float32))
                  .addOutput(MLFeatureDescription::multiArray("embedding", {3, 256}, MLMultiArrayDataType::float32)),
              [script = script_](const platform::MLFeatureProvider& in, platform::MLState*) {
                  const auto mask = in.featureValue("mask")->multiArrayValue();
                  std::vector<float> row(frames);
                  for (int f = 0; f < frames; ++f) row[f] = static_cast<float>(mask->valueAt({0, f}));
                  std::lock_guard lock(script->mutex);
                  script->masksSeen.push_back(row);
                  auto out = MLMultiArray::make({3, 256}, MLMultiArrayDataType::float32);
                  if (script->embeddingOf) {
                      const auto values = script->embeddingOf(script->currentChunk, row);
                      std::copy(values.begin(), values.end(), out->data<float>());
                  }
                  return platform::MLFeatureDictionary{{"embedding", out}};
              }) {}

    Script& script() { return *script_; }

    murmel::DiarizerModels models(double compilationDuration = 0.25) {
        return {segmentation_.load(directory_.path(), "Segmentation.mlmodelc"),
                embedding_.load(directory_.path(), "Embedding.mlmodelc"), compilationDuration};
    }

private:
    std::shared_ptr<Script> script_;
    testsupport::TemporaryDirectory directory_;
    testsupport::ScriptedModel segmentation_;
    testsupport::ScriptedModel embedding_;
};

// The powerset class of a set of active local slots (at most two).
inline int classOfSlots(bool slot0, bool slot1, bool slot2) {
    const int count = int(slot0) + int(slot1) + int(slot2);
    if (count == 0) return 0;
    if (count == 1) return slot0 ? 1 : slot1 ? 2 : 3;
    if (slot0 && slot1) return 4;
    if (slot0 && slot2) return 5;
    return 6;
}

}  // namespace scripteddiarizer
