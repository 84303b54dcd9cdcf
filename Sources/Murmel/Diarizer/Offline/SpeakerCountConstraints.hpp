#pragma once
// The caller's exact speaker count, minimum and maximum resolved into one consistent triple, bounded by
// the number of embeddings.
#include <optional>

namespace murmel {

struct SpeakerCountConstraints {
    std::optional<int> numSpeakers;  // the resolved exact count, when the bounds meet
    int minSpeakers = 1;
    int maxSpeakers = 1;

    // Bounds from the exact count when given, else from the minimum / maximum (default 1 and N), each
    // capped at N and raised to at least 1; a lower bound above the upper one is clamped with a warning.
    static SpeakerCountConstraints resolve(int numEmbeddings, std::optional<int> numSpeakers,
                                           std::optional<int> minSpeakers, std::optional<int> maxSpeakers);

    bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace murmel
