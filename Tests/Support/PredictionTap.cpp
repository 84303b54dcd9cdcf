/*
 * Wraps each registered model kind's factory so that every model it makes counts into one shared
 * State and runs the test's hooks around each prediction. The constructor swaps the factories in
 * MLModelKindRegistry and keeps the originals, and the destructor puts back those whose kind is
 * still registered. State is held through a shared_ptr, so wrapped models that outlive the tap
 * keep valid counters and hooks. Hooks are copied under the mutex at each prediction, so the
 * setters may run while predictions do.
 */
#include "Support/PredictionTap.hpp"

#include "Platform/ML/MLModelKindRegistry.hpp"

namespace testsupport {
namespace {

class TappedImplementation : public platform::MLModelImplementation {
public:
    TappedImplementation(std::unique_ptr<platform::MLModelImplementation> inner, std::shared_ptr<PredictionTap::State> state,
                         std::string name)
        : inner_(std::move(inner)), state_(std::move(state)), name_(std::move(name)) {}

    platform::MLModelDescription modelDescription() const override { return inner_->modelDescription(); }

    platform::MLFeatureDictionary predict(const platform::MLFeatureProvider& input, platform::MLState* state) const override {
        // Incremented before any hook runs, so each prediction gets its own number even across
        // threads; the first gets 1.
        const long number = ++state_->predictions;
        PredictionTap::Hook before, after;
        PredictionTap::OutputsHook change;
        {
            // The hooks are copied and the lock is released before they run, so a hook may call a
            // setter without deadlocking on the non-recursive mutex.
            std::lock_guard lock(state_->mutex);
            before = state_->before;
            after = state_->after;
            change = state_->outputs;
        }
        // A before hook that throws skips both the inner prediction and the remaining hooks.
        if (before) before(number);
        auto outputs = inner_->predict(input, state);
        if (change) change(number, name_, outputs);
        if (after) after(number);
        return outputs;
    }

    std::shared_ptr<platform::MLState> makeState() const override { return inner_->makeState(); }

private:
    std::unique_ptr<platform::MLModelImplementation> inner_;
    std::shared_ptr<PredictionTap::State> state_;
    std::string name_;
};

}  // namespace

PredictionTap::PredictionTap() : state_(std::make_shared<State>()) {
    for (const auto& kind : platform::MLModelKindRegistry::registeredKinds()) {
        auto original = platform::MLModelKindRegistry::factory(kind);
        // A kind with no factory is neither wrapped nor restored later.
        if (!original) continue;
        originals_[kind] = *original;
        platform::MLModelKindRegistry::registerKind(
            kind, [original = *original, state = state_](const platform::MLModelKindContext& context)
                      -> std::unique_ptr<platform::MLModelImplementation> {
                auto inner = original(context);
                // Counted only after the original factory returned, so a factory that throws adds
                // no load.
                ++state->loads;
                // For example, folder "voice" with function "encode" gives "voice:encode"; an
                // empty function name leaves just "voice".
                std::string name = context.folder.filename().string();
                if (!context.functionName.empty()) name += ":" + context.functionName;
                return std::make_unique<TappedImplementation>(std::move(inner), state, std::move(name));
            });
    }
}

PredictionTap::~PredictionTap() {
    for (const auto& [kind, factory] : originals_) {
        // A kind unregistered in the meantime, such as a destroyed scripted model's, is not
        // brought back.
        if (platform::MLModelKindRegistry::isRegistered(kind)) platform::MLModelKindRegistry::registerKind(kind, factory);
    }
}

void PredictionTap::setBefore(Hook hook) {
    std::lock_guard lock(state_->mutex);
    state_->before = std::move(hook);
}

void PredictionTap::setAfter(Hook hook) {
    std::lock_guard lock(state_->mutex);
    state_->after = std::move(hook);
}

void PredictionTap::setOutputs(OutputsHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->outputs = std::move(hook);
}

void PredictionTap::reset() {
    // Leaves the hooks in place; only the counters restart, so the next prediction is numbered 1.
    state_->predictions = 0;
    state_->loads = 0;
}

}  // namespace testsupport
