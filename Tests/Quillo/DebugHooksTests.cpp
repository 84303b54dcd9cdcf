/*
 * Drives the debug hooks end to end over a private D-Bus session bus. A second connection posts
 * the debug signal carrying a one-word command, and the controller must react to it. The
 * controller is built with a real Qt scheduler reading a clock the test sets by hand. The test
 * checks that "field" opens the test field, "start" and "stop" run a dictation into it, and "dump"
 * writes the field's text into the defaults. The test is skipped when no private bus can be
 * started.
 */
#include "Platform/Environment.hpp"
#include "Quillo/DebugHooks.hpp"
#include "Quillo/OwnTextField.hpp"
#include "Quillo/QtScheduler.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/ShellTestSupport.hpp"
#include "Support/PrivateSessionBus.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

using Phase = quillo::AppController::Phase;
using ModelState = quillo::AppController::ModelState;
using quillotest::processEventsUntil;

namespace {

// Another client of the bus, posting the debug notification as a test driver would.
class Poster {
public:
    // Opens its own named connection so it is a separate client; the destructor closes the
    // connection by that same name.
    explicit Poster(const std::string& address)
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("debug-hooks-test-poster"))) {}
    ~Poster() { QDBusConnection::disconnectFromBus(QStringLiteral("debug-hooks-test-poster")); }
    bool connected() const { return bus_.isConnected(); }
    void post(const QVariantList& arguments) {
        // The signal is sent on path "/" with the interface and signal names that DebugHooks
        // listens for. The overload below wraps a plain command as its single string argument.
        auto message = QDBusMessage::createSignal(QStringLiteral("/"), QLatin1String(quillo::DebugHooks::interfaceName),
                                                  QLatin1String(quillo::DebugHooks::signalName));
        message.setArguments(arguments);
        bus_.send(message);
    }
    void post(const char* command) { post({QString::fromLatin1(command)}); }

private:
    QDBusConnection bus_;
};

}  // namespace

TEST(DebugHooks, FieldStartStopDumpOverAPrivateSessionBus) {
    quillotest::testApplication();
    testsupport::PrivateSessionBus bus;
    if (!bus.address()) GTEST_SKIP() << "no private D-Bus session bus: " << bus.failure();
    // The address is set only for this scope, so the hooks installed by start() join the private
    // bus rather than the desktop's.
    platform::Environment::Scoped address("DBUS_SESSION_BUS_ADDRESS", *bus.address());

    quillotest::ControllerFixture f;
    f.store.defaults->set("debugHooks", true);
    quillo::Date now{700000000};
    auto& controller = f.make([&](quillo::AppController::Dependencies& d) {
        // The scheduler takes its time from `now`, which only the test moves, so a recording lasts
        // exactly as long as the test says.
        d.scheduler = std::make_shared<quillo::QtScheduler>([&now] { return now; });
        // Lets dictated text land directly in the test field's view instead of going through the
        // clipboard and a paste.
        d.insertIntoOwnField = &quillo::OwnTextField::insert;
        // Fails the test if the hooks cannot register on the bus.
        d.installDebugHooks = [](quillo::AppController& c) { ASSERT_TRUE(quillo::DebugHooks::install(c)); };
    });
    controller.start();
    ASSERT_TRUE(processEventsUntil([&] { return controller.modelState() == ModelState::ready(); }));
    const auto fieldText = [&] { return f.store.defaults->string(quillo::DebugHooks::fieldTextKey); };

    Poster poster(*bus.address());
    ASSERT_TRUE(poster.connected());
    // Before any "field" (in this process) the dump is an empty text.
    auto* earlierView = qobject_cast<QTextEdit*>(quillo::DebugHooks::textView());
    // The window and view persist across the process and may hold text from an earlier test, so
    // the first dump is compared with whatever the view holds now.
    const std::string expectedFirst = earlierView ? earlierView->toPlainText().toStdString() : std::string();
    poster.post("dump");
    ASSERT_TRUE(processEventsUntil([&] { return fieldText().has_value(); }));
    EXPECT_EQ(fieldText(), std::optional<std::string>(expectedFirst));

    // Three malformed posts: wrong case, a non-string argument, and no argument at all. The
    // "field" that follows is still handled, and the phase stays idle.
    poster.post("Start");  // not a command: ignored
    poster.post(QVariantList{42});
    poster.post(QVariantList{});
    poster.post("field");
    ASSERT_TRUE(processEventsUntil([] {
        return quillo::DebugHooks::window() && quillo::DebugHooks::window()->isVisible() &&
               qobject_cast<QTextEdit*>(quillo::DebugHooks::textView())->toPlainText().isEmpty();
    }));
    EXPECT_EQ(controller.phase(), Phase::idle());
    QWidget* window = quillo::DebugHooks::window();
    auto* view = qobject_cast<QTextEdit*>(quillo::DebugHooks::textView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillo — test field"));
    view->setPlainText(QStringLiteral("left over"));
    // Text typed into the view is cleared again, and the window object is reused rather than made
    // anew.
    poster.post("field");  // the same window, emptied
    ASSERT_TRUE(processEventsUntil([&] { return view->toPlainText().isEmpty(); }));
    EXPECT_EQ(quillo::DebugHooks::window(), window);
    // The stop below inserts into our own focused field, so the view must hold focus before the
    // dictation begins.
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == view; }));

    poster.post("start");
    ASSERT_TRUE(processEventsUntil([&] { return controller.phase().kind == Phase::Kind::recording; }));
    f.recorder->feed(1.2);
    // Moving the clock 1.2 s together with 1.2 s of audio keeps the recording above the too-short
    // limit.
    now = now.addingSeconds(1.2);
    poster.post("stop");
    ASSERT_TRUE(processEventsUntil([&] { return !f.settings->history().empty() && controller.phase() == Phase::idle(); }));
    poster.post("dump");
    // The dump holds the fixture transcriber's text plus the one space added on insertion.
    EXPECT_TRUE(processEventsUntil([&] { return fieldText() == std::optional<std::string>("hello "); }))
        << fieldText().value_or("(none)");
    EXPECT_EQ(f.clipboard->writes, 0);  // inserted straight into our own field
    EXPECT_EQ(f.pastes, 0);
    window->close();  // only hidden: the next "field" brings it back
}
