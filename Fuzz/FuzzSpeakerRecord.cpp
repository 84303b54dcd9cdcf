// The JSON form of the speaker database's records (Speaker::fromJSON), as a caller reads a saved
// database back.
//
// Property: a text either decodes or is refused with a decoding error (JSONDecodingError); a decoded
// record whose numbers all fit single precision writes a JSON form that reads back as the same record
// (every field, the history entry by entry), and loading it into a speaker database keeps it under its
// id when its embedding has the database's size.
#include "FuzzSupport.hpp"

#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/Speaker/SpeakerManager.hpp"

#include <cmath>

using namespace murmel;

namespace {

bool finite(const std::vector<float>& values) {
    for (const float value : values) {
        if (!std::isfinite(value)) return false;
    }
    return true;
}

bool sameTime(Speaker::TimePoint a, Speaker::TimePoint b) {
    return std::fabs(std::chrono::duration<double>(a - b).count()) < 1e-3;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<Speaker> speaker;
    try {
        speaker = Speaker::fromJSON(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const JSONDecodingError&) {
        return 0;
    }
    bool representable = std::isfinite(speaker->duration) && finite(speaker->currentEmbedding);
    for (const auto& entry : speaker->rawEmbeddings) representable = representable && finite(entry.embedding);
    if (representable && fuzz::isValidUTF8(speaker->id) && fuzz::isValidUTF8(speaker->name)) {
        const auto back = Speaker::fromJSON(speaker->toJSON());
        FUZZ_EXPECT(back.id == speaker->id && back.name == speaker->name && back.currentEmbedding == speaker->currentEmbedding &&
                        back.duration == speaker->duration && back.updateCount == speaker->updateCount &&
                        back.isPermanent == speaker->isPermanent && sameTime(back.createdAt, speaker->createdAt) &&
                        sameTime(back.updatedAt, speaker->updatedAt) &&
                        back.rawEmbeddings.size() == speaker->rawEmbeddings.size(),
                    "the JSON form does not read back as the same record");
        for (std::size_t i = 0; i < back.rawEmbeddings.size(); ++i) {
            FUZZ_EXPECT(back.rawEmbeddings[i].segmentId == speaker->rawEmbeddings[i].segmentId &&
                            back.rawEmbeddings[i].embedding == speaker->rawEmbeddings[i].embedding,
                        "a history entry does not read back as written");
        }
    }
    SpeakerManager manager;
    manager.initializeKnownSpeakers({*speaker}, SpeakerInitializationMode::merge, true);
    FUZZ_EXPECT(manager.hasSpeaker(speaker->id) == (speaker->currentEmbedding.size() == SpeakerManager::embeddingSize),
                "a record of the database's size was not kept under its id, or another one was");
    return 0;
}
