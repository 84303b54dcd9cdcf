#pragma once
// The one place through which the system reads its environment (CI, the hub variables, HOME, XDG
// folders, locale variables). Tests override values here instead of changing the process environment,
// so a test never inherits what the machine running it happens to set.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Environment {
public:
    // The value of `name`: an override when one is set (an override of "absent" hides the real value),
    // otherwise the process environment. An empty value is a value, distinct from an absent one.
    static std::optional<std::string> get(std::string_view name);

    // Overrides `name` for the whole process; std::nullopt makes the variable read as absent.
    static void setOverride(std::string_view name, std::optional<std::string> value);
    static void removeOverride(std::string_view name);
    static void clearOverrides();

    // Sets an override for the lifetime of the object and restores the previous state afterwards.
    class Scoped {
    public:
        Scoped(std::string_view name, std::optional<std::string> value);
        ~Scoped();
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        std::string name_;
        bool hadOverride_;
        std::optional<std::string> previous_;
    };

private:
    static bool overrideFor(std::string_view name, std::optional<std::string>& out);
};

}  // namespace platform
