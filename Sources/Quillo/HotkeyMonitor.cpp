/*
 * Implements the trigger-key state machine. start() installs one handler through the key source,
 * and handle() reads each key event against three flags: isDown_, recording_ and handsFree_. It
 * reports start, stop or cancel through the onEvent callback. The clock stamps each trigger press
 * so the release can tell a tap from a hold.
 */
#include "Quillo/HotkeyMonitor.hpp"

#include "QuilloCore/Localization.hpp"

namespace quillo {

using platform::KeyEvent;

HotkeyMonitor::HotkeyMonitor(std::shared_ptr<KeySource> source, std::function<Date()> clock)
    : source_(std::move(source)), clock_(std::move(clock)) {}

HotkeyMonitor::~HotkeyMonitor() { stop(); }

void HotkeyMonitor::start() {
    // Clearing first means a repeated start() leaves exactly one handler installed, never two
    // reporting each key.
    stop();
    if (!source_) return;
    // The monitor dies with this object (stop() in the destructor), so the handler never outlives it.
    if (auto monitor = source_->install([this](const KeyEvent& event) { handle(event); })) {
        monitors_.push_back(std::move(monitor));
    }
}

void HotkeyMonitor::stop() { monitors_.clear(); }

std::uint16_t HotkeyMonitor::keyCode(TriggerKey key) {
    switch (key) {
        case TriggerKey::rightOption: return KeyEvent::rightOptionKey;
        case TriggerKey::rightCommand: return KeyEvent::rightCommandKey;
        case TriggerKey::fn: return KeyEvent::functionKey;
    }
    // Reached only for a value outside the enumerators; it falls back to right Option's code.
    return KeyEvent::rightOptionKey;
}

std::uint64_t HotkeyMonitor::modifierFlag(TriggerKey key) {
    switch (key) {
        case TriggerKey::rightOption: return KeyEvent::optionFlag;
        case TriggerKey::rightCommand: return KeyEvent::commandFlag;
        case TriggerKey::fn: return KeyEvent::functionFlag;
    }
    return KeyEvent::optionFlag;
}

std::string HotkeyMonitor::availabilityNote(TriggerKey key) {
    if (key != TriggerKey::fn) return {};
    return L("На большинстве клавиатур клавиша Fn не передаёт системе событий и не сработает — выберите "
             "правый Alt или правый Super",
             "On most keyboards the Fn key sends no event to the system and will not work — choose right "
             "Alt or right Super");
}

void HotkeyMonitor::deliver(Event event) {
    if (onEvent_) onEvent_(event);
}

void HotkeyMonitor::handle(const KeyEvent& event) {
    if (event.kind == KeyEvent::Kind::flagsChanged) {
        if (event.keyCode != keyCode(triggerKey_)) return;
        // Down and up are read from the flag of the key's kind, not from its side.
        const bool down = (event.modifierFlags & modifierFlag(triggerKey_)) != 0;
        if (down) {
            if (isDown_) return;  // a repeated or duplicate down
            isDown_ = true;
            downAt_ = clock_();
            // A press while hands-free ends the dictation. A press while idle starts one. A press
            // while a held recording is already marked running delivers nothing.
            if (recording_ && handsFree_) {
                recording_ = false;
                handsFree_ = false;
                deliver(Event::stop);
            } else if (!recording_) {
                recording_ = true;
                handsFree_ = false;
                deliver(Event::start);
            }
            return;
        }
        if (!isDown_) return;
        isDown_ = false;
        // The release after the press that stopped a hands-free dictation finds recording_ false
        // and ends here, so no second stop is sent.
        if (!recording_ || handsFree_) return;
        // For example, a release 0.1 s after the press (below 0.3) is a tap and keeps recording
        // hands-free, while 0.5 s is a hold and stops.
        const double held = clock_().secondsSince(downAt_);
        if (held < tapThreshold) {
            handsFree_ = true;  // a tap: the dictation goes on without the key
        } else {
            recording_ = false;
            handsFree_ = false;
            deliver(Event::stop);
        }
        return;
    }
    // A key-down.
    if (recording_ && event.keyCode == KeyEvent::escapeKey) {
        recording_ = false;
        handsFree_ = false;
        deliver(Event::cancel);
    } else if (isDown_ && recording_ && !handsFree_) {
        // Any other key pressed while the trigger key is held.
        recording_ = false;
        handsFree_ = false;
        deliver(Event::cancel);
    }
}

}  // namespace quillo
