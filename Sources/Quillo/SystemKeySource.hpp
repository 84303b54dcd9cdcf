#pragma once
// The desktop's keyboard through the X11 global key monitor (raw input events of every application, our
// own windows included), hopped to the Qt main thread.
#include "Quillo/KeySource.hpp"

#include <optional>
#include <string>

namespace quillo {

class SystemKeySource : public KeySource {
public:
    // `display`: the X display to watch; the DISPLAY environment value when absent. Make it and install
    // monitors on the main thread, once the Qt application object exists.
    explicit SystemKeySource(std::optional<std::string> display = {});

    std::unique_ptr<Monitor> install(Handler handler) override;

private:
    std::optional<std::string> display_;
};

}  // namespace quillo
