// The part of Transcriber that the program needs at every start, kept apart from Transcriber.cpp so
// that asking it does not link the speech library into the program.
#include "QuilloCore/SpeechServices.hpp"
#include "QuilloCore/Transcriber.hpp"

#include "Murmel/ASR/AsrModelVersion.hpp"
#include "Murmel/ASR/AsrModels.hpp"

#include <system_error>

namespace quillo {

std::filesystem::path Transcriber::modelDirectory() { return murmel::AsrModels::defaultCacheDirectory(modelVersion); }

std::string Transcriber::modelRepository() { return murmel::repo(modelVersion).remotePath(); }

std::string Transcriber::modelRevision() { return murmel::repo(modelVersion).revision(); }

bool Transcriber::isModelDownloaded() {
    // Every model file lies below the models folder that holds the version's folder: without it nothing
    // is downloaded, and the speech module need not be opened to say so.
    std::error_code ec;
    if (!std::filesystem::exists(modelDirectory().parent_path(), ec)) return false;
    return SpeechServices::shared().modelFilesComplete();
}

}  // namespace quillo
