#pragma once
// A test's own connection to an X display: finds a process's viewable windows (by _NET_WM_PID, at any
// depth), tells whether a tray host owns the system-tray selection, and types and clicks through XTest.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillotest {

class DisplayClient {
public:
    explicit DisplayClient(const std::string& display);
    ~DisplayClient();
    DisplayClient(const DisplayClient&) = delete;
    DisplayClient& operator=(const DisplayClient&) = delete;
    explicit operator bool() const { return display_ != nullptr; }

    struct Window_ {
        unsigned long id = 0;
        std::string name;                          // _NET_WM_NAME
        int x = 0, y = 0, width = 0, height = 0;  // root coordinates
    };

    std::vector<Window_> windowsOf(pid_t pid);
    std::optional<Window_> named(pid_t pid, const std::string& name);
    bool trayHostRunning();
    void click(int x, int y, unsigned button);
    // Presses and releases the key of `keysym` ("Up", "Return", "q"), with Control held when asked.
    void key(const char* keysym, bool control = false);
    void focus(unsigned long window);

private:
    void collect(unsigned long window, pid_t pid, std::vector<Window_>& found);
    long pidOf(unsigned long window);
    std::string nameOf(unsigned long window);

    void* display_;
};

}  // namespace quillotest
