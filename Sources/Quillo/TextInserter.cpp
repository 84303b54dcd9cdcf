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
        // Someone wrote to the clipboard after the paste: their contents stay.
        if (clipboard->changeCount() != pending->changeCount) {
            pending->settled = true;
            pending->saved.clear();  // an image may be large; the inserter holds this until the next paste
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
    });
}

}  // namespace

TextInserter::TextInserter(Dependencies dependencies) : d_(std::move(dependencies)) {}

void TextInserter::insert(const std::string& text, bool restoreClipboard) {
    if (text.empty()) return;
    if (d_.insertIntoOwnField && d_.insertIntoOwnField(text)) return;

    std::vector<ClipboardItem> saved;
    if (restoreClipboard) {
        // While an earlier paste's restore is pending and nobody has written since, the clipboard holds our
        // own text: the user's contents are those that paste saved, and they are what comes back.
        if (pending_ && !pending_->settled && d_.clipboard->changeCount() == pending_->changeCount) {
            saved = pending_->saved;
        } else {
            saved = d_.clipboard->items();
        }
    }
    ClipboardItem item;
    item.representations.emplace_back(ClipboardItem::plainTextType, text);
    item.representations.emplace_back(std::string(transientType), std::string());
    d_.clipboard->setItems({item});
    const std::int64_t changeCount = d_.clipboard->changeCount();
    if (d_.sendPaste) d_.sendPaste();
    pending_.reset();
    if (restoreClipboard) {
        pending_ = std::make_shared<PendingRestore>(PendingRestore{std::move(saved), changeCount});
        restoreLater(d_.clipboard, d_.scheduler, pending_, d_.scheduler->now(), restoreDelay);
    }
}

}  // namespace quillo
