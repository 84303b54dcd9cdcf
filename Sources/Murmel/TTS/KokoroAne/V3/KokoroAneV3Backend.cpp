#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Backend.hpp"

#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"

namespace murmel {
namespace {

// Until the bucketed pipeline is built into the library, a v3 store fails to load with this, plainly,
// instead of falling back to the seven-model chain the caller did not ask for.
class KokoroAneV3Unavailable : public KokoroAneV3Backend {
public:
    std::filesystem::path ensureAssets(KokoroAneVariant, const std::optional<std::filesystem::path>&,
                                       const platform::CancellationToken&) override {
        throw unavailable();
    }
    std::filesystem::path ensureVoice(const std::string&, KokoroAneVariant, const std::filesystem::path&) override {
        throw unavailable();
    }
    std::unique_ptr<Pipeline> openPipeline(const std::filesystem::path&, const std::filesystem::path&,
                                           const std::filesystem::path&) override {
        throw unavailable();
    }

private:
    static KokoroAneError unavailable() {
        return KokoroAneError::inputProcessingFailed("ANE-v3 pipeline is not available in this build");
    }
};

}  // namespace

std::shared_ptr<KokoroAneV3Backend> KokoroAneV3Backend::standard() {
    static const std::shared_ptr<KokoroAneV3Backend> backend = std::make_shared<KokoroAneV3Unavailable>();
    return backend;
}

}  // namespace murmel
