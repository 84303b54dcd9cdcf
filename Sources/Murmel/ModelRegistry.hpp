#pragma once
// Where model files come from: the model hub's base address (set by the program, else REGISTRY_URL,
// else MODEL_REGISTRY_URL, else the public hub), the hub URLs for file downloads, tree listings and
// datasets, substitutions of repository paths and revisions, and the proxies of the hub's connections
// from https_proxy / http_proxy. All settings are process-wide and guarded by one lock.
#include "Platform/Net/URL.hpp"
#include "Platform/Net/URLSessionConfiguration.hpp"
#include "Platform/PrintableError.hpp"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace murmel {

class ModelRegistry {
public:
    // A hub address that does not parse as a URL.
    class Error : public platform::RuntimeError {
    public:
        enum class Code { invalidURL = 0 };
        static Error invalidURL(std::string text);
        Code code() const noexcept { return code_; }
        // The text that did not parse.
        const std::string& text() const noexcept { return text_; }

    private:
        Error(Code code, std::string text);
        Code code_;
        std::string text_;
    };

    // The public hub, used when neither the program nor the environment names another.
    static constexpr const char* publicHubBaseURL = "https://huggingface.co";

    // The base address in force: the program's, else REGISTRY_URL, else MODEL_REGISTRY_URL (each only
    // when set and not empty), else the public hub. Used exactly as given (no trimming, no trailing "/"
    // removed).
    static std::string baseURL();
    // Sets the program's base address; nothing returns to the environment's.
    static void setBaseURL(std::optional<std::string> url);

    // Path substitutions: a key equal to a repository path, or followed by "/" at its start, is replaced
    // by its value; longer keys are tried first. Read and replaced as a whole.
    static std::map<std::string, std::string> repoOverrides();
    static void setRepoOverrides(std::map<std::string, std::string> overrides);
    // Revision substitutions, matched like the path substitutions.
    static std::map<std::string, std::string> revisionOverrides();
    static void setRevisionOverrides(std::map<std::string, std::string> overrides);

    // `repoPath` ("owner/name") after the path substitutions.
    static std::string mapRepoPath(const std::string& repoPath);
    // The revision substituted for `repoPath`, else `defaultRevision`.
    static std::string mapRevision(const std::string& repoPath, const std::string& defaultRevision);

    // base + "/" + mapped repo + "/resolve/" + revision + "/" + filePath (filePath already
    // percent-encoded by the caller). Throws Error::invalidURL.
    static platform::URL resolveModel(const std::string& repoPath, const std::string& filePath,
                                      const std::string& revision);
    // base + "/api/models/" + mapped repo + "/" + tail. Throws Error::invalidURL.
    static platform::URL apiModels(const std::string& repoPath, const std::string& tail);
    // base + "/api/datasets/" + dataset + "/" + tail (no substitution). Throws Error::invalidURL.
    static platform::URL apiDatasets(const std::string& datasetPath, const std::string& tail);
    // base + "/datasets/" + dataset + "/resolve/" + revision + "/" + filePath. Throws Error::invalidURL.
    static platform::URL resolveDataset(const std::string& datasetPath, const std::string& filePath,
                                        const std::string& revision);
    // base + "/datasets/" + dataset + "/resolve/" + revision, as text; never fails.
    static std::string resolveDatasetBase(const std::string& datasetPath, const std::string& revision);

    // The proxies named by https_proxy and http_proxy (lower-case names only), or nothing when neither
    // gives a usable one. Logs each proxy configured or rejected.
    static std::optional<platform::ProxySettings> configureProxySettings();
    // The proxy of kind `type` ("HTTPS" or "HTTP") that `text` names; nothing when `text` is not a URL
    // with a host and an explicit port (logged as a warning, credentials masked) or the type is unknown.
    static std::optional<platform::ProxySettings> parseProxyURL(const std::string& text, const std::string& type);

private:
    static platform::URL makeURL(const std::string& text);
};

}  // namespace murmel
