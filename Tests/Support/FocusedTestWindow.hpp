#pragma once
// A window of another X client for one test: it carries a given WM_CLASS, takes the keyboard focus and
// records the key presses it receives with the modifiers held.
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class FocusedTestWindow {
public:
    struct Keystroke {
        std::string keysym;  // the key's unshifted keysym name, e.g. "v"
        bool control = false;
        bool shift = false;
        bool operator==(const Keystroke&) const = default;
    };

    // `child`: the focus goes to a child window without a class of its own, as in some toolkits.
    FocusedTestWindow(const std::string& display, const std::string& instanceName, const std::string& className,
                      bool child = false);
    ~FocusedTestWindow();
    FocusedTestWindow(const FocusedTestWindow&) = delete;
    FocusedTestWindow& operator=(const FocusedTestWindow&) = delete;

    bool ready() const { return ready_; }
    // The key presses received so far (waits up to `timeoutMs` for at least `count`).
    std::vector<Keystroke> presses(std::size_t count, int timeoutMs = 3000);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    std::vector<Keystroke> presses_;
    bool ready_ = false;
};

}  // namespace testsupport
