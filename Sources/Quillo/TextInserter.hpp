#pragma once
// Puts dictated text where the user's cursor is: straight into the focused editable text field of one of
// our own windows, otherwise through the clipboard and a synthetic paste shortcut, putting the user's
// previous clipboard back afterwards when asked. Where the application in front pastes the primary
// selection (xterm, rxvt-unicode: Shift+Insert), the text goes into the primary selection as well, and
// that is put back too. Used on the main thread only.
#include "Quillo/Clipboard.hpp"
#include "Quillo/Scheduler.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

class TextInserter {
public:
    struct Dependencies {
        std::shared_ptr<Clipboard> clipboard;
        // Inserts the text into the focused editable text field of our own front window, replacing its
        // selection; false (and nothing done) when there is none.
        std::function<bool(const std::string&)> insertIntoOwnField;
        // Posts the synthetic paste shortcut to the application in front.
        std::function<void()> sendPaste;
        std::shared_ptr<Scheduler> scheduler;
        // Whether the application in front pastes the primary selection; never when empty.
        std::function<bool()> pastesPrimarySelection;
    };

    // Written with empty data beside the text; clipboard managers that honour it skip such contents.
    static constexpr std::string_view transientType = "org.nspasteboard.TransientType";
    // Seconds after the paste before the previous clipboard is put back.
    static constexpr double restoreDelay = 0.6;
    // Seconds after the paste by which the previous clipboard is put back even when no application has
    // taken the pasted text yet; until then a slow target still finds the dictated text.
    static constexpr double restoreBound = 5.0;
    // Seconds between looks for the paste being taken, after restoreDelay.
    static constexpr double restorePollInterval = 0.1;

    explicit TextInserter(Dependencies dependencies);

    // Inserts `text` (the caller adds the trailing space). An empty text changes nothing. With
    // `restoreClipboard`, the previous clipboard is put back after the paste unless someone wrote to the
    // clipboard meanwhile; without it the text stays on the clipboard.
    void insert(const std::string& text, bool restoreClipboard);

    // What a paste saved to put back, until it is put back or someone else writes (settled).
    struct PendingRestore {
        std::vector<ClipboardItem> saved;
        std::int64_t changeCount = 0;
        bool settled = false;
        // The primary selection, when the paste went through it too.
        bool throughSelection = false;
        std::vector<ClipboardItem> savedSelection;
        std::int64_t selectionChangeCount = 0;
    };

private:
    Dependencies d_;
    std::shared_ptr<PendingRestore> pending_;
};

}  // namespace quillo
