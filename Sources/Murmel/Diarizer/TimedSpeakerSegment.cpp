#include "Murmel/Diarizer/TimedSpeakerSegment.hpp"

#include "Murmel/Shared/RandomUUID.hpp"

namespace murmel {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(randomUUIDString()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

}  // namespace murmel
