#pragma once
// Points the model hub client at a test hub (or at nothing) and hides every hub-related environment
// variable for a test's lifetime; restores the registry's settings and the offline switch afterwards.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Platform/Environment.hpp"
#include "Support/TestHub.hpp"

#include <optional>
#include <string>

namespace testsupport {

class HubTestEnvironment {
public:
    explicit HubTestEnvironment(const TestHub* hub = nullptr) {
        murmel::ModelRegistry::setBaseURL(hub ? std::optional<std::string>(hub->baseURL()) : std::nullopt);
        murmel::ModelRegistry::setRepoOverrides({});
        murmel::ModelRegistry::setRevisionOverrides({});
        murmel::HFClient::setOfflineMode(false);
    }
    ~HubTestEnvironment() {
        murmel::ModelRegistry::setBaseURL(std::nullopt);
        murmel::ModelRegistry::setRepoOverrides({});
        murmel::ModelRegistry::setRevisionOverrides({});
        murmel::HFClient::setOfflineMode(false);
    }
    HubTestEnvironment(const HubTestEnvironment&) = delete;
    HubTestEnvironment& operator=(const HubTestEnvironment&) = delete;

private:
    platform::Environment::Scoped registryURL_{"REGISTRY_URL", std::nullopt};
    platform::Environment::Scoped modelRegistryURL_{"MODEL_REGISTRY_URL", std::nullopt};
    platform::Environment::Scoped token_{"HF_TOKEN", std::nullopt};
    platform::Environment::Scoped hubToken_{"HUGGING_FACE_HUB_TOKEN", std::nullopt};
    platform::Environment::Scoped apiToken_{"HUGGINGFACEHUB_API_TOKEN", std::nullopt};
    platform::Environment::Scoped httpsProxy_{"https_proxy", std::nullopt};
    platform::Environment::Scoped httpProxy_{"http_proxy", std::nullopt};
};

}  // namespace testsupport
