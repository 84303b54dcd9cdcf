// The settings window on a private headless X server, as a user meets it at every font size: Qt's own
// fonts at Qt's scale factors 1, 1.5 and 2 (QT_SCALE_FACTOR, which Qt reads once at the start of a
// process: those rows run in a second process of this program, on a screen as many times larger), and a
// larger application font of 18 and 24 points; in English and in Russian, from the start and after a
// change of language; and in every state the model row passes through, reached as a user reaches it.
// In each state and on each tab, every shown text, label, button, check box, combo box, field, tab and
// column title is checked: its text fits the room its widget draws it in (measured with its font), it lies
// inside whatever holds it (inside a scrolling page's view once scrolled to), no two of them overlap, and
// each of its characters has a glyph. The window fits the screen and the notice below the tabs leaves the
// window to the tabs.
#include "Platform/Environment.hpp"
#include "Platform/UserDefaults.hpp"
#include "Quillo/AppDelegate.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/ShellTestSupport.hpp"
#include "QuilloCore/Transcriber.hpp"
#include "QuilloDisplay/X11Session.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGlyphRun>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTextLayout>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace settingslayout {

using quillotest::processEventsUntil;
using quillotest::X11Session;

// Lets posted events (layouts, deferred updates) and what they post in turn run.
void settle() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// What a user sees wrong, in one font setting over every language, state and tab.
struct Findings {
    int texts = 0;
    std::vector<std::string> cut, glyphless, outside, overlapping, window;
};

std::string text(const QString& value) { return value.left(40).toStdString(); }

std::string describe(const QWidget* widget) {
    std::string name = widget->metaObject()->className();
    if (!widget->objectName().isEmpty()) name += " " + widget->objectName().toStdString();
    return name;
}

// A character of `value` that no installed font has: Qt draws an empty box for it.
bool lacksAGlyph(const QString& value, const QFont& font) {
    QTextLayout layout(value, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0) return true;
        }
    }
    return false;
}

// The texts `widget` shows, each with the room it is drawn in, by the widget's style.
struct Shown {
    QString value;
    QRect room;
    bool wrapped = false;
};

// What the style is told of a check box or button when it lays one out.
QStyleOptionButton buttonOption(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    return option;
}

std::vector<Shown> shownTexts(QWidget* widget) {
    QStyle* style = widget->style();
    std::vector<Shown> shown;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        const int margin = label->margin();
        shown.push_back({label->text(), label->contentsRect().adjusted(margin, margin, -margin, -margin), label->wordWrap()});
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        const QStyleOptionButton option = buttonOption(box);
        shown.push_back({box->text(), style->subElementRect(QStyle::SE_CheckBoxContents, &option, box)});
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QStyleOptionButton option = buttonOption(button);
        if (button->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
        if (button->menu()) option.features |= QStyleOptionButton::HasMenu;
        QRect room = style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        if (button->menu()) room.setRight(room.right() - style->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, button));
        if (!button->icon().isNull()) room.setLeft(room.left() + button->iconSize().width() + 4);
        shown.push_back({button->text(), room});
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.currentText = combo->currentText();
        option.iconSize = combo->iconSize();
        option.subControls = QStyle::SC_All;
        const QRect room = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        // Every entry: each is shown in the box once chosen.
        for (int i = 0; i < combo->count(); ++i) shown.push_back({combo->itemText(i), room});
    } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        QStyleOptionFrame option;
        option.initFrom(field);
        option.lineWidth = field->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        // Inside the style's frame and the field's text margins, the field keeps 2 px across and 1 px up and down.
        const QRect room = style->subElementRect(QStyle::SE_LineEditContents, &option, field).marginsRemoved(field->textMargins()).adjusted(2, 1, -2, -1);
        shown.push_back({field->text().isEmpty() ? field->placeholderText() : field->text(), room});
    } else if (auto* bar = qobject_cast<QTabBar*>(widget)) {
        for (int i = 0; i < bar->count(); ++i) {
            QStyleOptionTab option;
            option.initFrom(bar);
            option.rect = bar->tabRect(i);
            option.text = bar->tabText(i);
            option.icon = bar->tabIcon(i);
            option.iconSize = bar->iconSize();
            option.shape = bar->shape();
            option.documentMode = bar->documentMode();
            shown.push_back({bar->tabText(i), style->subElementRect(QStyle::SE_TabBarTabText, &option, bar)});
        }
    } else if (auto* header = qobject_cast<QHeaderView*>(widget)) {
        for (int i = 0; i < header->count(); ++i) {
            const QString title = header->model()->headerData(i, header->orientation()).toString();
            if (title.isEmpty() || header->isSectionHidden(i)) continue;
            QStyleOptionHeader option;
            option.initFrom(header);
            option.rect = QRect(header->sectionViewportPosition(i), 0, header->sectionSize(i), header->height());
            option.text = title;
            shown.push_back({title, style->subElementRect(QStyle::SE_HeaderLabel, &option, header)});
        }
    }
    return shown;
}

// The first text `widget` shows, shortened, to name it in a fault.
std::string firstText(QWidget* widget) {
    const auto shown = shownTexts(widget);
    return shown.empty() ? std::string() : text(shown.front().value);
}

// Why a text does not show whole in its room; empty when it does.
std::string whyCut(QWidget* widget, const Shown& shown) {
    const QFontMetrics metrics = widget->fontMetrics();
    std::ostringstream why;
    if (shown.wrapped) {
        const QRect needed = metrics.boundingRect(QRect(0, 0, shown.room.width(), 1 << 20), Qt::TextWordWrap, shown.value);
        if (needed.height() > shown.room.height()) {
            why << "its wrapped lines need " << needed.height() << " px, it has " << shown.room.height();
        } else if (needed.width() > shown.room.width()) {
            why << "a word needs " << needed.width() << " px, it has " << shown.room.width();
        } else if (widget->height() < widget->heightForWidth(widget->width())) {
            why << "lower than its own measure at its width (" << widget->height() << " < " << widget->heightForWidth(widget->width()) << ")";
        }
    } else {
        // The text's advance, as a line of text is laid out; its lines' height.
        const QSize needed(metrics.horizontalAdvance(shown.value), metrics.size(Qt::TextShowMnemonic, shown.value).height());
        if (needed.width() > shown.room.width()) why << "needs " << needed.width() << " px across, has " << shown.room.width();
        else if (needed.height() > shown.room.height()) why << "needs " << needed.height() << " px of height, has " << shown.room.height();
    }
    return why.str();
}

QScrollArea* scrollAreaOf(QWidget* viewport) {
    if (!viewport || viewport->objectName() != QLatin1String("qt_scrollarea_viewport")) return nullptr;
    return qobject_cast<QScrollArea*>(viewport->parentWidget());
}

// Whether `widget` lies whole inside every widget that holds it up to `window`; inside a scrolling page,
// once the page is scrolled to it, inside the page's view (a text longer than the view, inside the page it
// scrolls through). Empty when it does.
std::string whyOutside(QWidget* widget, QWidget* window) {
    // What must lie inside the next holder: the widget, and past a scrolling page, the page.
    QWidget* subject = widget;
    for (QWidget* holder = widget->parentWidget(); holder && holder != window->parentWidget(); holder = holder->parentWidget()) {
        QRect room = holder->rect();
        QScrollArea* area = scrollAreaOf(holder);
        if (area) {
            area->ensureWidgetVisible(widget, 0, 0);
            const QRect page(area->widget()->mapTo(holder, QPoint(0, 0)), area->widget()->size());
            if (subject->width() > room.width()) room.setLeft(page.left()), room.setRight(page.right());
            if (subject->height() > room.height()) room.setTop(page.top()), room.setBottom(page.bottom());
        }
        const QRect inHolder(subject->mapTo(holder, QPoint(0, 0)), subject->size());
        if (!room.contains(inHolder)) {
            std::ostringstream why;
            why << "at " << inHolder.x() << "," << inHolder.y() << " " << inHolder.width() << "×" << inHolder.height() << " in "
                << describe(holder) << " of " << holder->width() << "×" << holder->height();
            return why.str();
        }
        if (area) {
            subject = area;  // past the view: the page lies in what holds it
            holder = area;
        }
    }
    return {};
}

// The scrolling page that `widget` lies in (its content widget), or the window.
QWidget* groupOf(QWidget* widget, QWidget* window) {
    for (QWidget* holder = widget->parentWidget(); holder && holder != window; holder = holder->parentWidget()) {
        if (QScrollArea* area = scrollAreaOf(holder)) return area->widget();
    }
    return window;
}

bool isCellWidget(QWidget* widget) {
    for (QWidget* holder = widget->parentWidget(); holder; holder = holder->parentWidget()) {
        if (qobject_cast<QAbstractItemView*>(holder)) return true;
    }
    return false;
}

// Checks what `window` shows now; every fault goes into `found`, prefixed with `where`.
void check(QWidget* window, const std::string& where, Findings& found) {
    std::vector<QWidget*> elements;  // each text-bearing widget, and each scrolling page holding some
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // (The tab bar's own scroll arrows count as a fault of the bar.)
        if (!widget->isVisible() || isCellWidget(widget) || qobject_cast<QTabBar*>(widget->parentWidget())) continue;
        const bool bearsText = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                               qobject_cast<QLineEdit*>(widget) || qobject_cast<QTabBar*>(widget) || qobject_cast<QHeaderView*>(widget);
        if (!bearsText) continue;
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->text().isEmpty()) continue;
        elements.push_back(widget);
        for (const Shown& shown : shownTexts(widget)) {
            if (shown.value.isEmpty()) continue;
            ++found.texts;
            if (const std::string why = whyCut(widget, shown); !why.empty()) {
                found.cut.push_back(where + ": " + describe(widget) + " \"" + text(shown.value) + "\": " + why);
            }
            if (lacksAGlyph(shown.value, widget->font())) {
                found.glyphless.push_back(where + ": " + describe(widget) + " \"" + text(shown.value) + "\": a character has no glyph in any installed font");
            }
        }
        if (auto* bar = qobject_cast<QTabBar*>(widget)) {
            for (QToolButton* arrow : bar->findChildren<QToolButton*>()) {
                if (arrow->isVisible()) {
                    found.cut.push_back(where + ": the tab bar scrolls, its tabs hide behind its arrows");
                    break;
                }
            }
        }
        if (const std::string why = whyOutside(widget, window); !why.empty()) {
            found.outside.push_back(where + ": " + describe(widget) + " \"" + firstText(widget) + "\" " + why);
        }
    }
    std::vector<QScrollArea*> pages;
    for (QWidget* element : elements) {
        for (QWidget* holder = element->parentWidget(); holder && holder != window; holder = holder->parentWidget()) {
            if (QScrollArea* area = scrollAreaOf(holder); area && std::find(pages.begin(), pages.end(), area) == pages.end()) pages.push_back(area);
        }
    }
    for (QScrollArea* area : pages) {
        QWidget* content = area->widget();
        // A page that scrolls past its rows shows empty space below them.
        const int needed = content->hasHeightForWidth() ? content->heightForWidth(content->width()) : content->sizeHint().height();
        if (content->height() > std::max(area->viewport()->height(), needed) + 1) {
            found.window.push_back(where + ": " + describe(content) + " is " + std::to_string(content->height()) + " px high for " +
                                   std::to_string(needed) + " px of rows");
        }
        elements.push_back(area);
    }
    // No two overlap: compared where they share a holder, the page they scroll in or the window.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        for (std::size_t j = i + 1; j < elements.size(); ++j) {
            QWidget* a = elements[i];
            QWidget* b = elements[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            QWidget* group = groupOf(a, window);
            if (groupOf(b, window) != group) continue;
            const QRect ra(a->mapTo(group, QPoint(0, 0)), a->size());
            const QRect rb(b->mapTo(group, QPoint(0, 0)), b->size());
            if (ra.intersects(rb)) {
                const QRect both = ra.intersected(rb);
                found.overlapping.push_back(where + ": " + describe(a) + " \"" + firstText(a) + "\" and " + describe(b) + " \"" +
                                            firstText(b) + "\" share " + std::to_string(both.width()) + "×" + std::to_string(both.height()) + " px");
            }
        }
    }
    if (QScreen* screen = window->screen(); screen && !screen->availableGeometry().contains(window->frameGeometry())) {
        const QRect frame = window->frameGeometry();
        found.window.push_back(where + ": the window (" + std::to_string(frame.width()) + "×" + std::to_string(frame.height()) +
                               ") runs off the screen (" + std::to_string(screen->availableGeometry().width()) + "×" +
                               std::to_string(screen->availableGeometry().height()) + ")");
    }
    if (auto* tabs = window->findChild<QTabWidget*>("tabs"); tabs && window->findChild<QLabel*>("noStatusItemNotice")) {
        const int below = window->height() - (tabs->mapTo(window, QPoint(0, 0)).y() + tabs->height());
        if (below > window->height() / 3) {
            found.window.push_back(where + ": the notice below the tabs takes " + std::to_string(below) + " of the window's " +
                                   std::to_string(window->height()) + " px");
        }
    }
}

// The states of the model row, in the order a first download that fails once passes through them.
enum class Step { none, preparing, downloading, compiling, failed, retrying, ready };
struct StepRow {
    Step step;
    const char* name;
    quillo::AppController::ModelState::Kind kind;
};
using Kind = quillo::AppController::ModelState::Kind;
const StepRow steps[] = {
    {Step::none, "no model", Kind::notDownloaded},     {Step::preparing, "preparing", Kind::loading},
    {Step::downloading, "downloading", Kind::loading}, {Step::compiling, "prepared for this computer", Kind::loading},
    {Step::failed, "failed", Kind::failed},            {Step::retrying, "retrying", Kind::loading},
    {Step::ready, "ready", Kind::ready},
};

// Takes the model row from the step before `step` to `step`, as the user and the download do.
void reach(Step step, quillotest::ControllerFixture& f, QWidget* window) {
    using murmel::DownloadPhase;
    using quillo::AppController;
    auto* button = window->findChild<QPushButton*>("modelButton");
    switch (step) {
        case Step::none: break;  // a start without a model
        case Step::preparing:  // "Download": the download starts with its first phase
        case Step::retrying:   // "Retry download"
            ASSERT_TRUE(button && button->isVisible());
            button->click();
            break;
        case Step::downloading:
            f.controller->setPreviewState(AppController::Phase::idle(),
                                          AppController::ModelState::loading(0.42, quillo::Transcriber::progressMessage(DownloadPhase::downloading(3, 7))),
                                          true, true, 0);
            break;
        case Step::compiling:
            f.controller->setPreviewState(AppController::Phase::idle(),
                                          AppController::ModelState::loading(0.999, quillo::Transcriber::progressMessage(DownloadPhase::compiling("Encoder"))),
                                          true, true, 0);
            break;
        case Step::failed: f.scheduler->runAllBackground(); break;  // the hub does not answer
        case Step::ready:
            f.transcriber->prepareError.reset();
            f.scheduler->runAllBackground();
            break;
    }
}

struct FontSetting {
    const char* name;
    double scale;   // Qt's own scale factor
    double points;  // the application font's size; 0: Qt's own
};
const FontSetting fontSettings[] = {{"Qt's font at 1x", 1, 0}, {"Qt's font at 1.5x", 1.5, 0}, {"Qt's font at 2x", 2, 0},
                                    {"a 12 pt font", 1, 12},   {"an 18 pt font", 1, 18},    {"a 24 pt font", 1, 24}};

// The interface language the window opens in, the one chosen in it before the walk (if any), and whether
// the desktop shows status icons (without, a notice and the status menu's button sit below the tabs).
struct LanguageRow {
    const char* first;
    const char* then;
    bool statusArea;
};
const LanguageRow languageRows[] = {{"en", nullptr, false}, {"ru", nullptr, false}, {"en", "ru", true}, {"ru", "en", true}};

// Every language row and state of the model row at one font setting, in this process.
Findings walk(const FontSetting& setting) {
    Findings found;
    const QFont original = QApplication::font();
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{original};
    if (setting.points > 0) {
        QFont font = original;
        font.setPointSizeF(setting.points);
        QApplication::setFont(font);
    }
    for (const LanguageRow& language : languageRows) {
        const std::string languageName = std::string(language.first) + (language.then ? std::string(" then ") + language.then : "") +
                                         (language.statusArea ? "" : ", no status area");
        SCOPED_TRACE(languageName);
        quillotest::ControllerFixture f;
        f.store.defaults->set("uiLanguage", language.first);
        f.settings->setOnboardingDone(true);
        f.settings->setTriggerKey(quillo::TriggerKey::fn);  // its note shows below the picker
        f.modelOnDisk = false;
        f.transcriber->prepareError = "Failed to download the file list of Tidewell/parakeet-ultra-coreml at main: The request timed out.";
        f.make();
        quillo::AppDelegate::Options options;
        options.trayAvailable = [&language] { return language.statusArea; };
        options.login = {[] { return false; }, [](bool) {}};
        quillo::AppDelegate delegate(f.controller.get(), f.settings.get(), options);
        delegate.applicationDidFinishLaunching();
        delegate.showSettings();
        QWidget* window = delegate.settingsWindow();
        EXPECT_TRUE(processEventsUntil([&] { return window->isVisible(); }, 5000));
        auto* tabs = window->findChild<QTabWidget*>("tabs");
        EXPECT_NE(tabs, nullptr);
        if (!tabs) return found;
        if (language.then) {
            auto* picker = window->findChild<QComboBox*>("uiLanguage");
            const int index = picker->findData(QString::fromLatin1(language.then));
            picker->setCurrentIndex(index);
            Q_EMIT picker->activated(index);
            EXPECT_EQ(f.settings->uiLanguage().rawValue(), language.then);
        }
        for (const StepRow& row : steps) {
            reach(row.step, f, window);
            EXPECT_EQ(f.controller->modelState().kind, row.kind) << row.name;
            settle();
            for (int tab = 0; tab < tabs->count(); ++tab) {
                tabs->setCurrentIndex(tab);
                settle();
                check(window, std::string(setting.name) + ", " + languageName + ", " + row.name + ", tab " + std::to_string(tab), found);
            }
            tabs->setCurrentIndex(0);
        }
    }
    return found;
}

std::string summary(const FontSetting& setting, const Findings& found) {
    std::ostringstream line;
    line << "settings window at " << setting.name << ": " << found.texts << " texts, " << found.cut.size() << " cut, "
         << found.glyphless.size() << " without a glyph, " << found.overlapping.size() << " overlapping, " << found.outside.size() << " outside what holds them, "
         << found.window.size() << " faults of the window";
    return line.str();
}

// Fails with the number of `faults` and the first of them.
void expectNone(const std::vector<std::string>& faults, const char* what) {
    if (faults.empty()) return;
    std::string first;
    for (std::size_t i = 0; i < faults.size() && i < 12; ++i) first += "\n  " + faults[i];
    ADD_FAILURE() << faults.size() << " " << what << ", first:" << first;
}

class SettingsWindowOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto& session = X11Session::shared();
        if (!session.server.display()) GTEST_SKIP() << "no headless X server: " << session.server.failure();
    }
};

TEST_F(SettingsWindowOnX11, EveryTextFitsAtEveryFontSizeLanguageAndStateOfTheModelRow) {
    // A process of this program started for one font setting runs that setting alone.
    const auto only = platform::Environment::get("QUILLO_TEST_FONT_SETTING");
    testsupport::TemporaryDirectory home;
    std::vector<std::pair<const FontSetting*, std::unique_ptr<testsupport::ChildProcess>>> children;
    if (!only) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        for (const FontSetting& setting : fontSettings) {
            if (setting.scale == 1) continue;
            const std::string screen = std::to_string(static_cast<int>(640 * setting.scale)) + "x" +
                                       std::to_string(static_cast<int>(480 * setting.scale)) + "x24";
            std::ostringstream scale;
            scale << setting.scale;
            children.emplace_back(&setting, std::make_unique<testsupport::ChildProcess>(
                                                std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string(), filter},
                                                std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"},
                                                                                   {"HOME", home.path().string()},
                                                                                   {"XDG_RUNTIME_DIR", home.path().string()},
                                                                                   {"LANG", "C.UTF-8"},
                                                                                   {"QT_SCALE_FACTOR", scale.str()},
                                                                                   {"QUILLO_TEST_SCREEN", screen},
                                                                                   {"QUILLO_TEST_FONT_SETTING", setting.name}},
                                                /*keepStandardError=*/true));
        }
    }
    for (const FontSetting& setting : fontSettings) {
        if (only ? *only != setting.name : setting.scale != 1) continue;
        SCOPED_TRACE(setting.name);
        const Findings found = walk(setting);
        std::printf("%s\n", summary(setting, found).c_str());
        std::fflush(stdout);
        EXPECT_GT(found.texts, 0);
        expectNone(found.cut, "texts cut");
        expectNone(found.glyphless, "texts with a character that has no glyph");
        expectNone(found.overlapping, "overlapping");
        expectNone(found.outside, "outside what holds them");
        expectNone(found.window, "faults of the window");
    }
    for (auto& [setting, child] : children) {
        SCOPED_TRACE(setting->name);
        const auto status = child->wait(std::chrono::minutes(5));
        const std::string output = child->output();
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("settings window at ", 0) == 0) std::printf("%s\n", line.c_str());
        }
        EXPECT_EQ(status, std::optional<int>(0)) << output;
    }
}

}  // namespace settingslayout
}  // namespace
