#include "Murmel/ASR/Paraformer/ParaformerConfig.hpp"

namespace murmel {

// Scans the buckets in ascending order, so for example 300 frames give 512.
int ParaformerConfig::pickEncoderBucket(std::int64_t frames) {
    for (const int bucket : encoderBuckets) {
        if (bucket >= frames) return bucket;
    }
    return encoderBuckets.back();
}

}  // namespace murmel
