// The settings window: tabs and their texts in both languages, the model row per state (with the guard
// against a fraction that is not a number), the trigger-key handler, launch at login, and the Dictionary
// tab's add and delete as the store keeps them.
#include "Quillo/DictionaryTab.hpp"
#include "Quillo/ApplicationIdentity.hpp"
#include "Quillo/LoginItem.hpp"
#include "Quillo/ModelSourceNote.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/SettingsView.hpp"
#include "Quillo/ShellTestSupport.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "Platform/Environment.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

namespace {

using quillo::GeneralTab;
using ModelState = quillo::AppController::ModelState;
using Row = GeneralTab::ModelRow;

// Each state is paired with the whole row it must give: kind, text and note. The loading cases
// show that the fraction becomes a whole percent that is cut down, not rounded up, and is kept
// within 0 to 100: 0.999 gives 99 (not 100), 1.0 gives 100, and 1e300 gives 100.
TEST(SettingsModelRow, ShowsTextOrTheRightButtonPerState) {
    // The row's texts come from the "uiLanguage" entry in these defaults, so setting "en" here
    // makes every expected text below the English one.
    testsupport::ScopedUserDefaults defaults;
    defaults->set("uiLanguage", "en");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<ModelState, Row> cases[] = {
        {ModelState::ready(), {Row::Kind::text, "Parakeet Ultra · ready", ""}},
        {ModelState::loading(0.999, "m"), {Row::Kind::text, "m 99%", ""}},
        {ModelState::loading(1.0, "m"), {Row::Kind::text, "m 100%", ""}},
        {ModelState::loading(0, "m"), {Row::Kind::text, "m 0%", ""}},
        // Not a number, infinities and values out of range never reach an undefined conversion.
        {ModelState::loading(nan, "m"), {Row::Kind::text, "m 0%", ""}},
        {ModelState::loading(inf, "m"), {Row::Kind::text, "m 100%", ""}},
        {ModelState::loading(-inf, "m"), {Row::Kind::text, "m 0%", ""}},
        {ModelState::loading(1e300, "m"), {Row::Kind::text, "m 100%", ""}},
        {ModelState::notDownloaded(), {Row::Kind::downloadButton, "Download", ""}},
        {ModelState::failed("no network"), {Row::Kind::retryButton, "Retry download", quillo::ModelSourceNote::shortText("no network")}},
    };
    // Streaming the expected text into the failure message names the case that broke, since the
    // states themselves are not printed.
    for (const auto& [state, row] : cases) EXPECT_EQ(GeneralTab::modelRow(state), row) << row.text;
    // modelRow is static and reads the language on each call, so changing the defaults changes the
    // very next row with nothing rebuilt.
    defaults->set("uiLanguage", "ru");
    EXPECT_EQ(GeneralTab::modelRow(ModelState::ready()).text, "Parakeet Ultra · готова");
    EXPECT_EQ(GeneralTab::modelRow(ModelState::failed("x")).text, "Повторить загрузку");
    // After a failure the row says where models come from, in the interface language.
    const std::string note = GeneralTab::modelRow(ModelState::failed("x")).note;
    EXPECT_NE(note.find("REGISTRY_URL"), std::string::npos);
    EXPECT_NE(note.find("README"), std::string::npos);
    EXPECT_NE(note.find("скачиваются"), std::string::npos);
}

// Joins the controller fixture with the test base, and adds a fake login item whose state and
// failures the test controls through plain fields.
struct SettingsWindow : quillotest::ControllerFixture, ::testing::Test {
    bool loginEnabled = false;
    bool loginFails = false;
    int loginChanges = 0;
    // The getter reports loginEnabled. The setter counts every attempt first, then throws before
    // storing when loginFails is set, so a refused change leaves loginEnabled as it was.
    GeneralTab::LoginItemAccess login{[this] { return loginEnabled; },
                                      [this](bool value) {
                                          ++loginChanges;
                                          if (loginFails) throw quillo::LoginItem::Error("refused");
                                          loginEnabled = value;
                                      }};
    // Done in the constructor so that it runs before any test body builds a widget.
    SettingsWindow() { quillotest::testApplication(); }
    template <typename T>
    static T* child(QWidget& view, const char* name) {
        // Widgets are found by object name anywhere below the view. A miss records a failure
        // naming the widget but still returns null, so a test that dereferences the result must
        // assert on it first, as the click-on-text test does.
        T* found = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST_F(SettingsWindow, TabsFollowTheInterfaceLanguageAtOnce) {
    auto& c = make();
    settings->setUiLanguage(quillo::UILanguage::ru);
    // The third argument is a tab value, not a tab-widget index: the view is built with 3 and
    // reports 3, although the tab widget has tabs only at indices 0 to 2.
    quillo::SettingsView view(c, *settings, 3, login);
    // The window opens at a fixed size of 560 by 440.
    EXPECT_EQ(view.size(), QSize(560, 440));
    EXPECT_EQ(view.tab(), 3);
    auto* tabs = child<QTabWidget>(view, "tabs");
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Основное"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Словарь"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("О программе"));
    auto* picker = child<QComboBox>(view, "uiLanguage");
    // Emitting activated directly stands in for a user's pick. findData looks up the entry by its
    // language code, and the setting, the stored default and the tab titles are all checked
    // straight after, with no event processing in between.
    picker->activated(picker->findData(QStringLiteral("en")));
    EXPECT_EQ(settings->uiLanguage(), quillo::UILanguage::en);
    EXPECT_EQ(store.defaults->string("uiLanguage"), "en");
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("General"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("About"));
    // No application version is set in this test, so the label falls back to "dev".
    EXPECT_EQ(child<QLabel>(view, "version")->text(), QStringLiteral("Version dev"));
    // A value that matches no tab is ignored, and the current tab stays 3.
    view.setTab(2);  // no tab has the value 2
    EXPECT_EQ(view.tab(), 3);
}

// The About tab shows the version the build defines: the CMake project's.
TEST_F(SettingsWindow, AboutShowsTheVersionOfTheProject) {
    auto& c = make();
    // Applied before the view is built, so the label is made while the project version is set.
    quillo::ApplicationIdentity::apply();
    quillo::SettingsView view(c, *settings, 3, login);
    EXPECT_EQ(child<QLabel>(view, "version")->text(), QStringLiteral("Version " QUILLO_PROJECT_VERSION));
    // Guards against an empty version, which would pass the check above as "Version " with nothing
    // after it.
    EXPECT_NE(std::string(QUILLO_PROJECT_VERSION), "");
    // The version is global to the test process, so it is cleared here to keep the later tests
    // reading "Version dev".
    QCoreApplication::setApplicationVersion(QString());  // the other tests' application has none
}

// The pickers' entries change with the interface language: after a live switch each picker is still
// wide enough for its entries (a width kept from the first language cut "Системный по умолчанию").
TEST_F(SettingsWindow, PickersFitTheirEntriesAfterALiveLanguageSwitch) {
    auto& c = make();
    quillo::SettingsView view(c, *settings, 0, login);
    // The view is shown and its events processed first, so the pickers already have widths sized
    // for the English entries before the switch.
    view.show();
    QCoreApplication::processEvents();
    settings->setUiLanguage(quillo::UILanguage::ru);
    // The switch can post events whose handlers post more. Several rounds of sending and
    // processing let those chains settle before anything is measured.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    for (const char* name : {"uiLanguage", "triggerKey", "microphone", "language"}) {
        auto* picker = child<QComboBox>(view, name);
        // The room the style leaves for the text holds the widest entry.
        int widest = 0;
        // Measured with the picker's own font, so a font change made by the style is taken into
        // account.
        for (int i = 0; i < picker->count(); ++i) widest = std::max(widest, picker->fontMetrics().horizontalAdvance(picker->itemText(i)));
        // The edit-field rectangle is the part of the box the style leaves for text, without the
        // arrow and frame. It must be at least as wide as the widest entry.
        QStyleOptionComboBox option;
        option.initFrom(picker);
        option.frame = true;
        const QRect field = picker->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, picker);
        EXPECT_GE(field.width(), widest) << name << ": " << picker->currentText().toStdString();
    }
    // Confirms that the entries really changed to Russian, so the loop above measured the new
    // texts and not the old ones.
    EXPECT_EQ(child<QComboBox>(view, "microphone")->itemText(0), QStringLiteral("Системный по умолчанию"));
}

TEST_F(SettingsWindow, ChoosingATriggerKeyStoresItAndResetsTheMonitorWithoutTouchingThePhase) {
    auto& c = ready();
    // Hands-free and recording are set and a dictation is started, so the reset has state to clear
    // and a phase to leave unchanged.
    c.hotkey().setRecording(true);
    c.hotkey().setHandsFree(true);
    c.beginRecording();
    quillo::SettingsView view(c, *settings, 0, login);
    auto* picker = child<QComboBox>(view, "triggerKey");
    // The Fn entry sits at index 2, and activating index 2 must store "fn".
    EXPECT_EQ(picker->itemText(2), QStringLiteral("Fn / 🌐"));
    picker->activated(2);
    EXPECT_EQ(store.defaults->string("triggerKey"), "fn");
    EXPECT_EQ(c.hotkey().triggerKey(), quillo::TriggerKey::fn);
    // The monitor reset clears both hotkey flags, while the phase stays recording (checked below),
    // so the running dictation goes on.
    EXPECT_FALSE(c.hotkey().recording());
    EXPECT_FALSE(c.hotkey().handsFree());
    EXPECT_EQ(c.phase().kind, quillo::AppController::Phase::Kind::recording);
    // The picker says that this desktop rarely sees the fn key.
    EXPECT_TRUE(child<QLabel>(view, "triggerKeyNote")->isVisibleTo(&view));
}

TEST_F(SettingsWindow, SwitchesAndPickersWriteTheStoreAndTheModelButtonLoads) {
    // With no model on disk, start leaves the model not downloaded, so the row shows the Download
    // button.
    modelOnDisk = false;
    auto& c = make();
    c.start();
    quillo::SettingsView view(c, *settings, 0, login);
    child<QCheckBox>(view, "keepAudio")->setChecked(false);
    EXPECT_EQ(store.defaults->boolean("keepAudio"), false);
    child<QCheckBox>(view, "restoreClipboard")->setChecked(false);
    EXPECT_EQ(store.defaults->boolean("restoreClipboard"), false);
    auto* language = child<QComboBox>(view, "language");
    EXPECT_EQ(language->itemData(0).toString(), QStringLiteral("auto"));
    // 26 entries: "auto" first, then the dictation languages.
    EXPECT_EQ(language->count(), 26);
    language->activated(language->findData(QStringLiteral("de")));
    EXPECT_EQ(store.defaults->string("language"), "de");
    auto* microphone = child<QComboBox>(view, "microphone");
    EXPECT_EQ(microphone->itemText(0), QStringLiteral("System default"));

    auto* button = child<QPushButton>(view, "modelButton");
    EXPECT_EQ(button->text(), QStringLiteral("Download"));
    // The click queues the load as background work on the manual scheduler. That work is never run
    // here, so the state stays loading at 0%, the button is hidden and the text row shows the
    // progress.
    button->click();
    EXPECT_EQ(c.modelState().kind, ModelState::Kind::loading);
    EXPECT_TRUE(button->isHidden());
    EXPECT_EQ(child<QLabel>(view, "modelText")->text(), QStringLiteral("Preparing… 0%"));
}

// A switch's text is a word-wrapped label beside its box (a check box's own text cannot wrap): a click on
// the text toggles the switch as a click on a check box's text does, and the box is named by the text.
TEST_F(SettingsWindow, AClickOnASwitchsTextTogglesIt) {
    auto& c = make();
    quillo::SettingsView view(c, *settings, 0, login);
    view.show();
    QCoreApplication::processEvents();
    auto* box = child<QCheckBox>(view, "keepAudio");
    auto* text = child<QLabel>(view, "keepAudioText");
    ASSERT_TRUE(box && text);
    EXPECT_TRUE(text->wordWrap());
    EXPECT_EQ(text->text(), QStringLiteral("Keep audio recordings in history"));
    EXPECT_EQ(box->accessibleName(), text->text());
    const bool before = settings->keepAudio();
    // A point 4 pixels into the label's top-left corner, inside its text area. The global position
    // is mapped from it, so both coordinates agree.
    const QPointF at(4, 4);
    QMouseEvent press(QEvent::MouseButtonPress, at, text->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Release reports no buttons still held, as a real release does. Both events are sent
    // synchronously, so the toggle has already happened when the checks run.
    QMouseEvent release(QEvent::MouseButtonRelease, at, text->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(text, &press);
    QCoreApplication::sendEvent(text, &release);
    // One click flips the box, the setting and the stored default together.
    EXPECT_EQ(box->isChecked(), !before);
    EXPECT_EQ(settings->keepAudio(), !before);
    EXPECT_EQ(store.defaults->boolean("keepAudio"), !before);
}

TEST_F(SettingsWindow, AFailedLoginItemChangeLeavesTheSwitchAsTheSystemReports) {
    auto& c = make();
    quillo::SettingsView view(c, *settings, 0, login);
    auto* box = child<QCheckBox>(view, "launchAtLogin");
    EXPECT_FALSE(box->isChecked());
    // The first change succeeds, so the fake now reports the entry as enabled.
    box->setChecked(true);
    EXPECT_TRUE(loginEnabled);
    loginFails = true;
    box->setChecked(false);
    // Both attempts reached the setter, including the one that threw.
    EXPECT_EQ(loginChanges, 2);
    EXPECT_TRUE(box->isChecked());  // the entry is still there
}

TEST(LoginItem, WritesAndRemovesTheAutostartEntry) {
    testsupport::TemporaryDirectory config;
    // The autostart entry is written under XDG_CONFIG_HOME, so pointing it at a temporary folder
    // keeps the test's files there.
    platform::Environment::Scoped xdg("XDG_CONFIG_HOME", config.path().string());
    EXPECT_FALSE(quillo::LoginItem::isEnabled());
    // The space in the path must survive inside quotes on the Exec line.
    quillo::LoginItem::enable("/opt/my apps/Quillo");
    const auto entry = config / "autostart" / "Quillo.desktop";
    EXPECT_EQ(quillo::LoginItem::entryPath(), entry);
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Exec=\"/opt/my apps/Quillo\"\n"), std::string::npos) << text;
    EXPECT_TRUE(quillo::LoginItem::isEnabled());
    quillo::LoginItem::disable();
    EXPECT_FALSE(quillo::LoginItem::isEnabled());
    EXPECT_NO_THROW(quillo::LoginItem::disable());  // absent: not an error
}

// The program's path goes through two layers of the desktop-entry format: quoted as an Exec argument
// (a backslash before " ` $ and \, every % doubled, since % starts a field code), then written as a
// string value (every backslash doubled, a line break as \n). A desktop that reads an entry with an
// escape the string rules do not know refuses the whole entry.
TEST(LoginItem, ExecQuotesThePathForTheDesktopEntryFormat) {
    testsupport::TemporaryDirectory config;
    platform::Environment::Scoped xdg("XDG_CONFIG_HOME", config.path().string());
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/my apps/Quillo", R"(Exec="/opt/my apps/Quillo")"},
        {"/opt/a$b/Quillo", R"(Exec="/opt/a\\$b/Quillo")"},
        {"/opt/say \"hi\"/Quillo", R"(Exec="/opt/say \\"hi\\"/Quillo")"},
        {"/opt/tick`/Quillo", R"(Exec="/opt/tick\\`/Quillo")"},
        {"/opt/back\\slash/Quillo", R"(Exec="/opt/back\\\\slash/Quillo")"},
        {"/opt/100%/Quillo", R"(Exec="/opt/100%%/Quillo")"},
        {"/opt/two\nlines/Quillo", R"(Exec="/opt/two\nlines/Quillo")"},
    };
    for (const auto& [path, line] : cases) {
        quillo::LoginItem::enable(path);
        std::ifstream in(quillo::LoginItem::entryPath());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // The line breaks on both sides make the match a whole line, not part of a longer Exec
        // value.
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << path << "\n" << text;
        // A raw line break in the path would add a line. The count of 7 holds the entry to one
        // line per key in every case.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << "one line a key:\n" << text;
    }
}

TEST(DictionaryTabTrim, RemovesSpacesAndTabsButNotLineBreaks) {
    using quillo::DictionaryTab;
    // The ends lose ordinary spaces and tabs and also no-break, em and thin spaces, while inner
    // spaces stay.
    EXPECT_EQ(DictionaryTab::trimmed(" \t гитхаб\u00a0 "), "гитхаб");
    EXPECT_EQ(DictionaryTab::trimmed("\u2003x y\u2009"), "x y");
    EXPECT_EQ(DictionaryTab::trimmed("\nx\n"), "\nx\n");
    EXPECT_FALSE(DictionaryTab::canAdd(" \t "));
    EXPECT_FALSE(DictionaryTab::canAdd(""));
    // A line break is not trimmed, so "\n" counts as text that can be added, while empty or blank
    // input cannot.
    EXPECT_TRUE(DictionaryTab::canAdd("\n"));
}

TEST_F(SettingsWindow, DictionaryAddsTrimmedRulesAtTheEndAndDeletesByIdentity) {
    make();
    quillo::DictionaryTab tab(*settings);
    auto* from = child<QLineEdit>(tab, "from");
    auto* to = child<QLineEdit>(tab, "to");
    auto* add = child<QPushButton>(tab, "add");
    auto* table = child<QTableWidget>(tab, "rules");
    // Add starts disabled with both fields empty. A blank "from" keeps it disabled even when "to"
    // has text.
    EXPECT_FALSE(add->isEnabled());
    to->setText(QStringLiteral("GitHub"));
    from->setText(QStringLiteral(" \t"));
    EXPECT_FALSE(add->isEnabled());
    from->setText(QStringLiteral("  гитхаб\t"));
    to->setText(QStringLiteral(" GitHub "));
    EXPECT_TRUE(add->isEnabled());
    // The rule is stored trimmed on both sides: "гитхаб" to "GitHub".
    add->click();
    from->setText(QStringLiteral("ГИТХАБ"));
    to->clear();
    add->click();  // same phrase in another case, empty written form: added beside the first
    // A successful add clears both fields, ready for the next rule.
    EXPECT_TRUE(from->text().isEmpty());
    EXPECT_TRUE(to->text().isEmpty());
    ASSERT_EQ(settings->replacements().size(), 2u);
    EXPECT_EQ(settings->replacements()[0].from, "гитхаб");
    EXPECT_EQ(settings->replacements()[0].to, "GitHub");
    EXPECT_EQ(settings->replacements()[1].to, "");
    ASSERT_EQ(table->rowCount(), 2);
    // New rules go at the end, so the second rule is row 1.
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("ГИТХАБ"));
    // The stored JSON holds the trimmed pair, not the text as typed.
    const std::string stored = store.stored("replacements");
    EXPECT_NE(stored.find("\"from\":\"гитхаб\",\"to\":\"GitHub\""), std::string::npos) << stored;

    // Column 2 of each row holds the delete button.
    qobject_cast<QToolButton*>(table->cellWidget(0, 2))->click();
    // The table shrinks only after queued events run, so events are processed until the count
    // drops, with 2000 as the limit passed to the helper.
    quillotest::processEventsUntil([&] { return table->rowCount() == 1; }, 2000);
    ASSERT_EQ(settings->replacements().size(), 1u);
    // Deleting row 0 removed only the first rule. The rule left has the same phrase in another
    // case, which shows that deletion picks the rule itself, not every rule matching the phrase.
    EXPECT_EQ(settings->replacements()[0].from, "ГИТХАБ");
    qobject_cast<QToolButton*>(table->cellWidget(0, 2))->click();
    quillotest::processEventsUntil([&] { return table->rowCount() == 0; }, 2000);
    // Once every rule is deleted, the store keeps an empty JSON list.
    EXPECT_EQ(store.stored("replacements"), "[]");
}

TEST_F(SettingsWindow, DictionaryTextsFollowTheInterfaceLanguage) {
    make();
    quillo::DictionaryTab tab(*settings);
    // The fixture starts with English, so the placeholder is English before the switch.
    EXPECT_EQ(child<QLineEdit>(tab, "from")->placeholderText(), QStringLiteral("Recognized as"));
    // Changing the language through the settings alone updates the tab's texts, with no new tab
    // built.
    settings->setUiLanguage(quillo::UILanguage::ru);
    EXPECT_EQ(child<QLineEdit>(tab, "from")->placeholderText(), QStringLiteral("Распознаётся как"));
    EXPECT_EQ(child<QLineEdit>(tab, "to")->placeholderText(), QStringLiteral("Заменить на"));
    EXPECT_EQ(child<QPushButton>(tab, "add")->text(), QStringLiteral("Добавить"));
    // Header column 1 is the written form, with the same text as the "to" placeholder.
    EXPECT_EQ(child<QTableWidget>(tab, "rules")->horizontalHeaderItem(1)->text(), QStringLiteral("Заменить на"));
}

}  // namespace
