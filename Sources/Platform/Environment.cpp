/*
 * Reads environment variables through a process-wide table of overrides, guarded by one mutex,
 * which get consults before getenv. An override holding nullopt hides a variable that is set.
 * Scoped installs an override for its lifetime and then puts back whatever override was there
 * before.
 */
#include "Platform/Environment.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform {
namespace {

std::mutex& overridesMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::optional<std::string>, std::less<>>& overrides() {
    // std::less<> lets find take a string_view without building a string.
    static std::map<std::string, std::optional<std::string>, std::less<>> table;
    return table;
}

}  // namespace

bool Environment::overrideFor(std::string_view name, std::optional<std::string>& out) {
    std::lock_guard lock(overridesMutex());
    auto it = overrides().find(name);
    if (it == overrides().end()) return false;
    out = it->second;
    return true;
}

std::optional<std::string> Environment::get(std::string_view name) {
    std::optional<std::string> value;
    if (overrideFor(name, value)) return value;
    // getenv needs a NUL-terminated name, hence the copy.
    const char* raw = std::getenv(std::string(name).c_str());
    if (raw == nullptr) return std::nullopt;
    return std::string(raw);
}

void Environment::setOverride(std::string_view name, std::optional<std::string> value) {
    std::lock_guard lock(overridesMutex());
    overrides()[std::string(name)] = std::move(value);
}

void Environment::removeOverride(std::string_view name) {
    std::lock_guard lock(overridesMutex());
    auto it = overrides().find(name);
    if (it != overrides().end()) overrides().erase(it);
}

void Environment::clearOverrides() {
    std::lock_guard lock(overridesMutex());
    overrides().clear();
}

Environment::Scoped::Scoped(std::string_view name, std::optional<std::string> value) : name_(name) {
    // The bool separates "no override" from "an override of nullopt", which previous_ alone cannot
    // tell apart.
    hadOverride_ = overrideFor(name_, previous_);
    setOverride(name_, std::move(value));
}

Environment::Scoped::~Scoped() {
    // Nested scopes on the same name restore correctly only when destroyed in reverse order of
    // creation.
    if (hadOverride_) {
        setOverride(name_, previous_);
    } else {
        removeOverride(name_);
    }
}

}  // namespace platform
