#pragma once
// A test's own connection to an X display: finds a process's viewable windows (by _NET_WM_PID, at any
// depth), tells whether a tray host owns the system-tray selection, types, clicks and drags through XTest, asks
// a window to close as a window manager would, covers the screen with one colour and reads back what
// the screen shows.
#include <functional>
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
    // Presses the first button at (fromX, fromY), moves to (toX, toY) in `steps` steps, calling `between`
    // after each (to let the receiving program take the events), and releases it there.
    void drag(int fromX, int fromY, int toX, int toY, int steps, const std::function<void()>& between);
    // Presses and releases the key of `keysym` ("Up", "Return", "q"), with Control held when asked.
    void key(const char* keysym, bool control = false);
    void focus(unsigned long window);
    // Sends WM_DELETE_WINDOW, as a window manager's close button does.
    void close(unsigned long window);
    // Maps a window of one colour (0xRRGGBB) over the whole screen, above every window mapped so far.
    void cover(unsigned rgb);
    // What the screen shows in the rectangle, row by row, as 0xRRGGBB.
    std::vector<unsigned> screenshot(int x, int y, int width, int height);

private:
    void collect(unsigned long window, pid_t pid, std::vector<Window_>& found);
    long pidOf(unsigned long window);
    std::string nameOf(unsigned long window);

    void* display_;
};

}  // namespace quillotest
