/*
 * Picks the smallest bucket holding `frames`, else the largest.
 */
#include "Murmel/ASR/SenseVoice/SenseVoiceConfig.hpp"

namespace murmel {

int SenseVoiceConfig::pickBucket(std::int64_t frames) {
    for (const int bucket : buckets) {
        if (bucket >= frames) return bucket;
    }
    return buckets.back();
}

}  // namespace murmel
