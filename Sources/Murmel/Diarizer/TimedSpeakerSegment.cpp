/*
 * Gives each new segment a fresh random identifier in version-4 UUID text form.
 */
#include "Murmel/Diarizer/TimedSpeakerSegment.hpp"

#include <cstdint>
#include <cstdio>
#include <random>

namespace murmel {

namespace {

// A random version-4 UUID in upper-case text form.
std::string freshSegmentId() {
    // Seeded once per thread, so threads draw from separate generators without locking.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t high = generator();
    std::uint64_t low = generator();
    // Sets the version field to 4 here and, on the next line, the two variant bits to binary 10,
    // as version-4 UUIDs require.
    high = (high & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    // 36 characters plus the terminating NUL.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

}  // namespace

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(freshSegmentId()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

}  // namespace murmel
