#pragma once

namespace murmel {

// How long an utterance the Chatterbox Nano flow and vocoder models can produce.
// The model catalogue (ModelNames) names the files of each capacity, so it includes this header from the
// engine's folder; the header holds only the enum, so the catalogue takes nothing else of the engine.
enum class ChatterboxNanoOutputCapacity { standard, extended };

}  // namespace murmel
