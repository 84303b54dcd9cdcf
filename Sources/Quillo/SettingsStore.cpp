/*
 * Loads every setting and the two JSON lists from the user defaults when constructed, and keeps
 * them in members. Each setter writes its value back and then emits the matching signal. The lists
 * go through the load and save templates with per-element decoders, so a damaged entry is skipped
 * rather than failing the list. The history is newest first, capped at kHistoryCap and pruned by
 * retention. The paths that drop items (cap, prune, removeHistory, clearHistory) also delete
 * recordings through RecordingStorage. At construction, orphaned recordings are swept only when
 * the history read in full and the defaults are writable with no unreadable copies set aside.
 */
#include "Quillo/SettingsStore.hpp"

#include "Platform/JSONText.hpp"
#include "Platform/UserDefaults.hpp"
#include "QuilloCore/RecordingStorage.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace quillo {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kHistoryCap = 1000;
// Turns a sample count into seconds: 48000 samples / 16000 = 3.0 s.
constexpr double kSampleRate = 16000;

// A stored list as far as it could be read: the elements that decoded, and whether anything under the
// key was passed over (an unreadable value, or single elements that did not decode).
template <typename Element>
struct LoadedList {
    std::vector<Element> elements;
    // Set to false as soon as anything under the key was passed over. The constructor reads it to
    // decide whether sweeping recordings is allowed.
    bool complete = true;
};

std::optional<Uuid> uuidField(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    // A non-string gives nothing. A string that fromString cannot parse gives whatever it returns,
    // so the caller drops the element.
    return Uuid::fromString(it->get<std::string>());
}

std::optional<std::string> stringField(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> numberField(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// An optional field: absent or null reads as absent; a value of another type makes the element unreadable.
template <typename T>
bool optionalField(const Json& object, const char* key, std::optional<T>& out,
                   std::optional<T> (*read)(const Json&, const char*)) {
    const auto it = object.find(key);
    // Absent or null leaves `out` untouched and counts as success. A present value of the wrong
    // type, such as "duration": "3", makes read fail and the whole element is dropped.
    if (it == object.end() || it->is_null()) return true;
    out = read(object, key);
    return out.has_value();
}

std::optional<Replacement> decodeReplacement(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    auto id = uuidField(element, "id");
    auto from = stringField(element, "from");
    auto to = stringField(element, "to");
    if (!id || !from || !to) return std::nullopt;
    return Replacement{*id, std::move(*from), std::move(*to)};
}

Json encodeReplacement(const Replacement& rule) {
    return Json{{"id", rule.id.uuidString()}, {"from", rule.from}, {"to", rule.to}};
}

std::optional<HistoryItem> decodeHistoryItem(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    auto id = uuidField(element, "id");
    auto date = numberField(element, "date");
    auto text = stringField(element, "text");
    // A number that Date cannot represent also drops the item, so no later date arithmetic meets
    // it.
    if (!id || !date || !text || !Date{*date}.isRepresentable()) return std::nullopt;
    HistoryItem item{*id, Date{*date}, std::move(*text), std::nullopt, std::nullopt};
    if (!optionalField(element, "audioFile", item.audioFile, stringField)) return std::nullopt;
    if (!optionalField(element, "duration", item.duration, numberField)) return std::nullopt;
    return item;
}

Json encodeHistoryItem(const HistoryItem& item) {
    Json object{{"id", item.id.uuidString()}, {"date", item.date.secondsSinceReferenceDate}, {"text", item.text}};
    if (item.audioFile) object["audioFile"] = *item.audioFile;
    if (item.duration) object["duration"] = *item.duration;
    return object;
}

// Reads the JSON array under `key`. One element that does not decode is passed over and the others are
// kept, so a single damaged entry cannot empty the whole list; what is stored stays as it is until the
// list is next written.
template <typename Element>
LoadedList<Element> load(const platform::UserDefaults& defaults, const std::string& key,
                         std::optional<Element> (*decode)(const Json&)) {
    LoadedList<Element> loaded;
    // With nothing stored under the key, the list is empty but complete. Replacements then fall
    // back to the defaults, and the sweep may still run.
    if (!defaults.object(key)) return loaded;
    const auto data = defaults.data(key);
    // A key holding something other than data, or text that does not parse, becomes a discarded
    // value. The is_array test below then rejects it as incomplete.
    const Json array = data ? platform::parseOrderedJSONOrDiscarded(
                                  std::string_view(reinterpret_cast<const char*>(data->data()), data->size()))
                            : Json(Json::value_t::discarded);
    if (!array.is_array()) {
        loaded.complete = false;
        return loaded;
    }
    for (const Json& element : array) {
        if (auto decoded = decode(element)) {
            loaded.elements.push_back(std::move(*decoded));
        } else {
            loaded.complete = false;
        }
    }
    return loaded;
}

template <typename Element>
void save(platform::UserDefaults& defaults, const std::string& key, const std::vector<Element>& list,
          Json (*encode)(const Element&)) {
    Json array = Json::array();
    for (const Element& element : list) array.push_back(encode(element));
    std::string text;
    try {
        text = platform::dumpJSON(array);
    } catch (const Json::exception&) {
        return;  // not encodable (text that is not UTF-8): the value in memory stands
    }
    // Stored as the raw bytes of the JSON text, the same form load reads back through data().
    defaults.set(key, platform::Data(text.begin(), text.end()));
}

}  // namespace

SettingsStore& SettingsStore::shared() {
    // A function-local static is initialised once even under concurrent first calls. The store is
    // never deleted.
    static SettingsStore* const store = new SettingsStore();
    return *store;
}

SettingsStore::SettingsStore(Dependencies dependencies)
    : d_(dependencies.defaults ? std::move(dependencies.defaults) : platform::UserDefaults::standard()),
      recordings_(dependencies.recordings ? std::move(dependencies.recordings) : RecordingStorage::standard()),
      clock_(dependencies.clock ? std::move(dependencies.clock) : std::function<Date()>(&Date::now)) {
    // An unknown or missing raw value falls back to the default here and is left unchanged in the
    // defaults.
    triggerKey_ = TriggerKey::fromRawValue(d_->string("triggerKey").value_or("")).value_or(TriggerKey::rightOption);
    language_ = DictationLanguage::fromRawValue(d_->string("language").value_or(""))
                    .value_or(DictationLanguage::automatic);
    playSounds_ = d_->boolean("playSounds").value_or(true);
    restoreClipboard_ = d_->boolean("restoreClipboard").value_or(true);
    micDeviceUID_ = d_->string("micDeviceUID").value_or("");
    brandVocabulary_ = d_->boolean("brandVocabulary").value_or(true);
    onboardingDone_ = d_->boolean("onboardingDone").value_or(false);
    uiLanguage_ = UILanguage::fromRawValue(d_->string("uiLanguage").value_or("")).value_or(UILanguage::system);
    keepAudio_ = d_->boolean("keepAudio").value_or(true);

    auto replacements = load<Replacement>(*d_, "replacements", decodeReplacement);
    // An empty result, including one where every element failed to decode, starts from
    // defaultReplacements().
    replacements_ = replacements.elements.empty() ? defaultReplacements() : std::move(replacements.elements);
    auto history = load<HistoryItem>(*d_, "history", decodeHistoryItem);
    history_ = std::move(history.elements);
    historyRetention_ = HistoryRetention::fromRawValue(d_->string("historyRetention").value_or(""))
                            .value_or(HistoryRetention::week);

    // Pruning runs before the sweep, so the keeping set below names only items that survive the
    // retention.
    pruneHistory(clock_());

    // A history that could not be read in full says nothing about which recordings are orphans: sweeping
    // then would delete the recordings of the items it failed to read. The same holds for a settings file
    // that could not be parsed: the store starts empty, but the copy set aside beside it still lists the
    // recordings, so none is swept until the user has removed or restored that copy (on later starts as
    // well, when the new file reads in full). A file that could not even be set aside is that case too.
    if (history.complete && !d_->isReadOnly() && d_->unreadableCopies().empty()) {
        std::set<std::string> keeping;
        for (const HistoryItem& item : history_) {
            if (item.audioFile) keeping.insert(*item.audioFile);
        }
        // Receives the audioFile names of the remaining items; every other recording counts as an
        // orphan.
        recordings_->removeOrphans(keeping);
    }
}

SettingsStore::~SettingsStore() = default;

// Every setter follows the same order: assign the member, write the raw value, then emit, so a
// slot that reads the getter sees the new value.
void SettingsStore::setTriggerKey(TriggerKey value) {
    triggerKey_ = value;
    d_->set("triggerKey", std::string(value.rawValue()));
    Q_EMIT triggerKeyChanged(value);
}

void SettingsStore::setLanguage(DictationLanguage value) {
    language_ = value;
    d_->set("language", std::string(value.rawValue()));
    Q_EMIT languageChanged(value);
}

void SettingsStore::setPlaySounds(bool value) {
    playSounds_ = value;
    d_->set("playSounds", value);
    Q_EMIT playSoundsChanged(value);
}

void SettingsStore::setRestoreClipboard(bool value) {
    restoreClipboard_ = value;
    d_->set("restoreClipboard", value);
    Q_EMIT restoreClipboardChanged(value);
}

void SettingsStore::setMicDeviceUID(std::string value) {
    micDeviceUID_ = std::move(value);
    d_->set("micDeviceUID", micDeviceUID_);
    Q_EMIT micDeviceUIDChanged(micDeviceUID_);
}

void SettingsStore::setBrandVocabulary(bool value) {
    brandVocabulary_ = value;
    d_->set("brandVocabulary", value);
    Q_EMIT brandVocabularyChanged(value);
}

void SettingsStore::setReplacements(std::vector<Replacement> value) {
    replacements_ = std::move(value);
    saveReplacements();
    Q_EMIT replacementsChanged(replacements_);
}

void SettingsStore::setHistory(std::vector<HistoryItem> value) {
    history_ = std::move(value);
    saveHistory();
    Q_EMIT historyChanged(history_);
}

void SettingsStore::setHistoryRetention(HistoryRetention value) {
    historyRetention_ = value;
    d_->set("historyRetention", std::string(value.rawValue()));
    Q_EMIT historyRetentionChanged(value);
    // Runs after the retention signal, so listeners learn of the new retention before any
    // historyChanged from pruning.
    pruneHistory(clock_());
}

void SettingsStore::setUiLanguage(UILanguage value) {
    uiLanguage_ = value;
    d_->set("uiLanguage", std::string(value.rawValue()));
    Q_EMIT uiLanguageChanged(value);
}

void SettingsStore::setKeepAudio(bool value) {
    keepAudio_ = value;
    d_->set("keepAudio", value);
    Q_EMIT keepAudioChanged(value);
}

void SettingsStore::setOnboardingDone(bool value) {
    onboardingDone_ = value;
    d_->set("onboardingDone", value);
    Q_EMIT onboardingDoneChanged(value);
}

void SettingsStore::saveReplacements() { save<Replacement>(*d_, "replacements", replacements_, encodeReplacement); }

void SettingsStore::saveHistory() { save<HistoryItem>(*d_, "history", history_, encodeHistoryItem); }

void SettingsStore::addToHistory(const std::string& text, std::optional<std::span<const float>> samples) {
    // The new item's id is also the name its recording is saved under.
    HistoryItem item{Uuid(), clock_(), text, std::nullopt, std::nullopt};
    if (keepAudio_ && samples) {
        item.audioFile = recordings_->save(*samples, item.id);
        item.duration = static_cast<double>(samples->size()) / kSampleRate;
    }
    std::vector<HistoryItem> updated;
    updated.reserve(history_.size() + 1);
    updated.push_back(std::move(item));
    updated.insert(updated.end(), history_.begin(), history_.end());
    // Writes and emits before capping, so listeners may see kHistoryCap + 1 items once before the
    // capped list follows.
    setHistory(std::move(updated));

    if (history_.size() > kHistoryCap) {
        // Deletes the recordings of the items beyond the cap, which are the oldest ones, before
        // they are cut from the list.
        for (std::size_t i = kHistoryCap; i < history_.size(); ++i) recordings_->remove(history_[i].audioFile);
        std::vector<HistoryItem> capped(history_.begin(), history_.begin() + kHistoryCap);
        setHistory(std::move(capped));
    }
    pruneHistory(clock_());
}

void SettingsStore::pruneHistory(Date now) {
    const auto maximumAge = historyRetention_.maximumAge();
    // A retention with no maximum age keeps every item and writes nothing.
    if (!maximumAge) return;
    std::unordered_set<Uuid> expired;
    for (const HistoryItem& item : history_) {
        // The comparison is strict, so an item exactly maximumAge seconds old is kept.
        if (now.secondsSince(item.date) > *maximumAge) {
            recordings_->remove(item.audioFile);
            expired.insert(item.id);
        }
    }
    // When nothing expired, nothing is written and no signal is emitted.
    if (expired.empty()) return;
    std::vector<HistoryItem> kept;
    std::copy_if(history_.begin(), history_.end(), std::back_inserter(kept),
                 [&](const HistoryItem& item) { return !expired.contains(item.id); });
    setHistory(std::move(kept));
}

void SettingsStore::removeHistory(const HistoryItem& item) {
    // Only the given item's recording is deleted, even if other items share its id.
    if (item.audioFile) recordings_->remove(item.audioFile);
    std::vector<HistoryItem> kept;
    std::copy_if(history_.begin(), history_.end(), std::back_inserter(kept),
                 [&](const HistoryItem& other) { return other.id != item.id; });
    setHistory(std::move(kept));
}

void SettingsStore::clearHistory() {
    for (const HistoryItem& item : history_) {
        if (item.audioFile) recordings_->remove(item.audioFile);
    }
    // Writes an empty array and emits once; the recordings were deleted above.
    setHistory({});
}

}  // namespace quillo
