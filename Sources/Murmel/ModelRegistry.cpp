/*
 * Holds process-wide hub settings in one lazily created state behind a single mutex, and builds
 * hub URLs from them. Each accessor locks only long enough to read or replace a value, or to copy
 * an override map. The URL builders join `baseURL()` with a repository path that may be
 * substituted through the override maps. They hand the text to `makeURL`, which throws
 * `Error::invalidURL` when it does not parse. Proxy settings are read separately from the
 * environment and are logged as they are accepted or rejected.
 */
#include "Murmel/ModelRegistry.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/Environment.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace murmel {
namespace {

// Every field is read and written only while `mutex` is held; the override maps leave this struct
// only as copies.
struct RegistryState {
    std::mutex mutex;
    std::optional<std::string> customBaseURL;
    std::map<std::string, std::string> repoOverrides;
    std::map<std::string, std::string> revisionOverrides;
};

// A function-local static is constructed on first call, so setters called from other units' static
// initialisers still find it built.
RegistryState& state() {
    static RegistryState s;
    return s;
}

const AppLogger& registryLogger() {
    static const AppLogger log("ModelRegistry");
    return log;
}

// The first override whose key equals `path` or is followed by "/" at its start, longer keys first
// (keys of one length in their sorted order).
std::optional<std::pair<std::string, std::string>> matchOverride(const std::map<std::string, std::string>& overrides,
                                                                 const std::string& path) {
    // The loop works on pointers to map entries, so no strings are copied while sorting. The map
    // is already in key order, and `stable_sort` keeps that order among keys of equal length. With
    // keys "a/b" and "a/b/c" and the path "a/b/c/d", the key "a/b/c" is tried first and wins.
    std::vector<const std::pair<const std::string, std::string>*> ordered;
    ordered.reserve(overrides.size());
    for (const auto& entry : overrides) ordered.push_back(&entry);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* entry : ordered) {
        const auto& key = entry->first;
        if (path == key) return *entry;
        // A prefix must end at a "/" boundary: the key "a/b" matches "a/b/x" but not "a/bc".
        if (path.size() > key.size() && path.compare(0, key.size(), key) == 0 && path[key.size()] == '/') {
            return *entry;
        }
    }
    return std::nullopt;
}

}  // namespace

// Every message carries the fixed prefix, while `text_` keeps the bare input for callers.
ModelRegistry::Error::Error(Code code, std::string text)
    : platform::RuntimeError("Invalid URL construction: " + text), code_(code), text_(std::move(text)) {}

ModelRegistry::Error ModelRegistry::Error::invalidURL(std::string text) { return Error(Code::invalidURL, std::move(text)); }

std::string ModelRegistry::baseURL() {
    {
        // The lock is released before the environment is read, and the program's value wins even
        // when it is an empty string.
        std::lock_guard lock(state().mutex);
        if (state().customBaseURL) return *state().customBaseURL;
    }
    // A variable that is set but empty would make every hub address invalid; it counts as unset.
    for (const char* name : {"REGISTRY_URL", "MODEL_REGISTRY_URL"}) {
        if (auto value = platform::Environment::get(name); value && !value->empty()) return *value;
    }
    // This is reached only when neither the program nor either variable supplies a non-empty
    // value.
    return publicHubBaseURL;
}

void ModelRegistry::setBaseURL(std::optional<std::string> url) {
    std::lock_guard lock(state().mutex);
    // Passing `nullopt` clears the program's value, so later calls consult the environment again.
    state().customBaseURL = std::move(url);
}

std::map<std::string, std::string> ModelRegistry::repoOverrides() {
    std::lock_guard lock(state().mutex);
    // A copy is returned so matching runs without holding the lock.
    return state().repoOverrides;
}

void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> overrides) {
    std::lock_guard lock(state().mutex);
    state().repoOverrides = std::move(overrides);
}

std::map<std::string, std::string> ModelRegistry::revisionOverrides() {
    std::lock_guard lock(state().mutex);
    return state().revisionOverrides;
}

void ModelRegistry::setRevisionOverrides(std::map<std::string, std::string> overrides) {
    std::lock_guard lock(state().mutex);
    state().revisionOverrides = std::move(overrides);
}

std::string ModelRegistry::mapRepoPath(const std::string& repoPath) {
    // Matching runs on a snapshot, so a concurrent `setRepoOverrides` does not affect this call.
    const auto match = matchOverride(repoOverrides(), repoPath);
    if (!match) return repoPath;
    // The unmatched tail is kept: with {"org/a": "mirror/b"}, "org/a/sub" becomes "mirror/b/sub".
    return match->second + repoPath.substr(match->first.size());
}

std::string ModelRegistry::mapRevision(const std::string& repoPath, const std::string& defaultRevision) {
    const auto match = matchOverride(revisionOverrides(), repoPath);
    // Unlike paths, the whole revision is replaced and no suffix is carried over.
    return match ? match->second : defaultRevision;
}

platform::URL ModelRegistry::makeURL(const std::string& text) {
    auto url = platform::URL::parse(text);
    if (!url) throw Error::invalidURL(text);
    return *url;
}

platform::URL ModelRegistry::resolveModel(const std::string& repoPath, const std::string& filePath,
                                          const std::string& revision) {
    return makeURL(baseURL() + "/" + mapRepoPath(repoPath) + "/resolve/" + revision + "/" + filePath);
}

platform::URL ModelRegistry::apiModels(const std::string& repoPath, const std::string& tail) {
    return makeURL(baseURL() + "/api/models/" + mapRepoPath(repoPath) + "/" + tail);
}

platform::URL ModelRegistry::apiDatasets(const std::string& datasetPath, const std::string& tail) {
    // Dataset paths bypass the repository overrides.
    return makeURL(baseURL() + "/api/datasets/" + datasetPath + "/" + tail);
}

platform::URL ModelRegistry::resolveDataset(const std::string& datasetPath, const std::string& filePath,
                                            const std::string& revision) {
    // Built on `resolveDatasetBase`, so both share one layout and only this variant is parsed.
    return makeURL(resolveDatasetBase(datasetPath, revision) + "/" + filePath);
}

std::string ModelRegistry::resolveDatasetBase(const std::string& datasetPath, const std::string& revision) {
    return baseURL() + "/datasets/" + datasetPath + "/resolve/" + revision;
}

std::optional<platform::ProxySettings> ModelRegistry::configureProxySettings() {
    platform::ProxySettings settings;
    // Each variable is handled independently, and only the field matching the requested kind is
    // taken from the parse result; an unusable value is logged and skipped.
    if (auto value = platform::Environment::get("https_proxy")) {
        if (auto parsed = parseProxyURL(*value, "HTTPS")) settings.https = parsed->https;
    }
    if (auto value = platform::Environment::get("http_proxy")) {
        if (auto parsed = parseProxyURL(*value, "HTTP")) settings.http = parsed->http;
    }
    // Returning nothing instead of empty settings lets callers tell "no proxy" apart from a
    // configured one.
    if (settings.empty()) return std::nullopt;
    return settings;
}

std::optional<platform::ProxySettings> ModelRegistry::parseProxyURL(const std::string& text, const std::string& type) {
    const auto url = platform::URL::parse(text);
    // A text that does not parse, or has no host or no port, is rejected before the type is
    // checked, so it is logged even for an unknown type.
    if (!url || url->host().empty() || !url->port()) {
        // Proxy addresses may carry a user and password; those never reach the log.
        registryLogger().warning("Invalid " + type + " proxy URL: " + platform::URL::redactingCredentials(text));
        return std::nullopt;
    }
    if (type != "HTTPS" && type != "HTTP") return std::nullopt;
    const platform::ProxySettings::Proxy proxy{url->host(), *url->port()};
    // Only host and port are logged, never the original text.
    registryLogger().info("Configured " + type + " proxy: " + proxy.host + ":" + std::to_string(proxy.port));
    platform::ProxySettings settings;
    (type == "HTTPS" ? settings.https : settings.http) = proxy;
    return settings;
}

}  // namespace murmel
