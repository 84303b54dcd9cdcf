#pragma once
// The model kinds this process can run, by the name a manifest gives in "kind". Registering a name
// again replaces its factory; models loaded before keep the implementation they were made with.
#include "Platform/ML/MLModelImplementation.hpp"

#include <optional>
#include <string>
#include <vector>

namespace platform {

class MLModelKindRegistry {
public:
    // Throws std::invalid_argument for an empty name or an empty factory.
    static void registerKind(const std::string& name, MLModelKindFactory factory);
    // Returns whether the name was registered.
    static bool unregisterKind(const std::string& name);
    static bool isRegistered(const std::string& name);
    static std::optional<MLModelKindFactory> factory(const std::string& name);
    static std::vector<std::string> registeredKinds();
};

}  // namespace platform
