// The shell on a private headless X server: the trigger key seen through the desktop-wide key monitor
// from synthetic key events, and dictated text pasted into a text field of another process.
#include "Platform/Input/SyntheticInput.hpp"
#include "Quillo/HotkeyMonitor.hpp"
#include "Quillo/OwnTextField.hpp"
#include "Quillo/QtClipboard.hpp"
#include "Quillo/QtScheduler.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/SystemKeySource.hpp"
#include "Quillo/TextInserter.hpp"
#include "QuilloDisplay/DisplayClient.hpp"
#include "QuilloDisplay/X11Session.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/XvfbServer.hpp"

#include <QApplication>
#include <QProcess>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

using platform::SyntheticInput;
using quillo::HotkeyMonitor;
using quillotest::processEventsUntil;
using Event = HotkeyMonitor::Event;

namespace {

using quillotest::X11Session;

class ShellOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto& session = X11Session::shared();
        if (!session.server.display()) GTEST_SKIP() << "no headless X server: " << session.server.failure();
        display = session.display;
    }

    std::string display;
};

std::string plainText(const quillo::Clipboard& clipboard) {
    const auto items = clipboard.items();
    if (items.empty()) return "(empty)";
    const std::string* text = items.front().data(quillo::ClipboardItem::plainTextType);
    return text ? *text : "(no text)";
}

}  // namespace

TEST_F(ShellOnX11, TheTriggerKeyIsSeenThroughTheDesktopKeyMonitor) {
    quillo::Date now{700000000};
    HotkeyMonitor monitor(std::make_shared<quillo::SystemKeySource>(display), [&] { return now; });
    std::vector<Event> events;
    bool onMainThread = true;
    monitor.setOnEvent([&](Event e) {
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        events.push_back(e);
    });
    monitor.start();
    ASSERT_EQ(monitor.monitorCount(), 1u);
    const auto key = [&](const char* name, bool press) { ASSERT_TRUE(SyntheticInput::sendKey(name, press, display)); };
    const auto waitFor = [&](std::size_t count) { return processEventsUntil([&] { return events.size() >= count; }); };

    // Hold right Alt for a second: start on the press, stop on the release.
    key("Alt_R", true);
    ASSERT_TRUE(waitFor(1));
    now = now.addingSeconds(1);
    key("Alt_R", false);
    ASSERT_TRUE(waitFor(2));
    // A tap goes hands-free; Esc cancels.
    key("Alt_R", true);
    ASSERT_TRUE(waitFor(3));
    now = now.addingSeconds(0.1);
    key("Alt_R", false);
    key("Escape", true);
    key("Escape", false);
    ASSERT_TRUE(waitFor(4));
    // A letter typed while the key is held cancels.
    key("Alt_R", true);
    ASSERT_TRUE(waitFor(5));
    key("a", true);
    key("a", false);
    ASSERT_TRUE(waitFor(6));
    now = now.addingSeconds(1);
    key("Alt_R", false);
    EXPECT_EQ(events, (std::vector<Event>{Event::start, Event::stop, Event::start, Event::cancel, Event::start, Event::cancel}));
    EXPECT_TRUE(onMainThread);

    monitor.stop();  // nothing arrives any more
    key("Alt_R", true);
    key("Alt_R", false);
    processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(events.size(), 6u);
}

TEST_F(ShellOnX11, PastesIntoATextFieldOfAnotherProcessAndPutsTheClipboardBack) {
    QProcess target;
    QProcessEnvironment environment;  // nothing inherited from the machine running the test
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    target.setProcessEnvironment(environment);
    target.setProgram(QStringLiteral(QUILLO_PASTE_TARGET));
    target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray output;
    QObject::connect(&target, &QProcess::readyReadStandardOutput, [&] { output += target.readAllStandardOutput(); });
    target.start();
    ASSERT_TRUE(target.waitForStarted(5000));
    ASSERT_TRUE(processEventsUntil([&] { return output.contains("ready\n"); })) << output.toStdString();

    auto clipboard = std::make_shared<quillo::QtClipboard>();
    ASSERT_TRUE(processEventsUntil([&] { return plainText(*clipboard) == "previous contents"; })) << plainText(*clipboard);
    quillo::TextInserter inserter({clipboard, &quillo::OwnTextField::insert,
                                   [this] { SyntheticInput::sendPasteShortcut(display); },
                                   std::make_shared<quillo::QtScheduler>(), {}});
    inserter.insert("hello world ", true);

    bool sawTaken = false;  // the target asked our process for the pasted text
    const auto watching = [&](const std::function<bool()>& done) {
        return [&, done] {
            sawTaken = sawTaken || clipboard->contentsTaken();
            return done();
        };
    };
    EXPECT_TRUE(processEventsUntil(watching([&] { return output.contains("text:hello world \n"); }))) << output.toStdString();
    // Put back once the target has taken the paste.
    EXPECT_TRUE(processEventsUntil(watching([&] { return plainText(*clipboard) == "previous contents"; })))
        << plainText(*clipboard);
    EXPECT_TRUE(sawTaken);
    EXPECT_TRUE(clipboard->items().front().data(std::string(quillo::TextInserter::transientType)) == nullptr);

    target.kill();
    target.waitForFinished(5000);
}

// xterm pastes the primary selection with Shift+Insert (Ctrl+V would insert a literal ^V): the dictated
// text reaches the program running in a real xterm, and both the clipboard and the selection are put
// back afterwards.
TEST_F(ShellOnX11, PastesIntoXtermThroughThePrimarySelection) {
    if (!testsupport::commandExists("xterm")) GTEST_SKIP() << "xterm is not installed (scripts/bootstrap installs it)";
    quillotest::DisplayClient x(display);
    ASSERT_TRUE(x);
    testsupport::TemporaryDirectory folder;
    const std::filesystem::path received = folder / "received";
    // The terminal's program takes every byte as it comes (no line editing) and keeps it in a file.
    testsupport::ChildProcess terminal({"/usr/bin/xterm", "-geometry", "60x5+0+0", "-e", "/bin/sh", "-c",
                                        "stty -icanon -echo; exec cat > '" + received.string() + "'"},
                                       {{"DISPLAY", display}, {"HOME", folder.path().string()}, {"PATH", "/usr/bin:/bin"}});
    std::optional<quillotest::DisplayClient::Window_> window;
    ASSERT_TRUE(processEventsUntil([&] {
        const auto windows = x.windowsOf(terminal.pid());
        if (!windows.empty()) window = windows.front();
        return window.has_value() && std::filesystem::exists(received);
    })) << "xterm did not start";
    x.focus(window->id);
    ASSERT_TRUE(processEventsUntil([&] {
        const auto focused = SyntheticInput::focusedWindowClass(display);
        return focused && focused->first == "xterm";
    })) << "xterm did not take the focus";

    auto clipboard = std::make_shared<quillo::QtClipboard>();
    clipboard->setItems({quillo::ClipboardItem{{{quillo::ClipboardItem::plainTextType, "previous contents"}}}});
    clipboard->setSelectionItems({quillo::ClipboardItem{{{quillo::ClipboardItem::plainTextType, "previous selection"}}}});
    quillo::TextInserter inserter({clipboard, &quillo::OwnTextField::insert, [this] { SyntheticInput::sendPasteShortcut(display); },
                                   std::make_shared<quillo::QtScheduler>(),
                                   [this] { return SyntheticInput::pasteChord(display).pastesPrimarySelection(); }});
    inserter.insert("hello world ", true);
    const auto contents = [&] {
        std::ifstream in(received);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_TRUE(processEventsUntil([&] { return contents() == "hello world "; })) << "xterm received \"" << contents() << "\"";
    const auto selection = [&] {
        const auto items = clipboard->selectionItems();
        const std::string* text = items.empty() ? nullptr : items.front().data(quillo::ClipboardItem::plainTextType);
        return text ? *text : std::string("(none)");
    };
    EXPECT_TRUE(processEventsUntil([&] { return plainText(*clipboard) == "previous contents" && selection() == "previous selection"; }))
        << plainText(*clipboard) << " / " << selection();
}

// An image copied in another application, saved and put back by us: the other application then finds
// exactly the types it copied, each with its bytes, and no type advertised without data.
TEST_F(ShellOnX11, ARestoredImageComesBackInTheFormatsThatHeldData) {
    QProcess peer;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    peer.setProcessEnvironment(environment);
    peer.setProgram(QStringLiteral(QUILLO_CLIPBOARD_PEER));
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray output;
    QObject::connect(&peer, &QProcess::readyReadStandardOutput, [&] { output += peer.readAllStandardOutput(); });
    peer.start();
    ASSERT_TRUE(peer.waitForStarted(5000));
    ASSERT_TRUE(processEventsUntil([&] { return output.contains("ready\n"); })) << output.toStdString();
    // What the peer sees on the clipboard now: type -> byte count.
    const auto dump = [&] {
        output.clear();
        peer.write("dump\n");
        std::map<std::string, long long> formats;
        if (!processEventsUntil([&] { return output.contains("end\n"); })) return formats;
        for (const QByteArray& line : output.split('\n')) {
            const auto parts = line.split(' ');
            if (parts.size() == 3 && parts[0] == "format") formats[parts[1].toStdString()] = parts[2].toLongLong();
        }
        return formats;
    };
    auto clipboard = std::make_shared<quillo::QtClipboard>();
    ASSERT_TRUE(processEventsUntil([&] { return !clipboard->items().empty(); }));
    const auto saved = clipboard->items();
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_NE(saved[0].data("image/png"), nullptr);
    EXPECT_TRUE(saved[0].data("image/png")->starts_with("\x89PNG"));
    for (const auto& [type, bytes] : saved[0].representations) {
        EXPECT_FALSE(type.starts_with("application/x-qt-")) << type;
        EXPECT_NE(type.find('/'), std::string::npos) << type;  // MIME types only, no protocol targets
        EXPECT_FALSE(bytes.empty()) << type;
    }

    // A dictation's text, then the saved contents put back.
    clipboard->setItems({quillo::ClipboardItem{{{quillo::ClipboardItem::plainTextType, "hello "}}}});
    clipboard->setItems(saved);
    const auto restored = dump();
    ASSERT_FALSE(restored.empty()) << output.toStdString();
    for (const auto& [type, size] : restored) {
        // The peer's own Qt adds its internal image type for any image, and lists the display's protocol
        // targets (TARGETS, MULTIPLE, ...) beside the data types: neither is a type of data.
        if (type.starts_with("application/x-qt-") || type.find('/') == std::string::npos) continue;
        EXPECT_GT(size, 0) << type << " is advertised without data";
    }
    for (const auto& [type, bytes] : saved[0].representations) {
        ASSERT_TRUE(restored.contains(type)) << type;
        EXPECT_EQ(restored.at(type), static_cast<long long>(bytes.size())) << type;
    }
    EXPECT_TRUE(restored.contains("image/png"));

    peer.closeWriteChannel();
    if (!peer.waitForFinished(5000)) peer.kill();
}
