/*
 * Tests SettingsStore: the defaults it starts with, how it reads stored values and falls back on
 * mistyped ones without rewriting them, how each setter writes and which ones announce, how the
 * replacement and history lists cope with damaged JSON, and when recordings are swept or spared
 * around an unreadable settings file. Most tests build their store through StoreFixture over fresh
 * defaults; the file tests use UserDefaults over a path. The last test checks the enumerations'
 * raw values round-trip and that titles follow the stored UI language.
 */
#include "Platform/Environment.hpp"
#include "Quillo/SettingsStoreTestSupport.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using quillo::DictationLanguage;
using quillo::HistoryRetention;
using quillo::SettingsStore;
using quillo::TriggerKey;
using quillo::UILanguage;
using quillotest::StoreFixture;

namespace {

// Every key the store is known to write; the first test checks that none is set merely by making a
// store.
const std::vector<std::string> kKeys = {"triggerKey", "language",     "playSounds",       "restoreClipboard",
                                        "micDeviceUID", "brandVocabulary", "onboardingDone", "uiLanguage",
                                        "keepAudio",  "replacements", "history",          "historyRetention"};

}  // namespace

// Making a store writes nothing, yet it still sweeps recordings, keeping none since the history is
// empty.
TEST(SettingsStore, StartsWithDefaultsAndWritesNothing) {
    StoreFixture fixture;
    auto store = fixture.make();
    EXPECT_EQ(store->triggerKey(), TriggerKey::rightOption);
    EXPECT_EQ(store->language(), DictationLanguage::automatic);
    EXPECT_TRUE(store->playSounds());
    EXPECT_TRUE(store->restoreClipboard());
    EXPECT_EQ(store->micDeviceUID(), "");
    EXPECT_TRUE(store->brandVocabulary());
    EXPECT_TRUE(store->replacements().empty());
    EXPECT_TRUE(store->history().empty());
    EXPECT_EQ(store->historyRetention(), HistoryRetention::week);
    EXPECT_EQ(store->uiLanguage(), UILanguage::system);
    EXPECT_TRUE(store->keepAudio());
    EXPECT_FALSE(store->onboardingDone());
    for (const auto& key : kKeys) EXPECT_FALSE(fixture.defaults->object(key).has_value()) << key;
    EXPECT_EQ(fixture.recordings->sweptKeeping, std::set<std::string>{});
}

TEST(SettingsStore, ReadsStoredValues) {
    StoreFixture fixture;
    fixture.defaults->set("triggerKey", "fn");
    fixture.defaults->set("language", "ru");
    fixture.defaults->set("playSounds", false);
    fixture.defaults->set("restoreClipboard", false);
    fixture.defaults->set("micDeviceUID", "alsa_input.usb-mic");
    fixture.defaults->set("brandVocabulary", false);
    fixture.defaults->set("onboardingDone", true);
    fixture.defaults->set("uiLanguage", "ru");
    fixture.defaults->set("keepAudio", false);
    fixture.defaults->set("historyRetention", "forever");
    // The list is stored as JSON bytes through the fixture, not as a plain string value.
    fixture.store("replacements", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","from":"а","to":"б"}])");
    auto store = fixture.make();
    EXPECT_EQ(store->triggerKey(), TriggerKey::fn);
    EXPECT_EQ(store->language(), DictationLanguage::ru);
    EXPECT_FALSE(store->playSounds());
    EXPECT_FALSE(store->restoreClipboard());
    EXPECT_EQ(store->micDeviceUID(), "alsa_input.usb-mic");
    EXPECT_FALSE(store->brandVocabulary());
    EXPECT_TRUE(store->onboardingDone());
    EXPECT_EQ(store->uiLanguage(), UILanguage::ru);
    EXPECT_FALSE(store->keepAudio());
    EXPECT_EQ(store->historyRetention(), HistoryRetention::forever);
    ASSERT_EQ(store->replacements().size(), 1u);
    EXPECT_EQ(store->replacements()[0].id.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(store->replacements()[0].to, "б");
}

// Each value has the wrong type or case ("EN", "RU") or names no case ("leftOption"), so each read
// falls back to its default; even "[]" fails because it is a string, not data. The last checks
// show the stored values are left untouched.
TEST(SettingsStore, MistypedOrUnknownValuesGiveDefaultsAndStayStored) {
    StoreFixture fixture;
    fixture.defaults->set("triggerKey", "leftOption");
    fixture.defaults->set("language", "EN");
    fixture.defaults->set("playSounds", "no");
    fixture.defaults->set("restoreClipboard", 0);
    fixture.defaults->set("micDeviceUID", true);
    fixture.defaults->set("brandVocabulary", 0.0);
    fixture.defaults->set("onboardingDone", "true");
    fixture.defaults->set("uiLanguage", "RU");
    fixture.defaults->set("keepAudio", "false");
    fixture.defaults->set("historyRetention", 3600);
    fixture.defaults->set("replacements", "[]");
    auto store = fixture.make();
    EXPECT_EQ(store->triggerKey(), TriggerKey::rightOption);
    EXPECT_EQ(store->language(), DictationLanguage::automatic);
    EXPECT_TRUE(store->playSounds());
    EXPECT_TRUE(store->restoreClipboard());
    EXPECT_EQ(store->micDeviceUID(), "");
    EXPECT_TRUE(store->brandVocabulary());
    EXPECT_FALSE(store->onboardingDone());
    EXPECT_EQ(store->uiLanguage(), UILanguage::system);
    EXPECT_TRUE(store->keepAudio());
    EXPECT_EQ(store->historyRetention(), HistoryRetention::week);
    EXPECT_TRUE(store->replacements().empty());
    EXPECT_EQ(fixture.defaults->string("triggerKey"), "leftOption");
    EXPECT_EQ(fixture.defaults->string("playSounds"), "no");
    EXPECT_EQ(fixture.defaults->integer("historyRetention"), 3600);
}

// Setters write at once; in this test only trigger key, microphone and UI language are connected,
// and each slot reads the store to show it already holds the new value.
TEST(SettingsStore, EveryAssignmentIsWrittenAndAnnouncedWithTheNewValue) {
    StoreFixture fixture;
    auto store = fixture.make();
    std::vector<std::string> seen;
    QObject::connect(store.get(), &SettingsStore::triggerKeyChanged, [&](TriggerKey key) {
        seen.push_back(std::string(key.rawValue()) + "/" + std::string(store->triggerKey().rawValue()));
    });
    QObject::connect(store.get(), &SettingsStore::micDeviceUIDChanged, [&](const std::string& uid) {
        seen.push_back(uid + "/" + store->micDeviceUID());
    });
    QObject::connect(store.get(), &SettingsStore::uiLanguageChanged,
                     [&](UILanguage language) { seen.push_back(std::string(language.rawValue())); });
    store->setTriggerKey(TriggerKey::rightCommand);
    store->setTriggerKey(TriggerKey::rightCommand);
    store->setMicDeviceUID("dev");
    store->setUiLanguage(UILanguage::en);
    store->setLanguage(DictationLanguage::de);
    store->setPlaySounds(false);
    store->setRestoreClipboard(false);
    store->setBrandVocabulary(false);
    store->setKeepAudio(false);
    store->setOnboardingDone(true);
    store->setReplacements({quillo::Replacement{quillo::Uuid(), "гугл", "Google"}});
    // Two entries for rightCommand: assigning the same key again is announced again, not skipped
    // as unchanged.
    EXPECT_EQ(seen, (std::vector<std::string>{"rightCommand/rightCommand", "rightCommand/rightCommand", "dev/dev", "en"}));

    EXPECT_EQ(fixture.defaults->string("triggerKey"), "rightCommand");
    EXPECT_EQ(fixture.defaults->string("micDeviceUID"), "dev");
    EXPECT_EQ(fixture.defaults->string("uiLanguage"), "en");
    EXPECT_EQ(fixture.defaults->string("language"), "de");
    EXPECT_EQ(fixture.defaults->boolean("playSounds"), false);
    EXPECT_EQ(fixture.defaults->boolean("restoreClipboard"), false);
    EXPECT_EQ(fixture.defaults->boolean("brandVocabulary"), false);
    EXPECT_EQ(fixture.defaults->boolean("keepAudio"), false);
    EXPECT_EQ(fixture.defaults->boolean("onboardingDone"), true);

    // A second store over the same file reads it all back.
    auto reread = fixture.make();
    EXPECT_EQ(reread->triggerKey(), TriggerKey::rightCommand);
    EXPECT_EQ(reread->language(), DictationLanguage::de);
    EXPECT_EQ(reread->uiLanguage(), UILanguage::en);
    // Replacements compare equal with their ids, so the generated id survives the write and the
    // reread.
    EXPECT_EQ(reread->replacements(), store->replacements());
    EXPECT_TRUE(reread->onboardingDone());
}

// One malformed rule must not empty the whole list: it is passed over, the others are kept, and the
// stored data stays as it is until a new list is written.
TEST(SettingsStore, MalformedReplacementIsSkippedAndStoredDataKept) {
    // Of the six entries only the first and the last parse: the second lacks "to", the third's id
    // is not a UUID, the fourth's "from" is a number and the fifth is a bare string. The last is
    // taken despite its lowercase id and its extra key.
    StoreFixture fixture;
    const std::string json = R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","from":"один","to":"1"},)"
                             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E60","from":"два"},)"
                             R"({"id":"not-a-uuid","from":"три","to":"3"},)"
                             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E61","from":4,"to":"4"},)"
                             R"("junk",)"
                             R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e62","from":"пять","to":"5","extra":true}])";
    fixture.store("replacements", json);
    auto store = fixture.make();
    ASSERT_EQ(store->replacements().size(), 2u);
    EXPECT_EQ(store->replacements()[0].from, "один");
    EXPECT_EQ(store->replacements()[1].from, "пять");
    // Reading does not rewrite the list, so the dropped entries stay in the stored bytes.
    EXPECT_EQ(fixture.stored("replacements"), json);

    auto rules = store->replacements();
    rules.pop_back();
    // Writing replaces the stored JSON with only the rules given, with the id uppercase and the
    // keys in id, from, to order.
    store->setReplacements(rules);
    EXPECT_EQ(fixture.stored("replacements"),
              R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","from":"один","to":"1"}])");
}

TEST(SettingsStore, UnreadableListsStartEmpty) {
    // Plain text, an empty object, null and a lone object all fail to read as a list, and each
    // gives empty replacements and history.
    for (const std::string bad : {"not json", "{}", "null", R"({"id":1})"}) {
        StoreFixture fixture;
        fixture.store("replacements", bad);
        fixture.store("history", bad);
        auto store = fixture.make();
        EXPECT_TRUE(store->replacements().empty()) << bad;
        EXPECT_TRUE(store->history().empty()) << bad;
        // The unreadable history is not overwritten by the empty list read from it.
        EXPECT_EQ(fixture.stored("history"), bad);
    }
}

// A settings file that does not parse is set aside and the store starts with an empty history, but the
// copy still lists the recordings: none is swept while the copy is kept, on this launch or a later one,
// and once the user has removed it the sweep runs again.
TEST(SettingsStore, RecordingsOutliveADamagedSettingsFileWhileItsCopyIsKept) {
    // XDG_DATA_HOME points at a temporary directory for this test's scope; the recordings are
    // written and later looked for through RecordingStore::url.
    testsupport::TemporaryDirectory data;
    testsupport::TemporaryDirectory config;
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", data.path().string());
    const auto file = config / "defaults.json";
    // The JSON breaks off inside a string, so the file cannot be parsed.
    testsupport::writeFile(file, R"({"history": {"data": "W3siaWQiOiJFNjIxRTFGOC1DMzZDLTQ5)");
    const std::vector<std::string> names = {"A.m4a", "B.m4a"};
    for (const auto& name : names) testsupport::writeFile(quillo::RecordingStore::url(name), "x");
    const auto kept = [&] {
        std::vector<std::string> present;
        for (const auto& name : names) {
            if (std::filesystem::exists(quillo::RecordingStore::url(name))) present.push_back(name);
        }
        return present;
    };
    // Each launch opens the file with a fresh UserDefaults and a store with no recording storage
    // and a fixed clock; its history starts empty every time.
    const auto launch = [&] {
        auto defaults = std::make_shared<platform::UserDefaults>(file);
        auto store = std::make_unique<SettingsStore>(SettingsStore::Dependencies{defaults, nullptr, [] { return quillo::Date{5}; }});
        EXPECT_TRUE(store->history().empty());
        return std::make_pair(defaults, std::move(store));
    };

    // The first launch meets the damaged file; whatever it prints to stderr is captured and
    // dropped.
    testing::internal::CaptureStderr();
    auto [defaults, store] = launch();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kept(), names);
    // Exactly one copy of the damaged file is set aside, and the store keeps both recordings while
    // it exists.
    const auto copies = defaults->unreadableCopies();
    ASSERT_EQ(copies.size(), 1u);
    // Setting any value writes a new settings file, so the next launch reads it in full, with an
    // empty history.
    store->setPlaySounds(false);  // the new settings file now reads in full
    ASSERT_TRUE(std::filesystem::exists(file));

    // Even with a readable file listing no recordings, the copy still on disk stops the sweep.
    launch();
    EXPECT_EQ(kept(), names);
    EXPECT_TRUE(std::filesystem::exists(copies[0]));

    // With the copy gone, the third launch sweeps both recordings, since its history lists none.
    std::filesystem::remove(copies[0]);
    launch();
    EXPECT_EQ(kept(), std::vector<std::string>{});
}

// A settings file that can be neither parsed nor moved aside (here one of the kernel's files) leaves the
// store empty and unsaved; its recordings are not swept either.
TEST(SettingsStore, RecordingsOutliveASettingsFileThatCannotBeSetAside) {
    // /proc/version is not settings JSON; where it also cannot be moved aside the defaults become
    // read-only, and elsewhere the test is skipped.
    testing::internal::CaptureStderr();
    auto defaults = std::make_shared<platform::UserDefaults>("/proc/version");
    testing::internal::GetCapturedStderr();
    if (!defaults->isReadOnly()) GTEST_SKIP() << "/proc/version could be moved aside here";
    auto recordings = std::make_shared<quillotest::FakeRecordings>();
    recordings->files = {"A.m4a"};
    SettingsStore store(SettingsStore::Dependencies{defaults, recordings, [] { return quillo::Date{5}; }});
    // The store neither sweeps nor removes the recording it was given.
    EXPECT_FALSE(recordings->sweptKeeping.has_value());
    EXPECT_EQ(recordings->files, std::set<std::string>{"A.m4a"});
}

// Raw values round-trip for every case and are case-sensitive: "RightOption" and "Week" name no
// case.
TEST(SettingsStore, EnumerationRawValuesAndTitles) {
    testsupport::ScopedUserDefaults defaults;
    ASSERT_EQ(TriggerKey::allCases().size(), 3u);
    ASSERT_EQ(HistoryRetention::allCases().size(), 5u);
    for (TriggerKey key : TriggerKey::allCases()) EXPECT_EQ(TriggerKey::fromRawValue(key.rawValue()), key);
    for (HistoryRetention r : HistoryRetention::allCases()) EXPECT_EQ(HistoryRetention::fromRawValue(r.rawValue()), r);
    EXPECT_FALSE(TriggerKey::fromRawValue("RightOption").has_value());
    EXPECT_FALSE(HistoryRetention::fromRawValue("Week").has_value());

    // Ages in seconds: an hour, a day, 7 × 86400 for a week, 30 × 86400 for a month, and none for
    // forever.
    const std::vector<std::optional<double>> ages = {3600, 86400, 604800, 2592000, std::nullopt};
    for (std::size_t i = 0; i < ages.size(); ++i) EXPECT_EQ(HistoryRetention::allCases()[i].maximumAge(), ages[i]);

    // Titles read the UI language from the scoped defaults at each call, so changing the stored
    // value switches them without new objects.
    defaults->set("uiLanguage", "en");
    EXPECT_EQ(TriggerKey(TriggerKey::rightOption).title(), "Right Alt");
    EXPECT_EQ(TriggerKey(TriggerKey::rightCommand).title(), "Right Super");
    EXPECT_EQ(TriggerKey(TriggerKey::fn).title(), "Fn / 🌐");
    const std::vector<std::string> english = {"1 hour", "1 day", "1 week", "1 month", "forever"};
    for (std::size_t i = 0; i < english.size(); ++i) EXPECT_EQ(HistoryRetention::allCases()[i].title(), english[i]);

    defaults->set("uiLanguage", "ru");
    EXPECT_EQ(TriggerKey(TriggerKey::rightOption).title(), "Правый Alt");
    EXPECT_EQ(TriggerKey(TriggerKey::rightCommand).title(), "Правый Super");
    // The Fn title is the same in both languages.
    EXPECT_EQ(TriggerKey(TriggerKey::fn).title(), "Fn / 🌐");
    const std::vector<std::string> russian = {"1 час", "1 день", "1 неделю", "1 месяц", "Всегда"};
    for (std::size_t i = 0; i < russian.size(); ++i) EXPECT_EQ(HistoryRetention::allCases()[i].title(), russian[i]);
}
