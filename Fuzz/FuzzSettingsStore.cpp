// The settings store and its history, read from the user defaults.
//
// Property: whatever the stored lists and settings hold, the store opens; no file outside the
// recordings folder is ever deleted, and an item it keeps still has its recording; every kept item is
// within the retention at the store's clock; the lists it holds, written back, read into the same lists
// and settings in a second store (a round trip); a new dictation is first in the history.
#include "FuzzSupport.hpp"

#include "Platform/Environment.hpp"
#include "Platform/UserDefaults.hpp"
#include "Quillo/SettingsStore.hpp"
#include "QuilloCore/RecordingStorage.hpp"

#include <set>

using namespace quillo;

namespace {

constexpr double kNow = 800000000;  // seconds since the reference date, in 2026
// Files planted in the recordings folder before the store opens; only a history item whose
// audioFile equals one of these names is checked for its file, since no other name is known to
// exist.
const char* const kPlanted[] = {"a.m4a", "b.m4a", "C3D2D4F0-0000-4000-8000-000000000001.m4a", ".hidden"};

// The error_code overload makes a failed lookup count as absent instead of throwing out of the
// target.
bool present(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// Gathers the five settings in the order of keys below, so one vector comparison checks them all
// between two stores.
std::vector<std::string> names(const SettingsStore& store) {
    return {std::string(store.triggerKey().rawValue()), std::string(store.language().rawValue()),
            std::string(store.uiLanguage().rawValue()), std::string(store.historyRetention().rawValue()),
            store.micDeviceUID()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Values are read in this fixed order, and each string ends at a lone backslash, so a change
    // inside one mostly leaves the later ones where they were.
    fuzz::ByteReader reader(data, size);
    const std::string history = reader.string();
    const std::string replacements = reader.string();
    const std::string strings[] = {reader.string(64), reader.string(64), reader.string(64), reader.string(64),
                                   reader.string(64)};
    const std::uint8_t flags = reader.byte();
    const std::string dictated = reader.string();

    const auto root = fuzz::freshFolder("settings");
    const platform::Environment::Scoped dataHome("XDG_DATA_HOME", (root / "data").string());
    const auto recordings = root / "data" / "Quillo" / "Recordings";
    std::filesystem::create_directories(recordings);
    // Canaries at three levels outside the recordings folder, checked once the store opens and
    // again after a dictation is added.
    const std::filesystem::path canaries[] = {root / "data" / "Quillo" / "canary", root / "data" / "canary",
                                              root / "canary"};
    for (const auto& canary : canaries) fuzz::writeFile(canary, "keep");
    for (const char* name : kPlanted) fuzz::writeFile(recordings / name, "m4a");

    auto defaults = std::make_shared<platform::UserDefaults>(root / "defaults.json");
    // Bit 0 of flags picks the stored type of the history.
    if (flags & 1) defaults->set("history", platform::Data(history.begin(), history.end()));
    else defaults->set("history", history);  // a mistyped value
    defaults->set("replacements", platform::Data(replacements.begin(), replacements.end()));
    const char* keys[] = {"triggerKey", "language", "uiLanguage", "historyRetention", "micDeviceUID"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        // Bits 1 to 5 (2 << i gives 2, 4, 8, 16, 32) decide whether each setting is stored; flags
        // 0x83 stores only triggerKey, with the history as data and keepAudio, from bit 7, true.
        if (flags & (2 << i)) defaults->set(keys[i], strings[i]);
    }
    defaults->set("keepAudio", (flags & 0x80) != 0);

    // The clock always returns kNow, so retention is judged at one fixed time, and sharing these
    // dependencies lets the second store read the same defaults.
    const SettingsStore::Dependencies dependencies{defaults, RecordingStorage::standard(), [] { return Date{kNow}; }};
    SettingsStore store(dependencies);

    for (const auto& canary : canaries) FUZZ_EXPECT(present(canary), "a file outside the recordings folder was deleted");
    const auto maximumAge = store.historyRetention().maximumAge();
    std::set<std::string> ids;
    for (const HistoryItem& item : store.history()) {
        // An item exactly maximumAge old passes; an empty maximumAge skips the age check.
        if (maximumAge) FUZZ_EXPECT(!(kNow - item.date.secondsSinceReferenceDate > *maximumAge), "an expired item was kept");
        if (item.audioFile) {
            for (const char* name : kPlanted) {
                if (*item.audioFile == name) FUZZ_EXPECT(present(recordings / name), "a kept item lost its recording");
            }
        }
    }

    // Each list and setting goes back through its setter before a second store opens, so that
    // store reads what this one wrote.
    store.setHistory(store.history());
    store.setReplacements(store.replacements());
    store.setTriggerKey(store.triggerKey());
    store.setLanguage(store.language());
    store.setUiLanguage(store.uiLanguage());
    store.setHistoryRetention(store.historyRetention());
    store.setMicDeviceUID(store.micDeviceUID());
    {
        // The block ends the second store before the dictation is added below.
        const SettingsStore again(dependencies);
        FUZZ_EXPECT(again.history() == store.history(), "the history changed on its round trip");
        FUZZ_EXPECT(again.replacements() == store.replacements(), "the replacements changed on their round trip");
        FUZZ_EXPECT(names(again) == names(store), "a setting changed on its round trip");
    }

    const std::size_t before = store.history().size();
    store.addToHistory(dictated, std::nullopt);
    FUZZ_EXPECT(!store.history().empty() && store.history().front().text == dictated, "the new dictation is not first");
    // The history is capped at 1000: from 3 items it must hold 4, from 999 or more it must hold
    // 1000.
    FUZZ_EXPECT(store.history().size() == std::min<std::size_t>(before + 1, 1000), "the history has a wrong length");
    for (const auto& canary : canaries) FUZZ_EXPECT(present(canary), "a file outside the recordings folder was deleted");
    return 0;
}
