#pragma once

namespace murmel {

// The weight precision of the Canary recogniser's encoder and decoder models.
enum class CanaryPrecision { int4, fp16, int8 };

}  // namespace murmel
