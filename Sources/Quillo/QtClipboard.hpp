#pragma once
// The general clipboard over Qt's (the X11 CLIPBOARD selection under xcb), and the primary selection (X11
// PRIMARY). Qt holds one item: a write of several items keeps the first. Make it on the main thread once
// the Qt GUI application exists.
#include "Quillo/Clipboard.hpp"

#include <memory>

namespace quillo {

class QtClipboard : public Clipboard {
public:
    QtClipboard();
    ~QtClipboard() override;

    std::vector<ClipboardItem> items() const override;
    void setItems(const std::vector<ClipboardItem>& items) override;
    std::int64_t changeCount() const override;
    bool contentsTaken() const override;
    std::vector<ClipboardItem> selectionItems() const override;
    void setSelectionItems(const std::vector<ClipboardItem>& items) override;
    std::int64_t selectionChangeCount() const override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace quillo
