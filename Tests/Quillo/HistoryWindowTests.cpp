// The history window: search (trimmed, case-insensitive, diacritics counting), day groups and row times
// in both languages, the empty states, the copy mark's timing on a fake clock, deleting and clearing with
// the player, and the playback object's states, including a finish report that arrives late.
#include "Quillo/AudioPlayback.hpp"
#include "Quillo/AudioStrip.hpp"
#include "Quillo/HistoryList.hpp"
#include "Quillo/HistoryModel.hpp"
#include "Quillo/HistoryView.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/ShellTestSupport.hpp"
#include "Platform/Environment.hpp"
#include "QuilloCore/RecordingStore.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QClipboard>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using quillo::Date;
using quillo::HistoryItem;
using quillo::HistoryModel;
using quillo::UILanguage;
using quillo::Uuid;

Date localDate(int year, int month, int day, int hour, int minute) {
    const QDateTime t(QDate(year, month, day), QTime(hour, minute), QTimeZone::systemTimeZone());
    return {static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0 - Date::referenceDateUnixTime};
}

HistoryItem item(const std::string& text, Date date = {}) { return {Uuid(), date, text, std::nullopt, std::nullopt}; }

std::vector<std::string> texts(const std::vector<HistoryItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.text);
    return out;
}

TEST(HistorySearch, IsTrimmedCaseInsensitiveAndCountsDiacritics) {
    const std::vector<HistoryItem> history{item("Кофе утром"), item("ёлка"), item("café"), item("cafe\xCC\x81 noir"), item("plain")};
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"  кофе \t", {"Кофе утром"}},
        {"КОФЕ", {"Кофе утром"}},
        {"е", {"Кофе утром"}},          // е does not find ё
        {"Ё", {"ёлка"}},
        {"cafe", {}},                   // cafe does not find café, composed or not
        {"café", {"café", "cafe\xCC\x81 noir"}},
        {"   ", {"Кофе утром", "ёлка", "café", "cafe\xCC\x81 noir", "plain"}},
        {"", {"Кофе утром", "ёлка", "café", "cafe\xCC\x81 noir", "plain"}},
        {"\nplain", {}},                // line breaks are not trimmed
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(texts(HistoryModel::filtered(history, query)), expected) << query;
}

TEST(HistoryGroups, TodayYesterdayAndTheDayAndMonthInTheInterfaceLanguage) {
    testsupport::ScopedUserDefaults defaults;
    const Date now = localDate(2026, 3, 20, 12, 0);
    const std::vector<HistoryItem> items{item("a", localDate(2026, 3, 20, 9, 0)), item("b", localDate(2026, 3, 19, 23, 59)),
                                         item("c", localDate(2026, 3, 5, 8, 0)), item("d", localDate(2025, 3, 5, 8, 0)),
                                         item("e", localDate(2026, 3, 20, 0, 1))};
    defaults->set("uiLanguage", "en");
    auto groups = HistoryModel::groups(items, now, UILanguage::en);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, "Today");
    EXPECT_EQ(texts(groups[0].second), (std::vector<std::string>{"a", "e"}));
    EXPECT_EQ(groups[1].first, "Yesterday");
    EXPECT_EQ(groups[2].first, "March 5");  // two years, one group
    EXPECT_EQ(texts(groups[2].second), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(HistoryModel::headerText(groups[2].first), "MARCH 5");
    defaults->set("uiLanguage", "ru");
    groups = HistoryModel::groups(items, now, UILanguage::ru);
    EXPECT_EQ(groups[0].first, "Сегодня");
    EXPECT_EQ(groups[1].first, "Вчера");
    EXPECT_EQ(groups[2].first, "5 марта");
    EXPECT_EQ(HistoryModel::headerText(groups[2].first), "5 МАРТА");
    EXPECT_EQ(HistoryModel::headerText("Сегодня"), "СЕГОДНЯ");
}

TEST(HistoryRowTime, TwoDigitHourInTheLocalesCycleWithoutADayPeriod) {
    EXPECT_EQ(HistoryModel::rowTime(localDate(2026, 3, 5, 21, 5), UILanguage::ru), "21:05");
    EXPECT_EQ(HistoryModel::rowTime(localDate(2026, 3, 5, 21, 5), UILanguage::en), "09:05");
    EXPECT_EQ(HistoryModel::rowTime(localDate(2026, 3, 5, 0, 7), UILanguage::en), "12:07");
    EXPECT_EQ(HistoryModel::rowTime(localDate(2026, 3, 5, 0, 7), UILanguage::ru), "00:07");
}

// A stored recording name reaches a file only when it is a plain name of the recordings folder, the
// same rule deleting a recording applies; every other name shows no audio, even when it names a file.
TEST(HistoryAudioURL, OnlyAPlainNameOfTheRecordingsFolder) {
    testsupport::TemporaryDirectory data;
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", data.path().string());
    const auto folder = quillo::RecordingStore::directory();
    std::filesystem::create_directories(folder / "sub");
    for (const auto& path : {folder / "A.m4a", folder / "sub" / "inner.m4a", folder.parent_path() / "outside.m4a"}) {
        std::ofstream(path) << "x";
    }
    HistoryItem stored = item("a");
    stored.audioFile = "A.m4a";
    EXPECT_EQ(quillo::HistoryView::audioURL(stored), folder / "A.m4a");
    for (const std::string name : {"", ".", "..", "../outside.m4a", "sub/inner.m4a", "/tmp", "B.m4a"}) {
        stored.audioFile = name;
        EXPECT_FALSE(quillo::HistoryView::audioURL(stored)) << name;
    }
}

TEST(HistoryRetentionLabel, NamesTheChoice) {
    testsupport::ScopedUserDefaults defaults;
    defaults->set("uiLanguage", "en");
    EXPECT_EQ(HistoryModel::retentionLabel(quillo::HistoryRetention::week), "Keep 1 week");
    EXPECT_EQ(HistoryModel::retentionLabel(quillo::HistoryRetention::forever), "Keep forever");
    defaults->set("uiLanguage", "ru");
    EXPECT_EQ(HistoryModel::retentionLabel(quillo::HistoryRetention::week), "Хранить 1 неделю");
    EXPECT_EQ(HistoryModel::retentionLabel(quillo::HistoryRetention::forever), "Хранить всегда");
}

// A player whose position and end the test sets.
struct FakePlayer : quillo::MediaPlayer {
    void play() override {
        playing = true;
        ++plays;
    }
    void pause() override { playing = false; }
    void stop() override {
        playing = false;
        ++stops;
    }
    bool isPlaying() const override { return playing; }
    double currentTime() const override { return time; }
    double duration() const override { return length; }
    bool playing = false;
    double time = 0, length = 10;
    int plays = 0, stops = 0;
    std::function<void()> finish;
};

struct Playback : ::testing::Test {
    std::shared_ptr<quillotest::ManualScheduler> scheduler = std::make_shared<quillotest::ManualScheduler>();
    std::map<std::string, FakePlayer*> opened;  // by file name, the latest player
    quillo::AudioPlayback player{scheduler, [this](const std::filesystem::path& url, std::function<void()> finished)
                                                -> std::unique_ptr<quillo::MediaPlayer> {
                                     if (url.filename() == "broken.m4a") return nullptr;
                                     auto p = std::make_unique<FakePlayer>();
                                     p->finish = std::move(finished);
                                     opened[url.filename().string()] = p.get();
                                     return p;
                                 }};
    Uuid a, b;
};

TEST_F(Playback, PlaysPausesResumesAndSwitchesEntries) {
    player.toggle(a, "/r/a.m4a");
    EXPECT_EQ(player.currentID(), a);
    EXPECT_TRUE(player.isPlaying());
    opened["a.m4a"]->time = 5;
    scheduler->advance(0.05);
    EXPECT_DOUBLE_EQ(player.progress(), 0.5);
    player.toggle(a, "/r/a.m4a");  // pause: the position holds
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(opened["a.m4a"]->playing);
    scheduler->advance(0.2);
    EXPECT_DOUBLE_EQ(player.progress(), 0.5);
    player.toggle(a, "/r/a.m4a");  // resume
    EXPECT_TRUE(opened["a.m4a"]->playing);
    EXPECT_EQ(opened["a.m4a"]->plays, 2);

    player.toggle(b, "/r/b.m4a");  // another entry: a is unloaded, b starts from the beginning
    EXPECT_EQ(player.currentID(), b);
    EXPECT_DOUBLE_EQ(player.progress(), 0);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened["b.m4a"]->playing);

    player.toggle(a, "/r/broken.m4a");  // cannot be opened: idle
    EXPECT_FALSE(player.currentID());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(scheduler->liveTimers(), 0u);
}

TEST_F(Playback, TheEndOfARecordingUnloadsOnlyThePlayerThatFinished) {
    player.toggle(a, "/r/a.m4a");
    auto finishA = opened["a.m4a"]->finish;
    finishA();  // reported from the player's thread; reaches the main thread later
    player.toggle(b, "/r/b.m4a");  // meanwhile the user starts another recording
    scheduler->drain();
    EXPECT_EQ(player.currentID(), b);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(opened["b.m4a"]->playing);

    opened["b.m4a"]->finish();
    scheduler->drain();
    EXPECT_FALSE(player.currentID());
    EXPECT_DOUBLE_EQ(player.progress(), 0);
}

TEST(PlaybackTimeLabel, RoundsHalvesAwayFromZero) {
    using quillo::AudioPlayback;
    EXPECT_EQ(AudioPlayback::timeLabel(65.4, false, 0.9), "1:05");
    EXPECT_EQ(AudioPlayback::timeLabel(65.4, true, 0.5), "0:33");
    EXPECT_EQ(AudioPlayback::timeLabel(7.5, false, 0), "0:08");
    EXPECT_EQ(AudioPlayback::timeLabel(750, false, 0), "12:30");
    EXPECT_EQ(AudioPlayback::timeLabel(0, false, 0), "0:00");
    EXPECT_EQ(AudioPlayback::timeLabel(std::nan(""), true, 0.5), "0:00");
    EXPECT_FALSE(AudioPlayback::fileDuration("/nonexistent/file.m4a"));
}

struct HistoryWindow : quillotest::ControllerFixture, ::testing::Test {
    HistoryWindow() { quillotest::testApplication(); }
    // The window's view, open (a closed one does nothing until it shows).
    std::unique_ptr<quillo::HistoryView> view() {
        auto v = std::make_unique<quillo::HistoryView>(*settings, std::string(), std::nullopt, nullptr, scheduler);
        v->resize(560, 620);
        v->show();
        return v;
    }
    static QString labelText(QWidget& v, const char* name) { return v.findChild<QLabel*>(QString::fromLatin1(name))->text(); }
};

TEST_F(HistoryWindow, EmptyStatesNameTheTriggerKeyAndNothingFound) {
    make();
    auto v = view();
    EXPECT_EQ(labelText(*v, "emptyTitle"), QStringLiteral("Nothing here yet"));
    EXPECT_EQ(labelText(*v, "emptySubtitle"), QStringLiteral("Hold Right Alt and say something."));
    v->setQuery("x");  // an empty history stays "Nothing here yet"
    EXPECT_EQ(labelText(*v, "emptyTitle"), QStringLiteral("Nothing here yet"));
    settings->setTriggerKey(quillo::TriggerKey::rightCommand);
    EXPECT_EQ(labelText(*v, "emptySubtitle"), QStringLiteral("Hold Right Super and say something."));
    settings->addToHistory("hello", std::nullopt);
    EXPECT_EQ(labelText(*v, "emptyTitle"), QStringLiteral("Nothing found"));
    EXPECT_EQ(labelText(*v, "emptySubtitle"), QStringLiteral("Try another word."));
    v->findChild<QLineEdit*>("search")->setText(QStringLiteral("HELL"));
    ASSERT_EQ(v->rows().size(), 1u);
    EXPECT_EQ(v->shownGroups().front().first, "Today");
}

TEST_F(HistoryWindow, TheCopyMarkMovesToTheNewestCopyAndGoesAfterItsOwnDelay) {
    make();
    settings->addToHistory("A", std::nullopt);
    settings->addToHistory("B", std::nullopt);
    auto v = view();
    const HistoryItem b = settings->history()[0], a = settings->history()[1];
    v->copy(a);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("A"));
    EXPECT_EQ(v->copiedID(), a.id);
    scheduler->advance(0.5);
    v->copy(b);  // B takes the mark at once; A's delayed reset leaves it
    EXPECT_EQ(v->copiedID(), b.id);
    EXPECT_TRUE(v->rows()[0]->copied());
    EXPECT_FALSE(v->rows()[1]->copied());
    scheduler->advance(0.71);  // A's check at 1.2 s
    EXPECT_EQ(v->copiedID(), b.id);
    scheduler->advance(0.5);  // B's at 1.7 s
    EXPECT_FALSE(v->copiedID());
    EXPECT_FALSE(v->rows()[0]->copied());

    // The same entry twice 1 s apart: the mark goes 1.2 s after the first copy.
    v->copy(a);
    scheduler->advance(1.0);
    v->copy(a);
    scheduler->advance(0.21);
    EXPECT_FALSE(v->copiedID());
}

TEST_F(HistoryWindow, DeletingThePlayingEntryStopsThePlayerAndClearAllEmptiesIt) {
    make();
    settings->addToHistory("A", std::nullopt);
    settings->addToHistory("B", std::nullopt);
    std::vector<FakePlayer*> players;
    auto playback = std::make_unique<quillo::AudioPlayback>(scheduler, [&](const std::filesystem::path&, std::function<void()>) {
        auto p = std::make_unique<FakePlayer>();
        players.push_back(p.get());
        return std::unique_ptr<quillo::MediaPlayer>(std::move(p));
    });
    quillo::HistoryView v(*settings, {}, std::nullopt, std::move(playback), scheduler);
    v.show();
    const HistoryItem b = settings->history()[0], a = settings->history()[1];
    v.player().toggle(a.id, "/x/a.m4a");
    v.remove(b);  // another entry: playback goes on
    EXPECT_EQ(v.player().currentID(), a.id);
    v.remove(a);
    EXPECT_FALSE(v.player().currentID());
    EXPECT_TRUE(settings->history().empty());
    settings->addToHistory("C", std::nullopt);
    v.player().toggle(settings->history()[0].id, "/x/c.m4a");
    v.player().toggle(settings->history()[0].id, "/x/c.m4a");  // paused
    v.clearAll();
    EXPECT_FALSE(v.player().currentID());
    EXPECT_TRUE(settings->history().empty());
    EXPECT_EQ(labelText(v, "emptyTitle"), QStringLiteral("Nothing here yet"));
}

}  // namespace

namespace {

// A history of `count` dictations, one every `spacing` seconds back from the fixture's clock, with texts of
// one to several lines.
std::vector<HistoryItem> longHistory(std::size_t count, Date now, double spacing) {
    std::vector<HistoryItem> items;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = "Dictation " + std::to_string(i) + ":";
        for (std::size_t word = 0; word < i % 40; ++word) text += " слово word";
        items.push_back({Uuid(), now.addingSeconds(-spacing * static_cast<double>(i)), text, std::nullopt, std::nullopt});
    }
    return items;
}

// Where a widget stands in the list's viewport.
QRect inViewport(QWidget* widget, quillo::HistoryList& list) {
    return {widget->mapTo(list.viewport(), QPoint(0, 0)), widget->size()};
}

// A long history: only the rows on and around the screen exist, laid out one under the other in history
// order under their day headers; scrolled down, the header of the group at the top stays pinned, and the
// next group's header pushes it up as it arrives.
TEST_F(HistoryWindow, TheListIsLazyAndPinsTheDayHeaderAtTheTop) {
    make();
    settings->setHistoryRetention(quillo::HistoryRetention::forever);
    settings->setHistory(longHistory(1000, scheduler->now(), 1500));  // some 17 days, about 58 a day
    auto v = view();
    quillo::HistoryList& list = *v->list();
    const int visible = list.viewport()->height();
    ASSERT_GT(visible, 300);
    const auto check = [&](const char* where) {
        SCOPED_TRACE(where);
        const auto rows = v->rows();
        ASSERT_FALSE(rows.empty());
        EXPECT_LT(rows.size(), 60u);  // a screenful and the rows just around it, not the thousand
        const int scrolled = list.verticalScrollBar()->value();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const QRect box = inViewport(rows[i], list);
            EXPECT_EQ(box.height(), rows[i]->heightForWidth(box.width()));
            EXPECT_EQ(box.top(), list.rowTop(rows[i]->item().id) - scrolled);
            EXPECT_TRUE(box.bottom() >= -quillo::HistoryList::overscan && box.top() <= visible + quillo::HistoryList::overscan);
            if (i + 1 < rows.size()) {
                // The next row directly below, or below a header when a new day starts.
                const QRect next = inViewport(rows[i + 1], list);
                const bool newDay = HistoryModel::groupTitle(rows[i]->item().date, scheduler->now(), UILanguage::en) !=
                                    HistoryModel::groupTitle(rows[i + 1]->item().date, scheduler->now(), UILanguage::en);
                if (newDay) {
                    EXPECT_GT(next.top(), box.top() + box.height());
                } else {
                    EXPECT_EQ(next.top(), box.top() + box.height());
                }
            }
        }
        // The rows on screen cover it without a gap: the first starts at or above its top (or under the
        // first header), the last ends at or below its bottom.
        // The pinned header names the day of the row at the top of the view.
        QWidget* top = nullptr;
        for (QWidget* row : rows) {
            if (inViewport(row, list).bottom() >= list.pinnedHeader()->height()) {
                top = row;
                break;
            }
        }
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(list.pinnedHeader()->text().toStdString(),
                  HistoryModel::headerText(HistoryModel::groupTitle(static_cast<quillo::HistoryRow*>(top)->item().date,
                                                                    scheduler->now(), UILanguage::en)));
        EXPECT_TRUE(list.pinnedHeader()->isVisible());
    };
    check("at the top");
    EXPECT_EQ(list.pinnedHeader()->text(), QStringLiteral("TODAY"));
    EXPECT_EQ(list.pinnedHeader()->y(), 0);
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() / 2);
    check("in the middle");
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    check("at the end");
    EXPECT_EQ(v->rows().back()->item().text, settings->history().back().text);

    // Scrolling back up in steps: rows made on the way may be taller or shorter than their estimate, yet
    // what is on screen moves by exactly the step, never jumps.
    for (int step = 0; step < 40 && list.verticalScrollBar()->value() > 0; ++step) {
        QWidget* watched = nullptr;
        for (QWidget* row : v->rows()) {
            if (inViewport(row, list).top() >= 0) {
                watched = row;
                break;
            }
        }
        ASSERT_NE(watched, nullptr);
        const Uuid id = static_cast<quillo::HistoryRow*>(watched)->item().id;
        const int y = inViewport(watched, list).top();
        const int before = list.verticalScrollBar()->value();
        list.verticalScrollBar()->setValue(before - 137);
        const int moved = before - list.verticalScrollBar()->value();
        QWidget* again = nullptr;
        for (auto* row : v->rows()) {
            if (row->item().id == id) again = row;
        }
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(inViewport(again, list).top(), y + std::min(137, before)) << "step " << step << ", scrolled by " << moved;
    }
    check("back up in steps");

    // A day's header arriving under the pinned one pushes it up.
    const auto& groups = v->shownGroups();
    ASSERT_GT(groups.size(), 3u);
    const Uuid firstOfThirdDay = groups[2].second.front().id;  // the first row under the third header
    const int headerHeight = list.pinnedHeader()->height();
    // Scrolled there until the rows around are made (their tops are exact from then on).
    const auto scrollTo = [&](int offset) {
        for (int round = 0; round < 4; ++round) list.verticalScrollBar()->setValue(list.rowTop(firstOfThirdDay) + offset);
    };
    scrollTo(-headerHeight - headerHeight / 2);  // that header half-way up
    EXPECT_EQ(list.pinnedHeader()->text().toStdString(), HistoryModel::headerText(groups[1].first));
    EXPECT_EQ(list.pinnedHeader()->y(), -headerHeight / 2);
    scrollTo(0);
    EXPECT_EQ(list.pinnedHeader()->text().toStdString(), HistoryModel::headerText(groups[2].first));
    EXPECT_EQ(list.pinnedHeader()->y(), 0);
}

// Dragging the scroll bar's thumb to the bottom of a long history shows its last row whole, at once: the
// rows made there turned out taller than estimated, the list grew under the thumb, and the last row stayed
// some 40 px below the view until the next wheel step.
TEST_F(HistoryWindow, DraggingTheThumbToTheBottomShowsTheLastRow) {
    make();
    settings->setHistoryRetention(quillo::HistoryRetention::forever);
    settings->setHistory(longHistory(1000, scheduler->now(), 1500));
    auto v = view();
    quillo::HistoryList& list = *v->list();
    QScrollBar* bar = list.verticalScrollBar();
    bar->setSliderDown(true);  // the thumb held, and pulled to the bottom in one move
    bar->setSliderPosition(bar->maximum());
    bar->setSliderDown(false);
    QCoreApplication::processEvents();
    const auto rows = v->rows();
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(rows.back()->item().id, settings->history().back().id) << "the last row is not made";
    const QRect last = inViewport(rows.back(), list);
    EXPECT_LE(last.bottom(), list.viewport()->height() - 1)
        << "the last row ends " << last.bottom() - list.viewport()->height() + 1 << " px below the view";
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(list.contentHeight() - bar->value(), list.viewport()->height()) << "the view is not at the list's end";
}

// A deletion, a new dictation at the top and a change of the trigger key leave the rows on screen where
// they were; a new search starts from the top.
TEST_F(HistoryWindow, ChangesKeepTheScrollPosition) {
    make();
    settings->setHistoryRetention(quillo::HistoryRetention::forever);
    settings->setHistory(longHistory(300, scheduler->now(), 1500));
    auto v = view();
    quillo::HistoryList& list = *v->list();
    list.verticalScrollBar()->setValue(list.rowTop(settings->history()[150].id) - 40);
    const auto topRow = [&] {
        for (auto* row : v->rows()) {
            if (inViewport(row, list).bottom() >= 0) return row;
        }
        return static_cast<quillo::HistoryRow*>(nullptr);
    };
    quillo::HistoryRow* before = topRow();
    ASSERT_NE(before, nullptr);
    const Uuid anchor = before->item().id;
    const int offset = inViewport(before, list).top();

    v->remove(settings->history()[10]);  // above the view
    EXPECT_EQ(topRow()->item().id, anchor);
    EXPECT_EQ(inViewport(topRow(), list).top(), offset);
    settings->addToHistory("a new dictation", std::nullopt);  // at the very top
    EXPECT_EQ(topRow()->item().id, anchor);
    EXPECT_EQ(inViewport(topRow(), list).top(), offset);
    settings->setTriggerKey(quillo::TriggerKey::rightCommand);
    EXPECT_EQ(topRow()->item().id, anchor);
    const int scrolled = list.verticalScrollBar()->value();
    v->remove(topRow()->item());  // the row at the top itself: the view stays where it was
    EXPECT_EQ(list.verticalScrollBar()->value(), scrolled);
    EXPECT_NE(topRow()->item().id, anchor);

    v->setQuery("Dictation 2");
    EXPECT_EQ(list.verticalScrollBar()->value(), 0);
}

// While a recording plays, only its own strip redraws with the progress; paused, nothing is polled; with
// the window closed, neither the playback's progress nor the history's changes cost anything until it
// shows again.
TEST_F(HistoryWindow, OnlyThePlayingRowRedrawsAndNothingRunsWhileClosed) {
    make();
    testsupport::TemporaryDirectory data;
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", data.path().string());
    std::filesystem::create_directories(quillo::RecordingStore::directory());
    std::vector<HistoryItem> items;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "R" + std::to_string(i) + ".m4a";
        std::ofstream(quillo::RecordingStore::directory() / name) << "x";
        items.push_back({Uuid(), scheduler->now().addingSeconds(-i), "entry " + std::to_string(i), name, 10.0});
    }
    settings->setHistory(items);
    FakePlayer* fake = nullptr;
    auto playback = std::make_unique<quillo::AudioPlayback>(scheduler, [&](const std::filesystem::path&, std::function<void()>) {
        auto p = std::make_unique<FakePlayer>();
        fake = p.get();
        return std::unique_ptr<quillo::MediaPlayer>(std::move(p));
    });
    quillo::HistoryView v(*settings, {}, std::nullopt, std::move(playback), scheduler);
    v.resize(560, 620);
    v.show();
    const auto rows = v.rows();
    ASSERT_EQ(rows.size(), 6u);
    // Paint events per strip's progress bar.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    };
    std::vector<std::unique_ptr<PaintCounter>> counters;
    for (auto* row : rows) {
        counters.push_back(std::make_unique<PaintCounter>());
        row->strip()->findChild<QWidget*>("progress")->installEventFilter(counters.back().get());
    }
    const auto settle = [] {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    const auto resetCounts = [&] {
        settle();
        for (auto& c : counters) c->paints = 0;
    };

    v.player().toggle(rows[2]->item().id, "/r/R2.m4a");
    resetCounts();
    for (int tick = 1; tick <= 10; ++tick) {
        fake->time = tick * 0.05;
        scheduler->advance(quillo::AudioPlayback::progressInterval);
        settle();
    }
    EXPECT_GT(counters[2]->paints, 0);
    for (std::size_t i = 0; i < counters.size(); ++i) {
        if (i != 2) {
            EXPECT_EQ(counters[i]->paints, 0) << "row " << i << " redrew";
        }
    }
    EXPECT_EQ(rows[2]->strip()->findChild<QLabel*>("time")->text(), QStringLiteral("0:01"));  // 10 s × 0.05

    v.player().toggle(rows[2]->item().id, "/r/R2.m4a");  // paused: the position holds, nothing is polled
    EXPECT_EQ(scheduler->liveTimers(), 0u);
    v.player().toggle(rows[2]->item().id, "/r/R2.m4a");  // resumed
    EXPECT_EQ(scheduler->liveTimers(), 1u);

    v.hide();  // the window closed: the recording plays on unwatched
    EXPECT_EQ(scheduler->liveTimers(), 0u);
    resetCounts();
    fake->time = 5;
    scheduler->advance(1);
    settings->addToHistory("while closed", std::nullopt);
    settle();
    for (auto& c : counters) EXPECT_EQ(c->paints, 0);
    EXPECT_EQ(v.shownGroups().front().second.size(), 6u);  // not rebuilt while closed

    v.show();  // caught up at once
    EXPECT_EQ(v.shownGroups().front().second.size(), 7u);
    EXPECT_EQ(v.rows().front()->item().text, "while closed");
    EXPECT_EQ(scheduler->liveTimers(), 1u);
    EXPECT_DOUBLE_EQ(v.player().progress(), 0.5);
    quillo::HistoryRow* playing = nullptr;
    for (auto* row : v.rows()) {
        if (row->item().id == items[2].id) playing = row;
    }
    ASSERT_NE(playing, nullptr);
    settle();
    EXPECT_EQ(playing->strip()->findChild<QLabel*>("time")->text(), QStringLiteral("0:05"));
}

}  // namespace
