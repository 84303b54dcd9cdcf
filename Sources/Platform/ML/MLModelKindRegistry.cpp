/*
 * Keeps one process-wide table from model-kind name to factory, created on first use with the ONNX
 * kind in it. Every operation holds the table's mutex, so kinds may be registered, removed and
 * looked up from several threads.
 */
#include "Platform/ML/MLModelKindRegistry.hpp"

#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Platform/PrintableError.hpp"

#include <map>
#include <mutex>
#include <stdexcept>

namespace platform {
namespace {

struct Registry {
    // The kinds built into the runtime are there from the first lookup on. (Registering them from a
    // static initialiser would not do: the linker drops unreferenced objects of a static library.)
    Registry() { factories.emplace(OnnxModelKind::kindName, &OnnxModelKind::load); }

    std::mutex mutex;
    std::map<std::string, MLModelKindFactory> factories;
};

// The function-local static is built on the first call, once even under concurrent calls, so no
// use can see the table before it exists.
Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void MLModelKindRegistry::registerKind(const std::string& name, MLModelKindFactory factory) {
    // Both checks run before locking, so a refused registration leaves the table unchanged; an
    // existing name gets its factory replaced.
    if (name.empty()) throw InvalidArgument("A model kind needs a name");
    if (!factory) throw InvalidArgument("Model kind '" + name + "' needs a factory");
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.factories.insert_or_assign(name, std::move(factory));
}

bool MLModelKindRegistry::unregisterKind(const std::string& name) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    return shared.factories.erase(name) > 0;
}

bool MLModelKindRegistry::isRegistered(const std::string& name) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    return shared.factories.count(name) > 0;
}

std::optional<MLModelKindFactory> MLModelKindRegistry::factory(const std::string& name) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    auto found = shared.factories.find(name);
    if (found == shared.factories.end()) return std::nullopt;
    // A copy of the factory is returned, so the caller can run it after the lock is released, even
    // if the kind is unregistered meanwhile.
    return found->second;
}

std::vector<std::string> MLModelKindRegistry::registeredKinds() {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    std::vector<std::string> names;
    // The names come out in the map's sorted key order, not registration order.
    for (const auto& [name, factory] : shared.factories) names.push_back(name);
    return names;
}

}  // namespace platform
