#pragma once
// Lets another process drive the application for automated testing, through the D-Bus session signal
// "com.ambertrail.quillo.debug" (interface "com.ambertrail.quillo", member "debug", any object path)
// whose one string argument is the command:
//   "field"  open (or reopen) the test window with an empty, focused text view
//   "start"  begin a dictation            "stop"  finish it
//   "dump"   write the test view's text to the user default "debugFieldText"
// Anything else, no argument or a non-string argument is ignored. For example:
//   dbus-send --session --type=signal / com.ambertrail.quillo.debug string:field
// Installed by the controller's start() only when the user default "debugHooks" is true.
#include <string>

class QWidget;

namespace quillo {

class AppController;

class DebugHooks {
public:
    static constexpr const char* interfaceName = "com.ambertrail.quillo";
    static constexpr const char* signalName = "debug";
    static constexpr const char* fieldTextKey = "debugFieldText";

    // Listens on the session bus: $DBUS_SESSION_BUS_ADDRESS (read through platform::Environment) when set,
    // otherwise the bus Qt finds. Commands are handled on the main thread; the controller must outlive
    // the process's use of the hooks (the application's controller is never released). Returns false when
    // no bus could be reached (nothing is installed then).
    static bool install(AppController& controller);

    // The test window and its text view, once "field" has opened them (null before).
    static QWidget* window();
    static QWidget* textView();
};

}  // namespace quillo
