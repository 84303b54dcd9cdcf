#pragma once

namespace murmel {

// The weight precision of a unified streaming-and-offline recogniser's encoder.
enum class UnifiedEncoderPrecision { int8, fp16 };

}  // namespace murmel
