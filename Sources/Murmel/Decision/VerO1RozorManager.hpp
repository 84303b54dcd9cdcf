#pragma once
// The VER-O1-ROZOR option scorer: a text model that reads a context and 2 to 32 candidate options as raw
// UTF-8 bytes and scores every option; the option with the highest probability is chosen. The model is
// fetched from the model hub or loaded from a package or compiled folder the caller gives, and checked
// against the inputs and outputs scoring relies on before any use.
//
// Calls on one manager run one at a time; the model is never used concurrently.
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLComputeUnits.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class CancellationToken;
class MLModel;
struct MLModelDescription;
}  // namespace platform

namespace murmel {

struct VerO1RozorResult {
    int selectedIndex = 0;
    std::string selectedOption;           // the caller's option, whole (never cut)
    std::vector<float> probabilities;     // from the live logits; they sum to 1 up to rounding
    std::vector<float> rawProbabilities;  // the model's own, for the live options
    std::vector<float> logits;            // the model's, for the live options
    bool contextWasTruncated = false;
    std::vector<int> truncatedOptionIndices;
};

class VerO1RozorManager {
public:
    static constexpr int contextByteLimit = 224;
    static constexpr int optionByteLimit = 96;
    static constexpr int maximumOptions = 32;

    // Keeps a model that has exactly the inputs "context_ids" [1, 224], "option_ids" [1, 32, 96] and
    // "option_mask" [1, 32] (Int32) and the outputs "logits" and "probabilities" [1, 32] (Float32).
    // Throws VerO1RozorError::invalidModel ("Unexpected input names", "Unexpected shape or type for <name>").
    explicit VerO1RozorManager(std::shared_ptr<platform::MLModel> model);

    // The hub's copy of "ver_o1_rozor_fp16_options32.mlmodelc" in `cacheDirectory` (default: the models
    // root), downloaded when missing. Throws the hub's errors and VerO1RozorError.
    static std::unique_ptr<VerO1RozorManager> load(const std::optional<std::filesystem::path>& cacheDirectory,
                                                   platform::MLComputeUnits computeUnits, ProgressHandler progressHandler = {});
    // A local ".mlpackage" (compiled here, through a private copy when it holds symbolic links; nothing is
    // left behind in the temporary folder) or ".mlmodelc". `location` is a path or a "file://" URL; any
    // other URL is refused ("A local file URL is required"), as is any other extension ("Expected a
    // .mlpackage or .mlmodelc URL"). Throws VerO1RozorError, the file system's and the runtime's errors.
    static std::unique_ptr<VerO1RozorManager> loadFrom(const std::string& location, platform::MLComputeUnits computeUnits);

    // Scores `options` (2 to 32, none empty) for `context` (not empty). Throws
    // platform::CancellationError when `cancellation` is already cancelled, VerO1RozorError for bad input
    // or output, and the runtime's errors.
    VerO1RozorResult score(const std::string& context, const std::vector<std::string>& options);
    VerO1RozorResult score(const std::string& context, const std::vector<std::string>& options,
                           const platform::CancellationToken& cancellation);

private:
    static void validateModel(const platform::MLModelDescription& description);

    std::shared_ptr<platform::MLModel> model_;
    std::mutex lock_;
};

}  // namespace murmel
