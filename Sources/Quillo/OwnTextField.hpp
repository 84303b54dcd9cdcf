#pragma once
// The focused editable text field of one of our own windows, when our application is the one in front.
// Needs the Qt widgets application; used on the main thread only.
#include <string>

namespace quillo {

class OwnTextField {
public:
    // Inserts `text` at the cursor of the focused editable text field (a line edit, text edit or plain
    // text edit) of our active window, else of our main window (the active one unless that is a tool
    // window, else the first visible ordinary one), else of another visible window of ours that is not a
    // tool window (so the floating overlay is never a target), replacing the selection. False, with
    // nothing done, when our application is not in front or no such field has the focus; the latter is
    // noted in the system log with the active and main windows.
    static bool insert(const std::string& text);
};

}  // namespace quillo
