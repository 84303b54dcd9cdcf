#pragma once

namespace murmel {

// The precision of the PocketTts flow language-model step.
enum class PocketTtsPrecision { fp16, int8 };

}  // namespace murmel
