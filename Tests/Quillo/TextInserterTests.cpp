#include "Quillo/ShellTestSupport.hpp"
#include "Quillo/TextInserter.hpp"

#include <gtest/gtest.h>

using quillo::ClipboardItem;
using quillo::TextInserter;
using quillotest::FakeClipboard;
using quillotest::ManualScheduler;

namespace {

struct InserterHarness {
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    bool ownField = false;
    std::vector<std::string> ownFieldText;
    int pastes = 0;
    bool primaryPaste = false;  // the application in front pastes the primary selection
    TextInserter inserter{{clipboard,
                           [this](const std::string& text) {
                               if (!ownField) return false;
                               ownFieldText.push_back(text);
                               return true;
                           },
                           [this] { ++pastes; }, scheduler, [this] { return primaryPaste; }}};
};

ClipboardItem pasted(const std::string& text) {
    return {{{ClipboardItem::plainTextType, text}, {std::string(TextInserter::transientType), ""}}};
}

}  // namespace

TEST(TextInserter, AnEmptyTextChangesNothing) {
    InserterHarness h;
    h.clipboard->copyElsewhere({quillotest::textItem("mine")});
    h.inserter.insert("", true);
    EXPECT_EQ(h.clipboard->changes, 1);
    EXPECT_EQ(h.pastes, 0);
    EXPECT_EQ(h.scheduler->liveTimers(), 0u);
}

TEST(TextInserter, OurOwnFocusedFieldGetsTheTextAndTheClipboardIsLeftAlone) {
    for (bool restore : {true, false}) {
        InserterHarness h;
        h.ownField = true;
        h.clipboard->copyElsewhere({quillotest::textItem("mine")});
        h.inserter.insert("hello ", restore);
        EXPECT_EQ(h.ownFieldText, (std::vector<std::string>{"hello "}));
        EXPECT_EQ(h.clipboard->changes, 1);
        EXPECT_EQ(h.pastes, 0);
    }
}

TEST(TextInserter, PastesThroughTheClipboardAndRestoresWhatWasThere) {
    struct Case {
        const char* name;
        std::vector<ClipboardItem> before;
    };
    const std::vector<Case> cases = {
        {"an image", {quillotest::imageItem()}},
        {"an empty clipboard", {}},
    };
    for (const auto& c : cases) {
        InserterHarness h;
        h.clipboard->copyElsewhere(c.before);
        h.inserter.insert("hello ", true);
        EXPECT_EQ(h.clipboard->contents, (std::vector<ClipboardItem>{pasted("hello ")})) << c.name;
        EXPECT_EQ(h.pastes, 1) << c.name;
        h.clipboard->taken = true;  // the application in front pasted
        h.scheduler->advance(0.59);
        EXPECT_EQ(h.clipboard->text(), "hello ") << c.name;
        h.scheduler->advance(0.01);
        EXPECT_EQ(h.clipboard->contents, c.before) << c.name;
    }
}

TEST(TextInserter, ContentsCopiedAfterThePasteStay) {
    InserterHarness h;
    h.clipboard->copyElsewhere({quillotest::imageItem()});
    h.inserter.insert("hello ", true);
    h.clipboard->taken = true;
    h.scheduler->advance(0.3);
    h.clipboard->copyElsewhere({quillotest::textItem("newer")});
    h.scheduler->advance(10);
    EXPECT_EQ(h.clipboard->text(), "newer");
}

TEST(TextInserter, WithoutRestoreTheTextStaysWithTheTransientMarker) {
    InserterHarness h;
    h.clipboard->copyElsewhere({quillotest::imageItem()});
    h.inserter.insert("hello ", false);
    h.clipboard->taken = true;
    h.scheduler->advance(10);
    EXPECT_EQ(h.clipboard->contents, (std::vector<ClipboardItem>{pasted("hello ")}));
    EXPECT_EQ(h.clipboard->changes, 2);
}

TEST(TextInserter, ASlowTargetStillFindsTheDictatedText) {
    InserterHarness h;
    h.clipboard->copyElsewhere({quillotest::textItem("mine")});
    h.inserter.insert("hello ", true);
    h.scheduler->advance(1.5);  // nobody has taken the paste yet: the old contents would be pasted instead
    EXPECT_EQ(h.clipboard->text(), "hello ");
    h.clipboard->taken = true;
    h.scheduler->advance(TextInserter::restorePollInterval);
    EXPECT_EQ(h.clipboard->text(), "mine");
}

TEST(TextInserter, AnUntakenPasteIsRestoredAtTheBound) {
    InserterHarness h;
    h.clipboard->copyElsewhere({quillotest::textItem("mine")});
    h.inserter.insert("hello ", true);
    h.scheduler->advance(TextInserter::restoreBound - 0.05);
    EXPECT_EQ(h.clipboard->text(), "hello ");
    h.scheduler->advance(0.1);
    EXPECT_EQ(h.clipboard->text(), "mine");
    EXPECT_EQ(h.scheduler->liveTimers(), 0u);
}

// A second dictation pasted before the first one's restore: the clipboard then holds our own first text,
// and the user's contents are those the first paste saved. Whether the first paste was taken or not, the
// user's contents come back once, after the second paste; a copy made between the two is what comes back.
TEST(TextInserter, ASecondPasteBeforeTheRestorePutsBackTheUsersContents) {
    struct Case {
        const char* name;
        bool firstTaken;
        bool copyBetween;
        const char* restored;
    };
    const std::vector<Case> cases = {
        {"the first paste taken", true, false, "mine"},
        {"the first paste not yet taken", false, false, "mine"},
        {"a copy between the two", true, true, "between"},
    };
    for (const auto& c : cases) {
        InserterHarness h;
        h.clipboard->copyElsewhere({quillotest::textItem("mine")});
        h.inserter.insert("one ", true);
        h.clipboard->taken = c.firstTaken;
        h.scheduler->advance(0.3);
        if (c.copyBetween) h.clipboard->copyElsewhere({quillotest::textItem("between")});
        h.clipboard->taken = false;
        h.inserter.insert("two ", true);
        EXPECT_EQ(h.clipboard->contents, (std::vector<ClipboardItem>{pasted("two ")})) << c.name;
        h.clipboard->taken = true;
        h.scheduler->advance(TextInserter::restoreDelay);
        EXPECT_EQ(h.clipboard->text(), c.restored) << c.name;
        h.scheduler->advance(10);
        EXPECT_EQ(h.clipboard->text(), c.restored) << c.name;
        EXPECT_EQ(h.scheduler->liveTimers(), 0u) << c.name;
    }
}

// An application that pastes the primary selection (xterm, rxvt-unicode) finds the text there as well as
// on the clipboard; both are put back afterwards. A selection made after the paste stays; a paste into an
// application that pastes the clipboard leaves the selection alone.
TEST(TextInserter, ThePrimarySelectionCarriesThePasteWhereTheTargetPastesIt) {
    struct Case {
        const char* name;
        bool primaryPaste;
        bool selectBetween;
        const char* selectionAfterPaste;
        const char* selectionRestored;
    };
    const std::vector<Case> cases = {
        {"xterm", true, false, "hello ", "selected"},
        {"xterm, then a new selection", true, true, "hello ", "new"},
        {"an editor", false, false, "selected", "selected"},
    };
    const auto selectionText = [](const FakeClipboard& clipboard) {
        if (clipboard.selection.empty()) return std::string("(none)");
        const std::string* data = clipboard.selection.front().data(ClipboardItem::plainTextType);
        return data ? *data : std::string("(none)");
    };
    for (const auto& c : cases) {
        InserterHarness h;
        h.primaryPaste = c.primaryPaste;
        h.clipboard->copyElsewhere({quillotest::imageItem()});
        h.clipboard->selectElsewhere({quillotest::textItem("selected")});
        h.inserter.insert("hello ", true);
        EXPECT_EQ(h.clipboard->text(), "hello ") << c.name;
        EXPECT_EQ(selectionText(*h.clipboard), c.selectionAfterPaste) << c.name;
        EXPECT_EQ(h.pastes, 1) << c.name;
        if (c.selectBetween) h.clipboard->selectElsewhere({quillotest::textItem("new")});
        h.clipboard->taken = true;  // a selection's request counts as taken too
        h.scheduler->advance(TextInserter::restoreDelay);
        EXPECT_EQ(h.clipboard->contents, (std::vector<ClipboardItem>{quillotest::imageItem()})) << c.name;
        EXPECT_EQ(selectionText(*h.clipboard), c.selectionRestored) << c.name;
    }
    // Two pastes into xterm before the first restore: the user's selection, not our first text, comes back.
    InserterHarness h;
    h.primaryPaste = true;
    h.clipboard->selectElsewhere({quillotest::textItem("selected")});
    h.inserter.insert("one ", true);
    h.scheduler->advance(0.3);
    h.inserter.insert("two ", true);
    EXPECT_EQ(selectionText(*h.clipboard), "two ");
    h.clipboard->taken = true;
    h.scheduler->advance(TextInserter::restoreDelay);
    EXPECT_EQ(selectionText(*h.clipboard), "selected");
}
