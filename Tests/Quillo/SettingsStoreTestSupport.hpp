/*
 * Fakes for the settings store's tests: an in-memory recording storage that notes each call it
 * gets, and a fixture that builds a SettingsStore over scoped user defaults, that fake and a clock
 * the test sets.
 */
#pragma once
#include "Quillo/SettingsStore.hpp"
#include "QuilloCore/RecordingStorage.hpp"
#include "QuilloCore/RecordingStore.hpp"
#include "Support/ScopedUserDefaults.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quillotest {

// Recordings kept as names in memory, with every call noted.
class FakeRecordings : public quillo::RecordingStorage {
public:
    // The sample count is noted before the failure check, so failed saves are counted too; a
    // successful save keeps the name RecordingStore::fileName gives the id, as a real file would
    // be named.
    std::optional<std::string> save(std::span<const float> samples, const quillo::Uuid& id) override {
        savedSampleCounts.push_back(samples.size());
        if (failSaves) return std::nullopt;
        const std::string name = quillo::RecordingStore::fileName(id);
        files.insert(name);
        return name;
    }
    // A null name is ignored and is not noted as removed.
    void remove(const std::optional<std::string>& fileName) override {
        if (!fileName) return;
        removed.push_back(*fileName);
        files.erase(*fileName);
    }
    // Every file not in keeping is dropped, as a real sweep would; the kept set is noted so a test
    // can tell whether a sweep ran and what it spared.
    void removeOrphans(const std::set<std::string>& keeping) override {
        sweptKeeping = keeping;
        std::erase_if(files, [&](const std::string& name) { return !keeping.contains(name); });
    }

    bool failSaves = false;
    std::set<std::string> files;
    std::vector<std::size_t> savedSampleCounts;
    std::vector<std::string> removed;
    // An empty set here still means a sweep ran, keeping nothing; only nullopt means none ran.
    std::optional<std::set<std::string>> sweptKeeping;  // set once a sweep ran
};

// A store over a fresh defaults file, fake recordings and a clock the test sets.
struct StoreFixture {
    testsupport::ScopedUserDefaults defaults;
    std::shared_ptr<FakeRecordings> recordings = std::make_shared<FakeRecordings>();
    quillo::Date now{700000000};

    // Each call makes a new store over the same defaults and fakes, so a second call reads back
    // what the first wrote; the clock lambda reads now at each call, so a test can move it after
    // making the store.
    std::unique_ptr<quillo::SettingsStore> make() {
        return std::make_unique<quillo::SettingsStore>(
            quillo::SettingsStore::Dependencies{defaults.shared(), recordings, [this] { return now; }});
    }
    std::string stored(const std::string& key) const {
        const auto data = defaults->data(key);
        // "(none)" marks a missing key, so a failing comparison with stored JSON shows plainly
        // that nothing was written.
        return data ? std::string(data->begin(), data->end()) : std::string("(none)");
    }
    void store(const std::string& key, const std::string& json) {
        defaults->set(key, platform::Data(json.begin(), json.end()));
    }
};

}  // namespace quillotest
