#pragma once
// The desktop's general clipboard as the text inserter uses it: whole contents read and replaced, a count
// that changes with every change of the contents (ours and other applications'), and whether anyone has
// asked for the contents since we last wrote them. Beside it the primary selection, which some terminals
// paste instead of the clipboard, with the same three operations. Used on the main thread only.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillo {

// One item on the clipboard: each of its types (a MIME type) with the item's data in that type.
struct ClipboardItem {
    std::vector<std::pair<std::string, std::string>> representations;  // (type, bytes), in order

    static constexpr const char* plainTextType = "text/plain";

    // The data of `type`, or nothing.
    const std::string* data(const std::string& type) const {
        for (const auto& [t, bytes] : representations) {
            if (t == type) return &bytes;
        }
        return nullptr;
    }
    friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // What the clipboard holds now: one item per item on it, each with every type that had data.
    virtual std::vector<ClipboardItem> items() const = 0;
    // Replaces the whole contents with `items` (none: an empty clipboard).
    virtual void setItems(const std::vector<ClipboardItem>& items) = 0;
    // Changes with every change of the contents, by us or by anyone else.
    virtual std::int64_t changeCount() const = 0;
    // True when some application has asked for the contents (of the clipboard, or of the primary
    // selection) since our last setItems() or setSelectionItems().
    virtual bool contentsTaken() const = 0;

    // The primary selection: what is selected (highlighted) now, as items like the clipboard's.
    virtual std::vector<ClipboardItem> selectionItems() const = 0;
    virtual void setSelectionItems(const std::vector<ClipboardItem>& items) = 0;
    // Changes with every change of the primary selection, by us or by anyone else.
    virtual std::int64_t selectionChangeCount() const = 0;
};

}  // namespace quillo
