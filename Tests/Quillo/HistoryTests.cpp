/*
 * Tests the dictation history that SettingsStore keeps. The tests cover its JSON form in user
 * defaults, tolerant loading, pruning by retention, the 1000-item cap and the removal of
 * recordings. Each test seeds a StoreFixture's defaults and fake recordings folder, then makes one
 * or more stores from it. Making a store loads the history, prunes it and, only when every item
 * was read, sweeps the recordings no item names. Newer items sit at the front, and changes are
 * written back and announced through historyChanged. The last test repeats the sweep over a real
 * temporary recordings folder.
 */
#include "Platform/Environment.hpp"
#include "Quillo/SettingsStoreTestSupport.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using quillo::Date;
using quillo::HistoryItem;
using quillo::HistoryRetention;
using quillo::SettingsStore;
using quillo::Uuid;
using quillotest::StoreFixture;

namespace {

// Wraps the given fields in a HistoryItem with a new Uuid(); the audio name and duration stay
// absent unless given.
HistoryItem item(Date date, std::string text, std::optional<std::string> audioFile = std::nullopt,
                 std::optional<double> duration = std::nullopt) {
    return HistoryItem{Uuid(), date, std::move(text), std::move(audioFile), duration};
}

// Counts how often the history is announced, which is how often it is written.
struct HistoryWrites {
    // Each historyChanged emission adds one, whatever list it carries, so connecting after
    // setHistory keeps that initial write out of the count.
    explicit HistoryWrites(SettingsStore& store) {
        QObject::connect(&store, &SettingsStore::historyChanged, [this](const auto&) { ++count; });
    }
    int count = 0;
};

}  // namespace

TEST(History, DatesAreSecondsSince2001) {
    using namespace std::chrono;
    // sys_days counts in UTC, so the reference is midnight UTC on 1 January 2001.
    const auto reference = sys_days{year{2001} / January / 1};
    EXPECT_EQ(Date::fromTimePoint(reference + seconds(100)).secondsSinceReferenceDate, 100.0);
    // Negative seconds fall before the reference: -1.5 s lands 1500 ms earlier, so fractions
    // survive the conversion to a time point.
    EXPECT_EQ(Date{-1.5}.timePoint(), reference - milliseconds(1500));
}

TEST(History, JsonRoundTrip) {
    StoreFixture fixture;
    const std::vector<HistoryItem> items = {
        item(Date{790000000.123456}, "с аудио", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.m4a", 3.0),
        item(Date{-12.5}, "без аудио"),
    };
    {
        auto store = fixture.make();
        // Forever keeps both items from being pruned, whatever the fixture's clock reads, since
        // one is even dated before the reference.
        store->setHistoryRetention(HistoryRetention::forever);
        store->setHistory(items);
    }
    // The first store is gone by here; what it stored is read straight from the fixture's defaults
    // under the key history.
    const auto json = nlohmann::json::parse(fixture.stored("history"));
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["id"], items[0].id.uuidString());
    // The exact comparison shows the date is written as a plain JSON number with its fraction
    // intact, not rounded to seconds.
    EXPECT_EQ(json[0]["date"].get<double>(), 790000000.123456);
    EXPECT_EQ(json[0]["text"], "с аудио");
    EXPECT_EQ(json[0]["audioFile"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.m4a");
    EXPECT_EQ(json[0]["duration"].get<double>(), 3.0);
    // Absent optionals are left out of the object rather than written as null.
    EXPECT_FALSE(json[1].contains("audioFile"));
    EXPECT_FALSE(json[1].contains("duration"));

    auto reread = fixture.make();
    // A fresh store over the same defaults reads the items back equal and in the same order.
    EXPECT_EQ(reread->history(), items);
}

TEST(History, OptionalFieldsMayBeAbsentOrNull) {
    StoreFixture fixture;
    // Retention is seeded before the store is made because loading prunes, and these items are
    // dated only 10 and 9.5 s past the reference.
    fixture.defaults->set("historyRetention", "forever");
    // The first item leaves audioFile and duration out and the second gives them as null; both
    // read as absent.
    fixture.store("history", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":10,"text":"a"},)"
                             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E60","date":9.5,"text":"b",)"
                             R"("audioFile":null,"duration":null}])");
    auto store = fixture.make();
    ASSERT_EQ(store->history().size(), 2u);
    EXPECT_EQ(store->history()[0].date.secondsSinceReferenceDate, 10.0);
    EXPECT_FALSE(store->history()[0].audioFile.has_value());
    EXPECT_FALSE(store->history()[1].duration.has_value());
}

// One malformed item must not empty the history, and while any item could not be read the recordings
// are not swept: the unreadable items may own some of them.
TEST(History, MalformedItemIsSkippedAndRecordingsAreNotSwept) {
    StoreFixture fixture;
    fixture.defaults->set("historyRetention", "forever");
    // Five of the seven items are malformed: no date, a number as audioFile, a date as a string,
    // and two dates out of range; -9.3e15 s is -9.3e18 ms, past the 64-bit limit of about
    // -9.22e18.
    const std::string json = R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":3,"text":"ok","audioFile":"A.m4a"},)"
                             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E60","text":"no date","audioFile":"B.m4a"},)"
                             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E61","date":2,"text":"x","audioFile":7},)"
                             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E62","date":"1","text":"x"},)"
                             // Dates whose milliseconds since 1970 do not fit in 64 bits cannot be shown.
                             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E64","date":1e300,"text":"x"},)"
                             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E65","date":-9.3e15,"text":"x"},)"
                             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E63","date":1,"text":"also ok"}])";
    fixture.store("history", json);
    // B.m4a belongs to an unreadable item and stray.m4a to none; both must stay while the history
    // is only partly read.
    fixture.recordings->files = {"A.m4a", "B.m4a", "stray.m4a"};
    auto store = fixture.make();
    ASSERT_EQ(store->history().size(), 2u);
    EXPECT_EQ(store->history()[0].text, "ok");
    EXPECT_EQ(store->history()[1].text, "also ok");
    EXPECT_FALSE(fixture.recordings->sweptKeeping.has_value());
    EXPECT_EQ(fixture.recordings->files.size(), 3u);
    // Loading writes nothing back: the stored text is unchanged, so the skipped items remain in
    // storage.
    EXPECT_EQ(fixture.stored("history"), json);
}

TEST(History, UnreadableHistoryIsNotSwept) {
    StoreFixture fixture;
    // A string where encoded history data is expected makes the whole history unreadable, so it
    // loads empty and nothing is swept.
    fixture.defaults->set("history", "a string, not data");
    fixture.recordings->files = {"A.m4a"};
    auto store = fixture.make();
    EXPECT_TRUE(store->history().empty());
    EXPECT_FALSE(fixture.recordings->sweptKeeping.has_value());
}

TEST(History, StartSweepsRecordingsNoItemNames) {
    StoreFixture fixture;
    fixture.defaults->set("historyRetention", "forever");
    fixture.store("history", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":3,"text":"a","audioFile":"A.m4a"},)"
                             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E60","date":2,"text":"b"}])");
    // Every file the items do not name goes, hidden ones such as .DS_Store included; the item
    // without audio adds no name to keep.
    fixture.recordings->files = {"A.m4a", "B.m4a", ".DS_Store"};
    fixture.make();
    EXPECT_EQ(fixture.recordings->sweptKeeping, std::set<std::string>{"A.m4a"});
    EXPECT_EQ(fixture.recordings->files, std::set<std::string>{"A.m4a"});
}

TEST(History, StartPrunesBeforeSweeping) {
    StoreFixture fixture;
    // At the fixture's clock, the item dated 699999999 is within the hour and the one dated 1 is
    // not.
    fixture.defaults->set("historyRetention", "hour");
    fixture.store("history", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":699999999,"text":"a","audioFile":"A.m4a"},)"
                             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E60","date":1,"text":"old","audioFile":"B.m4a"}])");
    fixture.recordings->files = {"A.m4a", "B.m4a"};
    auto store = fixture.make();
    ASSERT_EQ(store->history().size(), 1u);
    // B.m4a is deleted by the prune itself, so the sweep that follows keeps only A.m4a.
    EXPECT_EQ(fixture.recordings->removed, std::vector<std::string>{"B.m4a"});
    EXPECT_EQ(fixture.recordings->sweptKeeping, std::set<std::string>{"A.m4a"});
    // The pruned list is written back during start.
    EXPECT_EQ(nlohmann::json::parse(fixture.stored("history")).size(), 1u);
}

TEST(History, AddKeepsAudioWhenAsked) {
    StoreFixture fixture;
    auto store = fixture.make();
    // 48000 samples become a 3.0 s duration, that is 16000 samples per second.
    const std::vector<float> samples(48000, 0.1f);

    store->addToHistory("первый", samples);
    ASSERT_EQ(store->history().size(), 1u);
    const HistoryItem first = store->history()[0];
    EXPECT_EQ(first.text, "первый");
    EXPECT_EQ(first.date, fixture.now);
    EXPECT_EQ(first.duration, 3.0);
    // The recording is named after the item's own id.
    EXPECT_EQ(first.audioFile, quillo::RecordingStore::fileName(first.id));
    EXPECT_EQ(fixture.recordings->savedSampleCounts, std::vector<std::size_t>{48000});

    // A failed save drops the file name but still keeps the duration taken from the samples.
    fixture.recordings->failSaves = true;
    store->addToHistory("не записан", samples);
    EXPECT_FALSE(store->history()[0].audioFile.has_value());
    EXPECT_EQ(store->history()[0].duration, 3.0);

    // Without samples there is neither a file nor a duration.
    store->addToHistory("без звука", std::nullopt);
    EXPECT_FALSE(store->history()[0].audioFile.has_value());
    EXPECT_FALSE(store->history()[0].duration.has_value());

    // With keepAudio off no save is attempted: the count stays at two, the successful save and the
    // failed one.
    store->setKeepAudio(false);
    fixture.recordings->failSaves = false;
    store->addToHistory("выключено", samples);
    EXPECT_FALSE(store->history()[0].audioFile.has_value());
    EXPECT_FALSE(store->history()[0].duration.has_value());
    EXPECT_EQ(fixture.recordings->savedSampleCounts.size(), 2u);

    ASSERT_EQ(store->history().size(), 4u);
    // New items go to the front, so the first one added now sits last, unchanged.
    EXPECT_EQ(store->history()[3], first);
    // A new store over the same defaults reads the same four items.
    EXPECT_EQ(fixture.make()->history(), store->history());
}

TEST(History, CappedAt1000WithTheOldestRecordingDeleted) {
    StoreFixture fixture;
    std::vector<HistoryItem> items;
    // Item i is i seconds older than now, so R999.m4a belongs to the oldest.
    for (int i = 0; i < 1000; ++i) {
        items.push_back(item(fixture.now.addingSeconds(-i), "item " + std::to_string(i), "R" + std::to_string(i) + ".m4a"));
    }
    auto store = fixture.make();
    store->setHistory(items);
    // A 1001st item drops the oldest and deletes its recording; 16000 samples make a 1 s
    // recording.
    store->addToHistory("new", std::vector<float>(16000));
    ASSERT_EQ(store->history().size(), 1000u);
    EXPECT_EQ(store->history()[0].text, "new");
    EXPECT_EQ(store->history()[999].text, "item 998");
    EXPECT_EQ(fixture.recordings->removed, std::vector<std::string>{"R999.m4a"});
    EXPECT_EQ(nlohmann::json::parse(fixture.stored("history")).size(), 1000u);
}

TEST(History, PruningAtTheRetentionEdges) {
    StoreFixture fixture;
    auto store = fixture.make();
    store->setHistoryRetention(HistoryRetention::hour);
    // The edges: +60 s in the future is kept, exactly 3600 s old is kept, 3601 s old is expired,
    // and Date{0} is expired with no recording to delete.
    store->setHistory({item(fixture.now.addingSeconds(60), "future", "F.m4a"),
                       item(fixture.now.addingSeconds(-3600), "at the limit", "L.m4a"),
                       item(fixture.now.addingSeconds(-3601), "expired", "E.m4a"), item(Date{0}, "ancient")});
    HistoryWrites writes(*store);
    store->pruneHistory(fixture.now);
    ASSERT_EQ(store->history().size(), 2u);
    EXPECT_EQ(store->history()[0].text, "future");
    EXPECT_EQ(store->history()[1].text, "at the limit");
    EXPECT_EQ(fixture.recordings->removed, std::vector<std::string>{"E.m4a"});
    // Dropping two items costs one write, not one per item.
    EXPECT_EQ(writes.count, 1);

    store->pruneHistory(fixture.now);  // nothing expired: nothing written
    EXPECT_EQ(writes.count, 1);
}

TEST(History, RetentionChangePrunesAtOnce) {
    StoreFixture fixture;
    auto store = fixture.make();
    store->setHistoryRetention(HistoryRetention::forever);
    store->setHistory({item(fixture.now.addingSeconds(-10), "recent", "A.m4a"),
                       item(fixture.now.addingSeconds(-86400 * 400), "last year", "B.m4a")});
    HistoryWrites writes(*store);
    // Even a clock 1e9 s ahead prunes nothing under forever.
    store->pruneHistory(fixture.now.addingSeconds(1e9));
    EXPECT_EQ(writes.count, 0);  // forever prunes nothing

    // Setting the retention it already has prunes nothing.
    store->setHistoryRetention(HistoryRetention::forever);
    EXPECT_EQ(store->history().size(), 2u);
    // Switching to hour prunes against the fixture's clock at once, without a pruneHistory call,
    // and stores the new choice in defaults.
    store->setHistoryRetention(HistoryRetention::hour);
    ASSERT_EQ(store->history().size(), 1u);
    EXPECT_EQ(store->history()[0].text, "recent");
    EXPECT_EQ(fixture.recordings->removed, std::vector<std::string>{"B.m4a"});
    EXPECT_EQ(fixture.defaults->string("historyRetention"), "hour");
}

TEST(History, RemoveAndClear) {
    StoreFixture fixture;
    auto store = fixture.make();
    const auto a = item(fixture.now, "a", "A.m4a");
    const auto b = item(fixture.now, "b");
    const auto c = item(fixture.now, "c", "C.m4a");
    store->setHistory({a, b, c});
    HistoryWrites writes(*store);

    store->removeHistory(a);
    EXPECT_EQ(store->history(), (std::vector<HistoryItem>{b, c}));
    EXPECT_EQ(writes.count, 1);

    // An item that is not in the list still has its recording deleted, and the list is written anyway.
    store->removeHistory(item(fixture.now, "stranger", "S.m4a"));
    EXPECT_EQ(store->history().size(), 2u);
    EXPECT_EQ(writes.count, 2);

    // Clearing deletes the recordings of the items left (C.m4a, while b has none) and stores an
    // empty JSON array.
    store->clearHistory();
    EXPECT_TRUE(store->history().empty());
    // A.m4a comes from the first removal, S.m4a from the stranger and C.m4a from the clear, in
    // that order.
    EXPECT_EQ(fixture.recordings->removed, (std::vector<std::string>{"A.m4a", "S.m4a", "C.m4a"}));
    EXPECT_EQ(fixture.stored("history"), "[]");
}

// The store over the real recordings folder: a history that cannot be read leaves every recording in
// place; once it reads in full, the recordings no item names are swept.
TEST(History, OrphanSweepOverTheRecordingsFolder) {
    // XDG_DATA_HOME points at a temporary folder, so the recordings folder the store sweeps lies
    // inside it.
    testsupport::TemporaryDirectory data;
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", data.path().string());
    testsupport::ScopedUserDefaults defaults;
    for (const std::string name : {"A.m4a", "B.m4a"}) std::ofstream(quillo::RecordingStore::url(name)) << "x";
    // Each call makes a store over the same defaults with a clock fixed at Date{5}; the store is
    // dropped at once unless the caller keeps it.
    auto make = [&] {
        return std::make_unique<SettingsStore>(SettingsStore::Dependencies{defaults.shared(), nullptr, [] { return Date{5}; }});
    };
    const std::string damaged = R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":3,"text":"a","audioFile":"A.m4a"},)"
                                R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E60","date":"3","text":"b","audioFile":"B.m4a"}])";
    defaults->set("history", platform::Data(damaged.begin(), damaged.end()));
    // Loading the damaged history leaves both files in place.
    make();
    EXPECT_TRUE(std::filesystem::exists(quillo::RecordingStore::url("A.m4a")));
    EXPECT_TRUE(std::filesystem::exists(quillo::RecordingStore::url("B.m4a")));

    auto store = make();
    // Writing back the one readable item replaces the damaged data, so the next start reads it in
    // full and sweeps B.m4a.
    store->setHistory(store->history());  // the readable items, written anew
    make();
    EXPECT_TRUE(std::filesystem::exists(quillo::RecordingStore::url("A.m4a")));
    EXPECT_FALSE(std::filesystem::exists(quillo::RecordingStore::url("B.m4a")));
}
