// The part of Transcriber that the program needs without its speech module (at every start, and for the
// texts its windows show), kept apart from Transcriber.cpp so that asking it does not link the speech
// library into the program.
#include "QuilloCore/SpeechServices.hpp"
#include "QuilloCore/Transcriber.hpp"

#include "Murmel/ASR/AsrModelVersion.hpp"
#include "Murmel/ASR/AsrModels.hpp"
#include "QuilloCore/Localization.hpp"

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

// Here rather than beside prepare(): the windows show these texts (the snapshot command among them)
// without the speech module.
std::string Transcriber::progressMessage(const murmel::DownloadPhase& phase) {
    using Kind = murmel::DownloadPhase::Kind;
    switch (phase.kind) {
        case Kind::listing: return L("Подготовка…", "Preparing…");
        case Kind::downloading: {
            const std::string counts = std::to_string(phase.completedFiles) + "/" + std::to_string(phase.totalFiles);
            return L("Загрузка модели " + counts, "Downloading model " + counts);
        }
        case Kind::compiling: return L("Подготовка модели для этого компьютера…", "Preparing the model for this computer…");
    }
    return {};
}

}  // namespace quillo
