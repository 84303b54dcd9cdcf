#pragma once
// One backbone stage function's model: loaded now, or deferred behind a loader that loads it on first use.
#include <functional>
#include <memory>

namespace platform {
class MLModel;
}  // namespace platform

namespace murmel {

struct LFM3AudioStageModel {
    using Loader = std::function<std::shared_ptr<platform::MLModel>()>;

    std::shared_ptr<platform::MLModel> model;  // loaded
    Loader loader;                             // deferred (when model is null)

    static LFM3AudioStageModel loaded(std::shared_ptr<platform::MLModel> model) { return {std::move(model), {}}; }
    static LFM3AudioStageModel deferred(Loader loader) { return {nullptr, std::move(loader)}; }
    bool isDeferred() const { return model == nullptr; }
};

}  // namespace murmel
