#pragma once
// Where the seven-model chain gets each stage's model: the engine's model store, or a test's set.
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneStage.hpp"
#include "Platform/ML/MLModel.hpp"

#include <memory>

namespace murmel {

class KokoroAneStageModelProvider {
public:
    virtual ~KokoroAneStageModelProvider() = default;
    // The loaded model of `stage`, never null. Loads nothing; throws KokoroAneError::modelNotLoaded
    // with the stage's bundle name when it is not loaded. Called from the synthesising thread, once per
    // stage just before the stage runs.
    virtual std::shared_ptr<platform::MLModel> model(KokoroAneStage stage) = 0;
};

}  // namespace murmel
