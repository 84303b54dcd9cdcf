#include "Quillo/TextInserter.hpp"

namespace quillo {
namespace {

// Holds the clipboard, not the inserter: the restore outlives the call. The scheduler is held weakly, since
// the restore waits inside the scheduler itself.
void restoreLater(std::shared_ptr<Clipboard> clipboard, const std::shared_ptr<Scheduler>& queue,
                  std::shared_ptr<TextInserter::PendingRestore> pending, Date pastedAt, double delay) {
    std::weak_ptr<Scheduler> weakQueue = queue;
    queue->after(delay, [clipboard, weakQueue, pending = std::move(pending), pastedAt]() mutable {
        const auto scheduler = weakQueue.lock();
        if (!scheduler) return;
        // The selection is put back with the clipboard, unless someone selected something since.
        const auto restoreSelection = [&] {
            if (pending->throughSelection && clipboard->selectionChangeCount() == pending->selectionChangeCount) {
                clipboard->setSelectionItems(pending->savedSelection);
            }
            pending->savedSelection.clear();
        };
        // Someone wrote to the clipboard after the paste: their contents stay.
        if (clipboard->changeCount() != pending->changeCount) {
            pending->settled = true;
            pending->saved.clear();  // an image may be large; the inserter holds this until the next paste
            restoreSelection();
            return;
        }
        // The paste is delivered asynchronously: while no application has taken the text yet, putting the
        // old contents back would paste those instead. Wait for the target, up to the bound.
        const double elapsed = scheduler->now().secondsSince(pastedAt);
        if (!clipboard->contentsTaken() && elapsed + 1e-9 < TextInserter::restoreBound) {
            restoreLater(clipboard, scheduler, std::move(pending), pastedAt, TextInserter::restorePollInterval);
            return;
        }
        pending->settled = true;
        clipboard->setItems(pending->saved);
        pending->saved.clear();
        restoreSelection();
    });
}

}  // namespace

TextInserter::TextInserter(Dependencies dependencies) : d_(std::move(dependencies)) {}

void TextInserter::insert(const std::string& text, bool restoreClipboard) {
    if (text.empty()) return;
    if (d_.insertIntoOwnField && d_.insertIntoOwnField(text)) return;

    const bool throughSelection = d_.pastesPrimarySelection && d_.pastesPrimarySelection();
    std::vector<ClipboardItem> saved, savedSelection;
    // While an earlier paste's restore is pending and nobody has written since, the clipboard (and the
    // selection, when that paste used it) holds our own text: the user's contents are those that paste
    // saved, and they are what comes back.
    const bool earlierPending = pending_ && !pending_->settled && d_.clipboard->changeCount() == pending_->changeCount;
    if (restoreClipboard) {
        saved = earlierPending ? pending_->saved : d_.clipboard->items();
        if (throughSelection) {
            const bool selectionPending =
                earlierPending && pending_->throughSelection && d_.clipboard->selectionChangeCount() == pending_->selectionChangeCount;
            savedSelection = selectionPending ? pending_->savedSelection : d_.clipboard->selectionItems();
        }
    }
    ClipboardItem item;
    item.representations.emplace_back(ClipboardItem::plainTextType, text);
    item.representations.emplace_back(std::string(transientType), std::string());
    d_.clipboard->setItems({item});
    if (throughSelection) d_.clipboard->setSelectionItems({item});
    const std::int64_t changeCount = d_.clipboard->changeCount();
    if (d_.sendPaste) d_.sendPaste();
    pending_.reset();
    if (restoreClipboard) {
        pending_ = std::make_shared<PendingRestore>(PendingRestore{std::move(saved), changeCount, false, throughSelection,
                                                                   std::move(savedSelection), d_.clipboard->selectionChangeCount()});
        restoreLater(d_.clipboard, d_.scheduler, pending_, d_.scheduler->now(), restoreDelay);
    }
}

}  // namespace quillo
