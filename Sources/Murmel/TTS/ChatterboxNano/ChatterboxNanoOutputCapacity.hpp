#pragma once

namespace murmel {

// How long an utterance the Chatterbox Nano flow and vocoder models can produce.
enum class ChatterboxNanoOutputCapacity { standard, extended };

}  // namespace murmel
