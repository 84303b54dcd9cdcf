// The Qt pieces of the shell on the offscreen platform: the clipboard, our own text fields, the sounds.
#include "Quillo/OwnTextField.hpp"
#include "Quillo/QtClipboard.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/SoundEffects.hpp"
#include "Quillo/TextInserter.hpp"
#include "Support/CapturingLogSink.hpp"

#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using quillo::ClipboardItem;
using quillotest::processEventsUntil;

// The change count rises by one with each setItems made here and by one when another writer
// replaces the clipboard, so it reaches before + 4 after two writes of ours, one foreign write and
// two more of ours.
TEST(QtClipboard, WritesReadsAndCountsChanges) {
    quillotest::testApplication();
    quillo::QtClipboard clipboard;
    // The item holds plain text plus the inserter's transient type with empty data, and both
    // formats must reach the system clipboard.
    const ClipboardItem pasted{{{ClipboardItem::plainTextType, "hello "}, {std::string(quillo::TextInserter::transientType), ""}}};
    const auto before = clipboard.changeCount();
    clipboard.setItems({pasted});
    EXPECT_EQ(clipboard.changeCount(), before + 1);
    EXPECT_FALSE(clipboard.contentsTaken());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QString::fromLatin1(quillo::TextInserter::transientType.data(), quillo::TextInserter::transientType.size())));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello "));
    // Reading the text through QClipboard just above is what counts as the contents being taken.
    EXPECT_TRUE(clipboard.contentsTaken());  // someone asked for the text

    // Another writer changes the count; its contents read back type by type.
    auto* image = new QMimeData;
    image->setData(QStringLiteral("image/png"), QByteArray("\x89PNG-pixels"));
    image->setData(QStringLiteral("text/html"), QByteArray("<img>"));
    QGuiApplication::clipboard()->setMimeData(image);
    // A foreign write is noticed only through the event loop, so the test waits for the count
    // instead of reading it at once.
    ASSERT_TRUE(processEventsUntil([&] { return clipboard.changeCount() == before + 2; }));
    const auto saved = clipboard.items();
    ASSERT_EQ(saved.size(), 1u);
    // The bytes are arbitrary; only that each type reads back byte for byte is checked.
    ASSERT_NE(saved[0].data("image/png"), nullptr);
    EXPECT_EQ(*saved[0].data("image/png"), "\x89PNG-pixels");
    EXPECT_EQ(*saved[0].data("text/html"), "<img>");

    clipboard.setItems({});
    EXPECT_TRUE(clipboard.items().empty());
    clipboard.setItems(saved);  // a restore puts back every type
    EXPECT_EQ(clipboard.items(), saved);
    // Both the empty write and the restore count as changes.
    EXPECT_EQ(clipboard.changeCount(), before + 4);
}

// insert replaces the selection in the focused widget of this process's active window. It returns
// false and logs one line when that widget is not editable, and returns false when no window of
// the process is active.
TEST(OwnTextField, InsertsIntoTheFocusedFieldOfOurActiveWindow) {
    quillotest::testApplication();
    for (QWidget* other : QApplication::topLevelWidgets()) other->hide();  // only this test's window is ours
    QWidget window;
    window.setWindowTitle(QStringLiteral("notes"));
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit(QStringLiteral("say WORD now"));
    auto* notes = new QPlainTextEdit;
    layout->addWidget(line);
    layout->addWidget(notes);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &window; }))
        << "the offscreen platform did not activate the window";
    line->setFocus();
    // Selecting four characters from index 4 covers "WORD", which the insert replaces.
    line->setSelection(4, 4);  // "WORD"
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == line; }));
    EXPECT_TRUE(quillo::OwnTextField::insert("hello"));
    EXPECT_EQ(line->text(), QStringLiteral("say hello now"));

    // The field keeps focus but is no longer editable, so insert refuses and the text stays as it
    // was.
    line->setReadOnly(true);
    testsupport::ScopedLogCapture capture;
    EXPECT_FALSE(quillo::OwnTextField::insert("hello"));
    EXPECT_EQ(line->text(), QStringLiteral("say hello now"));
    const auto logged = capture->messages("TextInserter");
    ASSERT_EQ(logged.size(), 1u);
    // The log names the key and main windows by class and title; here both are the notes window.
    EXPECT_EQ(logged[0], "Quillo insert: app front but no editable text view (key=QWidget \"notes\" main=QWidget \"notes\")");

    // A panel in front: it is the key window, and the main window is our ordinary window behind it.
    QWidget panel(nullptr, Qt::Tool);
    panel.setWindowTitle(QStringLiteral("panel"));
    panel.show();
    panel.activateWindow();
    // If the offscreen platform does not activate the panel the step is reported as a failure
    // without stopping the test, so the later steps still run.
    if (processEventsUntil([&] { return QApplication::activeWindow() == &panel; })) {
        capture->clear();
        EXPECT_FALSE(quillo::OwnTextField::insert("hello"));
        EXPECT_EQ(capture->messages("TextInserter"),
                  std::vector<std::string>{"Quillo insert: app front but no editable text view (key=QWidget \"panel\" "
                                           "main=QWidget \"notes\")"});
    } else {
        ADD_FAILURE() << "the offscreen platform did not activate the panel";
    }
    panel.hide();
    // The notes window must be active again before focus can move to its plain text edit.
    window.activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &window; }));

    notes->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == notes; }));
    EXPECT_TRUE(quillo::OwnTextField::insert("more "));
    // The plain text edit was empty, so the inserted text is its whole content.
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("more "));

    window.hide();
    // Hiding the only shown window leaves the process with no active window.
    ASSERT_TRUE(processEventsUntil([] { return QApplication::activeWindow() == nullptr; }));
    EXPECT_FALSE(quillo::OwnTextField::insert("hello"));  // another application is in front
}

// Each sound must open from the resources, begin with "RIFF", carry "WAVE" at bytes 8 to 11, and
// stay under 16000 bytes.
TEST(SoundEffects, BothSoundsAreShortWavesInTheResources) {
    for (auto sound : {quillo::SoundPlayer::Sound::start, quillo::SoundPlayer::Sound::stop}) {
        QFile file(QString::fromLatin1(quillo::SoundEffects::resource(sound)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << quillo::SoundEffects::resource(sound);
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.startsWith("RIFF")) << quillo::SoundEffects::resource(sound);
        EXPECT_EQ(bytes.mid(8, 4), QByteArray("WAVE"));
        EXPECT_LT(bytes.size(), 16000);
    }
}
