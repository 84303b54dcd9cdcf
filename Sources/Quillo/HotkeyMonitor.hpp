#pragma once
// Turns presses of the trigger key into dictation events: holding the key records while it is held, a
// tap shorter than the tap threshold switches to hands-free recording that the next press ends, and Esc
// (or any other key while the trigger is held) cancels. Used on the main thread only.
#include "Quillo/Date.hpp"
#include "Quillo/KeySource.hpp"
#include "Quillo/TriggerKey.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillo {

class HotkeyMonitor {
public:
    enum class Event { start, stop, cancel };

    // `source`: where key events come from; `clock`: the current date (for the tap threshold).
    HotkeyMonitor(std::shared_ptr<KeySource> source, std::function<Date()> clock);
    ~HotkeyMonitor();
    HotkeyMonitor(const HotkeyMonitor&) = delete;
    HotkeyMonitor& operator=(const HotkeyMonitor&) = delete;

    // (Re)installs the key monitor. One desktop-wide monitor sees the keys of every application, ours
    // included, and takes none away. A monitor the system refuses is simply missing.
    void start();
    // Removes every installed monitor.
    void stop();

    // Read at every event, so changing it needs no restart.
    TriggerKey triggerKey() const { return triggerKey_; }
    void setTriggerKey(TriggerKey key) { triggerKey_ = key; }
    // Receives the events on the main thread, synchronously within the key handling.
    void setOnEvent(std::function<void(Event)> onEvent) { onEvent_ = std::move(onEvent); }

    // The monitor believes a dictation it started is running / that it continues without the key held.
    // The controller clears both whenever it fails or cancels.
    bool recording() const { return recording_; }
    void setRecording(bool value) { recording_ = value; }
    bool handsFree() const { return handsFree_; }
    void setHandsFree(bool value) { handsFree_ = value; }
    // The trigger key is held, as far as the monitor has seen.
    bool isDown() const { return isDown_; }
    // How many system monitors are installed (0 when the system refused).
    std::size_t monitorCount() const { return monitors_.size(); }

    // Seconds: a hold shorter than this is a tap.
    static constexpr double tapThreshold = 0.3;
    // The virtual key code and the modifier flag bit of each trigger key.
    static std::uint16_t keyCode(TriggerKey key);
    static std::uint64_t modifierFlag(TriggerKey key);
    // A note for the key picker: for fn, that most keyboards send no fn key event on this desktop; empty
    // for the other keys. In the interface language.
    static std::string availabilityNote(TriggerKey key);

private:
    void handle(const platform::KeyEvent& event);
    void deliver(Event event);

    std::shared_ptr<KeySource> source_;
    std::function<Date()> clock_;
    TriggerKey triggerKey_ = TriggerKey::rightOption;
    std::function<void(Event)> onEvent_;
    std::vector<std::unique_ptr<KeySource::Monitor>> monitors_;
    bool isDown_ = false;
    Date downAt_{-1e18};  // the distant past
    bool recording_ = false;
    bool handsFree_ = false;
};

}  // namespace quillo
