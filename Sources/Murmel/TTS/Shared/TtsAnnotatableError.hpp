#pragma once
// Mixed into an engine's error type so that the shared loader can say, beside the error, why no fresh
// copy of the cached file helped (TtsCachedModelLoader::withNote): the same error, with its case and
// payload, whose description carries the note.
#include <exception>
#include <string>

namespace murmel {

class TtsAnnotatableError {
public:
    virtual ~TtsAnnotatableError() = default;
    // A copy of this error whose description is this one's + "; " + `note`; everything else as it is.
    virtual std::exception_ptr annotated(const std::string& note) const = 0;
};

}  // namespace murmel
